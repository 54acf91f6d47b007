import { describe, expect, it } from "vitest";
import {
  batteryText,
  beatFlagChips,
  beatSourceWord,
  dataAge,
  heartbeatMs,
  motionDot,
  motionNow,
  motionSmoothingWindow,
  pushTrail,
  recordingWord,
  respSourceWord,
  respTile,
  rowHeartRate,
  sdWord,
  trailOpacity,
  transportWord,
} from "./tiles";
import { device, series } from "./test-fixtures";

const NOW = 1_000_000;

describe("heart tiles", () => {
  it.each([
    [300, 250],
    [240, 250],
    [72, 833],
    [25, 2400],
    [10, 2400],
    [0, null],
    [null, null],
  ])("a heart rate of %s beats every %s ms", (hr, ms) => {
    expect(heartbeatMs(hr)).toBe(ms);
  });

  it("takes the summary's rate first, then the shown, the beat's and the interval's", () => {
    expect(rowHeartRate(device({ summaryHrBpm: 70, hrBpm: 71, beatHrBpm: 72 }), NOW, 10)).toBe(70);
    expect(rowHeartRate(device({ hrBpm: 71, beatHrBpm: 72 }), NOW, 10)).toBe(71);
    expect(rowHeartRate(device({ beatHrBpm: 72, rrMs: 500 }), NOW, 10)).toBe(72);
    expect(rowHeartRate(device({ rrMs: 800 }), NOW, 10)).toBe(75);
    // 100 ms gives 600 bpm, outside 25-240: the beats carry on instead.
    const beats = series(2, NOW - 2000, 1000, (i) => ({ hr_source: "beat", hr_bpm: i ? 80 : 60 }));
    expect(rowHeartRate(device({ rrMs: 100, points: beats }), NOW - 500, 10)).toBe(70);
    expect(rowHeartRate(device(), NOW, 10)).toBeNull();
  });

  it.each([
    [0, "none"],
    [null, "none"],
    [2, "CH2"],
    [4, "CH4"],
    [7, "src-7"],
  ])("names beat source %s %s", (source, word) => {
    expect(beatSourceWord(source)).toBe(word);
  });

  it("lists the beat flags and the recording words", () => {
    expect(beatFlagChips(7)).toEqual(["valid", "artifact", "detached"]);
    expect(beatFlagChips(null)).toEqual([]);
    expect([recordingWord(33), recordingWord(1), recordingWord(4)]).toEqual(["finalizing", "recording", "idle"]);
    expect([sdWord(4), sdWord(1)]).toEqual(["sd ok", "sd fault"]);
    expect([batteryText(80), batteryText(null)]).toEqual(["80%", "\u2014"]);
    expect(["usb_serial", "mock", "wifi", "ethernet"].map(transportWord)).toEqual(["USB", "Mock", "Wi-Fi", "Ethernet"]);
  });
});

describe("respiration tile", () => {
  const breathing = {
    lastSeenMs: NOW,
    respFlags: 3,
    respRateBpm: 14,
    respAgeMs: 200,
    respIntervalMs: 4300,
    respInvalidationReason: 0,
  };

  it("breathes once per interval while the reading is clean", () => {
    const r = respTile(device(breathing), NOW);
    expect([r.breathing, r.periodMs, r.valueText, r.caption, r.runningWord]).toEqual([
      true,
      4300,
      "14",
      "breathing every 4.3s",
      "running",
    ]);
  });

  it("calls a reading 5 s old without a reason stale, and it does not breathe", () => {
    const r = respTile(device({ ...breathing, lastSeenMs: NOW - 4900 }), NOW);
    expect([r.stale, r.degraded, r.statusWord, r.breathing, r.caption]).toEqual([
      true,
      true,
      "stale",
      false,
      "waiting for clean breath",
    ]);
    expect(r.chips).toContain("stale");
  });

  it.each([
    [1, "no source"],
    [2, "weak signal"],
    [3, "unstable interval"],
    [4, "stale (firmware)"],
  ])("names reason %i %j", (reason, word) => {
    const r = respTile(device({ ...breathing, respInvalidationReason: reason, lastSeenMs: NOW - 9000 }), NOW);
    expect([r.statusWord, r.stale, r.breathing]).toEqual([word, false, false]);
  });

  it.each([
    [{ respRateBpm: 90 }, "--", 4300],
    [{ respIntervalMs: 12_000 }, "14", 8500],
    [{ respIntervalMs: 1000 }, "14", 1600],
    [{ respIntervalMs: 13_000 }, "14", 4286],
    [{ respIntervalMs: null, respRateBpm: null }, "--", 4000],
  ])("with %j reads %j and breathes over %i ms", (patch, value, period) => {
    const r = respTile(device({ ...breathing, ...patch }), NOW);
    expect([r.valueText, r.periodMs]).toEqual([value, period]);
  });

  it("reads no signal for an offline device and degraded without the valid bit", () => {
    expect(respTile(device({ ...breathing, lastSeenMs: NOW - 200_000 }), NOW).valueText).toBe("no signal");
    const r = respTile(device({ ...breathing, respFlags: 2 }), NOW);
    expect([r.degraded, r.statusWord, r.breathing]).toEqual([true, "degraded", false]);
    expect(respTile(device({ ...breathing, respFlags: 1 }), NOW).runningWord).toBe("idle");
  });

  it("writes its chips", () => {
    const r = respTile(
      device({ ...breathing, respConfidence: 81, respSignalQuality: 77.4, respPhaseDeg: 12, respZSignalQuality: 66 }),
      NOW,
    );
    expect(r.chips).toEqual(["conf 81%", "qual 77%", "age 200ms", "interval 4300ms", "phase 12 deg", "z 66%"]);
    expect(["none", "pressure", "Z", "fused", "src-9"]).toEqual([0, 1, 2, 3, 9].map(respSourceWord));
  });
});

