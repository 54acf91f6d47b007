// Live ECG frames: the checks a frame passes before it is queued, the bounded queue, the join of
// adjacent frames, and their samples turned into history points.
import { isRecord } from "../../prefs/records";
import { cutHistory } from "./history";
import { newDevice, smoothedValues, sortDevices, validDeviceId } from "./merge";
import { mergedLabel, type PresenterDevice, type PresenterModel, type PresenterSample } from "./types";

export interface LiveEcgFrame {
  device_id: number;
  ts_ms: number;
  // The device time of the first sample, where the source gives it.
  tick_ms?: number;
  stream_id: number;
  flags: number | null;
  sample_rate_hz: number;
  first_sample_index: number | null;
  samples: number[];
  alt_samples: number[] | null;
  sequence_gap: number;
  sample_gap: number;
  // Frames joined into this one that arrived reordered.
  reordered: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const allFinite = (list: unknown[]) => list.every(finite);

const STRICT_NUMBERS = [
  "ts_ms",
  "gw_id",
  "rssi",
  "gateway_rx_ms",
  "device_id",
  "stream_id",
  "flags",
  "sample_rate_hz",
  "frame_seq",
  "first_sample_index",
  "sample_count",
  "sequence_gap",
  "sample_gap",
] as const;

// A frame read from the stream: every field present and well formed. A single-lead frame
// carries `"alt_samples":null`, which counts as no alternate lead.
export function browserFrame(payload: unknown): LiveEcgFrame | null {
  if (!isRecord(payload) || payload.kind !== "live_ecg") return null;
  for (const key of STRICT_NUMBERS) if (!finite(payload[key])) return null;
  const count = payload.sample_count as number;
  const samples = payload.samples;
  if (!Array.isArray(samples) || samples.length !== count || !allFinite(samples)) return null;
  const alt = payload.alt_samples;
  if (alt !== undefined && alt !== null && (!Array.isArray(alt) || alt.length !== count || !allFinite(alt))) return null;
  if (typeof payload.reordered !== "boolean") return null;
  return {
    device_id: payload.device_id as number,
    ts_ms: payload.ts_ms as number,
    stream_id: payload.stream_id as number,
    flags: payload.flags as number,
    sample_rate_hz: payload.sample_rate_hz as number,
    first_sample_index: payload.first_sample_index as number,
    samples: samples as number[],
    alt_samples: Array.isArray(alt) ? (alt as number[]) : null,
    sequence_gap: payload.sequence_gap as number,
    sample_gap: payload.sample_gap as number,
    reordered: payload.reordered ? 1 : 0,
  };
}

// A frame from the desktop event: a numeric device and rate and a list of samples suffice.
export function desktopFrame(payload: unknown, now: number): LiveEcgFrame | null {
  if (!isRecord(payload)) return null;
  if (!finite(payload.device_id) || !finite(payload.sample_rate_hz) || !Array.isArray(payload.samples)) return null;
  const samples = payload.samples.filter(finite);
  const alt = Array.isArray(payload.alt_samples) ? payload.alt_samples.filter(finite) : null;
  return {
    device_id: payload.device_id,
    ts_ms: finite(payload.ts_ms) ? payload.ts_ms : now,
    stream_id: finite(payload.stream_id) ? payload.stream_id : 0,
    flags: finite(payload.flags) ? payload.flags : null,
    sample_rate_hz: payload.sample_rate_hz,
    first_sample_index: finite(payload.first_sample_index) ? payload.first_sample_index : null,
    samples,
    alt_samples: alt,
    sequence_gap: finite(payload.sequence_gap) ? payload.sequence_gap : 0,
    sample_gap: finite(payload.sample_gap) ? payload.sample_gap : 0,
    reordered: payload.reordered === true ? 1 : 0,
  };
}

export const LIVE_QUEUE_LIMIT = 256;

export class LiveEcgQueue {
  private frames: LiveEcgFrame[] = [];
  dropped = 0;
  highWater = 0;

  push(frame: LiveEcgFrame) {
    this.frames.push(frame);
    if (this.frames.length > LIVE_QUEUE_LIMIT) {
      this.frames.shift();
      this.dropped += 1;
    }
    if (this.frames.length > this.highWater) this.highWater = this.frames.length;
  }

  take(): LiveEcgFrame[] {
    const out = this.frames;
    this.frames = [];
    return out;
  }

  // Queued frames that will never be applied count as dropped.
  discard() {
    this.dropped += this.frames.length;
    this.frames = [];
  }

