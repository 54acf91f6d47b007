// Thins a long series to at most `maxPoints` points while keeping its shape: per bucket its first,
// last, lowest and highest point. Shared by the chart worker and the tests.
export interface XY {
  x: Float64Array;
  y: Float64Array;
}

export function decimate(x: Float64Array, y: Float64Array, maxPoints: number): XY {
  const n = x.length;
  if (n <= maxPoints || maxPoints < 3) return { x, y };
  const buckets = Math.max(1, Math.floor(maxPoints / 4));
  const size = Math.max(1, Math.ceil(n / buckets));
  const room = Math.min(n, 4 * Math.ceil(n / size));
  let ox = new Float64Array(room);
  let oy = new Float64Array(room);
  let kept = 0;
  let previous = -1;
  for (let start = 0; start < n; start += size) {
    const end = Math.min(start + size, n) - 1;
    let lo = -1;
    let hi = -1;
    let low = Infinity;
    let high = -Infinity;
    // NaN fails every comparison; an infinite value is refused when it would be kept
    // (v - v is 0 only for a finite value). Strict comparisons keep the first on ties.
    for (let i = start; i <= end; i += 1) {
      const v = y[i];
      if (v < low && v - v === 0) {
        low = v;
        lo = i;
      }
      if (v > high && v - v === 0) {
        high = v;
        hi = i;
      }
    }
    // The bucket's ends enclose its extremes (-1 without a finite value): in index order, each
    // index once.
    const first = lo < hi ? lo : hi;
    const second = lo < hi ? hi : lo;
    for (let step = 0; step < 4; step += 1) {
      const i = step === 0 ? start : step === 1 ? first : step === 2 ? second : end;
      if (i < 0 || i === previous) continue;
      ox[kept] = x[i];
      oy[kept] = y[i];
      kept += 1;
      previous = i;
    }
  }
  if (kept > maxPoints) {
    // Every k-th point from the first, the last one appended when it differs, at most maxPoints.
    const k = Math.ceil(kept / maxPoints);
    const px: number[] = [];
    const py: number[] = [];
    for (let i = 0; i < kept; i += k) {
      px.push(ox[i]);
      py.push(oy[i]);
    }
    if (px[px.length - 1] !== ox[kept - 1]) {
      px.push(ox[kept - 1]);
      py.push(oy[kept - 1]);
    }
    return { x: Float64Array.from(px.slice(0, maxPoints)), y: Float64Array.from(py.slice(0, maxPoints)) };
  }
  if (kept < room) {
    ox = ox.slice(0, kept);
    oy = oy.slice(0, kept);
  }
  return { x: ox, y: oy };
}
