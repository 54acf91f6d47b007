// The documentation page's "/v1/stream" panel: one socket while the reader wants it, retried
// after min(1 s x 2^attempt, 30 s) when it closes unasked, and a log of the last 500 lines.
export const LOG_LIMIT = 500;
export const RETRY_CAP_MS = 30_000;

export type LineKind = "message" | "notice" | "error";

export interface LogLine {
  id: number;
  kind: LineKind;
  text: string;
}

export interface StreamSocket {
  onopen: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: (() => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  close(): void;
}

export interface StreamDeps {
  open(url: string): StreamSocket;
  timers?: { setTimeout(fn: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
  now?: () => Date;
  onChange(): void;
}

export const retryDelay = (attempt: number) => Math.min(1000 * 2 ** attempt, RETRY_CAP_MS);

const two = (n: number) => String(n).padStart(2, "0");
export const clockText = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;

function pretty(data: unknown): string {
  const text = typeof data === "string" ? data : String(data);
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export function createStreamPanel(deps: StreamDeps) {
  const timers = deps.timers ?? {
    setTimeout: (fn: () => void, ms: number) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h: unknown) => globalThis.clearTimeout(h as number),
  };
  const now = deps.now ?? (() => new Date());
  let socket: StreamSocket | null = null;
  let wanted = false;
  let retry = 0;
  let timer: unknown = null;
  let url = "";
  let nextId = 0;
  const state = { status: "disconnected", wanted: false, lines: [] as LogLine[] };

  const change = (patch: Partial<typeof state>) => {
    Object.assign(state, patch);
    deps.onChange();
  };
  const log = (kind: LineKind, text: string) => {
    const lines = state.lines.concat({ id: nextId++, kind, text: `${clockText(now())}  ${text}` });
    change({ lines: lines.length > LOG_LIMIT ? lines.slice(lines.length - LOG_LIMIT) : lines });
  };

  function open() {
    timer = null;
    change({ status: retry > 0 ? `connecting (retry ${retry})` : "connecting" });
    const s = deps.open(url);
    socket = s;
    s.onopen = () => {
      if (socket !== s) return;
      retry = 0;
      change({ status: "connected" });
      log("notice", "WebSocket connected");
    };
    s.onmessage = (e) => {
      if (socket === s) log("message", pretty(e.data));
    };
    s.onerror = () => {
      if (socket === s) log("error", "WebSocket error");
    };
    s.onclose = (e) => {
      if (socket !== s || !wanted) return;
      socket = null;
      log("error", `WebSocket closed (code=${e.code})`);
      const delay = retryDelay(retry);
      retry += 1;
      change({ status: `reconnecting (retry ${retry})` });
      timer = timers.setTimeout(open, delay);
    };
  }

  return {
    state,
    connect(target: string) {
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      const previous = socket;
      socket = null;
      previous?.close();
      wanted = true;
      retry = 0;
      url = target;
      state.wanted = true;
      open();
    },
    disconnect() {
      wanted = false;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      retry = 0;
      const s = socket;
      socket = null;
      s?.close();
      change({ status: "disconnected", wanted: false });
    },
    clear() {
      change({ lines: [] });
    },
  };
}

export type StreamPanel = ReturnType<typeof createStreamPanel>;
