// How a live chart turns buffered frames into what it draws: an incremental rolling mean per
// series, the 90 s retention and the shown window, thinning budgets, gap breaks, the y range and
// its steadying, and the axis ticks. Frames arrive by the hundred per display frame, so series
// live in growable typed arrays and only new frames are processed.
import type { StreamFrame } from "../../live/records";

export const RETAIN_S = 90;
export const GAP_FLOOR_S = 0.08;
export const GAP_MEDIANS = 2.5;

export type Range = [number, number];

// A growable pair of x/y arrays with a moving start, for appends at the end and drops at the front.
export class Series {
  x = new Float64Array(256);
  y = new Float64Array(256);
  start = 0;
  end = 0;

  get length() {
    return this.end - this.start;
  }

  // New arrays, so that views handed out earlier keep their values.
  clear() {
    this.x = new Float64Array(this.x.length);
    this.y = new Float64Array(this.y.length);
    this.start = 0;
    this.end = 0;
  }

  push(x: number, y: number) {
    if (this.end === this.x.length) this.grow();
    this.x[this.end] = x;
    this.y[this.end] = y;
    this.end += 1;
  }

  lastX(): number | undefined {
    return this.end > this.start ? this.x[this.end - 1] : undefined;
  }

  lastY(): number | undefined {
    return this.end > this.start ? this.y[this.end - 1] : undefined;
  }

  // First index (absolute) whose x is at least `x0`.
  lowerBound(x0: number): number {
    let lo = this.start;
    let hi = this.end;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.x[mid] < x0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  dropBefore(x0: number) {
    this.start = this.lowerBound(x0);
  }

  // The points from `x0` on, as views into the arrays. A view keeps its values: the arrays are
  // only appended to, and replaced when they grow or are cleared.
  from(x0: number): { x: Float64Array; y: Float64Array } {
    const at = this.lowerBound(x0);
    return { x: this.x.subarray(at, this.end), y: this.y.subarray(at, this.end) };
  }

  private grow() {
    const live = this.end - this.start;
    const size = live * 2 > this.x.length ? this.x.length * 2 : this.x.length;
    const x = new Float64Array(size);
    const y = new Float64Array(size);
    x.set(this.x.subarray(this.start, this.end));
    y.set(this.y.subarray(this.start, this.end));
    this.x = x;
    this.y = y;
    this.start = 0;
    this.end = live;
  }
}

// The rolling mean of one channel over its last `points` finite values, fed frame by frame. Only
// frames newer than the last one processed are taken; a newest buffered frame older than that
// means the buffer restarted, and the series starts over.
export class SmoothedChannel {
  readonly series = new Series();
  private ring: Float64Array;
  private filled = 0;
  private next = 0;
  private lastTick = -Infinity;

  constructor(
    readonly key: string,
    readonly points: number,
  ) {
    this.ring = new Float64Array(Math.max(1, points));
  }

  reset() {
    this.series.clear();
    this.filled = 0;
    this.next = 0;
    this.lastTick = -Infinity;
  }

