import { describe, expect, it } from "vitest";
import { createStudioStore } from "../store/studio-store";
import type { Notification } from "./rpc-link";
import { StreamFrame } from "../live/records";
import { checkFrame, checkFrames, createStreamFeed, MAX_BUFFERED_FRAMES } from "./stream-feed";

function setup() {
  let subscriber: ((n: Notification) => void) | null = null;
  const link = {
    onNotification(cb: (n: Notification) => void) {
      subscriber = cb;
      return () => {
        subscriber = null;
      };
    },
  };
  const store = createStudioStore();
  let hidden = false;
  let frameCb: (() => void) | null = null;
  let visibility: (() => void) | null = null;
  const env = {
    isHidden: () => hidden,
    requestFrame: (cb: () => void) => ((frameCb = cb), 1),
    cancelFrame: () => {
      frameCb = null;
    },
    onVisibilityChange: (cb: () => void) => ((visibility = cb), () => {}),
    lowPriority: (update: () => void) => update(),
  };
  const feed = createStreamFeed(link, () => store.getState(), env);
  return {
    feed,
    store,
    send: (method: string, params: unknown) => subscriber?.({ method, params }),
    runFrame: () => frameCb?.(),
    scheduled: () => frameCb !== null,
    setHidden: (h: boolean) => {
      hidden = h;
      visibility?.();
    },
  };
}

const frames = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({
    session_id: "s",
    sequence: from + i,
    tick_ms: from + i,
    channels: { eda: 1 },
  }));

describe("stream feed", () => {
  it("keeps the last 600 of 700 frames and applies them in one update per display frame", () => {
    const { send, runFrame, store, feed } = setup();
    send("stream.frames", frames(700));
    expect(feed.bufferedCount()).toBe(MAX_BUFFERED_FRAMES);
    expect(store.getState().frames).toHaveLength(0);
    runFrame();
    const kept = store.getState().frames;
    expect(kept).toHaveLength(600);
    expect(kept[0].sequence).toBe(100);
  });

  it("keeps frames that arrive while hidden and flushes them when the page shows", () => {
    const { send, runFrame, store, setHidden, scheduled } = setup();
    send("stream.frame", frames(1)[0]);
    setHidden(true);
    expect(scheduled()).toBe(false);
    send("stream.frames", { type: "frames", payload: frames(3, 1) });
    setHidden(false);
    runFrame();
    expect(store.getState().frames.map((f) => f.sequence)).toEqual([0, 1, 2, 3]);
  });

  it("routes the other notifications and logs unknown or misshapen ones", () => {
    const { send, store } = setup();
    send("stream.status", { payload: { session_id: "s", connected: true, recording_active: false, detail: "ok" } });
    send("stream.marker", { session_id: "s", tick_ms: 5, text: "m", source: "ui" });
    send("stream.gap", { session_id: "s", detail: 3 });
    send("stream.other", {});
    const s = store.getState();
    expect(s.lastStreamStatus?.connected).toBe(true);
    expect(s.markers).toHaveLength(1);
    expect(s.gaps).toHaveLength(0);
    expect(s.logs.map((l) => l.message)).toEqual([
      "[session] stream.status connected=true recording_active=false detail=ok",
      "notification schema mismatch for stream.gap",
      "unknown notification method: stream.other",
    ]);
  });
});

describe("the hand-written frame check", () => {
  const good = { session_id: "s", sequence: 1, tick_ms: 2, channels: { eda: 0.5, ecg: -1 } };
  it.each([
    ["a valid frame", good],
    ["an extra field", { ...good, extra: true }],
    ["no channels", { session_id: "s", sequence: 1, tick_ms: 2, channels: {} }],
    ["a text channel", { ...good, channels: { eda: "1" } }],
    ["a null channel", { ...good, channels: { eda: null } }],
    ["channels as a list", { ...good, channels: [1, 2] }],
    ["a text sequence", { ...good, sequence: "1" }],
    ["no session", { sequence: 1, tick_ms: 2, channels: {} }],
    ["null", null],
    ["a list", [good]],
  ])("agrees with the frame record on %s", (_name, value) => {
    const parsed = StreamFrame.safeParse(value);
    expect(checkFrame(value)).toEqual(parsed.success ? parsed.data : null);
  });

  it("fails a whole list for one bad frame", () => {
    expect(checkFrames([good, { ...good, tick_ms: null }])).toBeNull();
    expect(checkFrames([good, good])).toHaveLength(2);
  });
});
