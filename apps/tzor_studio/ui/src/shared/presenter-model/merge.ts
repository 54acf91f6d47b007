// Merging telemetry records into the model: one new device record per change, a history point
// per record, the beat order check, and the live HRV and stress recomputed on each beat.
import type { HrvResearchConfig } from "../../prefs/records";
import { computeLiveHrv, hrvSettings, nextStressScore, plausibleHeartRate, successiveRms } from "../hrv/hrv";
import { cutHistory, samePoint } from "./history";
import {
  mergedLabel,
  type PresenterDevice,
  type PresenterModel,
  type PresenterSample,
  type PresenterTransport,
  type TelemetryRecord,
  type Vec3,
} from "./types";

type Rec = Record<string, unknown>;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const present = (v: unknown) => v !== undefined && v !== null;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const SMOOTHING = 0.28;
const BEAT_MODULUS = 65535;
const TICK_MODULUS = 2 ** 32;

export interface MergeOptions {
  hrv: HrvResearchConfig;
  // Serial and mock records are merged without the beat order check.
  checkBeatOrder?: boolean;
}

// [device field, record field] for the fields that keep their previous value when a record
// lacks them.
const CARRIED: [keyof PresenterDevice, string][] = [
  ["rrMs", "rr_ms"],
  ["hrConfidence", "hr_confidence"],
  ["contactQuality", "contact_quality"],
  ["hrValid", "hr_valid"],
  ["hrHeld", "hr_held"],
  ["anomalyPct", "anomaly_pct"],
  ["electrodeDetached", "electrode_detached"],
  ["beatSequence", "beat_sequence"],
  ["beatFlags", "beat_flags"],
  ["beatSource", "beat_source"],
  ["beatConfidence", "beat_confidence"],
  ["beatTickMs", "beat_tick_ms"],
  ["respFlags", "resp_flags"],
  ["respSource", "resp_source"],
  ["respRateBpm", "resp_rate_bpm"],
  ["respConfidence", "resp_confidence"],
  ["respSignalQuality", "resp_signal_quality"],
  ["respInvalidationReason", "resp_invalidation_reason"],
  ["respPhaseDeg", "resp_phase_deg"],
  ["respAgeMs", "resp_age_ms"],
  ["respIntervalMs", "resp_interval_ms"],
  ["respZSample", "resp_z_sample"],
  ["respEnvelope", "resp_envelope"],
  ["respZSignalQuality", "resp_z_signal_quality"],
  ["motion", "motion"],
  ["motionActivity", "motion_activity"],
  ["motionCadence", "motion_cadence"],
  ["quality", "quality"],
  ["flags", "flags"],
  ["finalizeSeq", "finalize_seq"],
  ["capabilityFlags", "capability_flags"],
  ["protocolStatusFlags", "protocol_status_flags"],
  ["protocolStatusSeenMs", "protocol_status_seen_ms"],
  ["timeTrustState", "time_trust_state"],
  ["gatewayNtpSynced", "gateway_ntp_synced"],
  ["gatewayLastSyncMs", "gateway_last_sync_ms"],
  ["gatewaySkewMs", "gateway_skew_ms"],
];

const SUMMARY_FIELDS = [
  "hr_bpm",
  "quality",
  "battery",
  "motion",
  "motion_activity",
  "motion_cadence",
  "accel_x",
  "accel_y",
  "accel_z",
];
const IMU_FIELDS = ["imu_accel_x", "imu_accel_y", "imu_accel_z", "imu_gyro_x", "imu_gyro_y", "imu_gyro_z"];