  // Returns whether the series changed.
  ingest(frames: readonly StreamFrame[]): boolean {
    if (frames.length === 0) return false;
    const newest = frames[frames.length - 1].tick_ms;
    let changed = false;
    if (newest < this.lastTick) {
      this.reset();
      changed = true;
    }
    let i = frames.length;
    while (i > 0 && frames[i - 1].tick_ms > this.lastTick) i -= 1;
    const window = this.ring.length;
    for (; i < frames.length; i += 1) {
      const frame = frames[i];
      this.lastTick = frame.tick_ms;
      const v = frame.channels[this.key];
      if (typeof v !== "number" || !Number.isFinite(v)) continue;
      this.ring[this.next] = v;
      this.next = (this.next + 1) % window;
      if (this.filled < window) this.filled += 1;
      let sum = 0;
      for (let k = 0; k < this.filled; k += 1) sum += this.ring[k];
      this.series.push(frame.tick_ms / 1000, sum / this.filled);
      changed = true;
    }
    if (changed) this.series.dropBefore(newest / 1000 - RETAIN_S);
    return changed;
  }
}

export const singleBudget = (width: number) => Math.max(640, 3 * width);
export const groupBudget = (width: number) => Math.max(480, 2.5 * width);

// Every k-th point, and the last one when it was not among them. A value-less point (a break)
// between two kept ones is kept too: thinning must not draw a line across a pause. `breaks`
// false says the series has none, which spares looking for them.
export function thinEvery(
  x: Float64Array,
  y: Float64Array,
  budget: number,
  breaks = true,
): { x: Float64Array; y: Float64Array } {
  const n = x.length;
  if (n <= budget) return { x, y };
  const k = Math.ceil(n / budget);
  let valueless = 0;
  if (breaks) for (let i = 0; i < n; i += 1) if (Number.isNaN(y[i])) valueless += 1;
  const ox = new Float64Array(Math.ceil(n / k) + 1 + valueless);
  const oy = new Float64Array(ox.length);
  let j = 0;
  for (let i = 0; i < n; i += k) {
    ox[j] = x[i];
    oy[j] = y[i];
    j += 1;
    if (valueless === 0) continue;
    const end = Math.min(i + k, n);
    for (let s = i + 1; s < end; s += 1) {
      if (Number.isNaN(y[s])) {
        ox[j] = x[s];
        oy[j] = y[s];
        j += 1;
      }
    }
  }
  if ((n - 1) % k !== 0 && !(valueless > 0 && Number.isNaN(y[n - 1]))) {
    ox[j] = x[n - 1];
    oy[j] = y[n - 1];
    j += 1;
  }
  return { x: ox.subarray(0, j), y: oy.subarray(0, j) };
}

// The k-th smallest of `values` (0-based); reorders `values`.
function select(values: Float64Array, k: number): number {
  let lo = 0;
  let hi = values.length - 1;
  while (lo < hi) {
    const pivot = values[(lo + hi) >>> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (values[i] < pivot) i += 1;
      while (values[j] > pivot) j -= 1;
      if (i <= j) {
        const t = values[i];
        values[i] = values[j];
        values[j] = t;
        i += 1;
        j -= 1;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return values[k];
  }
  return values[k];
}

// Reused between calls: a chart asks for the median of a whole window every display frame.
let stepScratch = new Float64Array(0);

export function medianStep(x: Float64Array): number {
  if (stepScratch.length < x.length) stepScratch = new Float64Array(Math.max(x.length, 2 * stepScratch.length));
  const steps = stepScratch;
  let n = 0;
  for (let i = 1; i < x.length; i += 1) {
    const d = x[i] - x[i - 1];
    if (d > 0) steps[n++] = d;
  }
  if (n === 0) return 0;
  const s = steps.subarray(0, n);
  if (n % 2 === 1) return select(s, (n - 1) / 2);
  const upper = select(s, n / 2);
  let lower = -Infinity;
  for (let i = 0; i < n / 2; i += 1) if (s[i] > lower) lower = s[i];
  return (lower + upper) / 2;
}

// A step longer than max(2.5 x the median step, 0.08 s) gets a value-less point at its middle,
// which breaks the line there.
export function insertGaps(x: Float64Array, y: Float64Array): { x: Float64Array; y: Float64Array; breaks: number } {
  const median = medianStep(x);
  if (!(median > 0)) return { x, y, breaks: 0 };
  const limit = Math.max(GAP_MEDIANS * median, GAP_FLOOR_S);
  let breaks = 0;
  for (let i = 1; i < x.length; i += 1) if (x[i] - x[i - 1] > limit) breaks += 1;
  if (breaks === 0) return { x, y, breaks: 0 };
  const ox = new Float64Array(x.length + breaks);
  const oy = new Float64Array(x.length + breaks);
  let j = 0;
  for (let i = 0; i < x.length; i += 1) {
    if (i > 0 && x[i] - x[i - 1] > limit) {
      ox[j] = (x[i] + x[i - 1]) / 2;
      oy[j] = NaN;
      j += 1;
    }
    ox[j] = x[i];
    oy[j] = y[i];
    j += 1;
  }
  return { x: ox, y: oy, breaks };
}

export function xRangeOf(xs: readonly Float64Array[]): Range {
  let lo = Infinity;
  let hi = -Infinity;
  let count = 0;
  for (const x of xs) {
    count += x.length;
    if (x.length === 0) continue;
    lo = Math.min(lo, x[0]);
    hi = Math.max(hi, x[x.length - 1]);
  }
  return count < 2 || !(hi >= lo) ? [0, 1] : [lo, hi];
}

export const isGyro = (key: string) => key === "__gyro__" || key.startsWith("gyro_");

// The range of the finite values, padded by 8 % (a flat series by 10 % of its value, at least 1);
// gyro charts always cover ±200. Null without any value.
export function yRangeOf(ys: readonly Float64Array[], gyro: boolean): Range | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const y of ys) {
    for (let i = 0; i < y.length; i += 1) {
      const v = y[i];
      if (!Number.isFinite(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  if (lo > hi) return null;
  let range: Range;
  if (hi > lo) {
    const pad = 0.08 * (hi - lo);
    range = [lo - pad, hi + pad];
  } else {
    const pad = Math.max(0.1 * Math.abs(lo), 1);
    range = [lo - pad, hi + pad];
  }
  if (gyro) range = [Math.min(range[0], -200), Math.max(range[1], 200)];
  return range;
}

// Moves the chart's previous y range toward the fresh one so the axis does not jitter: grows at
// once, shrinks by 14 % steps beyond a dead band, and never narrower than 60 % of the fresh span.
export function steadyRange(previous: Range | null, fresh: Range | null): Range {
  if (!fresh) return previous ?? [-1, 1];
  if (!previous) return fresh;
  const s = Math.max(1, previous[1] - previous[0]);
  let [lo, hi] = previous;
  if (fresh[0] < previous[0] + 0.04 * s) lo = fresh[0];
  else if (fresh[0] > previous[0] + 0.18 * s) lo = previous[0] + 0.14 * (fresh[0] - previous[0]);
  if (fresh[1] > previous[1] - 0.04 * s) hi = fresh[1];
  else if (fresh[1] < previous[1] - 0.18 * s) hi = previous[1] + 0.14 * (fresh[1] - previous[1]);
  const floor = Math.max(0.6 * (fresh[1] - fresh[0]), 1);
  if (hi - lo < floor) {
    const c = (lo + hi) / 2;
    lo = c - floor / 2;
    hi = c + floor / 2;
  }
  return [lo, hi];
}

function niceStep(span: number, count: number): number {
  const raw = span / Math.max(1, count);
  const power = 10 ** Math.floor(Math.log10(raw));
  const f = raw / power;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10) * power;
}

// About five round values across the y range.
export function yTicks(range: Range): number[] {
  const span = range[1] - range[0];
  if (!(span > 0)) return [range[0]];
  const step = niceStep(span, 4);
  const out: number[] = [];
  for (let v = Math.ceil(range[0] / step) * step; v <= range[1] + step * 1e-9 && out.length < 12; v += step)
    out.push(Number(v.toPrecision(12)));
  return out;
}

// One tick about every 120 pixels of plot width, at least three, evenly across the x range.
export function xTicks(range: Range, plotWidth: number): number[] {
  const n = Math.max(3, Math.round(plotWidth / 120));
  const out: number[] = [];
  for (let i = 0; i < n; i += 1) out.push(range[0] + ((range[1] - range[0]) * i) / (n - 1));
  return out;
}

export function tickLabel(value: number, span: number): string {
  const digits = span >= 20 ? 0 : span >= 2 ? 1 : 2;
  return value.toFixed(digits);
}
