// The tool's WebSocket helpers: waiting for a message that matches, and a socket that reconnects
// by itself at a fixed delay.

export interface MessageWaiter {
  waitFor<T = unknown>(predicate: (message: unknown) => boolean, timeoutMs?: number): Promise<T>;
  dispose(): void;
}

interface Pending {
  predicate: (message: unknown) => boolean;
  resolve: (message: unknown) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

// Keeps every parsed message in order, so a wait for a message that already arrived resolves
// at once.
export function createMessageWaiter(socket: WebSocket): MessageWaiter {
  const kept: unknown[] = [];
  const pending = new Set<Pending>();
  let disposed = false;

  const settle = (p: Pending) => {
    clearTimeout(p.timer);
    pending.delete(p);
  };
  const failAll = (text: string) => {
    for (const p of [...pending]) {
      settle(p);
      p.reject(new Error(text));
    }
  };
  const onMessage = (event: MessageEvent) => {
    let message: unknown;
    try {
      message = JSON.parse(typeof event.data === "string" ? event.data : String(event.data));
    } catch {
      return;
    }
    kept.push(message);
    for (const p of [...pending]) {
      if (p.predicate(message)) {
        settle(p);
        p.resolve(message);
      }
    }
  };
  const onError = () => failAll("WebSocket error while waiting for message");
  socket.addEventListener("message", onMessage);
  socket.addEventListener("error", onError);

  return {
    waitFor<T>(predicate: (message: unknown) => boolean, timeoutMs = 4000): Promise<T> {
      if (disposed) return Promise.reject(new Error("WebSocket message buffer disposed"));
      const found = kept.find(predicate);
      if (found !== undefined) return Promise.resolve(found as T);
      return new Promise<T>((resolve, reject) => {
        const p: Pending = {
          predicate,
          resolve: (m) => resolve(m as T),
          reject,
          timer: setTimeout(() => {
            settle(p);
            reject(new Error(`Timed out after ${timeoutMs} ms`));
          }, timeoutMs),
        };
        pending.add(p);
      });
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      socket.removeEventListener("message", onMessage);
      socket.removeEventListener("error", onError);
      failAll("WebSocket message buffer disposed");
      kept.length = 0;
    },
  };
}

export interface ReconnectingSocketOptions {
  url: string;
  onConnectionChange: (connected: boolean) => void;
  onPayload: (payload: Record<string, unknown>) => void;
  reconnectDelayMs?: number;
  // Tests hand in a fake socket class.
  createSocket?: (url: string) => WebSocket;
}

// The delay never grows and attempts never stop: the studio on this machine comes back by itself.
export function createReconnectingSocket(options: ReconnectingSocketOptions): { dispose(): void } {
  const delay = options.reconnectDelayMs ?? 1500;
  const open = options.createSocket ?? ((url: string) => new WebSocket(url));
  let current: WebSocket | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  const schedule = () => {
    if (disposed || timer !== null) return;
    timer = setTimeout(() => {
      timer = null;
      connect();
    }, delay);
  };

  function connect() {
    if (disposed) return;
    let socket: WebSocket;
    try {
      socket = open(options.url);
    } catch {
      options.onConnectionChange(false);
      schedule();
      return;
    }
    current = socket;
    const mine = () => current === socket && !disposed;
    socket.onopen = () => {
      if (mine()) options.onConnectionChange(true);
    };
    socket.onmessage = (event: MessageEvent) => {
      if (!mine() || typeof event.data !== "string") return;
      let payload: unknown;
      try {
        payload = JSON.parse(event.data);
      } catch {
        return;
      }
      if (payload !== null && typeof payload === "object" && !Array.isArray(payload))
        options.onPayload(payload as Record<string, unknown>);
    };
    const lost = () => {
      if (!mine()) return;
      current = null;
      options.onConnectionChange(false);
      schedule();
    };
    socket.onerror = lost;
    socket.onclose = lost;
  }

  options.onConnectionChange(false);
  connect();
  return {
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      const socket = current;
      current = null;
      try {
        socket?.close();
      } catch {
        // Closing a socket that never opened may throw; nothing is left to do.
      }
    },
  };
}
