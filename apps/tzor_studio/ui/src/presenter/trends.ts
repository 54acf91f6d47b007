// The trend graphs' metrics and their computations: the window, the points in it, the reduced
// and smoothed line, its scale, and the value interpolated to now.
import { isSamplePoint } from "../shared/presenter-model/live-ecg";
import type { PresenterSample } from "../shared/presenter-model/types";

export interface MetricSpec {
  key: string;
  title: string;
  short: string;
  unit: string;
  decimals: number;
  minHalf: number;
  laneMin: number;
  ecg: boolean;
  value: (p: PresenterSample) => number | null;
}

const f = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const first = (...values: unknown[]) => {
  for (const v of values) if (typeof v === "number" && Number.isFinite(v)) return v;
  return null;
};

export const vertical = (p: PresenterSample) =>
  first(
    p.motion_vertical_smoothed,
    p.imu_accel_y,
    p.accel_y,
    f(p.motion_activity) !== null ? (p.motion_activity as number) / 100 - 0.5 : null,
  );
export const lateral = (p: PresenterSample) =>
  first(
    p.motion_lateral_smoothed,
    p.imu_accel_x,
    p.accel_x,
    f(p.motion) !== null ? (p.motion as number) / 100 - 0.5 : null,
  );

function magnitude(p: PresenterSample): number | null {
  const x = lateral(p);
  const y = vertical(p);
  if (x === null || y === null) return null;
  const z = first(p.imu_accel_z, p.accel_z, p.motion_cadence) ?? 0;
  return Math.sqrt(x * x + y * y + (0.1 * z) ** 2);
}

const spec = (
  key: string,
  title: string,
  short: string,
  unit: string,
  decimals: number,
  minHalf: number,
  laneMin: number,
  value: (p: PresenterSample) => number | null,
  ecg = false,
): MetricSpec => ({ key, title, short, unit, decimals, minHalf, laneMin, value, ecg });

export const METRICS: Record<string, MetricSpec> = {
  hr_bpm: spec("hr_bpm", "Heart Rate Trend", "HR", "bpm", 0, 5, 28, (p) => first(p.hr_bpm_smoothed, p.hr_bpm)),
  rr_ms: spec("rr_ms", "RR Interval Trend", "RR", "ms", 0, 8, 120, (p) => f(p.rr_ms)),
  hrv_rmssd_ms: spec("hrv_rmssd_ms", "HRV RMSSD Trend", "RMSSD", "ms", 0, 1, 35, (p) => f(p.hrv_rmssd_ms)),
  quality: spec("quality", "Signal Quality Trend", "QLTY", "%", 0, 5, 50, (p) => f(p.quality)),
  motion_activity: spec("motion_activity", "Motion Activity Trend", "MOVE", "%", 0, 5, 50, (p) => f(p.motion_activity)),
  motion_vertical: spec("motion_vertical", "Movement Vertical Trend", "VERT", "g", 2, 0.1, 1, vertical),
  motion_lateral: spec("motion_lateral", "Movement Lateral Trend", "LAT", "g", 2, 0.1, 1, lateral),
  motion_magnitude: spec("motion_magnitude", "Movement Magnitude Trend", "MAG", "g", 2, 0.1, 1, magnitude),
  stress_score: spec("stress_score", "Stress Score Trend", "STRESS", "", 0, 3, 50, (p) => f(p.stress_score)),
  ecg_raw_sample: spec(
    "ecg_raw_sample",
    "Raw ECG Trend",
    "ECG RAW",
    "mV",
    3,
    32,
    256,
    (p) => f(p.ecg_raw_sample),
    true,
  ),
  ecg_alt_raw_sample: spec(
    "ecg_alt_raw_sample",
    "Alt ECG Trend",
    "ECG ALT",
    "mV",
    3,
    32,
    128,
    (p) => f(p.ecg_alt_raw_sample),
    true,
  ),
};

const OTHER = spec("other", "Trend", "GRAPH", "", 2, 0.1, 0.4, () => null);

export function metricSpec(key: string): MetricSpec {
  return METRICS[key] ?? { ...OTHER, key };
}

export const VIEW_W = 1800;
export const VIEW_H = 220;
export const MARGIN = { top: 18, right: 4, bottom: 24, left: 4 };
export const PLOT_W = VIEW_W - MARGIN.left - MARGIN.right;
export const PLOT_H = VIEW_H - MARGIN.top - MARGIN.bottom;
export const TREND_POINTS = Math.max(180, Math.round(PLOT_W / 6));
export const ECG_TREND_CAP = 1200;

