import { describe, expect, it } from "vitest";
import { hrvSettings } from "../hrv/hrv";
import {
  clampMockSettings,
  createMockGenerator,
  mockDeviceCount,
  mockHistorySteps,
  mockLabel,
  mockPoll,
  smoothNoise,
  type MockSettings,
} from "./mock";
import { MOCK_SETTINGS } from "./test-fixtures";
import { freshModel } from "./types";

const settings = (patch: Partial<MockSettings> = {}): MockSettings => ({ ...MOCK_SETTINGS, ...patch });

// A fixed source, so the noise terms are the same every run.
const steady = () => 0.5;

describe("mock devices", () => {
  it.each([
    [3, 3],
    [0, 4],
    [Number.NaN, 4],
    ["x", 4],
    [64, 24],
    [-3, 1],
    [2.6, 3],
  ])("a count of %s makes %i devices", (value, count) => {
    expect(mockDeviceCount(value)).toBe(count);
  });

  it("numbers and names the devices", () => {
    const records = createMockGenerator(settings({ mockDeviceCount: 4 }), { random: steady }).step(1_000_000);
    expect(records.map((r) => [r.device_id, r.alias])).toEqual([
      [101, "Mock Device 1"],
      [204, "Mock Device 2"],
      [307, "Mock Device 3"],
      [410, "Mock Device 4"],
    ]);
    expect(records[0]).toMatchObject({
      transport: "mock",
      hr_source: "beat",
      beat_flags: 1,
      beat_source: 4,
      flags: 13,
      hr_valid: true,
      electrode_detached: false,
      resp_source: 3,
    });
  });

  it("clamps its settings", () => {
    const c = clampMockSettings(
      settings({
        mockHrBase: 500,
        mockHrSwing: -1,
        mockRrJitterMs: "x",
        mockMotionIntensity: 0,
        mockEcgQrsWidthMs: 200,
        mockRespQuality: 101,
      }),
    );
    expect([c.hrBase, c.hrSwing, c.jitter, c.intensity, c.qrs, c.respQuality]).toEqual([140, 0, 4, 0.1, 90, 100]);
  });

  it("labels its gateway", () => {
    expect(mockLabel(1, false)).toBe("Mock Ethernet gateway \u00b7 1 device \u00b7 synthetic telemetry");
    expect(mockLabel(3, true)).toBe(
      "Mock Ethernet gateway \u00b7 3 devices \u00b7 synthetic telemetry \u00b7 clean ECG loop",
    );
  });

  it("starts each device's beats at its own sequence and restarts after 65535 at 1", () => {
    const gen = createMockGenerator(settings({ mockDeviceCount: 3 }), { random: steady });
    const first = gen.step(1_000_000);
    expect(first.map((r) => r.beat_sequence)).toEqual([1, 1001, 2001]);
    expect(first[0].beat_tick_ms).toBe(1_000_000);
    expect(createMockGenerator(settings({ mockDeviceCount: 66 })).count).toBe(24);
    // The clean loop at 140 bpm beats every 550 ms: polled at that pace, one beat per poll.
    const one = createMockGenerator(settings({ mockDeviceCount: 1, mockEcgCleanPattern: true, mockHrBase: 140 }), {
      random: steady,
    });
    const seqs: number[] = [];
    for (let i = 0; i < 65_537; i += 1) seqs.push(one.step(i * 550)[0].beat_sequence as number);
    expect(seqs.slice(0, 2)).toEqual([1, 2]);
    expect(seqs.slice(65_533)).toEqual([65_534, 65_535, 1, 2]);
  });

  it("never lets a beat run ahead of the clock, however fast it is polled", () => {
    const gen = createMockGenerator(settings({ mockDeviceCount: 1, mockEcgCleanPattern: true }), { random: () => 1 });
    const seen = new Set<number>();
    for (let t = 0; t <= 60_000; t += 10) seen.add(gen.step(1_000_000 + t)[0].beat_sequence as number);
    // 72 bpm clean loop: about one beat per 833 ms, so 72 beats in a minute (not one per poll).
    expect(seen.size).toBeGreaterThan(70);
    expect(seen.size).toBeLessThan(80);
  });

  it("follows the clean loop's fixed rhythm and shape", () => {
    const r = createMockGenerator(settings({ mockDeviceCount: 2, mockEcgCleanPattern: true }), { random: steady }).step(
      5_000_000,
    );
    expect(r.map((x) => x.rr_ms)).toEqual([833, Math.round(60000 / 72.4)]);
    expect(r[0]).toMatchObject({ hr_bpm: 72, ecg_r_peak_amp: 1.05, ecg_qrs_width_ms: 34, ecg_baseline_wander: 0 });
  });

  it("reads recording only while the rehearsal says so", () => {
    const recording = new Set([204]);
    const gen = createMockGenerator(settings(), { random: steady, rehearsalRecording: (id) => recording.has(id) });
    expect(gen.step(1).map((r) => r.flags)).toEqual([12, 13, 12]);
  });

  it("keeps every signal inside its range", () => {
    const gen = createMockGenerator(settings({ mockDeviceCount: 24, mockHrSwing: 30, mockMotionIntensity: 2.5 }));
    const range: Record<string, [number, number]> = {};
    const keys = [
      "hr_bpm",
      "rr_ms",
      "accel_x",
      "accel_z",
      "ecg_raw_sample",
      "resp_interval_ms",
      "motion_activity",
      "motion",
    ] as const;
    for (let t = 0; t < 600_000; t += 1000) {
      for (const r of gen.step(t)) {
        for (const k of keys) {
          const v = r[k] as number;
          const [lo, hi] = range[k] ?? [v, v];
          range[k] = [Math.min(lo, v), Math.max(hi, v)];
        }
      }
    }
    const inside = (k: (typeof keys)[number], lo: number, hi: number) => range[k][0] >= lo && range[k][1] <= hi;
    expect([
      inside("hr_bpm", 42, 178),
      inside("rr_ms", 500, 1600),
      inside("accel_x", -0.46, 0.46),
      inside("accel_z", -0.46, 0.46),
      inside("ecg_raw_sample", -2.5, 2.5),
      inside("resp_interval_ms", 800, 12000),
      inside("motion_activity", 3, 98),
      inside("motion", 2, 96),
    ]).toEqual(Array(8).fill(true));
  });

  it("blends value noise between the hashes at whole numbers", () => {
    expect(smoothNoise(3, 17)).toBeCloseTo(smoothNoise(3, 17), 12);
    expect(smoothNoise(2.999999, 17)).toBeCloseTo(smoothNoise(3, 17), 4);
    expect(smoothNoise(3.5, 17)).toBeCloseTo((smoothNoise(3, 17) + smoothNoise(4, 17)) / 2, 12);
  });
});

