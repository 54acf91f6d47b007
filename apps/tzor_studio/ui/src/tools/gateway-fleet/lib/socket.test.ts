import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSocket } from "../../../../test/fake-socket";
import { createMessageWaiter, createReconnectingSocket } from "./socket";

// A socket that only dispatches events, as the waiter listens to them.
class EventSocket extends EventTarget {
  message(data: string) {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }
  fail() {
    this.dispatchEvent(new Event("error"));
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const isAck = (m: unknown) => (m as { type?: string }).type === "ack";

describe("message waiter", () => {
  it("resolves at once with a message that already arrived, skipping what does not parse", async () => {
    const socket = new EventSocket();
    const waiter = createMessageWaiter(socket as unknown as WebSocket);
    socket.message("not json");
    socket.message(JSON.stringify({ type: "ack", n: 1 }));
    socket.message(JSON.stringify({ type: "ack", n: 2 }));
    await expect(waiter.waitFor(isAck)).resolves.toEqual({ type: "ack", n: 1 });
  });

  it("waits for the first new match", async () => {
    const socket = new EventSocket();
    const waiter = createMessageWaiter(socket as unknown as WebSocket);
    const wait = waiter.waitFor(isAck, 1000);
    socket.message(JSON.stringify({ type: "hello" }));
    socket.message(JSON.stringify({ type: "ack" }));
    await expect(wait).resolves.toEqual({ type: "ack" });
  });

  it.each([
    [
      "times out",
      (_s: EventSocket, _w: ReturnType<typeof createMessageWaiter>) => vi.advanceTimersByTime(4000),
      "Timed out after 4000 ms",
    ],
    ["fails on a socket error", (s: EventSocket) => s.fail(), "WebSocket error while waiting for message"],
    [
      "fails when disposed",
      (_s: EventSocket, w: ReturnType<typeof createMessageWaiter>) => w.dispose(),
      "WebSocket message buffer disposed",
    ],
  ])("%s", async (_name, act, text) => {
    const socket = new EventSocket();
    const waiter = createMessageWaiter(socket as unknown as WebSocket);
    const wait = waiter.waitFor(isAck);
    const seen = wait.catch((e: Error) => e.message);
    act(socket, waiter);
    await expect(seen).resolves.toBe(text);
  });

  it("forgets its messages and stops listening once disposed", async () => {
    const socket = new EventSocket();
    const waiter = createMessageWaiter(socket as unknown as WebSocket);
    socket.message(JSON.stringify({ type: "ack" }));
    waiter.dispose();
    await expect(waiter.waitFor(isAck)).rejects.toThrow("WebSocket message buffer disposed");
  });
});

describe("reconnecting socket", () => {
  function harness(opener?: (url: string) => FakeSocket) {
    const sockets: FakeSocket[] = [];
    const changes: boolean[] = [];
    const payloads: unknown[] = [];
    const handle = createReconnectingSocket({
      url: "ws://127.0.0.1:8787/v1/stream",
      onConnectionChange: (c) => changes.push(c),
      onPayload: (p) => payloads.push(p),
      createSocket: (url) => {
        const s = opener ? opener(url) : new FakeSocket(url);
        sockets.push(s);
        return s as unknown as WebSocket;
      },
    });
    return { sockets, changes, payloads, handle };
  }

  it("reports not connected at once, then connected, and passes on only JSON objects", () => {
    const h = harness();
    expect(h.changes).toEqual([false]);
    h.sockets[0].open();
    h.sockets[0].reply({ type: "snapshot" });
    h.sockets[0].reply([1, 2]);
    h.sockets[0].reply("7");
    h.sockets[0].reply("{broken");
    expect(h.changes).toEqual([false, true]);
    expect(h.payloads).toEqual([{ type: "snapshot" }]);
  });

  it("retries a socket that closes at once every 1500 ms without end, and not after dispose", () => {
    const h = harness();
    for (let i = 0; i < 5; i++) {
      h.sockets[i].refuse();
      vi.advanceTimersByTime(1499);
      expect(h.sockets).toHaveLength(i + 1);
      vi.advanceTimersByTime(1);
      expect(h.sockets).toHaveLength(i + 2);
    }
    h.handle.dispose();
    expect(h.sockets.at(-1)?.closedWith).not.toBeNull();
    vi.advanceTimersByTime(10_000);
    expect(h.sockets).toHaveLength(6);
  });

  it("ignores a replaced socket's events and retries a socket it could not create", () => {
    let calls = 0;
    const h = harness((url) => {
      calls += 1;
      if (calls === 2) throw new Error("bad url");
      return new FakeSocket(url);
    });
    const first = h.sockets[0];
    first.refuse();
    vi.advanceTimersByTime(1500);
    // The second attempt threw; a third follows.
    vi.advanceTimersByTime(1500);
    expect(calls).toBe(3);
    first.open();
    first.reply({ stale: true });
    expect(h.payloads).toEqual([]);
    expect(h.changes).toEqual([false, false, false]);
    h.sockets.at(-1)?.open();
    expect(h.changes.at(-1)).toBe(true);
  });
});
