// The ECG monitor tile: a live trace from the device's samples (raw, or band-passed and notched,
// with R peaks), or, without samples, a synthetic trace timed by the wearer's real beats.
import { isSamplePoint } from "../shared/presenter-model/live-ecg";
import type { PresenterDevice, PresenterSample } from "../shared/presenter-model/types";
import { interpolateToNow, smoothSeries } from "./trends";

export type EcgSource =
  "raw" | "filtered" | "qrs_enhanced" | "alt_raw" | "alt_filtered" | "alt_qrs_enhanced" | "reconstructed";

export interface EcgSettings {
  sweepSec: number;
  amplitude: number;
  smoothing: number;
  paddingPct: number;
  preset: string;
  notchHz: number;
  bandpass: boolean;
  notch: boolean;
  qrsOverlay: boolean;
  lockClock: boolean;
  lockedBpm: number;
}

export const PLOT = { left: 2, right: 1798, top: 8, bottom: 212 };
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const sweepWindowMs = (sweepSec: number) =>
  Math.round(clamp((Number.isFinite(sweepSec) ? sweepSec : 10) * 1000, 4000, 30000));
export const maxTracePoints = (windowMs: number) => clamp(Math.round((windowMs / 1000) * 90), 420, 3600);

export function presetCutoffs(preset: string): { highPass: number; lowPass: number } {
  const [hp, lp] = preset === "soft" ? [0.35, 45] : preset === "aggressive" ? [0.9, 32] : [0.5, 40];
  return { highPass: hp, lowPass: Math.max(lp, hp + 1) };
}

export const isAlt = (s: EcgSource) => s.startsWith("alt_");
export const isRawKind = (s: EcgSource) => s === "raw" || s === "alt_raw";
export const isQrsKind = (s: EcgSource) => s === "qrs_enhanced" || s === "alt_qrs_enhanced";

export function highPass(x: readonly number[], cutoffHz: number, dt: number): number[] {
  const rc = 1 / (2 * Math.PI * cutoffHz);
  const a = rc / (rc + dt);
  const y = [0];
  for (let i = 1; i < x.length; i += 1) y.push(a * (y[i - 1] + x[i] - x[i - 1]));
  return y;
}

export function lowPass(x: readonly number[], cutoffHz: number, dt: number): number[] {
  const rc = 1 / (2 * Math.PI * cutoffHz);
  const a = dt / (rc + dt);
  const y = [x[0]];
  for (let i = 1; i < x.length; i += 1) y.push(y[i - 1] + a * (x[i] - y[i - 1]));
  return y;
}

// A biquad notch at `hz`, quality 20.
export function notchFilter(x: readonly number[], hz: number, rate: number): number[] {
  const w0 = (2 * Math.PI * hz) / Math.max(80, rate);
  const alpha = Math.sin(w0) / (2 * 20);
  const cos = Math.cos(w0);
  const a0 = 1 + alpha;
  const b0 = 1 / a0;
  const b1 = (-2 * cos) / a0;
  const b2 = 1 / a0;
  const a1 = (-2 * cos) / a0;
  const a2 = (1 - alpha) / a0;
  const y: number[] = [];
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  for (let i = 0; i < x.length; i += 1) {
    const v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = v;
    y.push(v);
  }
  return y;
}

