// Records of the presenter live model: the devices it keeps, their history points, the
// telemetry record a merge takes, and the statistics the presenter logs.

export type PresenterTransport = "ethernet" | "wifi" | "usb_serial" | "mock";

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

type N = number | null;

// The respiration members of a point, as the sources name them.
export const RESP_FIELDS = [
  "resp_flags",
  "resp_source",
  "resp_rate_bpm",
  "resp_confidence",
  "resp_signal_quality",
  "resp_invalidation_reason",
  "resp_phase_deg",
  "resp_age_ms",
  "resp_interval_ms",
  "resp_z_sample",
  "resp_envelope",
  "resp_z_signal_quality",
] as const;

export interface PresenterSample {
  ts_ms: number;
  host_arrival_ms: number;
  hr_bpm: N;
  hr_raw_bpm: N;
  hr_suspect: boolean;
  rr_ms: N;
  beat_sequence: N;
  beat_flags: N;
  beat_source: N;
  beat_confidence: N;
  beat_tick_ms: N;
  resp_flags: N;
  resp_source: N;
  resp_rate_bpm: N;
  resp_confidence: N;
  resp_signal_quality: N;
  resp_invalidation_reason: N;
  resp_phase_deg: N;
  resp_age_ms: N;
  resp_interval_ms: N;
  resp_z_sample: N;
  resp_envelope: N;
  resp_z_signal_quality: N;
  motion: N;
  motion_activity: N;
  motion_cadence: N;
  quality: N;
  hr_confidence: N;
  contact_quality: N;
  hr_valid: boolean | null;
  hr_held: boolean | null;
  hr_source: string | null;
  anomaly_pct: N;
  electrode_detached: boolean | null;
  hrv_rmssd_ms: N;
  stress_score: N;
  accel_x: N;
  accel_y: N;
  accel_z: N;
  imu_accel_x: N;
  imu_accel_y: N;
  imu_accel_z: N;
  imu_gyro_x: N;
  imu_gyro_y: N;
  imu_gyro_z: N;
  ecg_r_peak_amp: N;
  ecg_qrs_width_ms: N;
  ecg_baseline_wander: N;
  ecg_raw_sample: N;
  ecg_alt_raw_sample: N;
  hr_bpm_smoothed: N;
  motion_vertical_smoothed: N;
  motion_lateral_smoothed: N;
  ecg_stream_id?: number;
  ecg_sample_index?: number;
  ecg_sample_rate_hz?: number;
}

export interface PresenterDevice {
  deviceId: number;
  alias: string;
  wearerName: string | null;
  profileImageDataUrl: string | null;
  transport: PresenterTransport;
  firstSeenMs: number;
  lastSeenMs: number;
  lastSummarySeenMs: N;
  lastImuSeenMs: N;
  lastLiveEcgSeenMs: N;
  hrBpm: N;
  beatHrBpm: N;
  summaryHrBpm: N;
  hrSuspect: boolean;
  rrMs: N;
  hrConfidence: N;
  contactQuality: N;
  hrValid: boolean | null;
  hrHeld: boolean | null;
  hrSource: "beat" | "summary" | null;
  anomalyPct: N;
  electrodeDetached: boolean | null;
  beatSequence: N;
  beatFlags: N;
  beatSource: N;
  beatConfidence: N;
  beatTickMs: N;
  respFlags: N;
  respSource: N;
  respRateBpm: N;
  respConfidence: N;
  respSignalQuality: N;
  respInvalidationReason: N;
  respPhaseDeg: N;
  respAgeMs: N;
  respIntervalMs: N;
  respZSample: N;
  respEnvelope: N;
  respZSignalQuality: N;
  motion: number;
  motionActivity: number;
  motionCadence: N;
  accel: Vec3;
  imuAccel: Vec3 | null;
  imuGyro: Vec3 | null;
  quality: number;
  // Null while the battery is unknown (the back end reports 255 until the first summary).
  battery: N;
  flags: number;
  finalizeSeq: N;
  capabilityFlags: N;
  protocolStatusFlags: N;
  protocolStatusSeenMs: N;
  timeTrustState: string;
  gatewayNtpSynced: boolean | null;
  gatewayLastSyncMs: N;
  gatewaySkewMs: N;
  hrvSdnnMs: N;
  hrvRmssdMs: N;
  hrvPnn50: N;
  hrvAcceptedIntervals: number;
  hrvRejectedIntervals: number;
  hrvCoveragePct: number;
  hrvWindowDurationMs: number;
  hrvSource: "beat_tick" | "transmitted_rr" | "none";
  hrvReady: boolean;
  hrvBaselineRmssdMs: N;
  hrvBaselineHeartRateBpm: N;
  liveEcgSequenceGapTotal: number;
  liveEcgSampleGapTotal: number;
  liveEcgLateOrReorderedTotal: number;
  points: PresenterSample[];
}

