// The full-window anticipation countdown over the shared timer record.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { isDesktopShell } from "../bridge";
import { StudioApi } from "../api/studio-api";
import { isLinkAddress, streamAddress } from "./config";
import { ApiError } from "./control-client";
import { Badge, Btn, Kbd } from "./controls";
import { useCoordinator } from "./context";
import { usePageVisible } from "../ui/controls";
import {
  clockText,
  displayDigits,
  INITIAL_TIMER,
  mergeTimerState,
  ringBesideDigits,
  ringDashOffset,
  ringFraction,
  RING_CIRCUMFERENCE,
  RING_GAP,
  RING_RADIUS,
  RING_SIZE,
  timerDisplay,
  urgencyOf,
  type TimerRecord,
} from "./timer-model";

export const TIMER_REOPEN_MS = 2000;

// A refusal as the operator reads it: the client's text, with the API's error code when it
// answered one.
function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const body =
    error instanceof ApiError && typeof error.body === "object" && error.body !== null
      ? (error.body as Record<string, unknown>)
      : null;
  return typeof body?.error === "string" && body.error !== "" ? `${text}: ${body.error}` : text;
}

function fromEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

export function TimerView() {
  const { gateway, config } = useCoordinator();
  const navigate = useNavigate();
  const desktop = isDesktopShell();
  const [record, setRecord] = useState<TimerRecord>(INITIAL_TIMER);
  const [adjustMs, setAdjustMs] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [connected, setConnected] = useState(false);
  // The last refusal of Start, Restart or Stop, shown under the buttons.
  const [failure, setFailure] = useState<string | null>(null);
  const recordRef = useRef(record);
  recordRef.current = record;

  const apply = useCallback((state: unknown) => {
    setRecord((old) => mergeTimerState(old, state));
  }, []);
  // A new start time, from whichever source, clears the local offset.
  useEffect(() => setAdjustMs(0), [record.started_at_ms]);

  const commands = useCallback(
    () =>
      desktop
        ? {
            start: (ms: number) => StudioApi.timerStart(ms),
            stop: () => StudioApi.timerStop(),
            state: () => StudioApi.timerGetState(),
          }
        : {
            start: (ms: number) => gateway.timerStart(ms),
            stop: () => gateway.timerStop(),
            state: () => gateway.timerState(),
          },
    [desktop, gateway],
  );

  useEffect(() => {
    commands()
      .state()
      .then(apply)
      .catch(() => undefined);
  }, [commands, apply]);

  // The view's own stream socket, for "timer" messages only.
  useEffect(() => {
    if (!isLinkAddress(config.gatewayUrl)) return;
    let left = false;
    let errored = false;
    let socket: WebSocket | null = null;
    let timer: number | null = null;
    const open = () => {
      if (left || errored) return;
      try {
        socket = new WebSocket(streamAddress(config.gatewayUrl));
      } catch {
        return;
      }
      const s = socket;
      s.onopen = () => setConnected(true);
      s.onerror = () => {
        errored = true;
        s.close();
      };
      s.onclose = () => {
        setConnected(false);
        if (!left && !errored) timer = window.setTimeout(open, TIMER_REOPEN_MS);
      };
      s.onmessage = (ev) => {
        if (typeof ev.data !== "string") return;
        try {
          const doc = JSON.parse(ev.data) as { kind?: unknown; state?: unknown };
          if (doc && doc.kind === "timer") apply(doc.state);
        } catch {
          /* not JSON: passed over */
        }
      };
    };
    open();
    return () => {
      left = true;
      if (timer !== null) window.clearTimeout(timer);
      socket?.close();
    };
  }, [config.gatewayUrl, apply]);

  const visible = usePageVisible();
  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    const t = window.setInterval(() => setNow(Date.now()), 250);
    return () => window.clearInterval(t);
  }, [visible]);

  const display = timerDisplay(record, now, adjustMs);
  const urgency = urgencyOf(display);

  const start = useCallback(() => {
    setAdjustMs(0);
    setFailure(null);
    commands()
      .start(recordRef.current.duration_ms)
      .then(apply)
      .catch((error: unknown) => setFailure(failureText(error)));
  }, [commands, apply]);
  const stop = useCallback(() => {
    setFailure(null);
    commands()
      .stop()
      .then(apply)
      .catch((error: unknown) => setFailure(failureText(error)));
  }, [commands, apply]);
  const close = useCallback(() => {
    const fallback = () => {
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
      else if (window.history.length > 1) navigate(-1);
      else navigate("/participants");
    };
    if (!desktop) {
      fallback();
      return;
    }
    StudioApi.timerWindowHide().catch(fallback);
  }, [desktop, navigate]);

  const phaseRef = useRef(display.phase);
  phaseRef.current = display.phase;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (fromEditable(e.target)) return;
      if (e.key === " " || e.code === "Space") {
        e.preventDefault();
        if (phaseRef.current !== "running") start();
      } else if (e.key === "r" || e.key === "R") {
        e.preventDefault();
        start();
      } else if (e.key === "Escape") {
        e.preventDefault();
        close();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [start, close]);

  const fraction = ringFraction(display.shownMs, record.duration_ms);
  const stageRef = useRef<HTMLDivElement | null>(null);
  const digitsRef = useRef<HTMLDivElement | null>(null);
  const [ringFits, setRingFits] = useState(false);
  useLayoutEffect(() => {
    const stage = stageRef.current;
    const digits = digitsRef.current;
    if (!stage || !digits) return;
    const measure = () => setRingFits(ringBesideDigits(stage.clientWidth, digits.offsetWidth));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(stage);
    observer.observe(digits);
    return () => observer.disconnect();
  }, []);
  const ringShown = display.phase === "running" && ringFits;
  return (
    <div className="coord-timer" data-testid="timer-view">
      <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "16px 24px" }}>
        <span className="coord-dot" style={{ background: "#fbbf24" }} />
        <span style={{ fontWeight: 600 }}>TZO Studio · Anticipation Timer</span>
        <span style={{ marginLeft: "auto" }}>
          <Badge tone={connected ? "online" : "offline"}>{connected ? "Connected" : "Disconnected"}</Badge>
        </span>
        <Btn
          variant="ghost"
          aria-label="Close timer window"
          onClick={close}
          style={{ color: "#f4f4f5", borderRadius: 999 }}
        >
          ✕
        </Btn>
      </div>
      <div
        ref={stageRef}
        className="coord-timer-stage"
        data-phase={display.phase}
        data-urgency={urgency}
        style={{
          flex: 1,
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
          position: "relative",
        }}
      >
        <div
          aria-hidden="true"
          style={{
            position: "absolute",
            width: "40vw",
            height: "40vw",
            borderRadius: "50%",
            background: urgency === "critical" ? "rgba(239,68,68,0.18)" : "rgba(251,191,36,0.12)",
            filter: "blur(60px)",
            transform: urgency === "critical" ? "scale(1.12)" : urgency === "urgent" ? "scale(1.08)" : undefined,
          }}
        />
        <div style={{ display: "flex", alignItems: "center", gap: RING_GAP, position: "relative" }}>
          {ringShown ? (
            <svg
              className="coord-ring"
              data-testid="timer-ring"
              width={RING_SIZE}
              height={RING_SIZE}
              viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`}
              aria-hidden="true"
              style={{ flex: "none" }}
            >
              <circle
                cx={RING_SIZE / 2}
                cy={RING_SIZE / 2}
                r={RING_RADIUS}
                fill="none"
                stroke="rgba(255,255,255,0.1)"
                strokeWidth={4}
              />
              <circle
                className="arc"
                cx={RING_SIZE / 2}
                cy={RING_SIZE / 2}
                r={RING_RADIUS}
                fill="none"
                stroke="#fbbf24"
                strokeWidth={4}
                strokeDasharray={RING_CIRCUMFERENCE}
                strokeDashoffset={ringDashOffset(fraction)}
                transform={`rotate(-90 ${RING_SIZE / 2} ${RING_SIZE / 2})`}
              />
            </svg>
          ) : null}
          {/* The urgent pulses grow the digits away from the ring. */}
          <div
            ref={digitsRef}
            className="coord-timer-digits"
            data-testid="timer-digits"
            style={ringShown ? { transformOrigin: "left center" } : undefined}
          >
            {displayDigits(display)}
          </div>
        </div>
        <div
          data-testid="timer-label"
          style={{
            letterSpacing: "0.3em",
            textTransform: "uppercase",
            color: display.phase === "finished" ? "#22c55e" : "#40d4e8",
          }}
        >
          {display.label}
        </div>
      </div>
      <div style={{ display: "flex", justifyContent: "center", gap: 12, padding: 24, flexWrap: "wrap" }}>
        {display.phase === "idle" ? (
          <Btn variant="primary" size="lg" onClick={start}>
            Start {clockText(record.duration_ms)}
          </Btn>
        ) : (
          <Btn variant="primary" size="lg" onClick={start}>
            Restart
          </Btn>
        )}
        {display.phase === "running" ? (
          <>
            <Btn size="lg" onClick={stop}>
              Stop
            </Btn>
            <Btn size="lg" aria-label="Subtract 30 seconds" onClick={() => setAdjustMs((a) => a - 30_000)}>
              −30 s
            </Btn>
            <Btn size="lg" aria-label="Add 30 seconds" onClick={() => setAdjustMs((a) => a + 30_000)}>
              +30 s
            </Btn>
          </>
        ) : null}
      </div>
      {failure !== null ? (
        <p
          role="alert"
          data-testid="timer-failure"
          style={{ textAlign: "center", color: "#ef4444", margin: "0 24px 16px" }}
        >
          {failure}
        </p>
      ) : null}
      <div
        style={{
          display: "flex",
          justifyContent: "center",
          gap: 20,
          paddingBottom: 24,
          color: "#a1a1aa",
          fontSize: 13,
        }}
      >
        <span>
          <Kbd>Space</Kbd> Start / Pause
        </span>
        <span>
          <Kbd>R</Kbd> Restart
        </span>
        <span>
          <Kbd>Esc</Kbd> Close
        </span>
      </div>
    </div>
  );
}