describe("mock polls", () => {
  it.each([
    [{}, 1440],
    [{ baselineMode: "reference" as const }, 720],
    [{ analysisWindowSeconds: 300, baselineMode: "reference" as const }, 3600],
  ])("fills a fresh model with %j in %i steps", (patch, steps) => {
    expect(mockHistorySteps(hrvSettings(patch))).toBe(steps);
  });

  it("generates a history backwards the first time, then one record per device", () => {
    const hrv = hrvSettings({ baselineMode: "reference", analysisWindowSeconds: 10, minimumWindowSeconds: 10 });
    const gen = createMockGenerator(settings(), { random: steady });
    let m = mockPoll(freshModel("ethernet"), gen, 1_000_000, hrv);
    expect(m.transport).toBe("mock");
    expect([m.gatewayCount, m.sourceLabel]).toEqual([
      1,
      "Mock Ethernet gateway \u00b7 3 devices \u00b7 synthetic telemetry",
    ]);
    expect(m.devices[0].points.length).toBe(120);
    expect(m.devices[0].points[0].host_arrival_ms).toBe(1_000_000 - 11_900);
    m = mockPoll(m, gen, 1_000_100, hrv);
    expect(m.devices[0].points.length).toBe(121);
    // A fresh mock model (after a transport change) has no data yet: it is filled the same way.
    expect(
      mockPoll(freshModel("mock"), createMockGenerator(settings(), { random: steady }), 1_000_000, hrv).devices[0]
        .points.length,
    ).toBe(120);
    expect(m.devices.map((d) => d.alias)).toEqual(["Mock Device 1", "Mock Device 2", "Mock Device 3"]);
  });
});
