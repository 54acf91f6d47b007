import { describe, expect, it } from "vitest";
import { createMemoryStorage } from "../prefs/storage";
import {
  createIngressLog,
  entriesOfTransport,
  externalEntries,
  INGRESS_KEY,
  ingressEntry,
  ingressStats,
  utf8Length,
} from "./ingress-log";

const manualTimers = () => {
  const queue: (() => void)[] = [];
  return {
    setTimeout: (fn: () => void) => queue.push(fn),
    run: () => queue.splice(0).forEach((f) => f()),
    pending: () => queue.length,
  };
};

describe("ingress log", () => {
  it("normalises a payload into an entry", () => {
    const e = ingressEntry(
      {
        transport: "WS",
        scope: "external",
        ts_ms: Infinity,
        status: "200",
        remote: "",
        event: "open",
        req_headers: { a: "1", b: 2 },
        req_body_truncated: "yes",
      },
      7,
      1_000,
    )!;
    expect(e).toMatchObject({
      id: 7,
      tsMs: 1_000,
      transport: "http",
      scope: "external",
      method: "?",
      path: "/",
      status: 0,
      remote: null,
      event: "open",
      reqHeaders: { a: "1" },
      reqBodyTruncated: false,
    });
    expect(ingressEntry("text", 1, 0)).toBeNull();
  });

  it("keeps 200 entries with ids that never repeat, saving at most once per window", () => {
    const storage = createMemoryStorage();
    const timers = manualTimers();
    const log = createIngressLog({ storage, timers, now: () => 5 });
    for (let i = 0; i < 250; i += 1) log.getState().capture({ method: "get" });
    expect(timers.pending()).toBe(1);
    timers.run();
    const saved = JSON.parse(storage.getItem(INGRESS_KEY)!);
    expect(saved.version).toBe(1);
    expect(saved.state.entries).toHaveLength(200);
    expect(saved.state.entries[0].id).toBe(50);
    const again = createIngressLog({ storage, timers });
    again.getState().capture({ method: "post" });
    expect(again.getState().entries.at(-1)!.id).toBe(250);
    expect(new Set(again.getState().entries.map((e) => e.id)).size).toBe(200);
  });

  it("pauses, clears and counts", () => {
    const log = createIngressLog({ storage: createMemoryStorage(), timers: manualTimers() });
    const s = log.getState;
    s().capture({ status: 200, latency_ms: 3 });
    s().capture({ status: 404, latency_ms: 4 });
    s().capture({ transport: "ws", event: "open" });
    expect(ingressStats(s().entries)).toEqual({ httpCount: 2, wsOpenCount: 1, errorCount: 1, avgLatencyMs: 4 });
    expect(entriesOfTransport(s().entries, "ws")).toHaveLength(1);
    expect(entriesOfTransport(s().entries, "all")).toHaveLength(3);
    expect(externalEntries(s().entries)).toEqual([]);
    s().setPaused(true);
    s().capture({});
    expect(s().entries).toHaveLength(3);
    s().clear();
    expect(s().entries).toEqual([]);
    expect(ingressStats([]).avgLatencyMs).toBe(0);
  });

  it("an unreadable saved log gives an empty one", () => {
    const storage = createMemoryStorage([[INGRESS_KEY, "{broken"]]);
    expect(createIngressLog({ storage }).getState().entries).toEqual([]);
  });

  it("HTTP figures count answered requests only", () => {
    const log = createIngressLog({ storage: createMemoryStorage(), timers: manualTimers() });
    const s = log.getState;
    s().capture({ status: 500, latency_ms: 10 });
    // An HTTP entry of another event (a server's open/close notice) is no request.
    s().capture({ status: 404, latency_ms: 90, event: "close" });
    s().capture({ transport: "ws", event: "close", status: 0 });
    expect(ingressStats(s().entries)).toEqual({ httpCount: 1, wsOpenCount: 0, errorCount: 1, avgLatencyMs: 10 });
  });

  it("knows the saved copy's UTF-8 size, after each save and from the copy it restores", () => {
    expect([utf8Length("ab"), utf8Length("é"), utf8Length("€"), utf8Length("😀"), utf8Length("\ud800x")]).toEqual([
      2, 2, 3, 4, 4,
    ]);
    const storage = createMemoryStorage();
    const timers = manualTimers();
    const log = createIngressLog({ storage, timers });
    expect(log.getState().savedBytes).toBe(0);
    log.getState().capture({ path: "/v1/événements" });
    timers.run();
    const saved = storage.getItem(INGRESS_KEY)!;
    expect(log.getState().savedBytes).toBe(new TextEncoder().encode(saved).length);
    expect(saved.length).toBeLessThan(log.getState().savedBytes);
    expect(createIngressLog({ storage }).getState().savedBytes).toBe(log.getState().savedBytes);
  });
});
