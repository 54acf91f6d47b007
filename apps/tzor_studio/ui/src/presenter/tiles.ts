// The rules of the dashboard's tiles and header: the row's heart rate and its beat, the
// breathing tile, the motion dot, the status words and the header's figures.
import { deviceLiveness } from "../shared/presenter-model/liveness";
import type { PresenterDevice, PresenterSample } from "../shared/presenter-model/types";
import { interpolateToNow } from "./trends";
import { finite } from "../lib/guards";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const beatHr = (p: PresenterSample) => (p.hr_source === "beat" && finite(p.hr_bpm) && p.hr_bpm > 0 ? p.hr_bpm : null);

// The heart rate a row shows: the summary's, the shown, the beat's, the interval's, then the
// newest beats interpolated to now.
export function rowHeartRate(d: PresenterDevice, now: number, rateHz: number): number | null {
  if (finite(d.summaryHrBpm)) return d.summaryHrBpm;
  if (finite(d.hrBpm)) return d.hrBpm;
  if (finite(d.beatHrBpm)) return d.beatHrBpm;
  if (finite(d.rrMs) && d.rrMs > 0) {
    const hr = Math.round(60000 / d.rrMs);
    if (hr >= 25 && hr <= 240) return hr;
  }
  return interpolateToNow(d.points, beatHr, now, rateHz);
}

// One beat of the heart animation, in ms; null stops it.
export function heartbeatMs(hr: number | null): number | null {
  if (!finite(hr) || hr <= 0) return null;
  return Math.round(60000 / clamp(hr, 25, 240));
}

export function beatSourceWord(source: number | null): string {
  if (!finite(source) || source === 0) return "none";
  if (source === 2) return "CH2";
  if (source === 4) return "CH4";
  return `src-${source}`;
}

export function beatFlagChips(flags: number | null): string[] {
  if (!finite(flags)) return [];
  const out: string[] = [];
  if (flags & 1) out.push("valid");
  if (flags & 2) out.push("artifact");
  if (flags & 4) out.push("detached");
  return out;
}

export function recordingWord(flags: number): string {
  if (flags & 32) return "finalizing";
  if (flags & 1) return "recording";
  return "idle";
}

export const sdWord = (flags: number) => (flags & 4 ? "sd ok" : "sd fault");

export const RESP_REASONS: Record<number, string> = {
  1: "no source",
  2: "weak signal",
  3: "unstable interval",
  4: "stale (firmware)",
};

export function respSourceWord(source: number | null): string {
  if (!finite(source) || source === 0) return "none";
  return ({ 1: "pressure", 2: "Z", 3: "fused" } as Record<number, string>)[source] ?? `src-${source}`;
}

export interface RespTile {
  breathing: boolean;
  degraded: boolean;
  stale: boolean;
  statusWord: string;
  periodMs: number;
  valueText: string;
  caption: string;
  sourceWord: string;
  runningWord: string;
  chips: string[];
}

export const RESP_STALE_MS = 4_000;

export function respTile(d: PresenterDevice, now: number): RespTile {
  const reason = finite(d.respInvalidationReason) && d.respInvalidationReason !== 0 ? d.respInvalidationReason : null;
  const age = (finite(d.respAgeMs) ? d.respAgeMs : 0) + Math.max(0, now - d.lastSeenMs);
  const stale = age > RESP_STALE_MS && reason === null;
  const flags = finite(d.respFlags) ? d.respFlags : 0;
  const degraded = reason !== null || stale || (flags & 1) === 0;
  const reasonWord = reason === null ? null : (RESP_REASONS[reason] ?? `reason ${reason}`);
  const statusWord = reasonWord ?? (stale ? "stale" : "degraded");
  const rate = d.respRateBpm;
  const rateCounts = finite(rate) && rate > 0 && rate <= 80;
  const interval = d.respIntervalMs;
  const intervalCounts = finite(interval) && interval > 0 && interval <= 12_000;
  const periodMs = Math.round(clamp(intervalCounts ? interval : rateCounts ? 60000 / rate : 4000, 1600, 8500));
  const offline = deviceLiveness(d.lastSeenMs, now) === "offline";
  const breathing = !offline && (flags & 2) !== 0 && !degraded && rateCounts;
  const chips: string[] = [];
  if (finite(d.respConfidence)) chips.push(`conf ${Math.round(d.respConfidence)}%`);
  if (finite(d.respSignalQuality)) chips.push(`qual ${Math.round(d.respSignalQuality)}%`);
  if (finite(d.respAgeMs)) chips.push(`age ${Math.round(d.respAgeMs)}ms`);
  if (intervalCounts) chips.push(`interval ${Math.round(interval)}ms`);
  if (finite(d.respPhaseDeg)) chips.push(`phase ${Math.round(d.respPhaseDeg)} deg`);
  if (finite(d.respZSignalQuality)) chips.push(`z ${Math.round(d.respZSignalQuality)}%`);
  if (degraded) chips.push(statusWord);
  return {
    breathing,
    degraded,
    stale,
    statusWord,
    periodMs,
    valueText: offline ? "no signal" : rateCounts ? String(Math.round(rate)) : "--",
    caption: breathing ? `breathing every ${(periodMs / 1000).toFixed(1)}s` : "waiting for clean breath",
    sourceWord: respSourceWord(d.respSource),
    runningWord: flags & 2 ? "running" : "idle",
    chips,
  };
}

export interface MotionInputs {
  imu: boolean;
  fullScale: number;
  x: number;
  y: number;
}

