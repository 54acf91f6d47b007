import { describe, expect, it } from "vitest";
import { series } from "./test-fixtures";
import {
  ecgTrendBox,
  interpolateToNow,
  lttb,
  manualScale,
  metricSpec,
  reduceIndices,
  scaleOf,
  smoothPath,
  smoothSeries,
  TREND_POINTS,
  trendLine,
  trendPoints,
  trendWindowMs,
  waitingText,
} from "./trends";

describe("trend metrics", () => {
  it.each([
    ["hr_bpm", "Heart Rate Trend", "HR", "bpm", 0, 5, 28],
    ["rr_ms", "RR Interval Trend", "RR", "ms", 0, 8, 120],
    ["hrv_rmssd_ms", "HRV RMSSD Trend", "RMSSD", "ms", 0, 1, 35],
    ["quality", "Signal Quality Trend", "QLTY", "%", 0, 5, 50],
    ["motion_activity", "Motion Activity Trend", "MOVE", "%", 0, 5, 50],
    ["motion_vertical", "Movement Vertical Trend", "VERT", "g", 2, 0.1, 1],
    ["motion_lateral", "Movement Lateral Trend", "LAT", "g", 2, 0.1, 1],
    ["motion_magnitude", "Movement Magnitude Trend", "MAG", "g", 2, 0.1, 1],
    ["stress_score", "Stress Score Trend", "STRESS", "", 0, 3, 50],
    ["ecg_raw_sample", "Raw ECG Trend", "ECG RAW", "mV", 3, 32, 256],
    ["ecg_alt_raw_sample", "Alt ECG Trend", "ECG ALT", "mV", 3, 32, 128],
    ["anything", "Trend", "GRAPH", "", 2, 0.1, 0.4],
  ])("describes %s", (key, title, short, unit, decimals, minHalf, laneMin) => {
    expect(metricSpec(key)).toMatchObject({ title, short, unit, decimals, minHalf, laneMin });
  });

  it("reads motion from the smoothed value, the IMU, the derived axis, then the activity", () => {
    const v = metricSpec("motion_vertical").value;
    const [p] = series(1, 0, 1, () => ({
      motion_vertical_smoothed: 0.3,
      imu_accel_y: 0.2,
      accel_y: 0.1,
      motion_activity: 80,
    }));
    expect(v(p)).toBe(0.3);
    expect(v({ ...p, motion_vertical_smoothed: null })).toBe(0.2);
    expect(v({ ...p, motion_vertical_smoothed: null, imu_accel_y: null })).toBe(0.1);
    expect(v({ ...p, motion_vertical_smoothed: null, imu_accel_y: null, accel_y: null })).toBeCloseTo(0.3, 12);
    const mag = metricSpec("motion_magnitude").value({ ...p, motion_lateral_smoothed: 0.4, imu_accel_z: 2 });
    expect(mag).toBeCloseTo(Math.sqrt(0.16 + 0.09 + 0.04), 12);
    expect(metricSpec("hr_bpm").value({ ...p, hr_bpm: 70, hr_bpm_smoothed: null })).toBe(70);
  });

  it.each([
    ["hr_bpm", 300, 300_000],
    ["hr_bpm", 10, 30_000],
    ["ecg_raw_sample", 300, 60_000],
    ["ecg_raw_sample", 45, 45_000],
  ])("gives %s a window of %i s as %i ms", (key, sec, ms) => {
    expect(trendWindowMs(metricSpec(key), sec)).toBe(ms);
  });

  it.each([
    ["hrv_rmssd_ms", "Waiting for valid beat/RR intervals (7 accepted)..."],
    ["stress_score", "Waiting for valid beat/RR intervals (7 accepted)..."],
    ["ecg_alt_raw_sample", "Waiting for live ECG samples..."],
    ["quality", "Waiting for trend..."],
  ])("waits on %s with %j", (key, text) => {
    expect(waitingText(metricSpec(key), 7)).toBe(text);
  });
});

