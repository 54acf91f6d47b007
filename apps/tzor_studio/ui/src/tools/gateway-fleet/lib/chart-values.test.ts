import { describe, expect, it } from "vitest";
import { collectWindowValues, metricValue, minimumHalfSpan, paddedRange } from "./chart-values";

describe("chart values", () => {
  it.each([
    ["hr_bpm", { hr_bpm: 70, hr_bpm_smoothed: 68 }, 68],
    ["hr_bpm", { hr_bpm: 70, hr_bpm_smoothed: null }, 70],
    ["rr_ms", { rr_ms: 810 }, 810],
    ["stress_score", { stress_score: Number.NaN }, null],
    ["motion_vertical", { imu_accel_y: 0.4, accel_y: 0.9 }, 0.4],
    ["motion_lateral", { accel_x: -0.2 }, -0.2],
    ["motion_magnitude", { motion_lateral_smoothed: 3, motion_vertical_smoothed: 4, imu_accel_z: 0 }, 5],
    ["motion_magnitude", { accel_z: 10 }, 1],
    ["spo2", { spo2: 98 }, null],
  ])("%s of %j", (metric, sample, value) => {
    expect(metricValue(sample, metric)).toBe(value);
  });

  it.each([
    ["rr_ms", 8],
    ["hr_bpm", 5],
    ["quality", 5],
    ["motion_activity", 5],
    ["stress_score", 3],
    ["hrv_rmssd_ms", 1],
    ["ecg_raw_sample", 32],
    ["ecg_alt_raw_sample", 32],
    ["motion_vertical", 0.1],
  ])("minimum half span of %s is %d", (metric, span) => expect(minimumHalfSpan(metric)).toBe(span));

  it.each([
    ["a flat heart rate with 10 %", 60, 60, 5, 10, 54.5, 65.5],
    ["a wide series without padding", 50, 90, 5, 0, 50, 90],
    ["padding above 100 % held at 100", 60, 60, 5, 300, 50, 70],
    ["padding that is not a number", 60, 60, 5, Number.NaN, 55, 65],
  ])("padded range of %s", (_name, min, max, span, pad, lo, hi) => {
    const r = paddedRange(min, max, span, pad);
    expect(r.min).toBeCloseTo(lo, 10);
    expect(r.max).toBeCloseTo(hi, 10);
  });

  it("collects a window newest first, skipping later samples and stopping at the start", () => {
    const points = [10, 20, 30, 40, 50].map((t) => ({ host_arrival_ms: t, v: t / 10 }));
    points.splice(3, 0, { host_arrival_ms: 35, v: Number.NaN });
    const values = collectWindowValues([{ points }, { points: [{ host_arrival_ms: 25, v: 99 }] }], 20, 40, (s) => s.v);
    expect(values).toEqual([4, 3, 2, 99]);
  });
});
