import { describe, expect, it } from "vitest";
import type { StreamFrame } from "../../live/records";
import { ChartModel, singleStyle, type Thinner } from "./chart-model";
import { decimate } from "./decimate";

const frames = (
  count: number,
  stepMs: number,
  channels: (i: number) => Record<string, number>,
  from = 0,
): StreamFrame[] =>
  Array.from({ length: count }, (_, i) => ({
    session_id: "s",
    sequence: from + i,
    tick_ms: (from + i) * stepMs,
    channels: channels(from + i),
  }));

// Answers at once, as the worker does one frame later.
function syncThinner() {
  const requests: number[] = [];
  let last: { x: Float64Array; y: Float64Array } | null = null;
  const thinner: Thinner = {
    request(x, y, maxPoints) {
      requests.push(x.length);
      last = decimate(x, y, maxPoints);
    },
    latest: () => last,
    dispose() {},
  };
  return { thinner, requests };
}

const settings = { windowSec: 12, smoothing: 1, width: 200, autoScale: true };

describe("a single-channel chart", () => {
  it("draws a windowed series within its budget as it is", () => {
    const { thinner, requests } = syncThinner();
    const m = new ChartModel("eda_raw", thinner);
    m.ingest(
      frames(300, 100, (i) => ({ eda_raw: i })),
      1,
    );
    const d = m.compute(settings)!;
    // 12 s at 10 frames/s, both ends included
    expect(d.points).toBe(121);
    expect(d.xRange).toEqual([17.9, 29.9]);
    expect(requests).toEqual([]);
    expect(d.series[0]).toMatchObject(singleStyle("eda_raw"));
    expect(d.latest).toEqual([299]);
    expect(d.view).toBe("auto");
  });

  it("sends a longer one to the worker with its budget and draws the answer, breaks added after", () => {
    const { thinner, requests } = syncThinner();
    const m = new ChartModel("ecg_primary_raw", thinner);
    // 1000 frames/s for 12 s, with a pause of 0.5 s in the middle
    const all = frames(12_000, 1, (i) => ({ ecg_primary_raw: Math.sin(i / 50) })).filter(
      (fr) => fr.tick_ms < 6000 || fr.tick_ms >= 6500,
    );
    m.ingest(all, 1);
    const d = m.compute(settings)!;
    expect(requests).toEqual([11_500]);
    // Later frames go to the worker; the chart draws on its answer.
    expect(m.compute(settings)).toBeNull();
    expect(requests).toEqual([11_500, 11_500]);
    expect(m.compute(settings, false)).not.toBeNull();
    expect(d.points).toBeLessThanOrEqual(640);
    expect(d.breaks).toBe(1);
    expect(d.series[0]).toMatchObject({ colour: "#2b6cb0", lineWidth: 1.1 });
  });

  it("a smoothing change starts the series over from the buffered frames", () => {
    const m = new ChartModel("eda_raw", null);
    const buffered = frames(4, 100, (i) => ({ eda_raw: [0, 4, 8, 12][i] }));
    m.ingest(buffered, 1);
    expect(m.compute(settings)!.latest).toEqual([12]);
    expect(m.ingest(buffered, 3)).toBe(true);
    expect(m.compute(settings)!.latest).toEqual([8]);
  });
});

describe("a group chart", () => {
  const motion = (i: number) => ({ accel_x: i, accel_y: -i, accel_z: 2 * i });
  it("draws three coloured series over the window of the newest point of any", () => {
    const m = new ChartModel("__motion__", null);
    const buffered = [...frames(200, 100, motion), ...frames(5, 100, () => ({ accel_x: 7 }), 200)];
    m.ingest(buffered, 1);
    const d = m.compute(settings)!;
    expect(d.series.map((s) => s.colour)).toEqual(["#ff6b6b", "#1f9b8a", "#2b6cb0"]);
    expect(d.xRange).toEqual([8.4, 20.4]);
    expect(d.series.map((s) => s.x.length)).toEqual([121, 116, 116]);
    expect(d.latest).toEqual([7, -199, 398]);
  });

  it("thins in the page by every k-th point once over max(480, 2.5 x width)", () => {
    const m = new ChartModel("__gyro__", null);
    m.ingest(
      frames(1200, 10, (i) => ({ gyro_x: i, gyro_y: i, gyro_z: i })),
      1,
    );
    const d = m.compute(settings)!;
    // 1,200 points over 12 s, k = ceil(1200 / 500) = 3: 400 kept, then the last one appended
    expect(d.series[0].x.length).toBe(401);
    expect(d.series[0].x[399]).toBeCloseTo(11.97, 9);
    expect(d.series[0].x[400]).toBeCloseTo(11.99, 9);
    expect(d.yRange[0]).toBeLessThanOrEqual(-200);
  });

  it("a pause in the frames still breaks each thinned line", () => {
    const m = new ChartModel("__gyro__", null);
    const gyro = (i: number) => ({ gyro_x: i, gyro_y: i, gyro_z: i });
    m.ingest([...frames(600, 10, gyro), ...frames(600, 10, gyro, 650)], 1);
    const d = m.compute(settings)!;
    expect(d.breaks).toBe(3);
    for (const s of d.series) expect(Array.from(s.x).filter((_, i) => Number.isNaN(s.y[i]))).toHaveLength(1);
  });
});

describe("manual view", () => {
  it("follows with auto scale off, keeps a set view inside moving data, and auto scale drops it", () => {
    const m = new ChartModel("eda_raw", null);
    m.ingest(
      frames(100, 100, (i) => ({ eda_raw: i })),
      1,
    );
    expect(m.compute({ ...settings, autoScale: false })!.view).toBe("follow");
    m.setManualView({ x: [0.5, 2], y: [-5, 5] });
    let d = m.compute({ ...settings, autoScale: false })!;
    expect(d.view).toBe("manual");
    expect(d.xRange).toEqual([0.5, 2]);
    m.ingest(
      frames(300, 100, (i) => ({ eda_raw: i })),
      1,
    );
    d = m.compute({ ...settings, autoScale: false })!;
    expect(d.xRange[0]).toBeCloseTo(17.9, 9);
    expect(d.xRange[1] - d.xRange[0]).toBeCloseTo(1.5, 9);
    expect(m.compute(settings)!.view).toBe("auto");
    expect(m.manualView).toBeNull();
  });
});