describe("trend series", () => {
  const hr = metricSpec("hr_bpm");

  it("carries the newest point before the window to its start and ends at the later of now and the newest", () => {
    const pts = series(5, 0, 20_000, (i) => ({ hr_bpm: 60 + i }));
    const s = trendPoints(pts, hr, 30, 90_000);
    expect(s).toEqual({ startMs: 60_000, endMs: 90_000, t: [60_000, 60_000, 80_000], v: [62, 63, 64] });
    expect(trendPoints(pts, hr, 30, 10_000)?.endMs).toBe(80_000);
    expect(
      trendPoints(
        series(3, 0, 1, () => ({})),
        hr,
        30,
        0,
      ),
    ).toBeNull();
  });

  it("keeps every k-th ECG point above 1,200 and times ECG by its samples", () => {
    const ecg = metricSpec("ecg_raw_sample");
    const pts = series(3000, 0, 1, (i) => ({ ecg_raw_sample: i, host_arrival_ms: 5 }));
    const s = trendPoints(pts, ecg, 60, 0)!;
    expect(s.t.length).toBe(1500);
    expect(s.v.slice(0, 3)).toEqual([0, 2, 4]);
    expect(s.endMs).toBe(2999);
  });

  it("extends, smooths and reduces the line to 299 points", () => {
    const pts = series(2000, 0, 100, (i) => ({ hr_bpm: i % 2 ? 80 : 60 }));
    const line = trendLine(trendPoints(pts, hr, 300, 250_000)!, 5);
    expect(TREND_POINTS).toBe(299);
    expect(line.t.length).toBe(299);
    expect([line.t[0], line.t[298]]).toEqual([-50_000, 250_000]);
    expect(line.raw[298]).toBe(80);
    expect(Math.max(...line.smooth.slice(10))).toBeLessThan(80);
  });

  it.each([
    [[1, 3], 1, [1, 3]],
    [[0, 10], 3, [0, 5]],
  ])("smooths %j with %i as %j", (values, smoothing, out) => {
    expect(smoothSeries(values, smoothing)).toEqual(out);
  });

  it.each([
    ["a wide row: the height bounds it", 1200, 240, { width: 720, height: 240 }],
    ["a narrow column: the width bounds it", 300, 240, { width: 300, height: 100 }],
    ["exactly 60 px high", 180, 400, { width: 180, height: 60 }],
    ["59 px high: no box", 1200, 59, null],
    ["a column too narrow for 60 px", 177, 400, null],
    ["not measured yet", 0, 0, null],
  ])("the ECG trend box in %s", (_name, width, height, box) => {
    expect(ecgTrendBox(width, height)).toEqual(box);
  });

  it("reduces evenly, first and last kept", () => {
    expect(reduceIndices(10, 4)).toEqual([0, 3, 6, 9]);
    expect(reduceIndices(3, 4)).toEqual([0, 1, 2]);
  });

  it("scales on the data, at least the minimum, padded", () => {
    expect(scaleOf([70, 80], 5, 0)).toEqual({ centre: 75, half: 5 });
    expect(scaleOf([70, 72], 5, 20)).toEqual({ centre: 71, half: 6 });
    expect(scaleOf([50, 90], 5, 10).half).toBeCloseTo(22, 12);
    expect(manualScale(1, 1)).toEqual({ centre: 1.05, half: 0.050000000000000044 });
  });

  it("blends the newest two points toward the newest over one gap", () => {
    const pts = series(2, 1000, 1000, (i) => ({ hr_bpm: i ? 80 : 60 }));
    const at = (now: number) => interpolateToNow(pts, (p) => p.hr_bpm, now, 10);
    expect([at(2000), at(2500), at(3000), at(9000)]).toEqual([60, 70, 80, 80]);
    expect(interpolateToNow(pts.slice(1), (p) => p.hr_bpm, 0, 10)).toBe(80);
    expect(interpolateToNow([], (p) => p.hr_bpm, 0, 10)).toBeNull();
  });

  it("draws cubic segments with control points at the midpoints", () => {
    expect(smoothPath([0, 10], [5, 15.04])).toBe("M0,5 C5,5 5,15 10,15");
  });

  it("keeps the shape's corners with largest-triangle-three-buckets", () => {
    const t = Array.from({ length: 100 }, (_, i) => i);
    const v = t.map((i) => (i === 50 ? 10 : 0));
    const idx = lttb(t, v, 10);
    expect(idx.length).toBe(10);
    expect(idx).toContain(50);
    expect([idx[0], idx[9]]).toEqual([0, 99]);
  });
});
