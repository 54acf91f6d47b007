// Live ECG frames: the checks a frame passes before it is queued, the bounded queue, the join of
// adjacent frames, and their samples turned into history points.
import type { z } from "zod";
import { LiveEcgFrame as LiveEcgDocument } from "../../api/schemas/api";
import { isObject } from "../../prefs/records";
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

// A frame read from the stream: the stream document's schema, and samples of the announced
// count. A single-lead frame carries `"alt_samples":null`, which counts as no alternate lead.
export function browserFrame(payload: unknown): LiveEcgFrame | null {
  const parsed = LiveEcgDocument.safeParse(payload);
  return parsed.success ? frameOfDocument(parsed.data) : null;
}

export function frameOfDocument(f: z.output<typeof LiveEcgDocument>): LiveEcgFrame | null {
  const alt = f.alt_samples ?? null;
  if (f.samples.length !== f.sample_count || (alt !== null && alt.length !== f.sample_count)) return null;
  return {
    device_id: f.device_id,
    ts_ms: f.ts_ms,
    tick_ms: f.tick_ms,
    stream_id: f.stream_id,
    flags: f.flags,
    sample_rate_hz: f.sample_rate_hz,
    first_sample_index: f.first_sample_index,
    samples: f.samples,
    alt_samples: alt,
    sequence_gap: f.sequence_gap,
    sample_gap: f.sample_gap,
    reordered: f.reordered ? 1 : 0,
  };
}

