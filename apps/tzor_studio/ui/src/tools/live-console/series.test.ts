import { describe, expect, it } from "vitest";
import type { StreamFrame } from "../../live/records";
import {
  groupBudget,
  insertGaps,
  medianStep,
  Series,
  singleBudget,
  SmoothedChannel,
  steadyRange,
  thinEvery,
  xRangeOf,
  xTicks,
  yRangeOf,
  yTicks,
} from "./series";

const frame = (tick: number, v: number | undefined, key = "eda_raw"): StreamFrame => ({
  session_id: "s",
  sequence: tick,
  tick_ms: tick,
  channels: v === undefined ? {} : { [key]: v },
});
const points = (c: SmoothedChannel) => {
  const s = c.series;
  return Array.from(s.x.subarray(s.start, s.end)).map((x, i) => [x, s.y[s.start + i]]);
};
const f = (v: number[]) => Float64Array.from(v);

describe("smoothing", () => {
  it("is a rolling mean over the last finite values, one point per frame with a value", () => {
    const c = new SmoothedChannel("eda_raw", 3);
    c.ingest([
      frame(1000, 3),
      frame(1100, undefined),
      frame(1200, 6),
      frame(1300, NaN),
      frame(1400, 9),
      frame(1500, 12),
    ]);
    expect(points(c)).toEqual([
      [1, 3],
      [1.2, 4.5],
      [1.4, 6],
      [1.5, 9],
    ]);
  });

  it("takes only frames newer than the last one processed", () => {
    const c = new SmoothedChannel("eda_raw", 1);
    const first = [frame(1000, 1), frame(2000, 2)];
    expect(c.ingest(first)).toBe(true);
    expect(c.ingest(first)).toBe(false);
    c.ingest([...first, frame(3000, 3)]);
    expect(points(c).map((p) => p[1])).toEqual([1, 2, 3]);
  });

  it("starts over when the newest buffered frame is older than the last processed (a restarted buffer)", () => {
    const c = new SmoothedChannel("eda_raw", 2);
    c.ingest([frame(50_000, 10), frame(51_000, 20)]);
    c.ingest([frame(1000, 4), frame(2000, 6)]);
    expect(points(c)).toEqual([
      [1, 4],
      [2, 5],
    ]);
  });

  it("keeps 90 s of points before the newest frame", () => {
    const c = new SmoothedChannel("eda_raw", 1);
    c.ingest(Array.from({ length: 101 }, (_, i) => frame(i * 1000, i)));
    expect(points(c)[0]).toEqual([10, 10]);
    expect(c.series.length).toBe(91);
    // The window reads from the newest point back.
    expect(Array.from(c.series.from(100 - 12).x)).toEqual(Array.from({ length: 13 }, (_, i) => 88 + i));
  });

  it("grows its arrays without losing points", () => {
    const s = new Series();
    for (let i = 0; i < 1000; i += 1) s.push(i, -i);
    s.dropBefore(400);
    for (let i = 1000; i < 1600; i += 1) s.push(i, -i);
    expect(s.length).toBe(1200);
    expect([s.x[s.start], s.lastX(), s.lastY()]).toEqual([400, 1599, -1599]);
  });
});

describe("thinning budgets", () => {
  it.each([
    [100, 640, 480],
    [213, 640, 532.5],
    [400, 1200, 1000],
    [1280, 3840, 3200],
  ])("width %i: single %i, group %d", (width, single, group) => {
    expect([singleBudget(width), groupBudget(width)]).toEqual([single, group]);
  });

  it.each([
    ["within budget: as it is", 5, 5, [0, 1, 2, 3, 4]],
    ["every k-th with the last appended", 10, 4, [0, 3, 6, 9]],
    ["the last point appended when not kept", 11, 4, [0, 3, 6, 9, 10]],
    ["k = 2", 7, 4, [0, 2, 4, 6]],
  ])("every k-th: %s", (_name, n, budget, kept) => {
    const x = f(Array.from({ length: n }, (_, i) => i));
    expect(Array.from(thinEvery(x, x, budget).x)).toEqual(kept);
  });

  it("keeps every break, also one between two kept points", () => {
    const x = f(Array.from({ length: 11 }, (_, i) => i));
    const y = f(Array.from({ length: 11 }, (_, i) => (i === 4 || i === 6 ? NaN : i)));
    const out = thinEvery(x, y, 4);
    expect(Array.from(out.x)).toEqual([0, 3, 4, 6, 9, 10]);
    expect(Array.from(out.y).map(Number.isNaN)).toEqual([false, false, true, true, false, false]);
  });
});

