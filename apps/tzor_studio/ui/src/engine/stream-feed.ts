// Routes the engine link's notifications into StudioStore. Live frames can arrive far faster than
// the page draws, so they wait in a bounded buffer and reach the store once per display frame, as
// a low-priority update, and not at all while the page is hidden.
import { isObject } from "../lib/guards";
import { NOTIFICATIONS, type StreamFrame, type StreamStatus } from "../live/records";
import type { StudioState } from "../store/studio-store";
import type { Notification, RpcLink } from "./rpc-link";

export const MAX_BUFFERED_FRAMES = 600;

export interface FeedEnvironment {
  isHidden(): boolean;
  requestFrame(cb: () => void): unknown;
  cancelFrame(handle: unknown): void;
  onVisibilityChange(cb: () => void): () => void;
  lowPriority(update: () => void): void;
}

// `{type, payload}` envelopes are unwrapped when `type` is text or absent.
export function unwrapParams(params: unknown): unknown {
  if (params && typeof params === "object" && !Array.isArray(params)) {
    const p = params as { type?: unknown; payload?: unknown };
    if ((p.type === undefined || typeof p.type === "string") && "payload" in p && p.payload !== undefined)
      return p.payload;
  }
  return params;
}

// The frame record checked by hand: frames arrive by the thousand per second, and this is the
// same rule as the StreamFrame record (listed fields only, a breach fails the whole list)
// at a fraction of the cost.
export function checkFrame(value: unknown): StreamFrame | null {
  if (!isObject(value)) return null;
  const { session_id, sequence, tick_ms, channels } = value;
  if (typeof session_id !== "string" || typeof sequence !== "number" || typeof tick_ms !== "number") return null;
  if (!Number.isFinite(sequence) || !Number.isFinite(tick_ms) || !isObject(channels)) return null;
  for (const key in channels) {
    const c = channels[key];
    if (typeof c !== "number" || Number.isNaN(c)) return null;
  }
  return { session_id, sequence, tick_ms, channels: channels as Record<string, number> };
}

export function checkFrames(value: unknown): StreamFrame[] | null {
  if (!Array.isArray(value)) return null;
  const out = new Array<StreamFrame>(value.length);
  for (let i = 0; i < value.length; i += 1) {
    const frame = checkFrame(value[i]);
    if (!frame) return null;
    out[i] = frame;
  }
  return out;
}

export function createStreamFeed(
  link: Pick<RpcLink, "onNotification">,
  store: () => StudioState,
  env: FeedEnvironment,
) {
  let buffer: StreamFrame[] = [];
  let scheduled: unknown = null;

  const flush = () => {
    scheduled = null;
    const batch = buffer;
    buffer = [];
    if (batch.length === 0 || env.isHidden()) return;
    env.lowPriority(() => store().pushFrames(batch));
  };

  const schedule = () => {
    if (env.isHidden()) {
      if (scheduled !== null) env.cancelFrame(scheduled);
      scheduled = null;
      return;
    }
    if (scheduled === null) scheduled = env.requestFrame(flush);
  };

  const addFrames = (frames: StreamFrame[]) => {
    const incoming = frames.length > MAX_BUFFERED_FRAMES ? frames.slice(frames.length - MAX_BUFFERED_FRAMES) : frames;
    const room = MAX_BUFFERED_FRAMES - incoming.length;
    buffer = buffer.length > room ? buffer.slice(buffer.length - room).concat(incoming) : buffer.concat(incoming);
    schedule();
  };

  const onNotification = ({ method, params }: Notification) => {
    const shape = NOTIFICATIONS[method];
    const s = store();
    if (!shape) {
      s.appendLog("warn", `unknown notification method: ${method}`);
      return;
    }
    const raw = unwrapParams(params);
    if (method === "stream.frame" || method === "stream.frames") {
      const frames = method === "stream.frame" ? ((f) => (f ? [f] : null))(checkFrame(raw)) : checkFrames(raw);
      if (frames) addFrames(frames);
      else s.appendLog("warn", `notification schema mismatch for ${method}`);
      return;
    }
    const parsed = shape.safeParse(raw);
    if (!parsed.success) {
      s.appendLog("warn", `notification schema mismatch for ${method}`);
      return;
    }
    switch (method) {
      case "stream.marker":
        s.pushMarker(parsed.data);
        break;
      case "stream.qc_update":
        s.pushQcUpdate(parsed.data);
        break;
      case "stream.gap":
        s.pushGap(parsed.data);
        break;
      case "stream.status": {
        const st = parsed.data as StreamStatus;
        s.setLastStreamStatus(st);
        s.appendLog(
          "info",
          `[session] stream.status connected=${st.connected} recording_active=${st.recording_active} detail=${st.detail}`,
        );
        break;
      }
    }
  };

  const unsubscribe = link.onNotification(onNotification);
  const unwatch = env.onVisibilityChange(() => {
    if (!env.isHidden() && buffer.length > 0) schedule();
    else if (env.isHidden()) schedule();
  });

  return {
    bufferedCount: () => buffer.length,
    dispose() {
      unsubscribe();
      unwatch();
      if (scheduled !== null) env.cancelFrame(scheduled);
      scheduled = null;
      buffer = [];
    },
  };
}
