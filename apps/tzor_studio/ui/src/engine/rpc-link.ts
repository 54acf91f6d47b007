// JSON-RPC 2.0 client over one WebSocket to the acquisition engine. The socket constructor and
// the timers are parameters so tests drive the link with an in-memory socket and a fake clock.

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface Notification {
  method: string;
  params: unknown;
}

export const OPEN = 1;
export const CONNECT_TIMEOUT_MS = 5_000;
export const DEFAULT_CALL_TIMEOUT_MS = 20_000;
export const RECONNECT_CAP_MS = 5_000;

export function reconnectDelay(attempt: number, baseMs = 400): number {
  return Math.min(baseMs * 2 ** (attempt - 1), RECONNECT_CAP_MS);
}

export function linkUrl(addr: string, token: string): string {
  return `ws://${addr}/ws?token=${encodeURIComponent(token)}`;
}

export function replyErrorText(error: unknown): string {
  if (error && typeof error === "object") {
    const { code, message } = error as { code?: unknown; message?: unknown };
    if (typeof code === "number" && typeof message === "string") return `[${code}] ${message}`;
  }
  return "RPC error";
}

interface Pending {
  method: string;
  resolve(value: unknown): void;
  reject(error: Error): void;
  timer: unknown;
}

interface Attempt {
  socket: SocketLike;
  promise: Promise<void>;
  settle(error?: Error): void;
}

export interface LinkConfig {
  addr: string;
  token: string;
  attempts: number;
  baseDelayMs: number;
}

