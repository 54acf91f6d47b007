import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSocket } from "../../test/fake-socket";
import { BEAT_EVENT, LIVE_ECG_FRAME, TIMER_MESSAGE } from "../../test/api-answers";
import { COORD_CONTROL_QUESTIONNAIRE, COORD_RECORDING_MESSAGES, COORD_STATUS } from "../../test/coordinator-answers";
import { LiveLink, RecordingStream, type LinkStatus, type StreamSocket } from "./live-link";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

function harness(options: { failCreate?: number } = {}) {
  const sockets: FakeSocket[] = [];
  let failures = options.failCreate ?? 0;
  const statuses: LinkStatus[] = [];
  const events = { snapshots: 0, controls: 0, opens: 0, lastEventAt: 0 };
  const link = new LiveLink(
    "ws://gw/v1/stream",
    (url) => {
      if (failures > 0) {
        failures -= 1;
        throw new Error("refused");
      }
      const s = new FakeSocket(url);
      sockets.push(s);
      return s as unknown as StreamSocket;
    },
    {
      onStatus: (s) => statuses.push(s),
      onSnapshot: () => void (events.snapshots += 1),
      onControl: () => void (events.controls += 1),
      onOpen: () => void (events.opens += 1),
      onEvent: (at) => void (events.lastEventAt = at),
      warn: () => undefined,
    },
  );
  const last = () => sockets[sockets.length - 1];
  const close = () => last().onclose?.({ code: 1006, reason: "" });
  return { link, sockets, statuses, events, last, close };
}

describe("live link", () => {
  it("walks eight reconnects with growing delays, rests 30 s when exhausted, then starts over", () => {
    const h = harness();
    h.link.start();
    expect(h.statuses).toEqual(["connecting"]);
    const delays = [400, 800, 1600, 3200, 5000, 5000, 5000, 5000];
    for (const [i, delay] of delays.entries()) {
      h.close();
      expect(h.link.currentStatus).toBe(`reconnecting_${i + 1}`);
      const before = h.sockets.length;
      vi.advanceTimersByTime(delay - 1);
      expect(h.sockets.length).toBe(before);
      vi.advanceTimersByTime(1);
      expect(h.sockets.length).toBe(before + 1);
    }
    h.close();
    expect(h.link.currentStatus).toBe("reconnect_exhausted");
    vi.advanceTimersByTime(29_999);
    expect(h.sockets.length).toBe(9);
    vi.advanceTimersByTime(1);
    expect(h.sockets.length).toBe(10);
    expect(h.link.currentStatus).toBe("connecting");
    h.last().open();
    expect(h.link.currentStatus).toBe("connected");
    expect(h.statuses.slice(0, 10)).toEqual([
      "connecting",
      ...delays.map((_, i) => `reconnecting_${i + 1}`),
      "reconnect_exhausted",
    ]);
  });

  it("an open resets the walk and stamps the event time; the status request goes out each time", () => {
    const h = harness();
    h.link.start();
    h.close();
    vi.advanceTimersByTime(400);
    h.last().open();
    expect(h.link.currentStatus).toBe("connected");
    expect(h.events.lastEventAt).toBe(1_000_400);
    h.close();
    expect(h.link.currentStatus).toBe("reconnecting_1");
    vi.advanceTimersByTime(400);
    h.last().open();
    expect(h.events.opens).toBe(2);
  });

  it("ordinary stream traffic passes over; a bad snapshot is a parse error and the next close is final", () => {
    const h = harness();
    h.link.start();
    h.last().open();
    for (const doc of [LIVE_ECG_FRAME, BEAT_EVENT, TIMER_MESSAGE]) h.last().reply(doc);
    expect(h.link.currentStatus).toBe("connected");
    h.last().reply(COORD_STATUS);
    h.last().reply(COORD_CONTROL_QUESTIONNAIRE);
    expect(h.events).toMatchObject({ snapshots: 1, controls: 1 });
    h.last().reply({ ...COORD_STATUS, api_version: "v0" });
    expect(h.link.currentStatus).toBe("parse_error");
    // The link keeps reading; a good message does not lift the error.
    h.last().reply(COORD_STATUS);
    expect(h.events.snapshots).toBe(2);
    expect(h.link.currentStatus).toBe("parse_error");
    h.close();
    expect(h.link.currentStatus).toBe("disconnected");
    vi.advanceTimersByTime(60_000);
    expect(h.sockets.length).toBe(1);
  });

  it("text that is not JSON is a parse error too", () => {
    const h = harness();
    h.link.start();
    h.last().open();
    h.last().reply("{nope");
    expect(h.link.currentStatus).toBe("parse_error");
  });

  it("retries 5 s after the socket cannot be made", () => {
    const h = harness({ failCreate: 1 });
    h.link.start();
    expect(h.sockets.length).toBe(0);
    vi.advanceTimersByTime(4999);
    expect(h.sockets.length).toBe(0);
    vi.advanceTimersByTime(1);
    expect(h.sockets.length).toBe(1);
  });

  it("a requested close cancels the pending reopen and ends disconnected; a throwing listener stops no other", () => {
    const h = harness();
    const seen: LinkStatus[] = [];
    h.link.subscribe(() => {
      throw new Error("listener bug");
    });
    h.link.subscribe((s) => seen.push(s));
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    h.link.start();
    h.close();
    h.link.stop();
    vi.advanceTimersByTime(10_000);
    expect(h.sockets.length).toBe(1);
    expect(seen).toEqual(["connecting", "reconnecting_1", "disconnected"]);
    expect(error).toHaveBeenCalled();
  });
});

