// Answers of the studio's HTTP API and the documents of its `/v1/stream` socket. Members the back
// end writes as null, or leaves out, are typed so.
import { z } from "zod";
import { bool, int, nullableBool, nullableNum, nullableStr, num, str } from "./common";
import { ControlNoteAnswer, ControlWearerAnswer, SnapshotGateway } from "./live-ops";

export const Health = z.object({ ok: z.literal(true) });

export const RecordingStatus = z.object({
  status: str,
  acquiring: bool,
  sd_ok: bool,
  finalize_seq: nullableNum,
  stale: bool,
  last_seen_ms: nullableNum,
  intent: nullableStr,
  device_actual: nullableStr,
  agreement: nullableStr,
  intent_at_ms: nullableNum,
  device_summary_at_ms: nullableNum,
});

export const StatusWearer = ControlWearerAnswer.extend({
  wearer_id: nullableStr,
  participant_uid: nullableStr,
  study_id: nullableStr,
  study_info: z.unknown(),
  effective_study_info: z.unknown(),
  study_info_readiness: z.unknown(),
});

export const StatusDevice = z.object({
  device_id: int,
  alias: nullableStr,
  battery: nullableNum,
  recording_status: RecordingStatus.partial().extend({ status: str, acquiring: bool, sd_ok: bool, stale: bool }),
  quality: nullableNum,
  hr_bpm: nullableNum,
  phase_status: z.enum(["starting", "busy", "done"]),
  main_confirmed_ms: nullableNum,
  wearer: StatusWearer.nullish(),
  questionnaire: z.unknown(),
  questionnaire_progress: z.unknown(),
  questionnaire_status: z.unknown(),
  notes: z.array(ControlNoteAnswer).nullish(),
  time_trust_state: str,
  gateway_ntp_synced: nullableBool,
  gateway_last_sync_ms: nullableNum,
  gateway_skew_ms: nullableNum,
  last_seen_ms: nullableNum,
  rssi_dbm: nullableNum,
  transport: nullableStr,
  // The heart and respiration members the studio writes beside them, which a browser's
  // presenter shows.
  rr_ms: nullableNum,
  hr_confidence: nullableNum,
  hr_valid: nullableBool,
  hr_held: nullableBool,
  contact_quality: nullableNum,
  anomaly_pct: nullableNum,
  electrode_detached: nullableBool,
  capability_flags: nullableNum,
  protocol_status_flags: nullableNum,
  protocol_status_seen_ms: nullableNum,
  resp_flags: nullableNum,
  resp_source: nullableNum,
  resp_rate_bpm: nullableNum,
  resp_confidence: nullableNum,
  resp_signal_quality: nullableNum,
  resp_invalidation_reason: nullableNum,
  resp_phase_deg: nullableNum,
  resp_age_ms: nullableNum,
  resp_interval_ms: nullableNum,
  resp_z_sample: nullableNum,
  resp_envelope: nullableNum,
  resp_z_signal_quality: nullableNum,
});
export type StatusDevice = z.infer<typeof StatusDevice>;

export const StatusParticipant = z.object({
  device_id: int,
  stage: str,
  phase_status: nullableStr,
  main_confirmed_ms: nullableNum,
  wearer: StatusWearer.nullish(),
  assignment_revision: nullableNum,
  study_info: z.unknown(),
  effective_study_info: z.unknown(),
  study_info_readiness: z.unknown(),
  questionnaire: z.unknown(),
  questionnaire_progress: z.unknown(),
  notes: z.array(ControlNoteAnswer).nullish(),
  questionnaire_status: z.unknown(),
  updated_ms: nullableNum,
});
export type StatusParticipant = z.infer<typeof StatusParticipant>;

// The "ingress.status" snapshot: `GET /v1/control/status`, and the first document on /v1/stream.
export const ControlStatus = z.object({
  kind: z.literal("ingress.status"),
  api_version: str,
  ts_ms: num,
  session: z.object({ status: str }).passthrough(),
  score: z.object({ current: num }).passthrough(),
  devices: z.array(StatusDevice),
  gateways: z.array(SnapshotGateway),
  control: z.object({
    participants: z.array(StatusParticipant),
    updated_ms: nullableNum,
    presenter_notes: z.array(z.unknown()).nullish(),
    presenter_notes_updated_ms: nullableNum,
  }),
});
export type ControlStatus = z.infer<typeof ControlStatus>;

export const ControlEvent = z.object({
  kind: z.literal("ingress.control"),
  command: str,
  device_id: z.number().int().nullable(),
  source: nullableStr,
  client: z.unknown(),
  value: z.unknown(),
  request_id: z.union([str, num]).nullish(),
  ts_ms: num,
});

export const TimerMessage = z.object({
  kind: z.literal("timer"),
  state: z.object({ started_at_ms: nullableNum, duration_ms: num, remaining_ms: num, is_running: bool }),
  ts_ms: num,
});

export const SessionEventMessage = z.object({
  kind: z.literal("session.event"),
  event_id: z.union([str, num]),
  event_kind: str,
  label: str,
  source: str,
  device_id: nullableNum,
});

// One live ECG frame; a single-lead frame has no second lead (`alt_samples` null or absent).
export const LiveEcgFrame = z.object({
  kind: z.literal("live_ecg"),
  ts_ms: num,
  gw_id: int,
  rssi: num,
  gateway_rx_ms: num,
  device_id: int,
  stream_id: int,
  flags: int,
  sample_rate_hz: num,
  frame_seq: int,
  tick_ms: num,
  first_sample_index: int,
  sample_count: int,
  samples: z.array(int),
  alt_samples: z.array(int).nullish(),
  sequence_gap: num,
  sample_gap: num,
  reordered: bool,
});
export type LiveEcgFrame = z.infer<typeof LiveEcgFrame>;

export const BeatHrEvent = z.object({
  kind: z.literal("beat_hr"),
  ts_ms: num,
  device_id: int,
  seq: int,
  beat_sequence: int,
  flags: int,
  ecg_source: int,
  confidence: num,
  rr_ms: num,
  beat_tick_ms: num,
});
export type BeatHrEvent = z.infer<typeof BeatHrEvent>;

// The documents of /v1/stream the pages read, by kind.
export const STREAM_DOCUMENTS = {
  "ingress.status": ControlStatus,
  "ingress.control": ControlEvent,
  timer: TimerMessage,
  "session.event": SessionEventMessage,
  live_ecg: LiveEcgFrame,
  beat_hr: BeatHrEvent,
} as const;
export type StreamKind = keyof typeof STREAM_DOCUMENTS;
export type StreamDocument = { [K in StreamKind]: z.output<(typeof STREAM_DOCUMENTS)[K]> }[StreamKind];
