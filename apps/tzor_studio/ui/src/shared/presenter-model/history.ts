// A device's rolling history: points in arrival order, a repeat of the newest point dropped,
// and a cut that keeps the recent beats (the HRV needs minutes of them) while the fast samples
// (live ECG at hundreds of hertz) keep only the last seconds.
import { RESP_FIELDS, type PresenterSample } from "./types";

export const HISTORY_LIMIT = 7_200;
export const BEAT_KEEP_MS = 300_000;
export const BEAT_KEEP_MAX = 1_250;
export const HISTORY_BUDGET = HISTORY_LIMIT - 512;

// The fields two points are compared on before a new one is appended.
const COMPARED: (keyof PresenterSample)[] = [
  "host_arrival_ms",
  "ts_ms",
  "hr_bpm",
  "rr_ms",
  "beat_sequence",
  "beat_flags",
  "beat_source",
  "beat_confidence",
  "beat_tick_ms",
  ...RESP_FIELDS,
  "motion",
  "motion_activity",
  "motion_cadence",
  "quality",
  "hr_confidence",
  "contact_quality",
  "accel_x",
  "accel_y",
  "accel_z",
  "imu_accel_x",
  "imu_accel_y",
  "imu_accel_z",
  "imu_gyro_x",
  "imu_gyro_y",
  "imu_gyro_z",
  "ecg_r_peak_amp",
  "ecg_qrs_width_ms",
  "ecg_baseline_wander",
];

export function samePoint(a: PresenterSample, b: PresenterSample): boolean {
  for (const key of COMPARED) if (a[key] !== b[key]) return false;
  return true;
}

export function isBeatPoint(p: PresenterSample): boolean {
  return p.hr_source === "beat" || (typeof p.beat_sequence === "number" && Number.isFinite(p.beat_sequence));
}

// The points after a cut; the same array when nothing needs cutting.
export function cutHistory(points: PresenterSample[]): PresenterSample[] {
  if (points.length <= HISTORY_LIMIT) return points;
  const newest = points[points.length - 1].host_arrival_ms;
  const keep = new Uint8Array(points.length);
  let beats = 0;
  for (let i = points.length - 1; i >= 0 && beats < BEAT_KEEP_MAX; i -= 1) {
    const p = points[i];
    if (isBeatPoint(p) && p.host_arrival_ms >= newest - BEAT_KEEP_MS) {
      keep[i] = 1;
      beats += 1;
    }
  }
  let budget = HISTORY_BUDGET - beats;
  for (let i = points.length - 1; i >= 0 && budget > 0; i -= 1) {
    if (keep[i] === 0 && !isBeatPoint(points[i])) {
      keep[i] = 1;
      budget -= 1;
    }
  }
  const out: PresenterSample[] = [];
  for (let i = 0; i < points.length; i += 1) if (keep[i] === 1) out.push(points[i]);
  return out;
}
