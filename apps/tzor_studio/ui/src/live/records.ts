// Record shapes checked on everything the pages read from the acquisition engine and from the
// engine connection commands. Unlisted fields are stripped; a record that breaks its rule fails
// whole.
import { z } from "zod";

const num = z.number();
const str = z.string();
const bool = z.boolean();
const opt = <T extends z.ZodTypeAny>(t: T) => t.nullable().optional();

export const EngineHealth = z.object({ api_version: str, canonical_schema_version: num, status: str });
export type EngineHealth = z.infer<typeof EngineHealth>;

export const AdvertisingSnapshot = z.object({
  company_id: num,
  version: num,
  battery_percent: num,
  sd_healthy: bool,
  acquisition_running: bool,
  last_peer_known: bool,
  color_code: num,
  last_peer_addr: opt(str),
});

export const ScannedDevice = z.object({
  device_id: str,
  name: str,
  rssi: opt(num),
  backend: str,
  broadcast_snapshot: opt(AdvertisingSnapshot),
});

export const StreamFrame = z.object({ session_id: str, sequence: num, tick_ms: num, channels: z.record(num) });
export const StreamMarker = z.object({ session_id: str, tick_ms: num, text: str, source: str });
export const QualityUpdate = z.object({ session_id: str, tick_ms: opt(num), flags: z.array(str) });
export const StreamGap = z.object({ session_id: str, from_seq: opt(num), to_seq: opt(num), detail: str });
export const StreamStatus = z.object({ session_id: str, connected: bool, recording_active: bool, detail: str });
export const RecordingState = z.object({ recording_active: bool });

export const SessionRequest = z.object({
  session_id: str.min(1),
  device_family: z.enum(["wrist", "core"]),
  expected_sps: opt(num),
  metadata: z.record(str),
});

export const DeviceRuntimeStatus = z.object({
  version: num,
  recording_requested: bool,
  recording_active: bool,
  sd_ready: bool,
  sd_active: bool,
  acq_sig_running: bool,
  acq_ref_running: bool,
  record_session_count: num,
  recording_errno: num,
  rec_queued: num,
  rec_written: num,
  rec_dropped: num,
  rec_write_errors: num,
  rec_backlog: num,
  rec_backlog_peak: num,
  rec_queue_capacity: num,
});

const presence = [
  "command_char_present",
  "acquisition_state_char_present",
  "raw_char_present",
  "metrics_char_present",
  "legacy_stream_char_present",
  "core_stream_char_present",
  "recording_state_char_present",
  "runtime_status_char_present",
  "study_id_char_present",
  "session_id_char_present",
  "user_id_char_present",
  "comment_char_present",
  "notifications_started",
  "subscribed_raw",
  "subscribed_metrics",
  "subscribed_stream",
  "preferred_subscribe_raw",
  "preferred_subscribe_metrics",
] as const;

export const RadioLinkDiagnostics = z.object({
  profile: str,
  stream_family: opt(str),
  ble_phase: str,
  reconnect_attempt: num,
  scan_fallback_reason: opt(str),
  known_peer_device_id: opt(str),
  connected_device_id: opt(str),
  connected_device_name: opt(str),
  connected_backend: opt(str),
  active_session: opt(str),
  recording_active: bool,
  subscribed_session_id: opt(str),
  subscribed_channels: z.array(str),
  downsample_hint: opt(num),
  resolved_characteristics: z.array(str),
  subscribe_targets: z.array(str),
  ...Object.fromEntries(presence.map((k) => [k, bool])),
} as Record<string, z.ZodTypeAny>);

const surfaceStrings = [
  "current_time_text",
  "manufacturer_name",
  "model_number",
  "firmware_revision",
  "hardware_revision",
  "heart_rate_measurement",
  "body_sensor_location",
  "block_select_text",
  "auto_stop_time",
  "electrode_attachment",
  "free_space",
  "sd_card_status",
  "respiration_phase",
  "subject_id",
  "electrode_distance",
  "study_id",
  "session_id",
  "user_id",
  "comment",
  "step_count",
  "cadence",
];
const surfaceBools = [
  "acquisition_state",
  "block_ads_enabled",
  "block_motion_enabled",
  "block_magnetometer_enabled",
  "block_pressure_enabled",
  "acquisition_running",
  "autostart_enabled",
  "autostop_enabled",
];