export function newDevice(deviceId: number, transport: PresenterTransport, at: number): PresenterDevice {
  return {
    deviceId,
    alias: `Unknown-${deviceId}`,
    wearerName: null,
    profileImageDataUrl: null,
    transport,
    firstSeenMs: at,
    lastSeenMs: at,
    lastSummarySeenMs: null,
    lastImuSeenMs: null,
    lastLiveEcgSeenMs: null,
    hrBpm: null,
    beatHrBpm: null,
    summaryHrBpm: null,
    hrSuspect: false,
    rrMs: null,
    hrConfidence: null,
    contactQuality: null,
    hrValid: null,
    hrHeld: null,
    hrSource: null,
    anomalyPct: null,
    electrodeDetached: null,
    beatSequence: null,
    beatFlags: null,
    beatSource: null,
    beatConfidence: null,
    beatTickMs: null,
    respFlags: null,
    respSource: null,
    respRateBpm: null,
    respConfidence: null,
    respSignalQuality: null,
    respInvalidationReason: null,
    respPhaseDeg: null,
    respAgeMs: null,
    respIntervalMs: null,
    respZSample: null,
    respEnvelope: null,
    respZSignalQuality: null,
    motion: 0,
    motionActivity: 0,
    motionCadence: null,
    accel: { x: 0, y: 0, z: 0 },
    imuAccel: null,
    imuGyro: null,
    quality: 0,
    battery: null,
    flags: 0,
    finalizeSeq: null,
    capabilityFlags: null,
    protocolStatusFlags: null,
    protocolStatusSeenMs: null,
    timeTrustState: "unknown",
    gatewayNtpSynced: null,
    gatewayLastSyncMs: null,
    gatewaySkewMs: null,
    ...clearedHrv(),
    liveEcgSequenceGapTotal: 0,
    liveEcgSampleGapTotal: 0,
    liveEcgLateOrReorderedTotal: 0,
    points: [],
  };
}

export function clearedHrv() {
  return {
    hrvSdnnMs: null,
    hrvRmssdMs: null,
    hrvPnn50: null,
    hrvAcceptedIntervals: 0,
    hrvRejectedIntervals: 0,
    hrvCoveragePct: 0,
    hrvWindowDurationMs: 0,
    hrvSource: "none" as const,
    hrvReady: false,
    hrvBaselineRmssdMs: null,
    hrvBaselineHeartRateBpm: null,
  };
}

export function recordSource(rec: TelemetryRecord): "beat" | "summary" | null {
  if (rec.hr_source === "beat" || rec.hr_source === "summary") return rec.hr_source;
  if (rec.transport === "mock" && finite(rec.rr_ms)) return "beat";
  if (finite(rec.hr_bpm)) return "summary";
  return null;
}

// The beat order check: a beat that is not newer than the device's last one is refused.
export function beatInOrder(prev: PresenterDevice | undefined, rec: TelemetryRecord): boolean {
  if (!prev) return true;
  if (finite(prev.beatSequence) && finite(rec.beat_sequence)) {
    const d = (((rec.beat_sequence - prev.beatSequence) % BEAT_MODULUS) + BEAT_MODULUS) % BEAT_MODULUS;
    return d > 0 && d < 32767.5;
  }
  if (finite(prev.beatTickMs) && finite(rec.beat_tick_ms)) {
    const d = (((rec.beat_tick_ms - prev.beatTickMs) % TICK_MODULUS) + TICK_MODULUS) % TICK_MODULUS;
    return d > 0 && d < 2 ** 31;
  }
  return true;
}

function smoothToward(previous: number | null, next: number | null): number | null {
  if (next === null) return previous;
  if (previous === null) return next;
  return previous + (next - previous) * SMOOTHING;
}

const firstFinite = (...values: unknown[]): number | null => {
  for (const v of values) if (finite(v)) return v;
  return null;
};

export function verticalTarget(p: {
  imu_accel_y: number | null;
  accel_y: number | null;
  motion_activity: number | null;
}) {
  return firstFinite(p.imu_accel_y, p.accel_y, finite(p.motion_activity) ? p.motion_activity / 100 - 0.5 : null);
}

export function lateralTarget(p: { imu_accel_x: number | null; accel_x: number | null; motion: number | null }) {
  return firstFinite(p.imu_accel_x, p.accel_x, finite(p.motion) ? p.motion / 100 - 0.5 : null);
}

// The three smoothed values of a new point, moved from the device's newest point.
export function smoothedValues(
  last: PresenterSample | undefined,
  point: Pick<
    PresenterSample,
    "hr_bpm" | "imu_accel_x" | "imu_accel_y" | "accel_x" | "accel_y" | "motion" | "motion_activity"
  >,
) {
  return {
    hr_bpm_smoothed: smoothToward(
      last ? firstFinite(last.hr_bpm_smoothed, last.hr_bpm) : null,
      finite(point.hr_bpm) ? point.hr_bpm : null,
    ),
    motion_vertical_smoothed: smoothToward(
      last ? firstFinite(last.motion_vertical_smoothed) : null,
      verticalTarget(point),
    ),
    motion_lateral_smoothed: smoothToward(
      last ? firstFinite(last.motion_lateral_smoothed) : null,
      lateralTarget(point),
    ),
  };
}

function axis(rec: Rec, key: string): number | null {
  return finite(rec[key]) ? (rec[key] as number) : null;
}

