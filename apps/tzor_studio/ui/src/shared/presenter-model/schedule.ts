// Timing rules of the model's loops: poll intervals and the wait after a poll, and the browser
// stream's reconnect plan.
import type { PresenterTransport, StreamConnectionState } from "./types";

export function pollIntervalMs(transport: PresenterTransport, mockUpdateHz: number): number {
  if (transport === "usb_serial") return 100;
  if (transport === "mock") {
    const hz = Number.isFinite(mockUpdateHz) ? mockUpdateHz : 1;
    return Math.max(10, Math.round(1000 / Math.max(1, hz)));
  }
  return 500;
}

// After a poll that took `took` ms: a slow poll still leaves the page 250 ms to breathe.
export function nextPollDelayMs(interval: number, took: number): number {
  return Math.max(interval - took, took > interval ? 250 : 0);
}

export const RECONNECT_ATTEMPTS = 8;
export const RECONNECT_CAP_MS = 30_000;
export const RECONNECT_JITTER_MS = 200;

export interface StreamPlan {
  state: StreamConnectionState;
  attempt: number;
  // Wait before the next connection, without the jitter; null when giving up.
  delayMs: number | null;
}

// What a closed connection leads to, given the attempts made so far. The delay is taken from the
// count before it rises: 400, 800, ... 25,600, then the 30 s cap.
export function afterClose(attempt: number): StreamPlan {
  if (attempt >= RECONNECT_ATTEMPTS) return { state: "offline", attempt, delayMs: null };
  return {
    state: "reconnecting",
    attempt: attempt + 1,
    delayMs: Math.min(RECONNECT_CAP_MS, 400 * 2 ** attempt),
  };
}

export function streamUrl(location: { protocol: string; host: string }): string {
  return `${location.protocol === "https:" ? "wss:" : "ws:"}//${location.host}/v1/stream`;
}