describe("recording stream", () => {
  function rec() {
    const sockets: FakeSocket[] = [];
    const got: number[][] = [];
    const warnings: string[] = [];
    const stream = new RecordingStream(
      "ws://gw/v1/recording/stream",
      (url) => {
        const s = new FakeSocket(url);
        sockets.push(s);
        return s as unknown as StreamSocket;
      },
      { onMessage: (m) => got.push(m.devices.map((d) => d.device_id)), warn: (t) => warnings.push(t) },
    );
    const last = () => sockets[sockets.length - 1];
    return { stream, sockets, got, warnings, last, close: () => last().onclose?.({ code: 1006, reason: "" }) };
  }

  function waitFor(h: ReturnType<typeof rec>, ms: number) {
    const before = h.sockets.length;
    vi.advanceTimersByTime(ms - 1);
    expect(h.sockets.length).toBe(before);
    vi.advanceTimersByTime(1);
    expect(h.sockets.length).toBe(before + 1);
  }

  it("backs off 400 ms doubling to 5 s, rests 30 s after more than eight failures, and a good message resets it", () => {
    const h = rec();
    h.stream.start();
    for (const delay of [400, 800, 1600, 3200, 5000, 5000, 5000, 5000]) {
      h.close();
      waitFor(h, delay);
    }
    h.close();
    waitFor(h, 30_000);
    h.close();
    waitFor(h, 400);
    h.close();
    waitFor(h, 800);
    h.last().reply(COORD_RECORDING_MESSAGES[1]);
    expect(h.got).toEqual([[30]]);
    h.close();
    waitFor(h, 400);
  });

  it("ignores binary messages and records a notice for a misfit, keeping the socket", () => {
    const h = rec();
    h.stream.start();
    h.last().onmessage?.({ data: new ArrayBuffer(4) });
    h.last().reply({ kind: "recording.status", devices: "none" });
    expect(h.got).toEqual([]);
    expect(h.warnings).toHaveLength(1);
    expect(h.sockets).toHaveLength(1);
  });

  it("stops for good when asked", () => {
    const h = rec();
    h.stream.start();
    h.stream.stop();
    h.close();
    vi.advanceTimersByTime(60_000);
    expect(h.sockets).toHaveLength(1);
    expect(h.sockets[0].closedWith).not.toBeNull();
  });
});