function triple(rec: Rec, prefix: string): Vec3 | null {
  const x = axis(rec, `${prefix}_x`);
  const y = axis(rec, `${prefix}_y`);
  const z = axis(rec, `${prefix}_z`);
  return x !== null && y !== null && z !== null ? { x, y, z } : null;
}

function mergeDevice(prev: PresenterDevice | undefined, rec: TelemetryRecord, arrival: number): PresenterDevice {
  const r = rec as unknown as Rec;
  const transport = rec.transport ?? prev?.transport ?? "ethernet";
  const base = prev ?? newDevice(rec.device_id, transport, arrival);
  const d: PresenterDevice = { ...base, transport, lastSeenMs: arrival };
  for (const [field, key] of CARRIED) {
    if (present(r[key])) (d as unknown as Rec)[field] = r[key];
  }
  const alias = typeof rec.alias === "string" ? rec.alias.trim() : "";
  if (alias !== "") d.alias = alias;
  if (finite(rec.battery)) d.battery = rec.battery > 100 ? null : rec.battery;

  const source = recordSource(rec);
  const hr = plausibleHeartRate(rec.hr_bpm);
  if (finite(rec.hr_bpm)) d.hrSuspect = hr.suspect;
  if (source !== null) d.hrSource = source;
  if (source === "beat" && hr.value !== null) d.beatHrBpm = hr.value;
  if (source === "summary" && hr.value !== null) d.summaryHrBpm = hr.value;
  d.hrBpm = d.summaryHrBpm ?? (transport === "mock" ? d.beatHrBpm : null);

  const hasImu = IMU_FIELDS.some((k) => finite(r[k]));
  const summary = source === "summary" || (source !== "beat" && !hasImu && SUMMARY_FIELDS.some((k) => finite(r[k])));
  if (summary) d.lastSummarySeenMs = arrival;
  if (hasImu) d.lastImuSeenMs = arrival;

  const derived = !prev;
  d.accel = {
    x: axis(r, "accel_x") ?? (derived ? clamp(d.motion / 100 - 0.5, -0.5, 0.5) : base.accel.x),
    y: axis(r, "accel_y") ?? (derived ? clamp(d.motionActivity / 100 - 0.5, -0.5, 0.5) : base.accel.y),
    z: axis(r, "accel_z") ?? (derived ? clamp((d.motionCadence ?? 0) / 200 - 0.5, -0.5, 0.5) : base.accel.z),
  };
  d.imuAccel = triple(r, "imu_accel") ?? base.imuAccel;
  d.imuGyro = triple(r, "imu_gyro") ?? base.imuGyro;
  return d;
}

function pointOf(
  d: PresenterDevice,
  rec: TelemetryRecord,
  arrival: number,
  last: PresenterSample | undefined,
): PresenterSample {
  const r = rec as unknown as Rec;
  const p: PresenterSample = {
    ts_ms: finite(rec.ts_ms) ? rec.ts_ms : arrival,
    host_arrival_ms: arrival,
    hr_bpm: d.hrBpm,
    hr_raw_bpm: finite(rec.hr_bpm) ? rec.hr_bpm : null,
    hr_suspect: d.hrSuspect,
    rr_ms: d.rrMs,
    beat_sequence: d.beatSequence,
    beat_flags: d.beatFlags,
    beat_source: d.beatSource,
    beat_confidence: d.beatConfidence,
    beat_tick_ms: d.beatTickMs,
    resp_flags: d.respFlags,
    resp_source: d.respSource,
    resp_rate_bpm: d.respRateBpm,
    resp_confidence: d.respConfidence,
    resp_signal_quality: d.respSignalQuality,
    resp_invalidation_reason: d.respInvalidationReason,
    resp_phase_deg: d.respPhaseDeg,
    resp_age_ms: d.respAgeMs,
    resp_interval_ms: d.respIntervalMs,
    resp_z_sample: d.respZSample,
    resp_envelope: d.respEnvelope,
    resp_z_signal_quality: d.respZSignalQuality,
    motion: d.motion,
    motion_activity: d.motionActivity,
    motion_cadence: d.motionCadence,
    quality: d.quality,
    hr_confidence: d.hrConfidence,
    contact_quality: d.contactQuality,
    hr_valid: d.hrValid,
    hr_held: d.hrHeld,
    hr_source: d.hrSource,
    anomaly_pct: d.anomalyPct,
    electrode_detached: d.electrodeDetached,
    hrv_rmssd_ms: null,
    stress_score: null,
    accel_x: d.accel.x,
    accel_y: d.accel.y,
    accel_z: d.accel.z,
    imu_accel_x: d.imuAccel?.x ?? null,
    imu_accel_y: d.imuAccel?.y ?? null,
    imu_accel_z: d.imuAccel?.z ?? null,
    imu_gyro_x: d.imuGyro?.x ?? null,
    imu_gyro_y: d.imuGyro?.y ?? null,
    imu_gyro_z: d.imuGyro?.z ?? null,
    ecg_r_peak_amp: axis(r, "ecg_r_peak_amp") ?? last?.ecg_r_peak_amp ?? null,
    ecg_qrs_width_ms: axis(r, "ecg_qrs_width_ms") ?? last?.ecg_qrs_width_ms ?? null,
    ecg_baseline_wander: axis(r, "ecg_baseline_wander") ?? last?.ecg_baseline_wander ?? null,
    ecg_raw_sample: axis(r, "ecg_raw_sample"),
    ecg_alt_raw_sample: axis(r, "ecg_alt_raw_sample"),
    hr_bpm_smoothed: null,
    motion_vertical_smoothed: null,
    motion_lateral_smoothed: null,
  };
  Object.assign(p, smoothedValues(last, p));
  return p;
}