export function sortedQuantile(s: ArrayLike<number>, q: number): number {
  if (s.length === 0) return 0;
  const pos = (s.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return s[lo] + (s[hi] - s[lo]) * (pos - lo);
}

export function percentile(values: readonly number[], q: number): number {
  return sortedQuantile(Float64Array.from(values).sort(), q);
}

// R peaks of a trace: local maxima of the smoothed squared slope that reach 0.4 of its 90th
// percentile, at least 240 ms apart.
export function detectPeaks(t: readonly number[], y: readonly number[]): number[] {
  if (y.length < 3) return [];
  const energy = [0];
  for (let i = 1; i < y.length; i += 1) energy.push((y[i] - y[i - 1]) ** 2);
  const smooth = [energy[0]];
  for (let i = 1; i < energy.length; i += 1) smooth.push(smooth[i - 1] + (energy[i] - smooth[i - 1]) * 0.2);
  const threshold = 0.4 * percentile(smooth, 0.9);
  const peaks: number[] = [];
  let last = -Infinity;
  for (let i = 1; i < smooth.length - 1; i += 1) {
    if (smooth[i] <= 0 || smooth[i] < threshold) continue;
    if (smooth[i] < smooth[i - 1] || smooth[i] < smooth[i + 1]) continue;
    if (t[i] - last < 240) continue;
    peaks.push(i);
    last = t[i];
  }
  return peaks;
}

export interface Segment {
  t: number[];
  v: number[];
}

export interface LiveTrace {
  segments: Segment[];
  peaks: { t: number; v: number }[];
  pointCount: number;
  target: { centre: number; half: number };
  q02: number;
  q98: number;
  latest: number | null;
}

const leadOf = (p: PresenterSample, alt: boolean) => (alt ? p.ecg_alt_raw_sample : p.ecg_raw_sample);

// Buffers the drawings share: a drawing reads a window of thousands of samples, and only what
// it keeps (its reduced trace) is copied out of them.
let scratch = { t: new Float64Array(0), v: new Float64Array(0), keep: new Int32Array(0), y: new Float64Array(0) };
function buffers(n: number) {
  if (scratch.t.length < n) {
    const size = Math.max(n, 2 * scratch.t.length, 4096);
    scratch = {
      t: new Float64Array(size),
      v: new Float64Array(size),
      keep: new Int32Array(size),
      y: new Float64Array(size),
    };
  }
  return scratch;
}

export interface SampleWindow {
  t: ArrayLike<number>;
  v: ArrayLike<number>;
}

// The samples of a lead whose points arrived between T - W - 1.5 s and T + 1 s, in time order,
// in the shared buffers (valid until the next read); null with fewer than two (the tile then
// draws the reconstructed trace).
export function readLive(
  points: readonly PresenterSample[],
  source: EcgSource,
  T: number,
  W: number,
): SampleWindow | null {
  const alt = isAlt(source);
  const oldest = T - W - 1500;
  const newest = T + 1000;
  // The points of one frame's block lie together, in order, and share its arrival: a block is
  // passed over whole where its first and last points are where its length puts them.
  let start = points.length;
  for (let i = points.length - 1; i >= 0; i -= 1) {
    const p = points[i];
    if (isSamplePoint(p)) {
      if (p.b.arrival < oldest) break;
      const first = i - p.k;
      const q = first >= 0 ? points[first] : undefined;
      if (q !== undefined && isSamplePoint(q) && q.b === p.b) i = first;
    } else if (p.host_arrival_ms < oldest) break;
    start = i;
  }
  const { t, v } = buffers(points.length - start);
  let n = 0;
  for (let i = start; i < points.length; i += 1) {
    const p = points[i];
    if (isSamplePoint(p)) {
      const b = p.b;
      const lead = alt ? b.alt : b.samples;
      const end = i + b.hr.length - 1 - p.k;
      const q = end < points.length ? points[end] : undefined;
      const whole = q !== undefined && isSamplePoint(q) && q.b === b;
      if (b.arrival <= newest && lead !== null) {
        for (let k = p.k; k <= (whole ? b.hr.length - 1 : p.k); k += 1) {
          const s = lead[b.offset + k];
          if (s === undefined || !Number.isFinite(s)) continue;
          t[n] = b.t0 + k * b.period;
          v[n] = s;
          n += 1;
        }
      }
      if (whole) i = end;
      continue;
    }
    if (p.host_arrival_ms > newest) continue;
    const s = leadOf(p, alt);
    if (typeof s !== "number" || !Number.isFinite(s)) continue;
    t[n] = p.ts_ms;
    v[n] = s;
    n += 1;
  }
  if (n < 2) return null;
  let sorted = true;
  for (let i = 1; i < n; i += 1) if (t[i] < t[i - 1]) sorted = false;
  if (!sorted) {
    const idx = Array.from({ length: n }, (_, i) => i).sort((a, b) => t[a] - t[b]);
    return { t: idx.map((i) => t[i]), v: idx.map((i) => v[i]) };
  }
  return { t: t.subarray(0, n), v: v.subarray(0, n) };
}

// Whether `readLive` would find a window, without reading it: the newest two samples decide.
export function hasLive(points: readonly PresenterSample[], source: EcgSource, T: number, W: number): boolean {
  const alt = isAlt(source);
  let found = 0;
  for (let i = points.length - 1; i >= 0 && found < 2; i -= 1) {
    const p = points[i];
    const arrival = p.host_arrival_ms;
    if (arrival < T - W - 1500) break;
    if (arrival > T + 1000) continue;
    const s = leadOf(p, alt);
    if (typeof s === "number" && Number.isFinite(s)) found += 1;
  }
  return found >= 2;
}

export function liveSamples(
  points: readonly PresenterSample[],
  source: EcgSource,
  T: number,
  W: number,
): Segment | null {
  const w = readLive(points, source, T, W);
  return w && { t: Array.from(w.t), v: Array.from(w.v) };
}

export function liveTrace(
  samples: SampleWindow,
  source: EcgSource,
  rate: number,
  T: number,
  W: number,
  s: EcgSettings,
): LiveTrace {
  const raw = isRawKind(source);
  const gain = s.amplitude;
  const period = 1000 / Math.max(1, rate);
  const maxGap = Math.max(2, 1.5 * period);
  // Cut into segments where time goes back or jumps: runs of kept sample indices.
  const n = samples.t.length;
  // Apart from the buffers the window may lie in, and a view on them stays valid if they grow.
  const { keep, y: ys } = buffers(n);
  const cuts: number[] = [];
  let kept = 0;
  let prevT = Number.NaN;
  for (let i = 0; i < n; i += 1) {
    const t = samples.t[i];
    if (t < T - W || t > T) continue;
    ys[kept] = raw ? samples.v[i] * gain : (samples.v[i] / 4096) * gain;
    if (kept === 0 || t < prevT || t - prevT > maxGap) cuts.push(kept);
    keep[kept] = i;
    kept += 1;
    prevT = t;
  }
  cuts.push(kept);
  const dt = 1 / Math.max(10, rate);
  const { highPass: hp, lowPass: lp } = presetCutoffs(s.preset);
  const k = 2 / (Math.max(1, s.smoothing) + 1);
  const peaks: { t: number; v: number }[] = [];
  const findPeaks = isQrsKind(source) || (source !== "raw" && source !== "alt_raw" && s.qrsOverlay);
  const N = maxTracePoints(W);
  const reduced: Segment[] = [];
  for (let c = 0; c + 1 < cuts.length; c += 1) {
    const from = cuts[c];
    const len = cuts[c + 1] - from;
    let v: ArrayLike<number> = ys.subarray(from, from + len);
    if (!raw && len >= 3) {
      if (s.bandpass) v = lowPass(highPass(Array.from(v), hp, dt), lp, dt);
      if (s.notch) v = notchFilter(Array.from(v), s.notchHz, rate);
    }
    const tOf = (j: number) => samples.t[keep[from + j]];
    // Evenly spaced points of the smoothed segment, first and last kept, where the window holds
    // more than the tile draws; the whole smoothed segment where peaks are looked for.
    const m = kept > N ? Math.max(2, Math.round((len / kept) * N)) : len;
    const out: Segment = { t: [], v: [] };
    const full = findPeaks && len >= 3 ? new Array<number>(len) : null;
    let next = 0;
    let pick = 0;
    let sm = v[0];
    for (let j = 0; j < len; j += 1) {
      if (j > 0) sm = sm + (v[j] - sm) * k;
      if (full) full[j] = sm;
      if (len <= m) {
        out.t.push(tOf(j));
        out.v.push(sm);
      } else if (j === next) {
        out.t.push(tOf(j));
        out.v.push(sm);
        pick += 1;
        next = Math.round((pick * (len - 1)) / (m - 1));
      }
    }
    if (full) {
      const ts = Array.from({ length: len }, (_, j) => tOf(j));
      for (const i of detectPeaks(ts, full)) peaks.push({ t: ts[i], v: full[i] });
    }
    reduced.push(out);
  }
  // The scale aims at the values as drawn, after the reduction.
  let total = 0;
  for (const seg of reduced) total += seg.v.length;
  const sorted = new Float64Array(total);
  let at = 0;
  for (const seg of reduced) for (const y of seg.v) sorted[at++] = y;
  const latest = total > 0 ? sorted[total - 1] : null;
  sorted.sort();
  const q02 = sortedQuantile(sorted, 0.02);
  const q98 = sortedQuantile(sorted, 0.98);
  const half = (q98 - q02) / 2;
  return {
    segments: reduced,
    peaks,
    pointCount: total,
    target: { centre: (q02 + q98) / 2, half: raw ? clamp(half, 32, 32767) : clamp(half, 0.08, 3.2) },
    q02,
    q98,
    latest,
  };
}

export function liveCaption(source: EcgSource, W: number): string {
  const w = (W / 1000).toFixed(1);
  if (isRawKind(source)) return `ECG (${isAlt(source) ? "alt raw" : "raw"} stream) - ${w}s window - live sample trace`;
  if (isQrsKind(source)) return `ECG (${isAlt(source) ? "alt " : ""}QRS-enhanced) - ${w}s window - filtered + envelope`;
  return `ECG (${isAlt(source) ? "alt filtered" : "filtered"} stream) - ${w}s window - bandpass/notch`;
}

export function reconstructedCaption(
  source: EcgSource,
  W: number,
  s: Pick<EcgSettings, "lockClock" | "lockedBpm">,
  fallback: boolean,
): string {
  if (fallback) return `ECG (QRS reconstructed fallback) - waiting for live ${source} samples`;
  const mode = s.lockClock ? `locked ${Math.round(s.lockedBpm)} bpm` : "data-timed";
  return `ECG (QRS reconstructed) - R-peak + RR - ${(W / 1000).toFixed(1)}s window - ${mode}`;
}

const gauss = (p: number, m: number, sd: number) => Math.exp(-0.5 * ((p - m) / sd) ** 2);

// The synthetic beat at phase p (0..1).
export function ecgWaveform(p: number, amplitude: number, qrsWidthMs: number, gain: number, baseline: number): number {
  const w = clamp(qrsWidthMs / 1000, 0.018, 0.09);
  const A = amplitude;
  return (
    (-0.24 * A * gauss(p, 0.31 - 0.62 * w, 0.17 * w) +
      1.35 * A * gauss(p, 0.31, 0.115 * w) -
      0.38 * A * gauss(p, 0.31 + 0.66 * w, 0.18 * w) +
      0.12 * A * gauss(p, 0.59, 0.05) +
      0.05 * A * gauss(p, 0.18, 0.03)) *
      gain +
    baseline
  );
}

const rrOfPoint = (p: PresenterSample): number | null => {
  const rr =
    typeof p.rr_ms === "number" && p.rr_ms > 0
      ? p.rr_ms
      : typeof p.hr_bpm === "number" && p.hr_bpm > 0
        ? 60000 / p.hr_bpm
        : null;
  return rr === null ? null : rr;
};

// The R-R estimate the synthetic trace follows.
export function rrEstimate(d: PresenterDevice, now: number, rateHz: number): number {
  const recent: number[] = [];
  for (let i = d.points.length - 1; i >= 0; i -= 1) {
    const p = d.points[i];
    if (p.host_arrival_ms < now - 45_000) break;
    if (isSamplePoint(p)) continue;
    const rr = rrOfPoint(p);
    if (rr !== null) recent.push(clamp(rr, 500, 1900));
  }
  let rr: number | null = null;
  if (recent.length > 0) {
    recent.sort((a, b) => a - b);
    const m = recent.length >> 1;
    rr = recent.length % 2 ? recent[m] : (recent[m - 1] + recent[m]) / 2;
  }
  rr ??= interpolateToNow(d.points, rrOfPoint, now, rateHz);
  rr ??= d.rrMs && d.rrMs > 0 ? d.rrMs : null;
  rr ??= d.hrBpm && d.hrBpm > 0 ? 60000 / d.hrBpm : null;
  return clamp(rr ?? 900, 600, 1800);
}

export interface ReconState {
  source: EcgSource;
  lastRender: number;
  rr: number;
  amplitude: number;
  qrs: number;
  baseline: number;
  phase: number;
  genTime: number;
  trace: { t: number; v: number }[];
}

const step = (v: number, target: number, max: number) => v + clamp(target - v, -max, max);

// One render of the synthetic trace: the followers move toward their targets, and the trace is
// generated on from where the previous render left it.
export function reconstructedTrace(
  prev: ReconState | null,
  d: PresenterDevice,
  source: EcgSource,
  T: number,
  W: number,
  s: EcgSettings,
  rateHz: number,
): ReconState {
  const fresh = !prev || prev.source !== source || T < prev.lastRender;
  const dt = fresh ? 0 : (T - prev.lastRender) / 1000;
  const estimate = rrEstimate(d, T, rateHz);
  const locked = clamp(60000 / Math.max(1, s.lockedBpm), 600, 1800);
  const rr = s.lockClock
    ? locked
    : fresh
      ? estimate
      : clamp(step(prev.rr, estimate, Math.max(1.25, 12 * dt)), 600, 1800);
  const amp = clamp(interpolateToNow(d.points, (p) => p.ecg_r_peak_amp, T, rateHz) ?? 1.05, 0.35, 2.5);
  const qrs = clamp(interpolateToNow(d.points, (p) => p.ecg_qrs_width_ms, T, rateHz) ?? 34, 16, 100);
  const wander = clamp(interpolateToNow(d.points, (p) => p.ecg_baseline_wander, T, rateHz) ?? 0, -0.25, 0.25);
  const state: ReconState = fresh
    ? { source, lastRender: T, rr, amplitude: amp, qrs, baseline: wander, phase: 0, genTime: T - W, trace: [] }
    : {
        ...prev,
        lastRender: T,
        rr,
        amplitude: step(prev.amplitude, amp, Math.max(0.01, 0.35 * dt)),
        qrs: step(prev.qrs, qrs, Math.max(0.1, 8 * dt)),
        baseline: step(prev.baseline, wander, Math.max(0.001, 0.03 * dt)),
        trace: prev.trace,
      };
  const N = maxTracePoints(W);
  const stepMs = clamp(W / N, 6, 20);
  // R-R over the trace's time: fixed when locked, else interpolated between the points' beats.
  const rrPoints: { t: number; rr: number }[] = [];
  if (!s.lockClock) {
    for (const p of d.points) {
      if (p.host_arrival_ms < T - W - 90_000 || isSamplePoint(p)) continue;
      const r = rrOfPoint(p);
      if (r !== null) rrPoints.push({ t: p.host_arrival_ms, rr: clamp(r, 600, 1800) });
    }
  }
  const rrAt = (t: number) => {
    if (s.lockClock || rrPoints.length === 0) return state.rr;
    if (t <= rrPoints[0].t) return rrPoints[0].rr;
    const last = rrPoints[rrPoints.length - 1];
    if (t >= last.t) return last.rr;
    let i = 1;
    while (rrPoints[i].t < t) i += 1;
    const a = rrPoints[i - 1];
    const b = rrPoints[i];
    return a.rr + ((b.rr - a.rr) * (t - a.t)) / Math.max(1, b.t - a.t);
  };
  const trace = state.trace.filter((p) => p.t >= T - W - 2 * stepMs);
  let t = Math.max(state.genTime, T - W);
  let phase = state.phase;
  while (t + stepMs <= T) {
    t += stepMs;
    phase = (phase + stepMs / Math.max(500, rrAt(t))) % 1;
    trace.push({ t, v: ecgWaveform(phase, state.amplitude, state.qrs, s.amplitude, state.baseline) });
  }
  if (trace.length < 2)
    trace.push({ t: T, v: ecgWaveform(phase, state.amplitude, state.qrs, s.amplitude, state.baseline) });
  return { ...state, phase, genTime: t, trace };
}

export function reconstructedTarget(state: ReconState, s: EcgSettings): { centre: number; half: number } {
  const size = clamp(state.amplitude * s.amplitude * (1 + s.paddingPct / 100), 0.35, 5);
  return { centre: state.baseline, half: clamp(Math.max(0.24, 0.58 * size + 0.06), 0.24, 2.2) };
}

// The drawn trace of a synthetic render: smoothed and held flat to both window edges.
export function reconstructedSegment(state: ReconState, T: number, W: number, smoothing: number): Segment {
  const t = state.trace.map((p) => p.t);
  const v = smoothSeries(
    state.trace.map((p) => p.v),
    smoothing,
  );
  if (t.length > 0 && t[0] > T - W) {
    t.unshift(T - W);
    v.unshift(v[0]);
  }
  if (t.length > 0 && t[t.length - 1] < T) {
    t.push(T);
    v.push(v[v.length - 1]);
  }
  return { t, v };
}

export interface ScaleFollower {
  centre: number;
  half: number;
}

// The drawn scale following its target at a bounded pace.
export function followScale(
  prev: ScaleFollower | null,
  target: { centre: number; half: number },
  dtSec: number,
  follow: number,
  raw: boolean,
): ScaleFollower {
  const limit = (h: number) => clamp(h, 0.2, raw ? 32767 : 4.8);
  if (!prev) return { centre: target.centre, half: limit(target.half) };
  const f = clamp(follow, 0.05, 1);
  return {
    centre: step(prev.centre, target.centre, Math.max(0.005, dtSec * (0.04 + 0.42 * f))),
    half: limit(step(prev.half, target.half, Math.max(0.007, dtSec * (0.06 + 0.58 * f)))),
  };
}

export const ecgX = (t: number, T: number, W: number) => PLOT.left + ((t - (T - W)) / W) * (PLOT.right - PLOT.left);
export const ecgY = (v: number, scale: ScaleFollower) =>
  (PLOT.top + PLOT.bottom) / 2 - ((v - scale.centre) / (scale.half || 1)) * ((PLOT.bottom - PLOT.top) / 2);

// A status poll reports the device's last-seen time, which can be older than live frames that
// came just before it: the window ends at the newest arrival among the recent points, not at the
// last point's, or the trace would blank until the next frame.
export const NEWEST_SCAN = 64;
export function newestArrival(points: readonly { host_arrival_ms: number }[], fallback: number): number {
  if (points.length === 0) return fallback;
  let newest = points[points.length - 1].host_arrival_ms;
  for (let i = points.length - 2; i >= Math.max(0, points.length - NEWEST_SCAN); i -= 1)
    newest = Math.max(newest, points[i].host_arrival_ms);
  return newest;
}

export interface EcgTileSettings extends EcgSettings {
  lineWidth: number;
  autoScale: boolean;
  scaleMin: number;
  scaleMax: number;
  follow: number;
}

// What a tile keeps from one drawing to the next: the synthetic trace, the followed scale and
// the time it was drawn.
export interface EcgTileState {
  recon: ReconState | null;
  scale: ScaleFollower | null;
  lastDrawn: number | null;
}

export const freshTileState = (): EcgTileState => ({ recon: null, scale: null, lastDrawn: null });

export interface EcgPicture {
  // The window ends at T and spans W.
  T: number;
  W: number;
  segments: Segment[];
  peaks: { t: number; v: number }[];
  scale: ScaleFollower;
  caption: string;
  debugLine: string;
}

const fmt3 = (v: number | null) => (v === null || !Number.isFinite(v) ? "--" : v.toFixed(3));

// One drawing of a tile at `now`: the live trace of its lead where the recent points carry
// samples, else the synthetic one; `state` moves on with it.
export function ecgPicture(
  state: EcgTileState,
  device: PresenterDevice,
  source: EcgSource,
  now: number,
  rateHz: number,
  settings: EcgTileSettings,
): EcgPicture {
  const newest = newestArrival(device.points, now);
  const T = settings.lockClock ? now : newest;
  const W = sweepWindowMs(settings.sweepSec);
  const dt = state.lastDrawn === null ? 0 : Math.max(0, (now - state.lastDrawn) / 1000);
  state.lastDrawn = now;

  const live = source === "reconstructed" ? null : readLive(device.points, source, T, W);
  let segments: Segment[];
  let peaks: { t: number; v: number }[] = [];
  let target: { centre: number; half: number };
  let caption: string;
  let debugLine: string;
  const raw = isRawKind(source) && live !== null;
  if (live) {
    state.recon = null;
    const rate = device.points[device.points.length - 1]?.ecg_sample_rate_hz ?? 500;
    const trace = liveTrace(live, source, rate, T, W, settings);
    segments = trace.segments;
    peaks = trace.peaks;
    target = trace.target;
    caption = liveCaption(source, W);
    debugLine = `${source}/${settings.preset} n=${trace.pointCount} - q02=${fmt3(trace.q02)} - q98=${fmt3(trace.q98)} - latest=${fmt3(trace.latest)} - peaks ${trace.peaks.length} - gain ${settings.amplitude}x - data ${Math.round(now - newest)}ms behind`;
  } else {
    const recon = reconstructedTrace(state.recon, device, source, T, W, settings, rateHz);
    state.recon = recon;
    segments = [reconstructedSegment(recon, T, W, settings.smoothing)];
    target = reconstructedTarget(recon, settings);
    const fallback = source !== "reconstructed";
    caption = reconstructedCaption(source, W, settings, fallback);
    debugLine = `${fallback ? `fallback from ${source} - ` : ""}RR in ${Math.round(recon.rr)}ms - RR render ${Math.round(recon.rr)}ms - phase ${Math.round(recon.phase * 100)}% - data ${Math.round(now - newest)}ms behind`;
  }
  const scale: ScaleFollower = settings.autoScale
    ? followScale(state.scale, target, dt, settings.follow, raw)
    : {
        centre: (settings.scaleMin + Math.max(settings.scaleMax, settings.scaleMin + 0.05)) / 2,
        half: (Math.max(settings.scaleMax, settings.scaleMin + 0.05) - settings.scaleMin) / 2,
      };
  state.scale = scale;
  return { T, W, segments, peaks, scale, caption, debugLine };
}

// The caption of a tile that has no room to draw in: its trace is not worked out at all.
export function ecgCaption(device: PresenterDevice, source: EcgSource, now: number, settings: EcgSettings): string {
  const T = settings.lockClock ? now : newestArrival(device.points, now);
  const W = sweepWindowMs(settings.sweepSec);
  if (source !== "reconstructed" && hasLive(device.points, source, T, W)) return liveCaption(source, W);
  return reconstructedCaption(source, W, settings, source !== "reconstructed");
}

// Whether a tile redraws when only the render clock moved: a live trace moves with its data.
export function redrawsOnClock(d: PresenterDevice, source: EcgSource, lockClock: boolean): boolean {
  if (lockClock || source === "reconstructed") return true;
  const alt = isAlt(source);
  const pts = d.points;
  for (let i = pts.length - 1; i >= Math.max(0, pts.length - 96); i -= 1) {
    const v = alt ? pts[i].ecg_alt_raw_sample : pts[i].ecg_raw_sample;
    if (typeof v === "number" && Number.isFinite(v)) return false;
  }
  return true;
}
