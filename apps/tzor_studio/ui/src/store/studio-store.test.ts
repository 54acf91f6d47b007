import { describe, expect, it } from "vitest";
import type { StreamFrame } from "../live/records";
import { createStudioStore, keepEngineStart, trimFrames } from "./studio-store";

const frame = (tick_ms: number, sequence = 0): StreamFrame => ({ session_id: "s", sequence, tick_ms, channels: {} });

describe("StudioStore", () => {
  it.each([
    ["leading frame older than the window", [10_000, 80_000], [80_000]],
    ["a restarted session below the window", [70_000, 5_000], [70_000, 5_000]],
    ["an older frame behind a newer one stays", [90_000, 10_000, 95_000], [90_000, 10_000, 95_000]],
  ])("trims frames: %s", (_name, ticks, kept) => {
    expect(trimFrames(ticks.map((t) => frame(t))).map((f) => f.tick_ms)).toEqual(kept);
  });

  it("keeps the last 12,000 frames of one minute", () => {
    const store = createStudioStore();
    store.getState().pushFrames(Array.from({ length: 12_500 }, (_, i) => frame(1000 + i, i)));
    const frames = store.getState().frames;
    expect(frames).toHaveLength(12_000);
    expect(frames[0].sequence).toBe(500);
  });

  it("bounds quality updates, gaps and logs", () => {
    const store = createStudioStore();
    for (let i = 0; i < 250; i += 1) {
      store.getState().pushQcUpdate({ session_id: "s", flags: [String(i)] });
      store.getState().pushGap({ session_id: "s", detail: String(i) });
    }
    for (let i = 0; i < 450; i += 1) store.getState().appendLog("info", `line ${i}`);
    expect(store.getState().qcUpdates).toHaveLength(201);
    expect(store.getState().gaps).toHaveLength(201);
    expect(store.getState().logs).toHaveLength(400);
    expect(store.getState().logs[399].message).toBe("line 449");
  });

  it("starts its session id from the page-load seconds", () => {
    expect(createStudioStore(() => new Date(1_700_000_123_456)).getState().activeSessionId).toBe("session_1700000123");
  });

  it("raises a popup once per title, detail and source", () => {
    let t = 1_000;
    const store = createStudioStore(() => new Date(t));
    store.getState().showRuntimeError("Runtime Request Failed", "   ", "error");
    expect(store.getState().runtimeErrorPopup).toEqual({
      title: "Runtime Request Failed",
      detail: "Unknown error",
      source: "error",
      at: "1970-01-01T00:00:01.000Z",
    });
    const first = store.getState().runtimeErrorPopup;
    t = 5_000;
    store.getState().showRuntimeError("Runtime Request Failed", " Unknown error ", "error");
    expect(store.getState().runtimeErrorPopup).toBe(first);
    store.getState().showRuntimeError("Runtime Request Failed", "boom", "error");
    expect(store.getState().runtimeErrorPopup?.at).toBe("1970-01-01T00:00:05.000Z");
  });
});

describe("the engine's start", () => {
  const engine = (patch: Record<string, unknown>) => ({
    status: "running",
    running: true,
    addr: "127.0.0.1:8787",
    healthUrl: "h",
    wsUrl: "w",
    startedAtUnixS: 100,
    ...patch,
  });
  // Each desktop record gives the time of its call: the Dashboard read "Started 2m ago" 31
  // minutes after the start.
  it.each([
    [
      "a later record of the same running engine keeps the first start",
      engine({}),
      engine({ startedAtUnixS: 1_960 }),
      100,
    ],
    ["an engine that stopped starts anew", engine({ running: false }), engine({ startedAtUnixS: 1_960 }), 1_960],
    ["another address is another engine", engine({}), engine({ addr: "127.0.0.1:9000", startedAtUnixS: 1_960 }), 1_960],
    ["an earlier start reported later is taken", engine({}), engine({ startedAtUnixS: 50 }), 50],
    ["no start known before", engine({ startedAtUnixS: null }), engine({ startedAtUnixS: 1_960 }), 1_960],
  ])("%s", (_name, before, next, start) => {
    expect(keepEngineStart(before, next)?.startedAtUnixS).toBe(start);
    const store = createStudioStore();
    store.getState().setEngineInfo(before);
    store.getState().setEngineInfo(next);
    expect(store.getState().engineInfo?.startedAtUnixS).toBe(start);
  });
});
