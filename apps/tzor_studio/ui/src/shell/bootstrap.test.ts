import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBootStore, runBootstrap, TIMED_OUT_DETAIL, type BootDeps } from "./bootstrap";

const RUNNING = { status: "running", running: true, addr: "a", healthUrl: "h", wsUrl: "w" };

function setup(overrides: Partial<BootDeps> = {}) {
  const boot = createBootStore();
  const reports: [string, string][] = [];
  const logs: string[] = [];
  const deps: BootDeps = {
    boot,
    isDesktop: () => true,
    loadRuntimeConfig: () => Promise.resolve({}),
    shellMounted: () => Promise.resolve(null),
    bootstrapComplete: (phase, detail) => {
      reports.push([phase, detail]);
      return Promise.resolve(null);
    },
    refreshInfo: () => Promise.resolve(RUNNING),
    startEngine: () => Promise.resolve(RUNNING),
    log: (_l, m) => logs.push(m),
    ...overrides,
  };
  return { boot, reports, logs, run: () => runBootstrap(deps) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("shell start-up", () => {
  it("attaches to a running engine and reports ready once", async () => {
    const { boot, reports, run } = setup();
    await run();
    expect(boot.getState()).toMatchObject({ phase: "ready", detail: "Connected to an existing runtime." });
    expect(reports).toEqual([["ready", "Connected to an existing runtime."]]);
  });

  it("starts a stopped engine, and a failed start degrades with its reason", async () => {
    const started = setup({ refreshInfo: () => Promise.resolve({ ...RUNNING, running: false }) });
    await started.run();
    expect(started.logs).toEqual(["engine not running on app load; starting automatically"]);
    expect(started.boot.getState().detail).toBe("Engine started and the workspace shell is ready.");
    const failed = setup({
      refreshInfo: () => Promise.resolve({ ...RUNNING, running: false }),
      startEngine: () => Promise.reject(new Error("engine returned empty auth token")),
    });
    await failed.run();
    expect(failed.boot.getState()).toMatchObject({
      phase: "degraded",
      detail: "Bootstrap failed: engine returned empty auth token",
    });
    expect(failed.logs).toContain("engine bootstrap on load failed: engine returned empty auth token");
  });

  it("a hang degrades at 15 s; the late answer still sets ready but is not reported again", async () => {
    const { boot, reports, run } = setup({
      refreshInfo: () => new Promise((r) => setTimeout(() => r(RUNNING), 20_000)),
    });
    const done = run();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(boot.getState().phase).toBe("runtime-check");
    await vi.advanceTimersByTimeAsync(1);
    expect(boot.getState()).toMatchObject({ phase: "degraded", detail: TIMED_OUT_DETAIL });
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(boot.getState().phase).toBe("ready");
    expect(reports).toEqual([["degraded", TIMED_OUT_DETAIL]]);
  });

  it("outside the desktop nothing is reported to a back end", async () => {
    const { reports, boot, run } = setup({ isDesktop: () => false, refreshInfo: () => Promise.resolve(null) });
    await run();
    expect(boot.getState().phase).toBe("ready");
    expect(reports).toEqual([]);
  });
});