// The newest point that is not a live ECG sample: what the non-ECG graphs draw changes only
// with it (and with the history's cut, which the window hides).
export function newestReport(points: readonly PresenterSample[]): PresenterSample | null {
  for (let i = points.length - 1; i >= 0; i -= 1) if (!isSamplePoint(points[i])) return points[i];
  return null;
}

export const timeOf = (metric: MetricSpec, p: PresenterSample) => (metric.ecg ? p.ts_ms : p.host_arrival_ms);

export function trendWindowMs(metric: MetricSpec, windowSec: number): number {
  const sec = Number.isFinite(windowSec) ? windowSec : 300;
  return Math.max(30, metric.ecg ? Math.min(60, sec) : sec) * 1000;
}

export interface TrendSeries {
  startMs: number;
  endMs: number;
  t: number[];
  v: number[];
}

// The metric's points inside the window ending at the later of now and the newest point, the
// newest earlier point carried to the start; null when there is none.
export function trendPoints(
  points: readonly PresenterSample[],
  metric: MetricSpec,
  windowSec: number,
  now: number,
): TrendSeries | null {
  const span = trendWindowMs(metric, windowSec);
  let newest = -Infinity;
  for (let i = points.length - 1; i >= 0; i -= 1) {
    if (!metric.ecg && isSamplePoint(points[i])) continue;
    const t = timeOf(metric, points[i]);
    if (Number.isFinite(t)) {
      newest = Math.max(newest, t);
      if (!metric.ecg) break;
    }
  }
  const endMs = Math.max(now, newest);
  const startMs = endMs - span;
  const t: number[] = [];
  const v: number[] = [];
  let carried: [number, number] | null = null;
  for (const p of points) {
    // Sample points only copy the device's values: the other metrics read the reports.
    if (!metric.ecg && isSamplePoint(p)) continue;
    const value = metric.value(p);
    if (value === null) continue;
    const time = timeOf(metric, p);
    if (!Number.isFinite(time)) continue;
    if (time < startMs) {
      if (carried === null || time >= carried[0]) carried = [time, value];
      continue;
    }
    t.push(time);
    v.push(value);
  }
  if (carried !== null) {
    t.unshift(startMs);
    v.unshift(carried[1]);
  }
  if (t.length === 0) return null;
  if (metric.ecg && t.length > ECG_TREND_CAP) {
    const k = Math.floor(t.length / ECG_TREND_CAP);
    return { startMs, endMs, t: t.filter((_, i) => i % k === 0), v: v.filter((_, i) => i % k === 0) };
  }
  return { startMs, endMs, t, v };
}

export function waitingText(metric: MetricSpec, acceptedIntervals: number): string {
  if (metric.key === "hrv_rmssd_ms" || metric.key === "stress_score") {
    return `Waiting for valid beat/RR intervals (${acceptedIntervals} accepted)...`;
  }
  if (metric.ecg) return "Waiting for live ECG samples...";
  return "Waiting for trend...";
}

export function smoothSeries(values: readonly number[], smoothing: number): number[] {
  if (!(smoothing > 1) || values.length === 0) return [...values];
  const k = 2 / (smoothing + 1);
  const out = [values[0]];
  for (let i = 1; i < values.length; i += 1) out.push(out[i - 1] + (values[i] - out[i - 1]) * k);
  return out;
}

// Evenly spaced indices, first and last kept.
export function reduceIndices(count: number, target: number): number[] {
  if (count <= target) return Array.from({ length: count }, (_, i) => i);
  if (target <= 1) return [count - 1];
  return Array.from({ length: target }, (_, i) => Math.round((i * (count - 1)) / (target - 1)));
}

export interface TrendLine {
  t: number[];
  raw: number[];
  smooth: number[];
}

// Extended flat to both window edges, smoothed, reduced to the graph's points.
export function trendLine(series: TrendSeries, smoothing: number): TrendLine {
  const t = [...series.t];
  const raw = [...series.v];
  if (t[0] > series.startMs) {
    t.unshift(series.startMs);
    raw.unshift(raw[0]);
  }
  if (t[t.length - 1] < series.endMs) {
    t.push(series.endMs);
    raw.push(raw[raw.length - 1]);
  }
  const smooth = smoothSeries(raw, smoothing);
  const idx = reduceIndices(t.length, TREND_POINTS);
  return { t: idx.map((i) => t[i]), raw: idx.map((i) => raw[i]), smooth: idx.map((i) => smooth[i]) };
}

export interface Scale {
  centre: number;
  half: number;
}