export function createRpcLink(createSocket: SocketFactory, timers: Timers = globalThis) {
  let socket: SocketLike | null = null;
  let nextId = 1;
  const pending = new Map<number, Pending>();
  const notificationSubscribers = new Set<(n: Notification) => void>();
  const statusSubscribers = new Set<(status: string) => void>();
  let config: LinkConfig | null = null;
  let attempts = 0;
  let attempt: Attempt | null = null;
  let manual = false;
  let reconnectTimer: unknown = null;

  const status = (word: string) => {
    for (const cb of Array.from(statusSubscribers)) cb(word);
  };

  const failPending = (text: string) => {
    for (const [id, p] of Array.from(pending)) {
      timers.clearTimeout(p.timer);
      pending.delete(id);
      p.reject(new Error(text));
    }
  };

  const dropAttempt = () => {
    if (attempt) {
      const a = attempt;
      attempt = null;
      a.settle(new Error("Socket closed"));
    }
  };

  const onMessage = (data: unknown) => {
    let message: unknown;
    try {
      message = JSON.parse(typeof data === "string" ? data : String(data));
    } catch (error) {
      status(`parse_error:${error instanceof Error ? error.message : String(error)}`);
      return;
    }
    if (!message || typeof message !== "object") return;
    const m = message as { id?: unknown; result?: unknown; error?: unknown; method?: unknown; params?: unknown };
    if (typeof m.id === "number") {
      const p = pending.get(m.id);
      if (!p) return;
      timers.clearTimeout(p.timer);
      pending.delete(m.id);
      if (m.error !== undefined && m.error !== null) p.reject(new Error(replyErrorText(m.error)));
      else p.resolve(m.result);
      return;
    }
    if (typeof m.method === "string") {
      for (const cb of Array.from(notificationSubscribers)) cb({ method: m.method, params: m.params });
    }
  };

  const reconnect = () => {
    if (!config) return;
    if (attempts >= config.attempts) {
      status("reconnect_exhausted");
      return;
    }
    attempts += 1;
    status(`reconnecting_${attempts}`);
    reconnectTimer = timers.setTimeout(
      () => {
        reconnectTimer = null;
        ensure().catch((error: Error) => {
          // A socket that closed has already started the next step from its close.
          if (error.message !== "Socket closed") reconnect();
        });
      },
      reconnectDelay(attempts, config.baseDelayMs),
    );
  };

  const open = (): Attempt => {
    const cfg = config as LinkConfig;
    const s = createSocket(linkUrl(cfg.addr, cfg.token));
    socket = s;
    let settle!: (error?: Error) => void;
    const promise = new Promise<void>((resolve, reject) => {
      let done = false;
      settle = (error) => {
        if (done) return;
        done = true;
        timers.clearTimeout(timer);
        if (error) reject(error);
        else resolve();
      };
    });
    const timer = timers.setTimeout(() => {
      if (socket === s && s.readyState !== OPEN && attempt?.socket === s) {
        attempt = null;
        settle(new Error("WebSocket connect timeout"));
      }
    }, CONNECT_TIMEOUT_MS);
    const a: Attempt = { socket: s, promise, settle };
    s.onopen = () => {
      if (socket !== s) return;
      attempts = 0;
      if (attempt === a) attempt = null;
      status("connected");
      settle();
    };
    s.onmessage = (ev) => {
      if (socket === s) onMessage(ev.data);
    };
    s.onerror = () => {
      if (socket === s) status(`error(state=${s.readyState})`);
    };
    s.onclose = (ev) => {
      if (socket !== s) return;
      socket = null;
      if (attempt === a) attempt = null;
      settle(new Error("Socket closed"));
      failPending("Socket closed");
      status(`disconnected(code=${ev.code}, reason=${ev.reason ? ev.reason : "none"})`);
      if (!manual) reconnect();
    };
    return a;
  };

  const ensure = (): Promise<void> => {
    if (!config) return Promise.reject(new Error("Missing config"));
    if (socket && socket.readyState === OPEN) return Promise.resolve();
    if (attempt) return attempt.promise;
    if (socket) {
      // A socket left over from a timed-out attempt is superseded by the new one.
      const stale = socket;
      socket = null;
      stale.close(1000, "client disconnect");
    }
    attempt = open();
    return attempt.promise;
  };

  return {
    connect(addr: string, token: string, options: { attempts?: number; baseDelayMs?: number } = {}) {
      const same = config && config.addr === addr && config.token === token;
      config = { addr, token, attempts: options.attempts ?? 8, baseDelayMs: options.baseDelayMs ?? 400 };
      manual = false;
      if (!same && socket) {
        const old = socket;
        socket = null;
        dropAttempt();
        failPending("Socket closed");
        old.close(1000, "client disconnect");
      }
      return ensure();
    },
    disconnect() {
      manual = true;
      if (reconnectTimer !== null) {
        timers.clearTimeout(reconnectTimer);
        reconnectTimer = null;
      }
      const s = socket;
      socket = null;
      if (s) s.close(1000, "client disconnect");
      dropAttempt();
      failPending("Socket closed");
      status("disconnected");
    },
    async call(
      method: string,
      params?: Record<string, unknown>,
      timeoutMs = DEFAULT_CALL_TIMEOUT_MS,
    ): Promise<unknown> {
      if (!socket || socket.readyState !== OPEN) await ensure();
      const s = socket;
      if (!s || s.readyState !== OPEN) throw new Error("WebSocket is not connected");
      const id = nextId;
      nextId += 1;
      return new Promise((resolve, reject) => {
        const timer = timers.setTimeout(() => {
          if (!pending.has(id)) return;
          pending.delete(id);
          reject(new Error(`RPC timeout for ${method}`));
        }, timeoutMs);
        pending.set(id, { method, resolve, reject, timer });
        s.send(JSON.stringify({ jsonrpc: "2.0", id, method, params: params ?? {} }));
      });
    },
    onNotification(cb: (n: Notification) => void) {
      notificationSubscribers.add(cb);
      return () => {
        notificationSubscribers.delete(cb);
      };
    },
    onStatus(cb: (status: string) => void) {
      statusSubscribers.add(cb);
      return () => {
        statusSubscribers.delete(cb);
      };
    },
    hasConfig: () => config !== null,
    isConnected: () => socket !== null && socket.readyState === OPEN,
  };
}

export type RpcLink = ReturnType<typeof createRpcLink>;
