// The presenter's clocks: a render clock refreshed at most every 50 ms from animation frames
// while the page and the host window are visible, and a one-second clock for the phase badges.
import { createContext, useEffect, useState } from "react";

// Whether the page and the host window are visible; the render clock runs only then.
export const PresenterVisibleContext = createContext(true);

export const RENDER_CLOCK_MS = 50;

type IdleWindow = Window & {
  requestIdleCallback?: (fn: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

export function useRenderClock(visible: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!visible) return;
    const w = window as IdleWindow;
    let last = Date.now();
    let frame = 0;
    let idle: number | null = null;
    let stopped = false;
    setNow(last);
    const refresh = () => {
      idle = null;
      if (stopped) return;
      last = Date.now();
      setNow(last);
    };
    const loop = () => {
      if (stopped) return;
      if (idle === null && Date.now() - last >= RENDER_CLOCK_MS) {
        // Through an idle callback where the web view has one, so a busy frame comes first.
        if (w.requestIdleCallback) idle = w.requestIdleCallback(refresh, { timeout: RENDER_CLOCK_MS });
        else {
          idle = -1;
          requestAnimationFrame(refresh);
        }
      }
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => {
      stopped = true;
      cancelAnimationFrame(frame);
      if (idle !== null && idle >= 0) w.cancelIdleCallback?.(idle);
    };
  }, [visible]);
  return now;
}

export function useSecondClock(visible: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [visible]);
  return now;
}

export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(
    () => typeof document === "undefined" || document.visibilityState === "visible",
  );
  useEffect(() => {
    const update = () => setVisible(document.visibilityState === "visible");
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}