describe("motion tile", () => {
  it("uses the IMU at 1.25 g full scale, else the derived values at 0.5", () => {
    const imu = device({ imuAccel: { x: 0.1, y: 0.2, z: 1 }, imuGyro: { x: 0, y: 0, z: 0 }, lastSeenMs: NOW });
    expect(motionNow(imu, NOW, 10)).toMatchObject({ imu: true, fullScale: 1.25, x: 0.1, y: 0.2 });
    expect(motionNow(device({ accel: { x: 0.3, y: -0.1, z: 0 }, lastSeenMs: NOW }), NOW, 10)).toMatchObject({
      imu: false,
      fullScale: 0.5,
      x: 0.3,
    });
  });

  it("eases back to rest once silent for longer than the usual gap", () => {
    const points = series(2, NOW - 1100, 100, () => ({ accel_x: 0.4, accel_y: 0.4 }));
    const d = device({ points, accel: { x: 0.4, y: 0.4, z: 0 } });
    const at = (age: number) => motionNow(d, NOW - 1000 + age, 10).x;
    expect(at(100)).toBeCloseTo(0.4, 12);
    expect(at(100 + 2600)).toBeCloseTo(0.4 * Math.exp(-1), 12);
  });

  it.each([
    [10, 10, 0.28],
    [20, 16, 0.22],
    [59, 16, 0.22],
    [60, 24, 0.16],
    [120, 32, 0.12],
  ])("smooths over %i Hz with %i points at %s", (hz, count, factor) => {
    expect(motionSmoothingWindow(hz)).toEqual({ count, factor });
  });

  it("shows movement against the recent posture, up for positive x", () => {
    const still = device({
      points: series(120, NOW - 12_000, 100, () => ({ accel_x: 0, accel_y: 0 })),
      accel: { x: 0, y: 0, z: 0 },
    });
    expect(motionDot(still, NOW - 100, 10)).toMatchObject({ leftPct: 50, topPct: 50, moveMs: 100 });
    const up = device({
      points: series(120, NOW - 12_000, 100, (i) => ({ accel_x: i > 100 ? 0.5 : 0, accel_y: 0 })),
      accel: { x: 0.5, y: 0, z: 0 },
    });
    expect(motionDot(up, NOW - 100, 10).topPct).toBeLessThan(40);
  });

  it("keeps 20 s of trail, at most 400 dots, fading with age", () => {
    let trail = [] as ReturnType<typeof pushTrail>;
    for (let i = 0; i < 500; i += 1) trail = pushTrail(trail, { at: i * 10, leftPct: 50, topPct: 50 }, i * 10);
    expect(trail.length).toBe(400);
    expect(pushTrail(trail, { at: 40_000, leftPct: 1, topPct: 1 }, 40_000).length).toBe(1);
    expect(trailOpacity(0)).toBe(0.65);
    expect(trailOpacity(20_000)).toBeCloseTo(0.65 * Math.exp(-6), 12);
  });
});

describe("header", () => {
  it("takes the 95th percentile and the maximum of the data ages", () => {
    const devices = [0, 100, 200, 300, 400].map((age, i) => device({ deviceId: i + 1, lastSeenMs: NOW - age }));
    expect(dataAge(devices, NOW)).toEqual({ p95: 380, max: 400 });
    expect(dataAge([], NOW)).toEqual({ p95: 0, max: 0 });
    expect(dataAge([device({ lastSeenMs: 0, points: series(1, NOW - 50, 1, () => ({})) })], NOW).max).toBe(50);
  });
});