describe("gaps", () => {
  it.each([
    // steps 0.1 (median), one pause of 0.3 > 0.25: one break at its middle
    ["a pause over 2.5 median steps", [0, 0.1, 0.2, 0.5, 0.6, 0.7], 0.1, [0.35]],
    // median 0.02: 2.5 x = 0.05, the 0.08 s floor applies, 0.07 is no break, 0.09 is one
    ["the 0.08 s floor", [0, 0.02, 0.04, 0.11, 0.13, 0.15, 0.24, 0.26], 0.02, [0.195]],
    ["no positive step: no breaks", [1, 1, 1], 0, []],
    ["even count: the mean of the two middle steps", [0, 1, 3, 6, 10], 2.5, []],
  ])("%s", (_name, xs, median, breaksAt) => {
    const x = f(xs);
    expect(medianStep(x)).toBeCloseTo(median, 12);
    const out = insertGaps(x, f(xs.map(() => 1)));
    expect(out.breaks).toBe(breaksAt.length);
    const nan = Array.from(out.x).filter((_, i) => Number.isNaN(out.y[i]));
    expect(nan.map((v) => Number(v.toFixed(6)))).toEqual(breaksAt);
  });

  it("the median matches a sorted reference on uneven steps", () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    for (const n of [2, 3, 10, 101, 1000]) {
      const xs = [0];
      for (let i = 1; i < n; i += 1) xs.push(xs[i - 1] + (rnd() < 0.1 ? 0 : rnd()));
      const steps = xs
        .slice(1)
        .map((v, i) => v - xs[i])
        .filter((d) => d > 0)
        .sort((a, b) => a - b);
      const m =
        steps.length === 0
          ? 0
          : steps.length % 2
            ? steps[(steps.length - 1) / 2]
            : (steps[steps.length / 2 - 1] + steps[steps.length / 2]) / 2;
      expect(medianStep(f(xs))).toBeCloseTo(m, 12);
    }
  });
});

describe("ranges", () => {
  it.each([
    ["fewer than 2 points", [[5]], [0, 1]],
    [
      "the span of all series",
      [
        [2, 3, 4],
        [1, 5],
      ],
      [1, 5],
    ],
  ])("x range: %s", (_name, xs, range) => {
    expect(xRangeOf(xs.map(f))).toEqual(range);
  });

  it.each([
    ["8 % padding", [[0, 10]], false, [-0.8, 10.8]],
    ["non-finite values ignored", [[NaN, 2, Infinity, 4]], false, [1.84, 4.16]],
    ["a flat series: 10 % of its value", [[50, 50]], false, [45, 55]],
    ["a flat series near 0: at least 1", [[0.5]], false, [-0.5, 1.5]],
    ["gyro always covers ±200", [[-10, 30]], true, [-200, 200]],
    ["gyro beyond 200 keeps its padding", [[0, 500]], true, [-200, 540]],
  ])("y range: %s", (_name, ys, gyro, range) => {
    const r = yRangeOf(ys.map(f), gyro)!;
    expect(r[0]).toBeCloseTo(range[0], 9);
    expect(r[1]).toBeCloseTo(range[1], 9);
  });

  it("no values give no fresh range", () => {
    expect(yRangeOf([f([NaN])], false)).toBeNull();
    expect(yRangeOf([], true)).toBeNull();
  });

  it.each([
    ["neither: [-1, 1]", null, null, [-1, 1]],
    ["no fresh range keeps the previous", [0, 10], null, [0, 10]],
    ["no previous takes the fresh one", null, [2, 3], [2, 3]],
    // s = 10: bounds jump when the fresh one lies outside or within 0.04 s inside
    ["a jump out on both sides", [0, 10], [-5, 15], [-5, 15]],
    ["within 0.04 s inside: jumps in", [0, 10], [0.3, 9.7], [0.3, 9.7]],
    ["between 0.04 s and 0.18 s inside: stays", [0, 10], [1, 9], [0, 10]],
    ["beyond 0.18 s inside: moves 14 % of the way", [0, 10], [5, 6], [0.7, 9.44]],
    // The 60 % floor: fresh [4.9, 5.1] spans 0.2, the floor is 1 around the centre.
    ["never narrower than 60 % of the fresh span, at least 1", [4.8, 5.2], [4.9, 5.1], [4.5, 5.5]],
    ["the 60 % floor widens around the centre", [0, 100], [0, 100].map((v) => v) as [number, number], [0, 100]],
  ] as const)("steadying: %s", (_name, previous, fresh, expected) => {
    const r = steadyRange(previous as [number, number] | null, fresh as [number, number] | null);
    expect(r[0]).toBeCloseTo(expected[0], 9);
    expect(r[1]).toBeCloseTo(expected[1], 9);
  });

  it("a shrinking range closes in over several frames", () => {
    let r: [number, number] = [0, 100];
    const seen: number[] = [];
    for (let i = 0; i < 3; i += 1) {
      r = steadyRange(r, [40, 60]);
      seen.push(Number(r[0].toFixed(3)));
    }
    expect(seen).toEqual([5.6, 10.416, 14.558]);
  });
});

describe("ticks", () => {
  it.each([
    [
      [0, 10],
      [0, 2.5, 5, 7.5, 10],
    ],
    [
      [-0.8, 10.8],
      [0, 5, 10],
    ],
    [
      [-200, 200],
      [-200, -100, 0, 100, 200],
    ],
  ] as const)("y ticks across %j", (range, ticks) => {
    expect(yTicks([range[0], range[1]])).toEqual(ticks);
  });

  it.each([
    [120, 3],
    [400, 3],
    [700, 6],
    [1220, 10],
  ])("x ticks for a plot %i px wide: %i", (width, n) => {
    const t = xTicks([10, 22], width);
    expect(t).toHaveLength(n);
    expect([t[0], t[t.length - 1]]).toEqual([10, 22]);
  });
});
