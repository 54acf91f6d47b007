import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRpcLink } from "./rpc-link";
import { FakeSocket } from "../../test/fake-socket";

function setup() {
  const sockets: FakeSocket[] = [];
  const link = createRpcLink((url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s;
  });
  const statuses: string[] = [];
  link.onStatus((s) => statuses.push(s));
  const last = () => sockets[sockets.length - 1];
  return { link, sockets, statuses, last };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("engine link", () => {
  it("opens at the token address and matches replies by id", async () => {
    const { link, last, statuses } = setup();
    const connected = link.connect("127.0.0.1:9000", "a b&c");
    expect(last().url).toBe("ws://127.0.0.1:9000/ws?token=a%20b%26c");
    last().open();
    await connected;
    expect(statuses).toEqual(["connected"]);
    const one = link.call("engine.health");
    const two = link.call("devices.scan", { x: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(last().sent).toEqual([
      { jsonrpc: "2.0", id: 1, method: "engine.health", params: {} },
      { jsonrpc: "2.0", id: 2, method: "devices.scan", params: { x: 1 } },
    ]);
    last().reply({ id: 99, result: "stray" });
    last().reply({ id: 2, error: { code: -32601, message: "nope" } });
    last().reply({ id: 1, result: { status: "ok" } });
    await expect(one).resolves.toEqual({ status: "ok" });
    await expect(two).rejects.toThrow("[-32601] nope");
    expect(statuses).toEqual(["connected"]);
  });

  it.each([
    [{ code: "x", message: "m" }, "RPC error"],
    [{ code: 5 }, "RPC error"],
    ["plain", "RPC error"],
  ])("error reply %j reads %s", async (error, text) => {
    const { link, last } = setup();
    const c = link.connect("h:1", "t");
    last().open();
    await c;
    const p = link.call("m");
    await vi.advanceTimersByTimeAsync(0);
    last().reply({ id: 1, error });
    await expect(p).rejects.toThrow(text);
  });

  it("fails a call after its time-out and on a close", async () => {
    const { link, last, statuses } = setup();
    const c = link.connect("h:1", "t");
    last().open();
    await c;
    const slow = link.call("session.stop", {}, 90_000);
    const closed = link.call("other");
    const slowSeen = slow.catch((e: Error) => e.message);
    const closedSeen = closed.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(19_000);
    last().onclose?.({ code: 4001, reason: "" });
    expect(await slowSeen).toBe("Socket closed");
    expect(await closedSeen).toBe("Socket closed");
    expect(statuses.slice(1, 3)).toEqual(["disconnected(code=4001, reason=none)", "reconnecting_1"]);
  });

  it("times a request out with its own text", async () => {
    const { link, last } = setup();
    const c = link.connect("h:1", "t");
    last().open();
    await c;
    const p = link.call("engine.health", undefined, 20_000).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await p).toBe("RPC timeout for engine.health");
  });

  it("walks the reconnect waits for a refusing engine, then gives up", async () => {
    const { link, sockets, statuses, last } = setup();
    const first = link.connect("h:1", "t").catch((e: Error) => e.message);
    last().refuse();
    expect(await first).toBe("Socket closed");
    const waits: number[] = [];
    for (let step = 0; step < 8; step += 1) {
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before && waited < 10_000) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      waits.push(waited);
      last().refuse();
    }
    expect(waits).toEqual([400, 800, 1600, 3200, 5000, 5000, 5000, 5000]);
    expect(statuses.filter((s) => s.startsWith("reconnect"))).toEqual([
      "reconnecting_1",
      "reconnecting_2",
      "reconnecting_3",
      "reconnecting_4",
      "reconnecting_5",
      "reconnecting_6",
      "reconnecting_7",
      "reconnecting_8",
      "reconnect_exhausted",
    ]);
    expect(statuses).toContain("error(state=3)");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(9);
  });

  it("settles an attempt on a connect time-out and on a manual disconnect", async () => {
    const { link, last, statuses } = setup();
    const timedOut = link.connect("h:1", "t").catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await timedOut).toBe("WebSocket connect timeout");
    const dropped = link.connect("h:1", "t").catch((e: Error) => e.message);
    link.disconnect();
    expect(await dropped).toBe("Socket closed");
    expect(last().closedWith).toEqual([1000, "client disconnect"]);
    expect(statuses[statuses.length - 1]).toBe("disconnected");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(statuses.some((s) => s.startsWith("reconnecting"))).toBe(false);
  });

  it("refuses calls without a configuration and reports unparsable messages", async () => {
    const { link, last, statuses } = setup();
    await expect(link.call("x")).rejects.toThrow("Missing config");
    const c = link.connect("h:1", "t");
    last().open();
    await c;
    last().reply("{not json");
    expect(statuses[statuses.length - 1]).toMatch(/^parse_error:/);
  });

  it("hands notifications on as method and params", async () => {
    const { link, last } = setup();
    const seen: unknown[] = [];
    link.onNotification((n) => seen.push(n));
    const c = link.connect("h:1", "t");
    last().open();
    await c;
    last().reply({ jsonrpc: "2.0", method: "stream.status", params: { a: 1 } });
    expect(seen).toEqual([{ method: "stream.status", params: { a: 1 } }]);
  });
});
