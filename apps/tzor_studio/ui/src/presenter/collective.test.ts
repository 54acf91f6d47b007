import { describe, expect, it } from "vitest";
import {
  formatDelta,
  formatElapsed,
  groupsOf,
  laneYs,
  nodePosition,
  participantsOf,
  participantState,
  pulseDelay,
  pulseDuration,
  sessionFigure,
  sharedResponse,
  sharedResponseText,
  summaryOf,
  trailOf,
} from "./collective";
import { device, series } from "./test-fixtures";

const NOW = 10_000_000;
// A live device whose heart rate follows `hr(i)` once a second over the last minute.
const live = (id: number, hr: (i: number) => number, patch = {}) =>
  device({
    deviceId: id,
    lastSeenMs: NOW,
    lastSummarySeenMs: NOW,
    hrBpm: hr(59),
    hrValid: true,
    hrvReady: true,
    hrvRmssdMs: 40 + id,
    hrvCoveragePct: 90,
    points: series(60, NOW - 59_500, 1000, (i) => ({ hr_bpm: hr(i), hr_bpm_smoothed: hr(i) })),
    ...patch,
  });

describe("groups", () => {
  it("makes one group Collective without assignments", () => {
    const g = groupsOf([live(1, () => 70), live(2, () => 80)], {}, NOW);
    expect(g.map((x) => [x.id, x.name, x.memberCount])).toEqual([[0, "Collective", 2]]);
  });

  it("names teams and puts the unassigned Open field last", () => {
    const g = groupsOf([live(1, () => 70), live(2, () => 80), live(3, () => 90)], { "2": 5, "3": 2 }, NOW);
    expect(g.map((x) => [x.name, x.colorIndex, x.devices.map((d) => d.deviceId)])).toEqual([
      ["Team 2", 0, [3]],
      ["Team 5", 1, [2]],
      ["Open field", 2, [1]],
    ]);
  });

  it("counts only contributing members in its statistics", () => {
    const g = groupsOf(
      [
        live(1, () => 60),
        live(2, () => 70),
        live(3, () => 80),
        live(4, () => 200, { hrValid: false }),
        live(5, () => 200, { lastSummarySeenMs: NOW - 20_000 }),
      ],
      {},
      NOW,
    )[0];
    expect([g.liveCount, g.medianHeartRateBpm, g.heartRateIqrBpm, g.hrvReadyCount, g.medianRmssdMs]).toEqual([
      5, 70, 10, 3, 42,
    ]);
  });

  it("reads Unavailable for one live member and Insufficient overlap below 12 common bins", () => {
    const one = groupsOf([live(1, () => 70)], {}, NOW)[0];
    expect(sharedResponseText(one)).toBe("Unavailable");
    const a = live(1, (i) => 70 + i);
    const b = live(2, (i) => 80 + i, { points: series(20, NOW - 19_500, 1000, (i) => ({ hr_bpm: 80 + i })) });
    const short = groupsOf([a, b], {}, NOW)[0];
    expect([short.sharedResponseScore, sharedResponseText(short)]).toEqual([null, "Insufficient overlap"]);
  });

  it("scores parallel trajectories high and opposite ones low", () => {
    const rising = live(1, (i) => 60 + i);
    expect(sharedResponse([rising, live(2, (i) => 70 + i)], NOW)).toBeCloseTo(100, 9);
    expect(sharedResponse([rising, live(3, (i) => 90 - i)], NOW)).toBeCloseTo(0, 9);
    expect(sharedResponse([rising, live(4, () => 70)], NOW)).toBeNull();
  });
});

describe("trail", () => {
  it("bins the last minute by 2 s and reads the delta once six bins hold data", () => {
    const t = trailOf([live(1, (i) => 60 + i)], NOW);
    expect(t.values.length).toBe(30);
    expect(t.validBinCount).toBe(30);
    expect(t.deltaBpm).toBeCloseTo(50, 9);
    expect(t.direction).toBe("rising");
    const few = trailOf([live(1, () => 70, { points: series(10, NOW - 9_500, 1000, () => ({ hr_bpm: 70 })) })], NOW);
    expect([few.validBinCount, few.deltaBpm, few.direction]).toEqual([5, null, "steady"]);
  });

  it("calls a change of 0.8 or less steady and skips invalid points", () => {
    expect(trailOf([live(1, (i) => 70 + i / 74)], NOW).direction).toBe("steady");
    const bad = live(1, () => 70, { points: series(60, NOW - 59_500, 1000, () => ({ hr_bpm: 70, hr_valid: false })) });
    expect(trailOf([bad], NOW).validBinCount).toBe(0);
  });
});

