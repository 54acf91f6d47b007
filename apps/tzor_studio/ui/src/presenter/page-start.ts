// Start-up texts and decisions of the presenter page, kept free of the DOM.
import type { PresenterPerformanceStats } from "../shared/presenter-model/types";

export const MOUNTED_MARK = "data-presenter-mounted";
export const RENDER_FAILED_STAGE = "render-failed";
export const FAILURE_LINE = "Presenter failed during frontend startup.";
export const CRASH_LINE = "Rendering the presenter window failed.";
export const LOADING_TITLE = "Loading presenter\u2026";
export const LOADING_DETAIL =
  "Loading chart components (lazy import). If this stays visible, the chunk fetch failed \u2014 check the dev server.";
export const PERFORMANCE_MS = 10_000;
export const PREFERENCE_REREAD_MS = 50;

export function presenterDiagnostics(href: string, search: string, hash: string): string {
  return [`href=${href}`, `search=${search || "<empty>"}`, `hash=${hash || "<empty>"}`, "entry=presenter-main"].join(
    "\n",
  );
}

// The hint block of a failure card: the detail, a blank line, then the diagnostics.
export function hintBlock(detail: string, diagnostics: string): string {
  return [detail, "", "--- startup diagnostics ---", diagnostics].join("\n");
}

export function performanceDetail(transport: string, s: PresenterPerformanceStats): string {
  const r = Math.round;
  return [
    `transport=${transport}`,
    `visible=${s.lastVisibleDeviceCount}`,
    `poll_ms=${r(s.pollIntervalMs)}`,
    `tick_ms=${r(s.lastTickMs)}`,
    `model_ms=${r(s.lastModelUpdateMs)}`,
    `frame_gap_ms=${r(s.lastFrameGapMs)}`,
    `lines=${s.lastSerialLines}`,
    `recoveries=${s.droppedLineRecoveries}`,
    `skipped=${s.skippedOverlappingPolls}`,
    `live_applied=${s.liveEcgFramesApplied}`,
    `live_dropped=${s.liveEcgFramesDropped}`,
    `live_hwm=${s.liveEcgQueueHighWater}`,
    `live_batch_ms=${r(s.liveEcgBatchApplyMs)}`,
  ].join(" ");
}

export function streamBanner(state: string, attempt: number): string | null {
  if (state === "reconnecting") return `Reconnecting to presenter stream (attempt ${attempt}/8)\u2026`;
  if (state === "offline")
    return `Presenter stream offline \u2014 reconnect attempt ${attempt}/8 capped. Manual reconnect required.`;
  return null;
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