export function scaleOf(values: readonly number[], minHalf: number, paddingPct: number): Scale {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo === Infinity) return { centre: 0, half: minHalf * (1 + paddingPct / 100) };
  const padding = Math.min(100, Math.max(0, Number.isFinite(paddingPct) ? paddingPct : 0));
  return { centre: (lo + hi) / 2, half: Math.max((hi - lo) / 2, minHalf) * (1 + padding / 100) };
}

export function manualScale(min: number, max: number): Scale {
  const hi = Math.max(max, min + 0.1);
  return { centre: (min + hi) / 2, half: (hi - min) / 2 };
}

// The value of the newest two points blended toward the newest by how far now is past its arrival.
export function interpolateToNow(
  points: readonly PresenterSample[],
  value: (p: PresenterSample) => number | null,
  now: number,
  rateHz: number,
): number | null {
  let newer: PresenterSample | null = null;
  let newerValue: number | null = null;
  for (let i = points.length - 1; i >= 0; i -= 1) {
    const v = value(points[i]);
    if (v === null) continue;
    if (newer === null) {
      newer = points[i];
      newerValue = v;
      continue;
    }
    const gap = newer.host_arrival_ms - points[i].host_arrival_ms;
    const fraction = Math.min(
      1,
      Math.max(0, (now - newer.host_arrival_ms) / Math.max(gap, 1000 / Math.max(1, rateHz), 1)),
    );
    return v + ((newerValue as number) - v) * fraction;
  }
  return newerValue;
}

export const xOf = (t: number, start: number, end: number) =>
  MARGIN.left + ((t - start) / Math.max(1, end - start)) * PLOT_W;

export function yOf(v: number, scale: Scale, top = MARGIN.top, height = PLOT_H): number {
  const half = scale.half > 0 ? scale.half : 1;
  return top + height / 2 - ((v - scale.centre) / half) * (height / 2);
}

const r1 = (v: number) => Math.round(v * 10) / 10;

// A smooth path: cubic segments with their control points at the horizontal midpoints.
export function smoothPath(xs: readonly number[], ys: readonly number[]): string {
  if (xs.length === 0) return "";
  const parts: string[] = [`M${r1(xs[0])},${r1(ys[0])}`];
  for (let i = 1; i < xs.length; i += 1) {
    const mx = r1((xs[i - 1] + xs[i]) / 2);
    parts.push(`C${mx},${r1(ys[i - 1])} ${mx},${r1(ys[i])} ${r1(xs[i])},${r1(ys[i])}`);
  }
  return parts.join(" ");
}

export function linePath(xs: readonly number[], ys: readonly number[]): string {
  if (xs.length === 0) return "";
  const parts: string[] = new Array(xs.length);
  for (let i = 0; i < xs.length; i += 1) parts[i] = `${i === 0 ? "M" : "L"}${r1(xs[i])},${r1(ys[i])}`;
  return parts.join(" ");
}

// Largest-triangle-three-buckets: keeps a line's shape in a few points.
export function lttb(t: readonly number[], v: readonly number[], target: number): number[] {
  const n = t.length;
  if (target >= n || target < 3) return Array.from({ length: n }, (_, i) => i);
  const out = [0];
  const bucket = (n - 2) / (target - 2);
  let a = 0;
  for (let i = 0; i < target - 2; i += 1) {
    const from = Math.floor((i + 1) * bucket) + 1;
    const to = Math.min(n, Math.floor((i + 2) * bucket) + 1);
    let ax = 0;
    let ay = 0;
    for (let j = from; j < to; j += 1) {
      ax += t[j];
      ay += v[j];
    }
    const count = Math.max(1, to - from);
    ax /= count;
    ay /= count;
    const start = Math.floor(i * bucket) + 1;
    const end = Math.floor((i + 1) * bucket) + 1;
    let best = start;
    let area = -1;
    for (let j = start; j < end; j += 1) {
      const s = Math.abs((t[a] - ax) * (v[j] - v[a]) - (t[a] - t[j]) * (ay - v[a]));
      if (s > area) {
        area = s;
        best = j;
      }
    }
    out.push(best);
    a = best;
  }
  out.push(n - 1);
  return out;
}

// The ECG trend graph sits in a 3:1 box as large as the space given it allows; a box lower than
// 60 px would draw no readable trace, so none is drawn.
export const ECG_TREND_MIN_PX = 60;
export function ecgTrendBox(width: number, height: number): { width: number; height: number } | null {
  const h = Math.min(height, width / 3);
  if (!(h >= ECG_TREND_MIN_PX)) return null;
  return { width: 3 * h, height: h };
}