export const DeviceSurface = z.object({
  service_changed_supported: bool,
  command_result_supported: bool,
  battery_level_percent: opt(num),
  tx_power_level_dbm: opt(num),
  auto_state_raw: opt(num),
  ...Object.fromEntries(surfaceStrings.map((k) => [k, opt(str)])),
  ...Object.fromEntries(surfaceBools.map((k) => [k, opt(bool)])),
} as Record<string, z.ZodTypeAny>);

export const ValidationReport = z.object({
  pass: bool,
  reasons: z.array(str),
  counters: z.object({ records_ok: num, records_bad: num, markers: num, gaps_detected: num, crc_errors: num }),
});
export const DecodeResult = z.object({
  sqlite_path: str,
  samples_path: str,
  markers_path: str,
  qc_path: str,
  summary_path: str,
  sample_count: num,
  marker_count: num,
  qc_count: num,
});
export const FeatureResult = z.object({ profile: str, output_path: str, rows: num });
export const ExportResult = z.object({ session_id: str, artifacts: z.record(str) });
export const SessionReport = z.object({ session_id: str, summary: z.unknown(), artifacts: z.array(str) });
export const RpcError = z.object({ code: num, message: str });

export const EngineConnection = z.object({
  status: str,
  running: bool,
  addr: str,
  healthUrl: str,
  wsUrl: str,
  token: opt(str),
  pid: opt(num),
  storeRoot: opt(str),
  logPath: opt(str),
  binaryPath: opt(str),
  lastError: opt(str),
  startedAtUnixS: opt(num),
});
export type EngineConnection = z.infer<typeof EngineConnection>;

// The record each method's result must fit; a method not listed returns its result unchecked.
export const RPC_RESULTS = {
  "engine.health": EngineHealth,
  "devices.scan": z.array(ScannedDevice),
  "devices.connect": StreamStatus,
  "devices.disconnect": StreamStatus,
  "session.create": null,
  "stream.subscribe": StreamStatus,
  "session.start": StreamStatus,
  "session.stop": StreamStatus,
  "session.inject_marker": StreamMarker,
  "ble.read_surface": DeviceSurface,
  "ble.debug_snapshot": RadioLinkDiagnostics,
  "ble.write_block_select": StreamStatus,
  "ble.write_auto_flags": StreamStatus,
  "ble.write_auto_stop_time": StreamStatus,
  "ble.write_config_fields": StreamStatus,
  "ble.write_current_time_now": StreamStatus,
  "ble.read_runtime_status": DeviceRuntimeStatus,
  "ble.read_recording_state": RecordingState,
  "ble.set_raw_gate": StreamStatus,
  "ble.start_recording": StreamStatus,
  "ble.stop_recording": StreamStatus,
  "ble.send_marker": StreamStatus,
  "ble.send_command": StreamStatus,
  "ble.set_metadata": StreamStatus,
  "offline.validate": ValidationReport,
  "offline.decode": DecodeResult,
  "offline.features": FeatureResult,
  "session.report": SessionReport,
  "export.generate": ExportResult,
} as const satisfies Record<string, z.ZodTypeAny | null>;

type Results = typeof RPC_RESULTS;
// What `rpcCall(method)` resolves with: the method's checked record, else the result as sent.
export type RpcResult<M extends string> = M extends keyof Results
  ? Results[M] extends z.ZodTypeAny
    ? z.output<Results[M]>
    : unknown
  : unknown;

export const NOTIFICATIONS: Record<string, z.ZodTypeAny> = {
  "stream.frame": StreamFrame,
  "stream.frames": z.array(StreamFrame),
  "stream.marker": StreamMarker,
  "stream.qc_update": QualityUpdate,
  "stream.gap": StreamGap,
  "stream.status": StreamStatus,
};

export type StreamFrame = z.infer<typeof StreamFrame>;
export type StreamMarker = z.infer<typeof StreamMarker>;
export type QualityUpdate = z.infer<typeof QualityUpdate>;
export type StreamGap = z.infer<typeof StreamGap>;
export type StreamStatus = z.infer<typeof StreamStatus>;
