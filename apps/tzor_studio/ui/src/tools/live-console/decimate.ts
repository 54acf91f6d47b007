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
  const keep = new Int32Array(Math.min(n, 4 * Math.ceil(n / size)));
  let kept = 0;
  const four = [0, 0, 0, 0];
  for (let start = 0; start < n; start += size) {
    const end = Math.min(start + size, n) - 1;
    let lo = -1;
    let hi = -1;
    for (let i = start; i <= end; i += 1) {
      const v = y[i];
      if (!Number.isFinite(v)) continue;
      if (lo < 0 || v < y[lo]) lo = i;
      if (hi < 0 || v > y[hi]) hi = i;
    }
    four[0] = start;
    four[1] = end;
    four[2] = lo;
    four[3] = hi;
    four.sort((a, b) => a - b);
    let previous = -1;
    for (const i of four) {
      if (i < 0 || i === previous) continue;
      keep[kept] = i;
      kept += 1;
      previous = i;
    }
  }
  let indices = keep.subarray(0, kept);
  if (kept > maxPoints) {
    const k = Math.ceil(kept / maxPoints);
    const picked: number[] = [];
    for (let i = 0; i < kept; i += k) picked.push(indices[i]);
    const last = indices[kept - 1];
    if (x[picked[picked.length - 1]] !== x[last]) picked.push(last);
    indices = Int32Array.from(picked.slice(0, maxPoints));
  }
  const ox = new Float64Array(indices.length);
  const oy = new Float64Array(indices.length);
  for (let i = 0; i < indices.length; i += 1) {
    ox[i] = x[indices[i]];
    oy[i] = y[indices[i]];
  }
  return { x: ox, y: oy };
}
