import { describe, expect, it } from "vitest";
import { decimate } from "./decimate";

const f = (v: number[]) => Float64Array.from(v);
const run = (y: number[], maxPoints: number, x = y.map((_, i) => i)) => {
  const out = decimate(f(x), f(y), maxPoints);
  return { x: Array.from(out.x), y: Array.from(out.y) };
};

describe("decimate", () => {
  it.each([
    // [name, y, maxPoints, kept x]
    ["a series within the budget comes back as it is", [3, 1, 2], 3, [0, 1, 2]],
    ["below 3 points of budget nothing is thinned", [5, 4, 3, 2, 1], 2, [0, 1, 2, 3, 4]],
    // 12 points, budget 8: 2 buckets of 6; per bucket first, last, lowest, highest.
    [
      "first, last, lowest and highest of each bucket, in index order",
      [0, 9, 1, -4, 2, 3, 5, 5, -1, 8, 7, 6],
      8,
      [0, 1, 3, 5, 6, 8, 9, 11],
    ],
    // Ties take the first index found: the lowest and highest of bucket 0 are indices 1 and 2.
    ["ties take the first index", [5, 1, 9, 1, 9, 5, 0, 0, 0, 0, 0, 0], 8, [0, 1, 2, 5, 6, 11]],
    // Bucket 0 has no finite value: only its first and last stay.
    [
      "a bucket without a finite value keeps its ends",
      [NaN, NaN, Infinity, NaN, NaN, NaN, 1, 3, 2, 0, 2, 1],
      8,
      [0, 5, 6, 7, 9, 11],
    ],
  ])("%s", (_name, y, maxPoints, xs) => {
    expect(run(y, maxPoints).x).toEqual(xs);
  });

  it("keeps the values of the kept points", () => {
    expect(run([0, 9, 1, -4, 2, 3, 5, 5, -1, 8, 7, 6], 8).y).toEqual([0, 9, -4, 3, 5, -1, 8, 6]);
  });

  it("thins a result still over budget by every k-th point and appends the last", () => {
    // Budget 3: one bucket; first 0, lowest 2, highest 4, last 6 = 4 points; k = 2 keeps 0 and 4,
    // then the last point is appended.
    expect(run([5, 5, -3, 5, 8, 5, 5], 3)).toEqual({ x: [0, 4, 6], y: [5, 8, 5] });
  });

  it("never returns more points than its budget", () => {
    const y = Array.from({ length: 30_000 }, (_, i) => Math.sin(i / 7) + (i % 97 === 0 ? 5 : 0));
    for (const budget of [3, 4, 5, 7, 640, 3840]) {
      const out = decimate(f(y.map((_, i) => i)), f(y), budget);
      expect(out.x.length).toBeLessThanOrEqual(budget);
      expect(out.x[0]).toBe(0);
      expect(out.x[out.x.length - 1]).toBe(29_999);
      for (let i = 1; i < out.x.length; i += 1) expect(out.x[i]).toBeGreaterThan(out.x[i - 1]);
    }
    // The spikes survive: every bucket's highest point is kept.
    const out = decimate(f(y.map((_, i) => i)), f(y), 3840);
    expect(Array.from(out.y).filter((v) => v > 4).length).toBe(Math.ceil(30_000 / 97));
  });
});
