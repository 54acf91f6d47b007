// The page's two sockets: the live link to /v1/stream (snapshots and control events, with its
// reconnect walk) and the recording-status stream. Sockets and timers are handed in, so tests
// drive both on a fake socket and fake timers.
import {
  readRecordingText,
  readStreamText,
  type CoordControlEvent,
  type CoordStatus,
  type RecordingMessage,
} from "./schemas";

export interface StreamSocket {
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  close(): void;
}

export type SocketFactory = (url: string) => StreamSocket;

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export type LinkStatus =
  | "idle"
  | "connecting"
  | "connected"
  | `reconnecting_${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8}`
  | "reconnect_exhausted"
  | "parse_error"
  | "disconnected";

export const MAX_ATTEMPTS = 8;
export const FIRST_DELAY_MS = 400;
export const MAX_DELAY_MS = 5000;
export const EXHAUSTED_PAUSE_MS = 30_000;
export const CREATE_RETRY_MS = 5000;

export function reconnectDelay(attempt: number): number {
  return Math.min(MAX_DELAY_MS, FIRST_DELAY_MS * 2 ** attempt);
}

export interface LiveLinkHandlers {
  onStatus?: (status: LinkStatus) => void;
  onEvent?: (at: number) => void;
  onSnapshot?: (doc: CoordStatus) => void;
  onControl?: (doc: CoordControlEvent) => void;
  onOpen?: () => void;
  warn?: (text: string) => void;
}

export class LiveLink {
  private socket: StreamSocket | null = null;
  private timer: unknown = null;
  private attempt = 0;
  private status: LinkStatus = "idle";
  private stopped = false;
  private readonly listeners = new Set<(s: LinkStatus) => void>();

  constructor(
    readonly url: string,
    private readonly createSocket: SocketFactory,
    private readonly handlers: LiveLinkHandlers,
    private readonly clock: Clock = systemClock,
  ) {
    if (handlers.onStatus) this.listeners.add(handlers.onStatus);
  }

  get currentStatus(): LinkStatus {
    return this.status;
  }

  subscribe(listener: (s: LinkStatus) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private setStatus(status: LinkStatus) {
    if (status === this.status) return;
    this.status = status;
    for (const listener of Array.from(this.listeners)) {
      try {
        listener(status);
      } catch (error) {
        console.error("[coordinator] link status listener failed", error);
      }
    }
  }

  start() {
    this.stopped = false;
    this.setStatus("connecting");
    this.open();
  }

  private schedule(ms: number, fn: () => void) {
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      fn();
    }, ms);
  }

  private open() {
    if (this.stopped) return;
    this.setStatus(this.attempt === 0 ? "connecting" : (`reconnecting_${this.attempt}` as LinkStatus));
    let socket: StreamSocket;
    try {
      socket = this.createSocket(this.url);
    } catch (error) {
      this.handlers.warn?.(
        `[coordinator] could not open ${this.url}: ${error instanceof Error ? error.message : String(error)}`,
      );
      this.schedule(CREATE_RETRY_MS, () => this.open());
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.attempt = 0;
      this.handlers.onEvent?.(this.clock.now());
      this.setStatus("connected");
      this.handlers.onOpen?.();
    };
    socket.onmessage = (ev) => {
      if (this.socket !== socket || typeof ev.data !== "string") return;
      this.message(ev.data);
    };
    socket.onerror = () => undefined;
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.closed();
    };
  }

  private message(text: string) {
    let message;
    try {
      message = readStreamText(text);
    } catch (error) {
      this.handlers.warn?.(`[coordinator] ${error instanceof Error ? error.message : String(error)}`);
      this.setStatus("parse_error");
      return;
    }
    if (message.kind === "other") return;
    this.handlers.onEvent?.(this.clock.now());
    if (message.kind === "ingress.status") this.handlers.onSnapshot?.(message.doc);
    else this.handlers.onControl?.(message.doc);
  }

  private closed() {
    if (this.stopped) return;
    if (this.status === "parse_error") {
      this.setStatus("disconnected");
      return;
    }
    if (this.attempt >= MAX_ATTEMPTS) {
      this.setStatus("reconnect_exhausted");
      this.schedule(EXHAUSTED_PAUSE_MS, () => {
        this.attempt = 0;
        this.open();
      });
      return;
    }
    const delay = reconnectDelay(this.attempt);
    this.attempt += 1;
    this.setStatus(`reconnecting_${this.attempt}` as LinkStatus);
    this.schedule(delay, () => this.open());
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    this.setStatus("disconnected");
  }
}

export const RECORDING_LONG_PAUSE_MS = 30_000;

// The recording-status stream: reopens on every close, with a growing delay that a good message
// resets; after more than eight failures in a row it rests 30 s.
export class RecordingStream {
  private socket: StreamSocket | null = null;
  private timer: unknown = null;
  private delay = FIRST_DELAY_MS;
  private failures = 0;
  private stopped = false;

  constructor(
    readonly url: string,
    private readonly createSocket: SocketFactory,
    private readonly handlers: { onMessage: (doc: RecordingMessage) => void; warn?: (text: string) => void },
    private readonly clock: Clock = systemClock,
  ) {}

  start() {
    this.stopped = false;
    this.open();
  }

  private open() {
    if (this.stopped) return;
    let socket: StreamSocket;
    try {
      socket = this.createSocket(this.url);
    } catch {
      this.reopenLater();
      return;
    }
    this.socket = socket;
    socket.onmessage = (ev) => {
      if (this.socket !== socket || typeof ev.data !== "string") return;
      let doc: RecordingMessage;
      try {
        doc = readRecordingText(ev.data);
      } catch (error) {
        this.handlers.warn?.(`Recording status unreadable: ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      this.delay = FIRST_DELAY_MS;
      this.failures = 0;
      this.handlers.onMessage(doc);
    };
    socket.onerror = () => undefined;
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.reopenLater();
    };
  }

  private reopenLater() {
    if (this.stopped) return;
    this.failures += 1;
    if (this.failures > MAX_ATTEMPTS) {
      this.timer = this.clock.setTimeout(() => {
        this.timer = null;
        this.delay = FIRST_DELAY_MS;
        this.failures = 0;
        this.open();
      }, RECORDING_LONG_PAUSE_MS);
      return;
    }
    const wait = this.delay;
    this.delay = Math.min(MAX_DELAY_MS, this.delay * 2);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.open();
    }, wait);
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }
}