const axisValue = (imu: boolean, axis: "x" | "y" | "z") => (p: PresenterSample) => {
  const v = imu ? p[`imu_accel_${axis}`] : p[`accel_${axis}`];
  return finite(v) ? v : null;
};

// The newest points' arrival gap, else one period of the observed rate.
export function pointGapMs(points: readonly PresenterSample[], rateHz: number): number {
  const n = points.length;
  if (n >= 2) {
    const gap = points[n - 1].host_arrival_ms - points[n - 2].host_arrival_ms;
    if (gap > 0) return gap;
  }
  return 1000 / Math.max(1, rateHz);
}

// The acceleration the dot shows now: interpolated to now, then easing back to rest once the
// device has been silent for longer than its usual gap.
export function motionNow(d: PresenterDevice, now: number, rateHz: number): MotionInputs {
  const imu = d.imuAccel !== null && d.imuGyro !== null;
  const base = imu ? (d.imuAccel as { x: number; y: number }) : d.accel;
  let x = interpolateToNow(d.points, axisValue(imu, "x"), now, rateHz) ?? base.x;
  let y = interpolateToNow(d.points, axisValue(imu, "y"), now, rateHz) ?? base.y;
  const newest = d.points.length > 0 ? d.points[d.points.length - 1].host_arrival_ms : d.lastSeenMs;
  const age = now - newest;
  const gap = pointGapMs(d.points, rateHz);
  if (age > gap) {
    const k = Math.exp(-(age - gap) / 2600);
    x *= k;
    y *= k;
  }
  return { imu, fullScale: imu ? 1.25 : 0.5, x, y };
}

export function motionSmoothingWindow(rateHz: number): { count: number; factor: number } {
  if (rateHz < 20) return { count: 10, factor: 0.28 };
  if (rateHz < 60) return { count: 16, factor: 0.22 };
  if (rateHz < 120) return { count: 24, factor: 0.16 };
  return { count: 32, factor: 0.12 };
}

export interface MotionDot {
  leftPct: number;
  topPct: number;
  moveMs: number;
}

// The dot: smoothed position minus the recent posture, y across and x up, inside a 7 % margin.
export function motionDot(d: PresenterDevice, now: number, rateHz: number): MotionDot & MotionInputs {
  const current = motionNow(d, now, rateHz);
  const axis = (name: "x" | "y") => axisValue(current.imu, name);
  const pts = d.points;
  let bx = 0;
  let by = 0;
  for (let i = Math.max(0, pts.length - 120); i < pts.length; i += 1) {
    const px = axis("x")(pts[i]);
    const py = axis("y")(pts[i]);
    if (px !== null) bx += (px - bx) * 0.04;
    if (py !== null) by += (py - by) * 0.04;
  }
  const { count, factor } = motionSmoothingWindow(rateHz);
  let sx = current.x;
  let sy = current.y;
  for (let i = Math.max(0, pts.length - count); i < pts.length; i += 1) {
    const px = axis("x")(pts[i]);
    const py = axis("y")(pts[i]);
    if (px !== null) sx += (px - sx) * factor;
    if (py !== null) sy += (py - sy) * factor;
  }
  const map = (v: number) => 7 + ((clamp(v / current.fullScale, -1, 1) + 1) / 2) * 86;
  return {
    ...current,
    leftPct: map(sy - by),
    topPct: 100 - map(sx - bx),
    moveMs: Math.max(80, 1000 / Math.max(1, rateHz)),
  };
}

export const TRAIL_MS = 20_000;
export const TRAIL_MAX = 400;

export interface TrailDot {
  at: number;
  leftPct: number;
  topPct: number;
}

export function pushTrail(trail: readonly TrailDot[], dot: TrailDot, now: number): TrailDot[] {
  const kept = trail.filter((p) => now - p.at <= TRAIL_MS);
  kept.push(dot);
  return kept.length > TRAIL_MAX ? kept.slice(kept.length - TRAIL_MAX) : kept;
}

export const trailOpacity = (ageMs: number) => 0.65 * Math.exp((-6 * ageMs) / TRAIL_MS);

export function magnitude(v: { x: number; y: number; z: number } | null): number | null {
  return v ? Math.sqrt(v.x * v.x + v.y * v.y + v.z * v.z) : null;
}

// The header's data age: the 95th percentile (linear) and the maximum of now minus each
// device's newest point arrival, else its last report.
export function dataAge(devices: readonly PresenterDevice[], now: number): { p95: number; max: number } {
  // A point newer than the render clock is no older than now.
  const ages = devices
    .map((d) => Math.max(0, now - (d.points.length > 0 ? d.points[d.points.length - 1].host_arrival_ms : d.lastSeenMs)))
    .sort((a, b) => a - b);
  if (ages.length === 0) return { p95: 0, max: 0 };
  const pos = (ages.length - 1) * 0.95;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return { p95: ages[lo] + (ages[hi] - ages[lo]) * (pos - lo), max: ages[ages.length - 1] };
}

export function transportWord(transport: string): string {
  return transport === "usb_serial"
    ? "USB"
    : transport === "mock"
      ? "Mock"
      : transport === "wifi"
        ? "Wi-Fi"
        : "Ethernet";
}

// "Batt —" while the battery is unknown.
export const batteryText = (battery: number | null) => (finite(battery) ? `${Math.round(battery)}%` : "\u2014");

export const dash = "\u2014";
export const hyphens = "--";
