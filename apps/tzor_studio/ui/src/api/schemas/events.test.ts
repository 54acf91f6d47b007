import { afterEach, describe, expect, it } from "vitest";
import type { ZodTypeAny } from "zod";
import { BEAT_EVENT, CONTROL_EVENT, LIVE_ECG_FRAME } from "../../../test/api-answers";
import { DESKTOP_ANSWERS } from "../../../test/desktop-answers";
import { createFakeBridge } from "../../../test/fake-bridge";
import { listen } from "../../bridge";
import { onEventMisfit } from "../answer";
import {
  ControlCommandEvent,
  DownloadFailedEvent,
  DownloadSavedEvent,
  IngressControlStateEvent,
  LiveEcgFrameEvent,
  ParticipantsUpdatedEvent,
  PresenterBeatEvent,
  PresenterVisibilityEvent,
  RequestLogEvent,
  SpeedTestProgressEvent,
} from "./events";

type Doc = Record<string, unknown>;
const g = globalThis as unknown as { window?: { __tzorBridge?: unknown } };
const roster = DESKTOP_ANSWERS.participants_action as Doc[];
// A live ECG frame with only the members the page reads: the gateway's own are not required.
const PAGE_FRAME = {
  ts_ms: 1,
  device_id: 7,
  stream_id: 0,
  flags: 5,
  sample_rate_hz: 500,
  first_sample_index: 0,
  samples: [100, 101],
  alt_samples: null,
  sequence_gap: 0,
  sample_gap: 0,
  reordered: false,
};

afterEach(() => {
  delete g.window;
});

// [event, schema, a payload as the back end sends it, a misfit, the misfit's report]
const EVENTS: [string, ZodTypeAny, unknown, unknown, string][] = [
  [
    "ingress/request-log",
    RequestLogEvent,
    { ts_ms: 1, method: "get", path: "/v1/devices", status: 200, latency_ms: 3 },
    "text",
    "ingress/request-log: expected object",
  ],
  [
    "download/saved",
    DownloadSavedEvent,
    { name: "a.pdf", path: "/home/u/Downloads/a.pdf" },
    { name: "a.pdf" },
    "download/saved: path: expected string",
  ],
  [
    "download/failed",
    DownloadFailedEvent,
    { name: "a.csv", error: "No space left on device" },
    null,
    "download/failed: expected object",
  ],
  ["presenter/visibility", PresenterVisibilityEvent, false, "false", "presenter/visibility: expected boolean"],
  [
    "participants/updated",
    ParticipantsUpdatedEvent,
    { op: "assign", participant: roster[0] },
    { op: "assign", participant_id: "P-1" },
    "participants/updated: participant: expected object",
  ],
  [
    "participants/updated",
    ParticipantsUpdatedEvent,
    { op: "delete", participant_id: "P-1" },
    { op: "delete" },
    "participants/updated: participant: expected object",
  ],
  [
    "ingress/control-state",
    IngressControlStateEvent,
    DESKTOP_ANSWERS.get_ingress_control_state,
    [],
    "ingress/control-state: expected object",
  ],
  [
    "ingress/control-command",
    ControlCommandEvent,
    CONTROL_EVENT,
    { ...CONTROL_EVENT, ts_ms: "now" },
    "ingress/control-command: ts_ms: expected number",
  ],
  [
    "presenter/beat",
    PresenterBeatEvent,
    BEAT_EVENT,
    { ...BEAT_EVENT, device_id: null },
    "presenter/beat: device_id: expected number",
  ],
  [
    "live_ecg/frame",
    LiveEcgFrameEvent,
    LIVE_ECG_FRAME,
    { ...LIVE_ECG_FRAME, samples: null },
    "live_ecg/frame: samples: expected array",
  ],
  [
    "live_ecg/frame",
    LiveEcgFrameEvent,
    PAGE_FRAME,
    { ...PAGE_FRAME, sample_rate_hz: "500" },
    "live_ecg/frame: sample_rate_hz: expected number",
  ],
  [
    "gateway/speed-test-progress",
    SpeedTestProgressEvent,
    {
      stage: "trial",
      setup_label: "1/3",
      current_index: 1,
      total: 3,
      packet_size_bytes: 1200,
      summary: "",
      trial: null,
    },
    { stage: "trial", setup_label: "1/3", current_index: 1, total: 3, summary: "", trial: null },
    "gateway/speed-test-progress: packet_size_bytes: expected number",
  ],
];

describe("back-end events", () => {
  it.each(EVENTS)(
    "%s: a payload that fits is handed on as sent, a misfit is reported and dropped",
    async (event, schema, fits, misfit, report) => {
      g.window = {};
      const fake = createFakeBridge();
      fake.install(g.window);
      const seen: unknown[] = [];
      const reports: string[] = [];
      const stopReports = onEventMisfit((e) => reports.push(e.message));
      const stop = await listen(event, schema, (payload) => seen.push(payload));
      fake.emit(event, fits);
      fake.emit(event, misfit);
      stop();
      stopReports();
      expect(seen).toHaveLength(1);
      if (typeof fits === "object" && fits !== null && event !== "ingress/request-log") expect(seen[0]).toBe(fits);
      expect(reports).toEqual([report]);
    },
  );
});