// A frame from the desktop event: a numeric device and rate and a list of samples suffice.
export function desktopFrame(payload: unknown, now: number): LiveEcgFrame | null {
  if (!isObject(payload)) return null;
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

// The points of one frame's samples share one block: the device's values at the time and the
// samples themselves. Beat identity is left out: a sample is not a beat, and hundreds of them a
// second must not crowd the beats out of the history the HRV reads.
export interface EcgBlock {
  // The device's values, without its history: a block must not keep older histories alive.
  d: Omit<PresenterDevice, "points">;
  t0: number;
  period: number;
  arrival: number;
  stream: number;
  rate: number;
  firstIndex: number;
  samples: number[];
  alt: number[] | null;
  offset: number;
  qrs: number;
  wander: number;
  hr: Float64Array;
  vertical: Float64Array;
  lateral: Float64Array;
}

const orNull = (v: number) => (Number.isNaN(v) ? null : v);

// One history point of a live ECG sample: two fields, the rest read from its block. Every
// sample point has this one shape, so code that walks a history of thousands of them stays fast.
export class EcgPoint implements PresenterSample {
  constructor(
    readonly b: EcgBlock,
    readonly k: number,
  ) {}
  get ts_ms() {
    return this.b.t0 + this.k * this.b.period;
  }
  get host_arrival_ms() {
    return this.b.arrival;
  }
  get ecg_raw_sample() {
    return this.b.samples[this.b.offset + this.k];
  }
  get ecg_alt_raw_sample() {
    return this.b.alt ? (this.b.alt[this.b.offset + this.k] ?? null) : null;
  }
  get ecg_r_peak_amp() {
    return Math.min(2.5, Math.max(-2.5, this.ecg_raw_sample / 4096));
  }
  get ecg_qrs_width_ms() {
    return this.b.qrs;
  }
  get ecg_baseline_wander() {
    return this.b.wander;
  }
  get ecg_stream_id() {
    return this.b.stream;
  }
  get ecg_sample_index() {
    return this.b.firstIndex + this.k;
  }
  get ecg_sample_rate_hz() {
    return this.b.rate;
  }
  get hr_bpm_smoothed() {
    return orNull(this.b.hr[this.k]);
  }
  get motion_vertical_smoothed() {
    return orNull(this.b.vertical[this.k]);
  }
  get motion_lateral_smoothed() {
    return orNull(this.b.lateral[this.k]);
  }
  get hr_bpm() {
    return this.b.d.hrBpm;
  }
  get hr_raw_bpm() {
    return null;
  }
  get hr_suspect() {
    return this.b.d.hrSuspect;
  }
  get rr_ms() {
    return this.b.d.rrMs;
  }
  get beat_sequence() {
    return null;
  }
  get beat_flags() {
    return null;
  }
  get beat_source() {
    return null;
  }
  get beat_confidence() {
    return null;
  }
  get beat_tick_ms() {
    return null;
  }
  get resp_flags() {
    return this.b.d.respFlags;
  }
  get resp_source() {
    return this.b.d.respSource;
  }
  get resp_rate_bpm() {
    return this.b.d.respRateBpm;
  }
  get resp_confidence() {
    return this.b.d.respConfidence;
  }
  get resp_signal_quality() {
    return this.b.d.respSignalQuality;
  }
  get resp_invalidation_reason() {
    return this.b.d.respInvalidationReason;
  }
  get resp_phase_deg() {
    return this.b.d.respPhaseDeg;
  }
  get resp_age_ms() {
    return this.b.d.respAgeMs;
  }
  get resp_interval_ms() {
    return this.b.d.respIntervalMs;
  }
  get resp_z_sample() {
    return this.b.d.respZSample;
  }
  get resp_envelope() {
    return this.b.d.respEnvelope;
  }
  get resp_z_signal_quality() {
    return this.b.d.respZSignalQuality;
  }
  get motion() {
    return this.b.d.motion;
  }
  get motion_activity() {
    return this.b.d.motionActivity;
  }
  get motion_cadence() {
    return this.b.d.motionCadence;
  }
  get quality() {
    return this.b.d.quality;
  }
  get hr_confidence() {
    return this.b.d.hrConfidence;
  }
  get contact_quality() {
    return this.b.d.contactQuality;
  }
  get hr_valid() {
    return this.b.d.hrValid;
  }
  get hr_held() {
    return this.b.d.hrHeld;
  }
  get hr_source() {
    return null;
  }
  get anomaly_pct() {
    return this.b.d.anomalyPct;
  }
  get electrode_detached() {
    return this.b.d.electrodeDetached;
  }
  // The HRV stamps only beat points; a sample point never carries them.
  get hrv_rmssd_ms() {
    return null;
  }
  set hrv_rmssd_ms(_: number | null) {}
  get stress_score() {
    return null;
  }
  set stress_score(_: number | null) {}
  get accel_x() {
    return this.b.d.accel.x;
  }
  get accel_y() {
    return this.b.d.accel.y;
  }
  get accel_z() {
    return this.b.d.accel.z;
  }
  get imu_accel_x() {
    return this.b.d.imuAccel?.x ?? null;
  }
  get imu_accel_y() {
    return this.b.d.imuAccel?.y ?? null;
  }
  get imu_accel_z() {
    return this.b.d.imuAccel?.z ?? null;
  }
  get imu_gyro_x() {
    return this.b.d.imuGyro?.x ?? null;
  }
  get imu_gyro_y() {
    return this.b.d.imuGyro?.y ?? null;
  }
  get imu_gyro_z() {
    return this.b.d.imuGyro?.z ?? null;
  }
}

// A point made from a live ECG sample. Its other fields are the device's values when the frame
// came, so readers of those values take them from the points that reported them.
export function isSamplePoint(p: PresenterSample): p is EcgPoint {
  return p instanceof EcgPoint;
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
  const newest = points.length > 0 ? points[points.length - 1] : undefined;
  const { points: _history, ...values } = d;
  const block: EcgBlock = {
    d: values,
    t0: previous
      ? previous.ts_ms + (firstIndex - (previous.ecg_sample_index as number)) * period
      : frame.ts_ms - (count - 1) * period,
    period,
    arrival: frame.ts_ms,
    stream: frame.stream_id,
    rate,
    firstIndex,
    samples: frame.samples,
    alt: frame.alt_samples,
    offset: skip,
    qrs: newest?.ecg_qrs_width_ms ?? DEFAULT_QRS_WIDTH_MS,
    wander: newest?.ecg_baseline_wander ?? 0,
    hr: new Float64Array(count),
    vertical: new Float64Array(count),
    lateral: new Float64Array(count),
  };
  // The smoothed values move toward the device's values sample by sample, as a merge moves them.
  const target = {
    hr_bpm: d.hrBpm,
    imu_accel_x: d.imuAccel?.x ?? null,
    imu_accel_y: d.imuAccel?.y ?? null,
    accel_x: d.accel.x,
    accel_y: d.accel.y,
    motion: d.motion,
    motion_activity: d.motionActivity,
  };
  let last:
    | Pick<PresenterSample, "hr_bpm" | "hr_bpm_smoothed" | "motion_vertical_smoothed" | "motion_lateral_smoothed">
    | undefined = newest;
  for (let k = 0; k < count; k += 1) {
    const s = smoothedValues(last as PresenterSample | undefined, target);
    block.hr[k] = s.hr_bpm_smoothed ?? Number.NaN;
    block.vertical[k] = s.motion_vertical_smoothed ?? Number.NaN;
    block.lateral[k] = s.motion_lateral_smoothed ?? Number.NaN;
    last = { hr_bpm: d.hrBpm, ...s };
    points.push(new EcgPoint(block, k));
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