describe("participants", () => {
  it.each([
    [{ lastSummarySeenMs: NOW - 130_000 }, "offline", "No recent data"],
    // A summary 20 s old is stale even with an IMU frame a second ago.
    [{ lastSummarySeenMs: NOW - 20_000, lastImuSeenMs: NOW - 1000 }, "stale", "Last update delayed"],
    [{ electrodeDetached: true }, "low", "Electrode detached"],
    [{ hrValid: false }, "low", "Heart rate rejected"],
    [{ hrvReady: false, hrvAcceptedIntervals: 5, hrvCoveragePct: 50 }, "low", "Low NN coverage"],
    [{ hrvReady: false }, "warming", "HRV warming up"],
    [{}, "live", "Live contribution"],
  ])("reads %j as %s", (patch, state, detail) => {
    expect(
      participantState(
        live(1, () => 70, patch),
        NOW,
        80,
      ),
    ).toEqual({ state, detail });
  });

  it.each([
    [30, 1.5],
    [200, 0.35],
    [60, 1],
    [0, null],
  ])("pulses every %s s at %s bpm", (hr, seconds) => {
    expect(pulseDuration(hr)).toBe(seconds);
  });

  it("staggers neighbours by the digit sum of their id", () => {
    expect(pulseDelay(101, 1)).toBeCloseTo(-0.22, 12);
    expect(pulseDelay(55, 1)).toBeCloseTo(0, 12);
  });

  it("shows heart rate and load only for usable participants", () => {
    const stale = live(2, () => 90, { lastSummarySeenMs: NOW - 20_000 });
    const [a, b] = participantsOf(groupsOf([live(1, () => 70), stale], {}, NOW), NOW, 80);
    expect([a.heartRateBpm, a.rmssdMs, a.pulseDurationSeconds]).toEqual([70, 41, 60 / 70]);
    expect([b.state, b.heartRateBpm, b.pulseDurationSeconds, b.alias]).toEqual(["stale", null, null, "Unknown-2"]);
  });

  it("places nodes on ellipses for up to three groups and in a grid beyond", () => {
    expect(nodePosition(0, 1, 0, 4)).toEqual({ x: 31, y: 17, alignLeft: false });
    const right = nodePosition(1, 2, 1, 4);
    expect(right.x).toBeCloseTo(69 + 18 * 0.72 * Math.cos(0.31), 9);
    expect(right.alignLeft).toBe(true);
    const grid = nodePosition(3, 4, 0, 1);
    expect(grid.x).toBeCloseTo(50 + 21.5 + Math.cos(-Math.PI / 2 + 1.11) * Math.min(13, 0.32 * 43), 9);
  });
});

describe("summary and texts", () => {
  it("sums up the field", () => {
    const groups = groupsOf(
      [
        live(1, () => 70),
        live(2, () => 90, { hrvReady: false }),
        live(3, () => 80, { lastSeenMs: NOW - 200_000, lastSummarySeenMs: NOW - 200_000 }),
      ],
      {},
      NOW,
    );
    const s = summaryOf(groups, participantsOf(groups, NOW, 80));
    expect([
      s.liveCount,
      s.readyCount,
      s.totalCount,
      s.medianHeartRateBpm,
      s.minHeartRateBpm,
      s.maxHeartRateBpm,
      s.attentionCount,
    ]).toEqual([2, 2, 3, 80, 70, 90, 1]);
    expect(s.collectiveSignal).toBe(true);
    expect(sessionFigure(s)).toBe("Live \u00b7 quality notice");
  });

  it.each([
    [1.23, "+1.2"],
    [-2.06, "-2.1"],
    [0.03, "0.0"],
    [-0.049, "0.0"],
    [null, "collecting"],
  ])("prints a delta of %s as %j", (delta, text) => {
    expect(formatDelta(delta)).toBe(text);
  });

  it.each([
    [null, "00:00:00"],
    [0, "00:00:00"],
    [3_725_000, "01:02:05"],
  ])("prints %s ms elapsed as %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it("spreads the lanes", () => {
    expect(laneYs(1)).toEqual([326]);
    expect(laneYs(3)).toEqual([215, 335, 455]);
    expect(laneYs(5)).toEqual([170, 245, 320, 395, 470]);
  });
});
