import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createThrottledRunner } from "./runner";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const clock = () => Date.now();

describe("throttled runner", () => {
  it("turns ten requests within 100 ms into a run now and one at 250 ms", async () => {
    const starts: number[] = [];
    const t0 = Date.now();
    const runner = createThrottledRunner(() => void starts.push(Date.now() - t0), 250, clock);
    for (let i = 0; i < 10; i++) {
      runner.request();
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0, 250]);
  });

  it("keeps one run at a time: requests during a long run give one more run after it", async () => {
    const starts: number[] = [];
    const t0 = Date.now();
    const runner = createThrottledRunner(
      () => {
        starts.push(Date.now() - t0);
        return new Promise((r) => setTimeout(r, 400));
      },
      250,
      clock,
    );
    runner.request();
    await vi.advanceTimersByTimeAsync(100);
    runner.request();
    runner.request();
    await vi.advanceTimersByTimeAsync(2000);
    expect(starts).toEqual([0, 400]);
  });

  it("goes on after a failing run and stops when disposed", async () => {
    let runs = 0;
    const runner = createThrottledRunner(
      () => {
        runs += 1;
        throw new Error("read failed");
      },
      250,
      clock,
    );
    runner.request();
    await vi.advanceTimersByTimeAsync(0);
    runner.request();
    await vi.advanceTimersByTimeAsync(250);
    expect(runs).toBe(2);
    runner.request();
    runner.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toBe(2);
  });
});
