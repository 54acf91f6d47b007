// The back-end events the pages listen to, one schema each, handed to `listen` (bridge.ts). A
// schema requires what the page reads and what the back end promises, and accepts null or absence
// where the back end may leave a member out. Events that the API's stream also carries take the
// stream document's schema.
import { z } from "zod";
import { BeatHrEvent, ControlEvent, LiveEcgFrame } from "./api";
import { SpeedTestProgress } from "./devices";
import { IngressControlState } from "./live-ops";
import { Participant } from "./study";

// `ingress/request-log`: the record of one API request, or of a stream connection's opening or
// closing, as the API servers write it; a member of the wrong type falls back to its
// empty form, so one odd member never loses the entry.
const text = z.string().catch("");
const finite = z.number().finite().catch(0);
const maybe = <T extends z.ZodTypeAny>(t: T) => t.optional().catch(undefined);
const Headers = z
  .record(z.unknown())
  .catch({})
  .transform((h) => {
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(h)) if (typeof v === "string") out[k] = v;
    return out;
  });

export const RequestLogEvent = z.object({
  ts_ms: maybe(z.number().finite()),
  transport: z.unknown(),
  scope: z.unknown(),
  method: maybe(z.string()),
  path: maybe(z.string()),
  query: text,
  status: finite,
  latency_ms: finite,
  remote: maybe(z.string()),
  event: z.unknown(),
  req_content_type: text,
  req_accept: text,
  resp_content_type: text,
  resp_content_length: text,
  req_headers: Headers,
  resp_headers: Headers,
  req_body: text,
  resp_body: text,
  req_body_truncated: z.unknown(),
  resp_body_truncated: z.unknown(),
});
export type RequestLogRecord = z.output<typeof RequestLogEvent>;

// `download/saved` and `download/failed`: where a file a page saved went, or why it did not.
export const DownloadSavedEvent = z.object({ name: z.string(), path: z.string() });
export const DownloadFailedEvent = z.object({ name: z.string(), error: z.string() });

// `presenter/visibility`: true when the presenter window was shown, false when it was hidden.
export const PresenterVisibilityEvent = z.boolean();

// `participants/updated`: the roster action and the participant after it; a deletion names only
// the participant's id. The page reads neither, only that the roster changed.
export const ParticipantsUpdatedEvent = z.union([
  z.object({ op: z.string(), participant: Participant }),
  z.object({ op: z.literal("delete"), participant_id: z.string() }),
]);

// `ingress/control-state`: the participant control state, as `get_ingress_control_state` answers.
export const IngressControlStateEvent = IngressControlState;

// `ingress/control-command`: a control command the API accepted.
export const ControlCommandEvent = ControlEvent;

// `presenter/beat`: one beat event of a device.
export const PresenterBeatEvent = BeatHrEvent;

// `live_ecg/frame`: one live ECG frame, the record the stream also carries. The page reads its
// device, stream, flags, rate, position, samples (the second lead null on a single-lead frame) and
// gaps; the gateway's members (`gw_id`, `rssi`, `gateway_rx_ms`, `frame_seq`, `tick_ms`), the sample
// count and the kind pass unread, so a frame is not refused for one of them.
export const LiveEcgFrameEvent = LiveEcgFrame.pick({
  ts_ms: true,
  device_id: true,
  stream_id: true,
  flags: true,
  sample_rate_hz: true,
  first_sample_index: true,
  samples: true,
  alt_samples: true,
  sequence_gap: true,
  sample_gap: true,
  reordered: true,
});

// `gateway/speed-test-progress`: one step of a direct-link speed test's setup sweep.
export const SpeedTestProgressEvent = SpeedTestProgress;
