// Answers of the live-operations commands: the runtime snapshot, the participant control state,
// markers, session events, aliases, exports and the marker audit.
import { z } from "zod";
import { bool, flatRecord, int, nullableNum, nullableStr, num, str } from "./common";

export const SnapshotDevice = flatRecord({
  device_id: "int",
  alias: "string?",
  gw_last: "number",
  status: "string",
  stale: "boolean",
  last_seen_ms: "number",
  acquiring: "boolean",
  battery: "number",
  sd_ok: "boolean",
  finalize_seq: "number?",
  electrode_detached: "boolean",
  capability_flags: "number?",
  protocol_version: "number",
  protocol_status_flags: "number?",
  protocol_status_seen_ms: "number?",
  protocol_uptime_ms: "number?",
  time_trust_state: "string",
  gateway_ntp_synced: "boolean?",
  gateway_last_sync_ms: "number?",
  gateway_skew_ms: "number?",
  quality: "number",
  quality_fail_count: "number",
  seq_rollbacks: "number",
  duplicate_count: "number",
  hr_bpm: "number?",
  rr_ms: "number?",
  hr_source: "string",
  hr_confidence: "number?",
  contact_quality: "number?",
  hr_valid: "boolean",
  hr_held: "boolean",
  anomaly_pct: "number?",
  motion: "number",
  motion_activity: "number",
  motion_cadence: "number?",
  last_imu_seen_ms: "number?",
  imu_accel_x: "number?",
  imu_accel_y: "number?",
  imu_accel_z: "number?",
  imu_gyro_x: "number?",
  imu_gyro_y: "number?",
  imu_gyro_z: "number?",
  resp_flags: "number?",
  resp_source: "number?",
  resp_rate_bpm: "number?",
  resp_confidence: "number?",
  resp_signal_quality: "number?",
  resp_invalidation_reason: "number?",
  resp_phase_deg: "number?",
  resp_age_ms: "number?",
  resp_interval_ms: "number?",
  resp_z_sample: "number?",
  resp_envelope: "number?",
  resp_z_signal_quality: "number?",
  transport: "string",
});
export type SnapshotDevice = z.infer<typeof SnapshotDevice>;

export const SnapshotGateway = flatRecord({
  gw_id: "int",
  last_seen_ms: "number",
  packets_rx: "number",
  packets_ok: "number",
  queue_depth: "number",
  queue_high_water: "number",
  parse_err: "number",
  udp_blocked_total: "number",
  udp_err_total: "number",
  wifi_reconnect_total: "number",
  relay_buffer_drop_total: "number",
  relay_last_forward_path: "string",
  ecg_rx_total: "number",
  ecg_forwarded_total: "number",
  ecg_drop_queue_total: "number",
  ecg_drop_udp_total: "number",
  ecg_sequence_gap_total: "number",
  ecg_sample_gap_total: "number",
  ecg_late_or_reordered_total: "number",
  marker_ack_fail_total: "number",
  marker_timeout_total: "number",
  gateway_battery_pct: "number?",
  // Read by the Gateway Fleet's gateway cards.
  heartbeat_ms: "number?",
  dropped_dup: "number?",
  packets_forward_observed: "number?",
  relay_rx_total: "number?",
  relay_tx_total: "number?",
  relay_forwarded_total: "number?",
  marker_ack_ok_total: "number?",
  ecg_bad_magic_total: "number?",
  ecg_bad_len_total: "number?",
});
export type SnapshotGateway = z.infer<typeof SnapshotGateway>;

export const Snapshot = z.object({
  version: str,
  api_bind: str,
  external_api_bind: str,
  external_api_display_bind: str,
  api_hostname: nullableStr,
  udp_bind: str,
  live_ecg_bind: str,
  live_ecg_enabled: bool,
  // Without a stale age the freshness rule takes 10000 ms.
  config: z.object({ stale_age_ms: num.default(10_000) }).default({}),
  // The id names the session the marker ledger files its rows under (null before the first).
  session: z.object({ status: str, id: nullableNum }),
  score: z.object({ current: num }),
  // Read with their fallbacks: the device rows' counts, and no warnings.
  presence_summary: z
    .object({
      live_devices: nullableNum,
      remembered_devices: nullableNum,
      live_gateways: nullableNum,
      remembered_gateways: nullableNum,
    })
    .nullish(),
  timeline_summary: z.object({ warnings: nullableNum, total: nullableNum }).nullish(),
  gateways: z.array(SnapshotGateway),
  devices: z.array(SnapshotDevice),
});
export type Snapshot = z.infer<typeof Snapshot>;

