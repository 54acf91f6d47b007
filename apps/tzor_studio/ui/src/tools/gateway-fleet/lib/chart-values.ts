// Picking chart values from live samples and giving a chart a padded value range.
import { finite } from "../../../lib/guards";

export type ChartSample = Record<string, unknown> & { host_arrival_ms?: number };

const first = (s: ChartSample, ...keys: string[]): number | null => {
  for (const k of keys) if (finite(s[k])) return s[k] as number;
  return null;
};

const DIRECT = new Set([
  "rr_ms",
  "hrv_rmssd_ms",
  "quality",
  "motion_activity",
  "stress_score",
  "ecg_raw_sample",
  "ecg_alt_raw_sample",
]);

export function metricValue(sample: ChartSample, metric: string): number | null {
  if (metric === "hr_bpm") return first(sample, "hr_bpm_smoothed", "hr_bpm");
  if (DIRECT.has(metric)) return first(sample, metric);
  if (metric === "motion_vertical") return first(sample, "motion_vertical_smoothed", "imu_accel_y", "accel_y");
  if (metric === "motion_lateral") return first(sample, "motion_lateral_smoothed", "imu_accel_x", "accel_x");
  if (metric === "motion_magnitude") {
    const lateral = first(sample, "motion_lateral_smoothed", "imu_accel_x", "accel_x") ?? 0;
    const vertical = first(sample, "motion_vertical_smoothed", "imu_accel_y", "accel_y") ?? 0;
    const z = first(sample, "imu_accel_z", "accel_z") ?? 0;
    return Math.sqrt(lateral * lateral + vertical * vertical + (0.1 * z) ** 2);
  }
  return null;
}

const HALF_SPANS: Record<string, number> = {
  rr_ms: 8,
  hr_bpm: 5,
  quality: 5,
  motion_activity: 5,
  stress_score: 3,
  hrv_rmssd_ms: 1,
  ecg_raw_sample: 32,
  ecg_alt_raw_sample: 32,
};

// A flat series still gets a readable range.
export const minimumHalfSpan = (metric: string) => HALF_SPANS[metric] ?? 0.1;

export function paddedRange(
  min: number,
  max: number,
  minHalfSpan: number,
  paddingPct: number,
): { min: number; max: number } {
  const centre = (min + max) / 2;
  const p = Number.isFinite(paddingPct) ? Math.min(100, Math.max(0, paddingPct)) : 0;
  const half = Math.max(minHalfSpan, (max - min) / 2) * (1 + p / 100);
  return { min: centre - half, max: centre + half };
}

// Samples are stored oldest first; the walk goes newest first and stops at the window's start.
export function collectWindowValues<S extends { host_arrival_ms: number }>(
  devices: readonly { points: readonly S[] }[],
  windowStartMs: number,
  windowEndMs: number,
  pick: (sample: S) => number | null | undefined,
): number[] {
  const values: number[] = [];
  for (const d of devices) {
    for (let i = d.points.length - 1; i >= 0; i--) {
      const s = d.points[i];
      if (s.host_arrival_ms > windowEndMs) continue;
      if (s.host_arrival_ms < windowStartMs) break;
      const v = pick(s);
      if (finite(v)) values.push(v);
    }
  }
  return values;
}
