// The countdown as the timer view keeps it: merging the shared state into the view's record, the
// shown time, clock text, ring and urgency.

export interface TimerRecord {
  started_at_ms: number | null;
  duration_ms: number;
  is_running: boolean;
}

export const DEFAULT_TIMER_MS = 120_000;
export const INITIAL_TIMER: TimerRecord = { started_at_ms: null, duration_ms: DEFAULT_TIMER_MS, is_running: false };

export type TimerPhase = "idle" | "running" | "finished";
export type Urgency = "normal" | "urgent" | "critical";

export function mergeTimerState(record: TimerRecord, state: unknown): TimerRecord {
  const s = state && typeof state === "object" ? (state as Record<string, unknown>) : {};
  const readStart = typeof s.started_at_ms === "number" ? s.started_at_ms : null;
  // A shared record that never had a duration holds 0: the countdown starts with the default.
  const readDuration =
    typeof s.duration_ms === "number" && Number.isFinite(s.duration_ms) && s.duration_ms > 0
      ? s.duration_ms
      : DEFAULT_TIMER_MS;
  const readRunning = typeof s.is_running === "boolean" ? s.is_running : false;
  let started = record.started_at_ms;
  if (readStart !== null) started = readStart;
  else if (!readRunning) started = null;
  const running = readRunning && started === null ? record.is_running : readRunning;
  return { started_at_ms: started, duration_ms: readDuration, is_running: running };
}

export interface TimerDisplay {
  phase: TimerPhase;
  label: "Waiting to start" | "Running" | "Finished";
  shownMs: number;
}

export function timerDisplay(record: TimerRecord, now: number, adjustMs: number): TimerDisplay {
  if (record.started_at_ms === null)
    return { phase: "idle", label: "Waiting to start", shownMs: record.duration_ms + adjustMs };
  if (record.is_running) {
    const shown = Math.max(0, record.duration_ms - (now - record.started_at_ms)) + adjustMs;
    if (shown <= 0) return { phase: "finished", label: "Finished", shownMs: 0 };
    return { phase: "running", label: "Running", shownMs: shown };
  }
  return { phase: "finished", label: "Finished", shownMs: 0 };
}

export function clockText(shownMs: number): string {
  const s = Math.max(0, Math.ceil(shownMs / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function displayDigits(display: TimerDisplay): string {
  return display.phase === "idle" ? "—" : clockText(display.shownMs);
}

export function ringFraction(shownMs: number, durationMs: number): number {
  if (durationMs === 0) return 0;
  return Math.min(1, Math.max(0, shownMs / durationMs));
}

export function urgencyOf(display: TimerDisplay): Urgency {
  if (display.phase !== "running") return "normal";
  if (display.shownMs <= 5000) return "critical";
  if (display.shownMs <= 10_000) return "urgent";
  return "normal";
}

export const RING_SIZE = 240;
export const RING_RADIUS = 108;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;
export const RING_GAP = 12;

// The ring stands beside the digits, never under them. The digits take 36 % of the window's width
// in the Part's sizes, so a window narrower than digits, gap and ring together (the 800 px
// minimum is one) has no room beside them; there the digits alone are shown.
export function ringBesideDigits(stageWidth: number, digitsWidth: number): boolean {
  return digitsWidth > 0 && digitsWidth + RING_GAP + RING_SIZE <= stageWidth;
}

export function ringDashOffset(fraction: number): number {
  return RING_CIRCUMFERENCE * (1 - fraction);
}