export const ControlWearerAnswer = z.object({
  wearer_name: nullableStr,
  profile_image_data_url: nullableStr,
  queue_position: nullableNum,
  assigned_ms: nullableNum,
});

export const ControlNoteAnswer = z.object({
  note_id: z.union([str, num]).nullish(),
  text: nullableStr,
  source: nullableStr,
  created_ms: nullableNum,
  value: z.unknown(),
});

export const ControlParticipantAnswer = z.object({
  device_id: z.union([int, str]),
  stage: nullableStr,
  phase_status: nullableStr,
  main_confirmed_ms: nullableNum,
  updated_ms: nullableNum,
  wearer: ControlWearerAnswer.nullish(),
  questionnaire: z.unknown(),
  notes: z.array(ControlNoteAnswer).nullish(),
});
export type ControlParticipantAnswer = z.infer<typeof ControlParticipantAnswer>;

// The desktop keys its participants by device id; the API's status snapshot lists them.
export const ControlParticipants = z.union([z.array(ControlParticipantAnswer), z.record(ControlParticipantAnswer)]);

export const IngressControlState = z.object({
  participants: ControlParticipants,
  updated_ms: nullableNum,
  presenter_notes: z.unknown(),
  presenter_notes_updated_ms: nullableNum,
});
export type IngressControlState = z.infer<typeof IngressControlState>;

export const ActiveTransport = z.string();

// Marker ids are the caller's, sent as given; the desktop answers with them as numbers.
const markerId = z.union([int, str]);

// The answer is {marker_id, status}; the desktop adds the target count, the label and where the
// marker went, which the page does not read.
export const MarkerSent = z.object({
  marker_id: markerId,
  status: str,
  target_count: nullableNum,
  label: nullableStr,
  gateway_addr: nullableStr,
  gateway_target: nullableStr,
  id_source: nullableStr,
});
export const MarkerHistoryEntry = z.object({
  marker_id: markerId,
  session_id: nullableNum,
  issued_ms: nullableNum,
  target_mode: nullableStr,
  created_ms: num,
  target_count: num,
  marker_code: num,
  label: str,
  sent_by: str,
  status: str,
});
export const MarkerHistory = z.array(MarkerHistoryEntry);
export const MarkerDeliveryRow = z.object({
  marker_id: markerId,
  device_id: int,
  gw_id: nullableNum,
  first_sent_ms: nullableNum,
  last_sent_ms: nullableNum,
  retry_count: num,
  ack_ms: nullableNum,
  ack_status: nullableNum,
});
export const MarkerDelivery = z.array(MarkerDeliveryRow);

// The note reads the verdict, both lists and the first mismatch; the rest is detail.
export const MarkerAudit = z.object({
  ok: bool,
  file_path: nullableStr,
  device_id: z.number().int().nullish(),
  session_id: nullableNum,
  expected: z.array(str),
  actual: z.array(str),
  first_mismatch_index: nullableNum,
  duplicate_actual_markers: z.array(str).nullish(),
});

export const SessionEvent = z.object({
  event_id: z.union([str, num]),
  session_id: z.union([str, num]).nullish(),
  created_ms: num,
  kind: str,
  source: str,
  device_id: nullableNum,
  label: str,
  value: z.unknown(),
});
export type SessionEvent = z.infer<typeof SessionEvent>;
export const SessionEvents = z.array(SessionEvent);

// What `record_session_event` answers: the stored event, of which the pages read its id.
export const RecordedSessionEvent = z.object({
  event_id: z.union([str, num]),
  session_id: z.union([str, num]).nullish(),
  kind: nullableStr,
  label: nullableStr,
  source: nullableStr,
});

// The page reads the folder; the files in it are further detail.
export const SessionExport = z.object({
  export_dir: str,
  session_id: z.union([int, str]).nullish(),
  csv_path: nullableStr,
  json_path: nullableStr,
  meta_path: nullableStr,
});

export const DeviceAliases = z.record(z.string());