function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 === 1 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Recomputes a device's HRV fields from its history and stamps the newest point with the
// displayed RMSSD and the stress score.
export function applyHrv(d: PresenterDevice, cfg: HrvResearchConfig): PresenterDevice {
  const points = d.points;
  const metrics = computeLiveHrv(points, cfg);
  let rmssd = metrics.rmssd;
  if (
    rmssd === null &&
    !metrics.ready &&
    metrics.acceptedIntervals >= cfg.minimumAcceptedIntervals &&
    metrics.coveragePct >= cfg.minimumCoveragePct
  ) {
    rmssd = successiveRms(metrics.acceptedRrMs);
  }

  let baselineRmssd: number | null;
  let baselineHr: number | null;
  if (cfg.baselineMode === "reference") {
    baselineRmssd = cfg.referenceRmssdMs;
    baselineHr = cfg.referenceHeartRateBpm;
  } else if (d.hrvBaselineRmssdMs !== null) {
    baselineRmssd = d.hrvBaselineRmssdMs;
    baselineHr = d.hrvBaselineHeartRateBpm;
  } else {
    const capture = hrvSettings({
      ...cfg,
      analysisWindowSeconds: cfg.baselineCaptureSeconds,
      minimumWindowSeconds: cfg.baselineCaptureSeconds,
    });
    const base = computeLiveHrv(points, capture);
    baselineRmssd = base.ready ? base.rmssd : null;
    baselineHr = null;
    if (baselineRmssd !== null && points.length > 0) {
      const from = points[points.length - 1].host_arrival_ms - capture.analysisWindowSeconds * 1000;
      const rates: number[] = [];
      for (const p of points) if (p.host_arrival_ms >= from && finite(p.hr_bpm) && p.hr_bpm > 0) rates.push(p.hr_bpm);
      baselineHr = median(rates);
    }
  }

  const newest = points.length > 0 ? points[points.length - 1] : undefined;
  if (newest) {
    if (metrics.latestIntervalAccepted) {
      let previous: number | null = null;
      for (let i = points.length - 2; i >= 0; i -= 1) {
        if (finite(points[i].stress_score)) {
          previous = points[i].stress_score;
          break;
        }
      }
      newest.hrv_rmssd_ms = rmssd;
      newest.stress_score = nextStressScore(
        {
          rmssdMs: rmssd,
          heartRateBpm: newest.hr_bpm,
          baselineRmssdMs: baselineRmssd ?? cfg.referenceRmssdMs,
          baselineHeartRateBpm: baselineHr ?? cfg.referenceHeartRateBpm,
          previousScore: previous,
        },
        cfg,
      );
    } else {
      newest.hrv_rmssd_ms = null;
      newest.stress_score = null;
    }
  }

  return {
    ...d,
    hrvSdnnMs: metrics.ready ? metrics.sdnn : null,
    hrvRmssdMs: rmssd,
    hrvPnn50: metrics.ready ? metrics.pnn50 : null,
    hrvAcceptedIntervals: metrics.acceptedIntervals,
    hrvRejectedIntervals: metrics.rejectedIntervals,
    hrvCoveragePct: metrics.coveragePct,
    hrvWindowDurationMs: metrics.windowDurationMs,
    hrvSource: metrics.source,
    hrvReady: metrics.ready,
    hrvBaselineRmssdMs: cfg.baselineMode === "session" ? baselineRmssd : d.hrvBaselineRmssdMs,
    hrvBaselineHeartRateBpm: cfg.baselineMode === "session" ? baselineHr : d.hrvBaselineHeartRateBpm,
  };
}