export interface PresenterModel {
  transport: PresenterTransport;
  updatedAtMs: number;
  devices: PresenterDevice[];
  deviceNamesById: Record<number, string>;
  gatewayCount: number;
  sourceLabel: string;
}

// The input of one merge: the sample's fields plus the device's identity and status. Any field
// may be absent or null.
export type TelemetryRecord = Partial<Omit<PresenterSample, "hr_suspect">> & {
  device_id: number;
  alias?: string | null;
  transport?: PresenterTransport;
  battery?: number | null;
  flags?: number | null;
  finalize_seq?: number | null;
  capability_flags?: number | null;
  protocol_status_flags?: number | null;
  protocol_status_seen_ms?: number | null;
  time_trust_state?: string | null;
  gateway_ntp_synced?: boolean | null;
  gateway_last_sync_ms?: number | null;
  gateway_skew_ms?: number | null;
};

export interface PresenterPerformanceStats {
  pollIntervalMs: number;
  lastTickMs: number;
  lastModelUpdateMs: number;
  lastSerialLines: number;
  lastVisibleDeviceCount: number;
  droppedLineRecoveries: number;
  skippedOverlappingPolls: number;
  lastFrameGapMs: number;
  liveEcgFramesApplied: number;
  liveEcgFramesDropped: number;
  liveEcgQueueHighWater: number;
  liveEcgBatchApplyMs: number;
}

export type StreamConnectionState = "connected" | "reconnecting" | "offline";

export const emptyStats = (): PresenterPerformanceStats => ({
  pollIntervalMs: 0,
  lastTickMs: 0,
  lastModelUpdateMs: 0,
  lastSerialLines: 0,
  lastVisibleDeviceCount: 0,
  droppedLineRecoveries: 0,
  skippedOverlappingPolls: 0,
  lastFrameGapMs: 0,
  liveEcgFramesApplied: 0,
  liveEcgFramesDropped: 0,
  liveEcgQueueHighWater: 0,
  liveEcgBatchApplyMs: 0,
});

export function freshLabel(transport: PresenterTransport): string {
  switch (transport) {
    case "wifi":
      return "Waiting for Wi\u2011Fi telemetry";
    case "usb_serial":
      return "Waiting for USB serial telemetry";
    case "mock":
      return "Mock data ready";
    default:
      return "Waiting for Ethernet telemetry";
  }
}

export function freshModel(transport: PresenterTransport): PresenterModel {
  return {
    transport,
    updatedAtMs: 0,
    devices: [],
    deviceNamesById: {},
    gatewayCount: 0,
    sourceLabel: freshLabel(transport),
  };
}

export function asTransport(value: unknown): PresenterTransport {
  return value === "wifi" || value === "usb_serial" || value === "mock" ? value : "ethernet";
}

// "<n> device(s) via <transport>", the label after every merge.
export function mergedLabel(count: number, transport: PresenterTransport): string {
  const via =
    transport === "usb_serial"
      ? " via USB serial"
      : transport === "mock"
        ? " via mock data"
        : transport === "wifi"
          ? " via Wi\u2011Fi"
          : " via Ethernet";
  return `${count} ${count === 1 ? "device" : "devices"}${via}`;
}