  get length() {
    return this.frames.length;
  }
}

// Frames of one device, stream and rate that continue each other become one frame.
export function joinFrames(frames: readonly LiveEcgFrame[]): LiveEcgFrame[] {
  const out: LiveEcgFrame[] = [];
  const open = new Map<string, LiveEcgFrame>();
  for (const f of frames) {
    const key = `${f.device_id}:${f.stream_id}:${f.sample_rate_hz}`;
    const last = open.get(key);
    if (
      last &&
      last.first_sample_index !== null &&
      f.first_sample_index === last.first_sample_index + last.samples.length &&
      (last.alt_samples === null) === (f.alt_samples === null)
    ) {
      last.samples = last.samples.concat(f.samples);
      if (last.alt_samples && f.alt_samples) last.alt_samples = last.alt_samples.concat(f.alt_samples);
      last.ts_ms = f.ts_ms;
      last.flags = f.flags;
      last.sequence_gap += Math.max(0, f.sequence_gap);
      last.sample_gap += Math.max(0, f.sample_gap);
      last.reordered += f.reordered;
      continue;
    }
    const copy = {
      ...f,
      sequence_gap: Math.max(0, f.sequence_gap),
      sample_gap: Math.max(0, f.sample_gap),
    };
    open.set(key, copy);
    out.push(copy);
  }
  return out;
}

export const DEFAULT_QRS_WIDTH_MS = 34;

// The device's current values, shared by the points of its ECG samples. Beat identity is left
// out: a sample is not a beat, and hundreds of them a second must not crowd the beats out of the
// history the HRV reads.
function ecgTemplate(d: PresenterDevice): PresenterSample {
  return {
    ts_ms: 0,
    host_arrival_ms: 0,
    hr_bpm: d.hrBpm,
    hr_raw_bpm: null,
    hr_suspect: d.hrSuspect,
    rr_ms: d.rrMs,
    beat_sequence: null,
    beat_flags: null,
    beat_source: null,
    beat_confidence: null,
    beat_tick_ms: null,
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
    hr_source: null,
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
    ecg_r_peak_amp: null,
    ecg_qrs_width_ms: null,
    ecg_baseline_wander: null,
    ecg_raw_sample: null,
    ecg_alt_raw_sample: null,
    hr_bpm_smoothed: null,
    motion_vertical_smoothed: null,
    motion_lateral_smoothed: null,
  };
}

function lastEcgPoint(points: readonly PresenterSample[], stream: number, rate: number): PresenterSample | undefined {
  for (let i = points.length - 1; i >= 0; i -= 1) {
    const p = points[i];
    if (p.ecg_stream_id === stream && p.ecg_sample_rate_hz === rate && finite(p.ecg_sample_index)) return p;
  }
  return undefined;
}

// Applies one (joined) frame to its device; returns the new device record.
export function applyFrame(device: PresenterDevice, frame: LiveEcgFrame): PresenterDevice {
  const points = device.points;
  const rate = frame.sample_rate_hz;
  const previous = lastEcgPoint(points, frame.stream_id, rate);
  const expected = previous ? (previous.ecg_sample_index as number) + 1 : (frame.first_sample_index ?? 0);
  const first = frame.first_sample_index ?? expected;
  const skip = Math.max(0, expected - first);
  const count = frame.samples.length - skip;
  const d: PresenterDevice = {
    ...device,
    lastSeenMs: frame.ts_ms,
    lastLiveEcgSeenMs: frame.ts_ms,
    flags: frame.flags ?? device.flags,
    liveEcgSequenceGapTotal: device.liveEcgSequenceGapTotal + Math.max(0, frame.sequence_gap),
    liveEcgSampleGapTotal: device.liveEcgSampleGapTotal + Math.max(0, frame.sample_gap),
    liveEcgLateOrReorderedTotal: device.liveEcgLateOrReorderedTotal + frame.reordered,
  };
  if (count <= 0) return d;
  const period = 1000 / Math.max(1, rate);
  const firstIndex = first + skip;
  const t0 = previous
    ? previous.ts_ms + (firstIndex - (previous.ecg_sample_index as number)) * period
    : frame.ts_ms - (count - 1) * period;
  const newest = points.length > 0 ? points[points.length - 1] : undefined;
  const qrs = newest?.ecg_qrs_width_ms ?? DEFAULT_QRS_WIDTH_MS;
  const wander = newest?.ecg_baseline_wander ?? 0;
  const template = ecgTemplate(d);
  let last = newest;
  for (let k = 0; k < count; k += 1) {
    const sample = frame.samples[skip + k];
    const alt = frame.alt_samples ? (frame.alt_samples[skip + k] ?? null) : null;
    const p = Object.create(template) as PresenterSample;
    p.ts_ms = t0 + k * period;
    p.host_arrival_ms = frame.ts_ms;
    p.ecg_raw_sample = sample;
    p.ecg_alt_raw_sample = alt;
    p.ecg_r_peak_amp = Math.min(2.5, Math.max(-2.5, sample / 4096));
    p.ecg_qrs_width_ms = qrs;
    p.ecg_baseline_wander = wander;
    p.ecg_stream_id = frame.stream_id;
    p.ecg_sample_index = firstIndex + k;
    p.ecg_sample_rate_hz = rate;
    const s = smoothedValues(last, template);
    p.hr_bpm_smoothed = s.hr_bpm_smoothed;
    p.motion_vertical_smoothed = s.motion_vertical_smoothed;
    p.motion_lateral_smoothed = s.motion_lateral_smoothed;
    points.push(p);
    last = p;
  }
  d.points = cutHistory(points);
  return d;
}

// Applies a batch of queued frames (joined first) to the model.
export function applyFrames(model: PresenterModel, frames: readonly LiveEcgFrame[]): PresenterModel {
  if (frames.length === 0) return model;
  const byId = new Map(model.devices.map((d) => [d.deviceId, d]));
  let added = false;
  let updatedAtMs = model.updatedAtMs;
  for (const frame of joinFrames(frames)) {
    if (!validDeviceId(frame.device_id)) continue;
    let device = byId.get(frame.device_id);
    if (!device) {
      device = newDevice(frame.device_id, model.transport, frame.ts_ms);
      added = true;
    }
    const next = applyFrame(device, frame);
    byId.set(frame.device_id, next);
    if (frame.ts_ms > updatedAtMs) updatedAtMs = frame.ts_ms;
  }
  const devices = added ? sortDevices(Array.from(byId.values())) : model.devices.map((d) => byId.get(d.deviceId) ?? d);
  return {
    ...model,
    updatedAtMs,
    devices,
    sourceLabel: added ? mergedLabel(devices.length, model.transport) : model.sourceLabel,
  };
}
