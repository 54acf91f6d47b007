// The feed's clock and timers, and the keeping of values that did not change between renders.
import { useEffect, useRef, useState } from "react";
import { keepUnchanged } from "../../../store/snapshot-store";

// The clock every "ago" text reads: a tick a second while the page is shown, at once when it is
// shown again.
export function useVisibleClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = () => {
      if (timer !== null || document.visibilityState === "hidden") return;
      setNow(Date.now());
      timer = setInterval(() => setNow(Date.now()), 1000);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => (document.visibilityState === "hidden" ? stop() : start());
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return now;
}

// Runs `task` at once and then every `intervalMs` while `enabled` (and, with `visibleOnly`, while
// the page is shown; it runs at once when the page is shown again).
export function useInterval(task: () => void, intervalMs: number, enabled: boolean, visibleOnly = false) {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = () => {
      if (timer !== null || (visibleOnly && document.visibilityState === "hidden")) return;
      latest.current();
      timer = setInterval(() => latest.current(), intervalMs);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => (document.visibilityState === "hidden" ? stop() : start());
    start();
    if (visibleOnly) document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      if (visibleOnly) document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [enabled, intervalMs, visibleOnly]);
}

// The value of the last render when it has the same contents, else this one.
export function useKept<T>(value: T): T {
  const last = useRef(value);
  last.current = keepUnchanged(last.current, value);
  return last.current;
}
