import { describe, expect, it } from "vitest";
import {
  clockText,
  displayDigits,
  INITIAL_TIMER,
  mergeTimerState,
  ringBesideDigits,
  ringDashOffset,
  ringFraction,
  RING_CIRCUMFERENCE,
  timerDisplay,
  urgencyOf,
  type TimerRecord,
} from "./timer-model";

describe("clock text", () => {
  it.each([
    [120_000, "2:00"],
    [119_999, "2:00"],
    [119_000, "1:59"],
    [600_000, "10:00"],
    [1, "0:01"],
    [0, "0:00"],
    [-5000, "0:00"],
  ])("%d ms reads %s", (ms, text) => {
    expect(clockText(ms)).toBe(text);
  });
});

describe("display and urgency", () => {
  const running = (startedAgo: number, duration = 120_000): TimerRecord => ({
    started_at_ms: 1_000_000 - startedAgo,
    duration_ms: duration,
    is_running: true,
  });
  it.each<[string, TimerRecord, number, string, string, string]>([
    ["idle", INITIAL_TIMER, 0, "idle", "—", "normal"],
    ["idle with an offset", INITIAL_TIMER, 30_000, "idle", "—", "normal"],
    ["115.5 s into 120 s", running(115_500), 0, "running", "0:05", "critical"],
    ["110.5 s into 120 s", running(110_500), 0, "running", "0:10", "urgent"],
    ["109 s into 120 s", running(109_000), 0, "running", "0:11", "normal"],
    ["exactly 5 s left", running(115_000), 0, "running", "0:05", "critical"],
    ["exactly 10 s left", running(110_000), 0, "running", "0:10", "urgent"],
    ["past zero, still running", running(130_000), 0, "finished", "0:00", "normal"],
    ["an offset past zero keeps it running", running(130_000), 30_000, "running", "0:30", "normal"],
    [
      "started but stopped",
      { started_at_ms: 1, duration_ms: 120_000, is_running: false },
      0,
      "finished",
      "0:00",
      "normal",
    ],
  ])("%s", (_, record, adjust, phase, digits, urgency) => {
    const d = timerDisplay(record, 1_000_000, adjust);
    expect([d.phase, displayDigits(d), urgencyOf(d)]).toEqual([phase, digits, urgency]);
  });

  it("labels the phases and starts at Start 2:00", () => {
    expect(timerDisplay(INITIAL_TIMER, 0, 0).label).toBe("Waiting to start");
    expect(timerDisplay({ started_at_ms: 0, duration_ms: 10, is_running: true }, 5, 0).label).toBe("Running");
    expect(timerDisplay({ started_at_ms: 0, duration_ms: 10, is_running: true }, 50, 0).label).toBe("Finished");
    expect(`Start ${clockText(INITIAL_TIMER.duration_ms)}`).toBe("Start 2:00");
  });

  it.each([
    [60_000, 120_000, 0.5],
    [240_000, 120_000, 1],
    [-1, 120_000, 0],
    [10, 0, 0],
  ])("ring of %d in %d is %d", (shown, duration, fraction) => {
    expect(ringFraction(shown, duration)).toBe(fraction);
  });

  it("the ring's offset is the circumference times the rest", () => {
    expect(ringDashOffset(1)).toBe(0);
    expect(ringDashOffset(0)).toBeCloseTo(2 * Math.PI * 108);
    expect(ringDashOffset(0.25)).toBeCloseTo(RING_CIRCUMFERENCE * 0.75);
  });
});

describe("the ring beside the digits", () => {
  it.each([
    ["the 1280 px window's 1:59 (1,015 px of digits)", 1280, 1015, true],
    ["exactly the room of digits, gap and ring", 1267, 1015, true],
    ["one pixel less", 1266, 1015, false],
    ["the 800 px minimum window (634 px of digits)", 800, 634, false],
    ["digits not laid out yet", 1280, 0, false],
  ])("%s", (_name, stage, digits, beside) => {
    expect(ringBesideDigits(stage, digits)).toBe(beside);
  });
});

describe("merging the shared state", () => {
  const started: TimerRecord = { started_at_ms: 500, duration_ms: 60_000, is_running: true };
  it.each<[string, TimerRecord, unknown, TimerRecord]>([
    [
      "a start",
      INITIAL_TIMER,
      { started_at_ms: 900, duration_ms: 90_000, is_running: true },
      { started_at_ms: 900, duration_ms: 90_000, is_running: true },
    ],
    [
      "a stop clears the start",
      started,
      { started_at_ms: null, duration_ms: 60_000, is_running: false },
      { started_at_ms: null, duration_ms: 60_000, is_running: false },
    ],
    [
      "a stopped state of 90 s",
      INITIAL_TIMER,
      { started_at_ms: null, is_running: false, duration_ms: 90_000 },
      { started_at_ms: null, duration_ms: 90_000, is_running: false },
    ],
    [
      "null start while running keeps the start",
      started,
      { started_at_ms: null, duration_ms: 60_000, is_running: true },
      started,
    ],
    [
      "running without any start is ignored",
      INITIAL_TIMER,
      { started_at_ms: null, duration_ms: 120_000, is_running: true },
      INITIAL_TIMER,
    ],
    ["missing members read as defaults", started, {}, { started_at_ms: null, duration_ms: 120_000, is_running: false }],
    ["not an object", started, "x", { started_at_ms: null, duration_ms: 120_000, is_running: false }],
    // Regression: a shared record without a duration read as 0, and Start posted 0 (refused).
    [
      "a duration of 0 reads as the default",
      INITIAL_TIMER,
      { started_at_ms: null, duration_ms: 0, is_running: false },
      INITIAL_TIMER,
    ],
  ])("%s", (_, record, state, expected) => {
    expect(mergeTimerState(record, state)).toEqual(expected);
  });
});
