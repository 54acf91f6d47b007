import { describe, expect, it } from "vitest";
import { emptyStats } from "../shared/presenter-model/types";
import { hintBlock, performanceDetail, presenterDiagnostics, streamBanner } from "./page-start";

describe("presenter page texts", () => {
  it("writes the diagnostics, with <empty> for a missing query or fragment", () => {
    expect(presenterDiagnostics("http://h/presenter", "", "")).toBe(
      "href=http://h/presenter\nsearch=<empty>\nhash=<empty>\nentry=presenter-main",
    );
    expect(presenterDiagnostics("x", "?a=1", "#b").split("\n").slice(1, 3)).toEqual(["search=?a=1", "hash=#b"]);
    expect(hintBlock("boom", "d")).toBe("boom\n\n--- startup diagnostics ---\nd");
  });

  it("logs the 13 performance items in order, times rounded", () => {
    const s = {
      ...emptyStats(),
      lastVisibleDeviceCount: 3,
      pollIntervalMs: 500,
      lastTickMs: 3.6,
      lastModelUpdateMs: 0.4,
      lastFrameGapMs: 501.2,
      liveEcgBatchApplyMs: 1.5,
      liveEcgFramesApplied: 12,
    };
    expect(performanceDetail("ethernet", s)).toBe(
      "transport=ethernet visible=3 poll_ms=500 tick_ms=4 model_ms=0 frame_gap_ms=501 lines=0 recoveries=0 skipped=0 live_applied=12 live_dropped=0 live_hwm=0 live_batch_ms=2",
    );
  });

  it.each([
    ["connected", 0, null],
    ["reconnecting", 3, "Reconnecting to presenter stream (attempt 3/8)\u2026"],
    ["offline", 8, "Presenter stream offline \u2014 reconnect attempt 8/8 capped. Manual reconnect required."],
  ])("banners the stream state %s", (state, attempt, text) => {
    expect(streamBanner(state, attempt)).toBe(text);
  });
});
