// A stand-in for the desktop shell's page bridge: a handler table, a call log, emit() for
// back-end events and a settable window label. Installed on the window before the app loads
// (vitest directly, headless chromium as a bundled init script). It answers as the desktop does:
// the recorded answers of test/desktop-answers.ts, failures as the desktop's error texts.
import { DESKTOP_ANSWERS } from "./desktop-answers";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridgeOptions {
  label?: string | null;
  handlers?: Record<string, Handler>;
}

export interface FakeBridge {
  calls: FakeCall[];
  handlers: Record<string, Handler>;
  setLabel(label: string | null): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  install(target: { __tzorBridge?: unknown }): void;
}

export function createFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  let label: string | null = options.label === undefined ? "main" : options.label;
  const handlers: Record<string, Handler> = { ...(options.handlers ?? {}) };
  const calls: FakeCall[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();

  const bridge = {
    async invoke(cmd: string, args?: Record<string, unknown>) {
      const copy = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: copy });
      const handler = handlers[cmd];
      // An unknown name fails the way the shell answers it.
      if (!handler) throw new Error(`Command ${cmd} not found`);
      try {
        return await handler(copy);
      } catch (error) {
        throw error instanceof Error ? error : new Error(String(error));
      }
    },
    async listen(event: string, callback: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(callback);
      return () => {
        set?.delete(callback);
      };
    },
    get windowLabel() {
      return label ?? undefined;
    },
    get metadata() {
      return label === null ? {} : { currentWindow: { label } };
    },
  };

  return {
    calls,
    handlers,
    setLabel(next) {
      label = next;
    },
    emit(event, payload) {
      for (const cb of Array.from(listeners.get(event) ?? [])) cb({ event, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    install(target) {
      target.__tzorBridge = bridge;
    },
  };
}

// The engine record as the desktop builds it for its in-process engine: running, no token.
export const DESKTOP_ENGINE = {
  status: "running",
  running: true,
  addr: "127.0.0.1:8787",
  healthUrl: "http://127.0.0.1:8787/health",
  wsUrl: "ws://127.0.0.1:8787/v1/stream",
  token: null,
  pid: 31728,
  storeRoot: "/tmp/tzor-store",
  logPath: "/tmp/tzor-store/logs/engine.log",
  binaryPath: "/opt/tzor/tzor-studio-app",
  lastError: null,
  startedAtUnixS: 1767225600,
};

// What the desktop reports when its internal listener failed.
export const DESKTOP_STOPPED_ENGINE = {
  ...DESKTOP_ENGINE,
  status: "stopped",
  running: false,
  lastError: "API listener failed to bind 127.0.0.1:8787",
};

// The desktop builds its record afresh on every call, `startedAtUnixS` being the time of the call.
const atCall = (record: Record<string, unknown>) => () => ({
  ...record,
  startedAtUnixS: Math.floor(Date.now() / 1000),
});
const engineAnswers = (
  record: Record<string, unknown>,
  answer: (r: Record<string, unknown>) => Handler = atCall,
): Record<string, Handler> => ({
  engine_get_connection_info: answer(record),
  engine_start: answer(record),
  engine_stop: answer(record),
  engine_restart: answer(record),
  engine_read_log_tail: () => "",
});

// The defaults the pages meet in a healthy desktop: every command's recorded answer, with the
// engine record above.
export const DESKTOP_DEFAULTS: Record<string, Handler> = {
  ...Object.fromEntries(Object.entries(DESKTOP_ANSWERS).map(([cmd, answer]) => [cmd, () => answer])),
  ...engineAnswers(DESKTOP_ENGINE),
};

export type PresetName = "desktop" | "desktop-stopped" | "outside-engine";

// Handler sets laid over DESKTOP_DEFAULTS. "outside-engine" describes an engine that issues a
// token, reachable at `engine.addr` (the fake engine of the page tests).
export function presetHandlers(name: PresetName, engine?: { addr: string; token: string }): Record<string, Handler> {
  if (name === "desktop-stopped") return engineAnswers(DESKTOP_STOPPED_ENGINE);
  if (name === "outside-engine") {
    const addr = engine?.addr ?? "127.0.0.1:8787";
    // An outside engine keeps the time it started.
    return engineAnswers(
      {
        ...DESKTOP_ENGINE,
        addr,
        healthUrl: `http://${addr}/health`,
        wsUrl: `ws://${addr}/ws`,
        token: engine?.token ?? "fake-token",
        pid: 4242,
      },
      (r) => () => r,
    );
  }
  return engineAnswers(DESKTOP_ENGINE);
}

// A handler answering one scripted answer per call, the last one repeating; an {error} entry
// fails with its text, as the desktop's command errors do.
export function answersInTurn(turns: ({ answer: unknown } | { error: string })[]): Handler {
  let next = 0;
  return () => {
    const turn = turns[Math.min(next, turns.length - 1)];
    next += 1;
    if (!turn) return null;
    if ("error" in turn) throw new Error(turn.error);
    return turn.answer;
  };
}