export function sortDevices(devices: PresenterDevice[]): PresenterDevice[] {
  return devices.sort(
    (a, b) =>
      a.firstSeenMs - b.firstSeenMs || a.deviceId - b.deviceId || (a.alias < b.alias ? -1 : a.alias > b.alias ? 1 : 0),
  );
}

export function validDeviceId(id: unknown): id is number {
  return finite(id) && Number.isInteger(id) && id >= 1 && id <= 65535;
}

// Merges one device record; the same device object comes back when the record was refused.
export function mergeIntoDevice(
  prev: PresenterDevice | undefined,
  rec: TelemetryRecord,
  opts: MergeOptions,
): PresenterDevice | undefined {
  const source = recordSource(rec);
  if (source === "beat" && opts.checkBeatOrder !== false && rec.transport !== "mock" && !beatInOrder(prev, rec))
    return prev;
  const arrival = finite(rec.host_arrival_ms) ? rec.host_arrival_ms : finite(rec.ts_ms) ? rec.ts_ms : 0;
  const d = mergeDevice(prev, rec, arrival);
  const points = prev ? prev.points : [];
  const last = points.length > 0 ? points[points.length - 1] : undefined;
  const point = pointOf(d, rec, arrival, last);
  if (last === undefined || !samePoint(point, last)) points.push(point);
  d.points = cutHistory(points);
  // A record repeating the last beat (the mock sends its current beat with every record) adds no
  // interval; the metrics are recomputed with the next beat.
  const repeat =
    prev !== undefined &&
    finite(rec.beat_sequence) &&
    rec.beat_sequence === prev.beatSequence &&
    (rec.beat_tick_ms ?? null) === prev.beatTickMs;
  return source === "beat" && !repeat ? applyHrv(d, opts.hrv) : d;
}

// Merges records into the model: devices re-sorted and the label rebuilt once at the end.
export function mergeRecords(
  model: PresenterModel,
  records: readonly TelemetryRecord[],
  opts: MergeOptions,
): PresenterModel {
  if (records.length === 0) return model;
  const byId = new Map(model.devices.map((d) => [d.deviceId, d]));
  let changed = false;
  let transport = model.transport;
  let updatedAtMs = model.updatedAtMs;
  for (const rec of records) {
    if (!validDeviceId(rec.device_id)) continue;
    const prev = byId.get(rec.device_id);
    const next = mergeIntoDevice(prev, rec, opts);
    if (!next || next === prev) continue;
    byId.set(rec.device_id, next);
    changed = true;
    if (rec.transport) transport = rec.transport;
    updatedAtMs = next.lastSeenMs;
  }
  if (!changed) return model;
  const devices = sortDevices(Array.from(byId.values()));
  return { ...model, transport, updatedAtMs, devices, sourceLabel: mergedLabel(devices.length, transport) };
}

// Every device recomputed with its baselines cleared, after the HRV settings changed.
export function recomputeHrv(model: PresenterModel, cfg: HrvResearchConfig): PresenterModel {
  if (model.devices.length === 0) return model;
  const devices = model.devices.map((d) =>
    applyHrv({ ...d, hrvBaselineRmssdMs: null, hrvBaselineHeartRateBpm: null }, cfg),
  );
  return { ...model, devices };
}

// The wearer was taken off a device: the next participant starts with no history and none of
// the previous wearer's HRV, baselines included.
export function resetDeviceForNewWearer(model: PresenterModel, deviceId: number, now: number): PresenterModel {
  const index = model.devices.findIndex((d) => d.deviceId === deviceId);
  if (index < 0) return model;
  const d = model.devices[index];
  const next: PresenterDevice = {
    ...d,
    ...clearedHrv(),
    points: [],
    firstSeenMs: now,
    lastSeenMs: now,
    liveEcgSequenceGapTotal: 0,
    liveEcgSampleGapTotal: 0,
    liveEcgLateOrReorderedTotal: 0,
  };
  const devices = [...model.devices];
  devices[index] = next;
  return { ...model, devices: sortDevices(devices) };
}
