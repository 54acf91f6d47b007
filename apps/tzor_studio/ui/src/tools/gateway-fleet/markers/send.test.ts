import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultMarkerAutomation } from "../../../prefs/records";
import type { PhaseRecord } from "../../../shared/participants/phases";
import type { FleetRowView } from "../frame/fleet";
import { realWaitDeps } from "../show-control/recording";
import { createMarkerIdResolver, createSentCache, markerOccurrenceKey } from "./engine";
import { createMarkerScheduler } from "./scheduler";
import { createDeviceTaskQueue, sendConfirmedMarker, type DeliveryRowLike, type MarkerSendDeps } from "./send";

const T = 1_700_000_000_000;
// The page's digest finishes on a worker thread, outside the fake clock; the same hash computed
// in place keeps every wait on the fake clock.
const nodeHash = async (text: string) => createHash("sha256").update(text).digest().readUInt32LE(0) || 1;
const recording = (deviceId: number): FleetRowView => ({
  deviceId,
  status: "Connected",
  activityState: "Recording",
  flags: 5,
});

type SendInput = Parameters<MarkerSendDeps["sendMarker"]>[0];

// The marker commands as the desktop answers them: send_marker by script per device, the
// delivery rows the device's acknowledgement fills in.
function harness(script: Record<number, (attempt: number) => string | Error> = {}) {
  const rows = new Map<number, FleetRowView>([[5, recording(5)]]);
  const sent: (SendInput & { at: number })[] = [];
  const events: { device_id: number; value: Record<string, unknown> }[] = [];
  const acks = new Map<number, DeliveryRowLike[]>();
  const notes: (string | null)[] = [];
  const attempts = new Map<number, number>();
  const deps: MarkerSendDeps = {
    ...realWaitDeps,
    ethernet: () => true,
    manualCode: () => 1,
    manualLabel: () => "Manual marker",
    row: (id) => rows.get(id),
    resolver: createMarkerIdResolver(nodeHash),
    queue: createDeviceTaskQueue(realWaitDeps),
    retryCount: () => 3,
    retryDelayMs: () => 750,
    sendMarker: async (input) => {
      sent.push({ ...input, at: Date.now() });
      const id = input.device_ids[0];
      const n = attempts.get(id) ?? 0;
      attempts.set(id, n + 1);
      const answer = script[id]?.(n) ?? "QUEUED";
      if (answer instanceof Error) throw answer;
      return { marker_id: input.marker_id, status: answer };
    },
    getMarkerDelivery: async (id) => acks.get(id) ?? [],
    recordSessionEvent: async (e) => void events.push(e as (typeof events)[number]),
    appLog: () => {},
    refreshFleet: () => {},
    setStatusNote: (t) => notes.push(t),
    setInfoNote: () => {},
  };
  return { deps, rows, sent, events, acks, notes };
}

describe("the confirmed marker send", () => {
  beforeEach(() => vi.useFakeTimers({ now: T }));
  afterEach(() => vi.useRealTimers());

  it("sends the automatic marker with its numeric id, rule and due time, then records the result", async () => {
    const h = harness();
    await sendConfirmedMarker(
      [5],
      { markerCode: 4101, label: "Start anticipation", rule_id: "prep_to_anticipation", due_ms: T },
      h.deps,
    );
    expect(h.sent).toEqual([
      {
        target_mode: "single",
        device_ids: [5],
        group_id: null,
        marker_code: 4101,
        label: "Start anticipation",
        sent_by: "tzor_studio",
        marker_id: 1029210506,
        rule_id: "prep_to_anticipation",
        due_ms: T,
        at: T,
      },
    ]);
    expect(h.events).toEqual([
      {
        kind: "marker_command_result",
        label: "Start anticipation",
        source: "tzor_studio",
        device_id: 5,
        value: {
          command: "4101:Start anticipation",
          timestampMs: T,
          deviceId: 5,
          responseId: 1029210506,
          responseStatus: "QUEUED",
          retryCount: 0,
          connectionState: "Connected/Recording",
        },
      },
    ]);
    expect(h.notes.at(-2)).toBe("Confirmed marker 1029210506 on device 5 (queued).");
    expect(h.notes.at(-1)).toBe("Confirmed marker on 1 device.");
  });

  it("QUEUE_FULL is retried after 1.5, 3 and 6 s, then fails", async () => {
    const h = harness({ 5: () => "QUEUE_FULL" });
    h.acks.set(1029210506, [{ marker_id: 1029210506, device_id: 5, ack_ms: T, ack_status: 5 }]);
    const run = sendConfirmedMarker(
      [5],
      { markerCode: 4101, label: "Start anticipation", rule_id: "prep_to_anticipation", due_ms: T },
      h.deps,
    ).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await run).toBe(
      'Marker "Start anticipation" for device 5: delivery state is queue full; no further automatic retries.',
    );
    const gaps = h.sent.slice(1).map((s, i) => s.at - h.sent[i].at);
    expect(gaps).toEqual([1500, 3000, 6000]);
    expect(h.events.map((e) => e.value.retryCount)).toEqual([0, 1, 2, 3]);
  });

  it("an answer that is not final waits for the device's acknowledgement", async () => {
    const h = harness({ 5: () => "sent" });
    const run = sendConfirmedMarker(
      [5],
      { markerCode: 4101, label: "L", rule_id: "r", due_ms: T, marker_id: 42 },
      h.deps,
    );
    await vi.advanceTimersByTimeAsync(1_000);
    h.acks.set(42, [{ marker_id: 42, device_id: 6, ack_ms: T, ack_status: 1 }]);
    await vi.advanceTimersByTimeAsync(1_000);
    h.acks.set(42, [{ marker_id: 42, device_id: 5, ack_ms: T + 1_900, ack_status: 2 }]);
    await vi.advanceTimersByTimeAsync(150);
    await run;
    expect(h.events.map((e) => e.value.responseStatus)).toEqual(["DUPLICATE"]);
    expect(h.notes).toContain("Confirmed marker 42 on device 5 (already queued).");
  });

  it("a failed call and no acknowledgement within 120 s is a time-out; retries stop at retryCount 0", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const h = harness({ 5: () => new Error("gateway unreachable") });
    h.deps.retryCount = () => 0;
    const run = sendConfirmedMarker([5], { markerCode: 1, label: "L", rule_id: "r", due_ms: T }, h.deps).catch(
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(119_000);
    expect(h.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_200);
    expect(await run).toBe('Marker "L" for device 5: delivery state is timeout; no further automatic retries.');
    expect(h.events.map((e) => e.value.responseStatus)).toEqual(["TIMEOUT"]);
    expect(warn).toHaveBeenCalledWith("Marker command attempt 0 failed", expect.any(Error));
  });

  it.each([
    ["connected but idle", { deviceId: 5, status: "Connected", activityState: "Idle", flags: 4 }, "NOT_RECORDING"],
    ["gone", undefined, "DISCONNECTED"],
  ])("a device %s gets no marker and a result event", async (_name, row, state) => {
    const h = harness();
    if (row) h.rows.set(5, row);
    else h.rows.delete(5);
    const error = await sendConfirmedMarker([5], {}, h.deps).catch((e: Error & { status?: string }) => e);
    expect(error).toMatchObject({
      name: "MarkerDeliveryError",
      status: state,
      terminalDeliveryState: true,
      message: "Device 5 is not confirmed Recording in Summary V4; marker was not sent or retried.",
    });
    expect(h.sent).toEqual([]);
    expect(h.events.map((e) => [e.value.responseStatus, e.value.responseId, e.value.retryCount])).toEqual([
      [state, null, 0],
    ]);
  });

  it("refuses outside Ethernet and without devices", async () => {
    const h = harness();
    h.deps.ethernet = () => false;
    await expect(sendConfirmedMarker([5], {}, h.deps)).rejects.toThrow(
      new Error("Marker downlink requires Ethernet or Wi‑Fi presenter transport."),
    );
    await expect(sendConfirmedMarker([0, -2], {}, h.deps)).rejects.toThrow(
      new Error("Choose at least one valid device before sending a marker."),
    );
  });

  it("keeps 250 ms between the starts of one device's sends", async () => {
    const h = harness();
    const a = sendConfirmedMarker([5], { rule_id: "a", due_ms: T }, h.deps);
    const b = sendConfirmedMarker([5], { rule_id: "b", due_ms: T }, h.deps);
    await vi.advanceTimersByTimeAsync(300);
    await Promise.all([a, b]);
    expect(h.sent.map((s) => s.at - T)).toEqual([0, 250]);
  });
});

describe("the automatic marker scheduler", () => {
  beforeEach(() => vi.useFakeTimers({ now: T + 500 }));
  afterEach(() => vi.useRealTimers());

  const rules = defaultMarkerAutomation().rules;
  const phase = (journeyStartMs: number): PhaseRecord => ({
    journeyStartMs,
    releasedToMainAtMs: null,
    mainActivatedAtMs: null,
    mainConfirmedAtMs: null,
    forcedCooldownAtMs: null,
    offboardingStartMs: null,
  });

  function scheduler(
    phases: Record<string, PhaseRecord>,
    send: (deviceId: number, rule: string) => Promise<void>,
    storage = new Map<string, string>(),
  ) {
    const sends: string[] = [];
    const notes: string[] = [];
    const cache = createSentCache(
      { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
      () => Date.now(),
    );
    const s = createMarkerScheduler({
      armed: () => true,
      phases: () => phases,
      rules: () => rules,
      durations: () => ({ anticipationSec: 30, presentationSec: 60, recoverySec: 24 }),
      sentCache: cache,
      resolver: createMarkerIdResolver(nodeHash),
      loadHistory: async () => {},
      historyStatus: () => undefined,
      sendPending: () => false,
      send: (c) => {
        sends.push(`${c.deviceId}:${c.rule.id}@${Date.now() - T}`);
        return send(c.deviceId, c.rule.id);
      },
      setStatusNote: (t) => notes.push(t),
      now: () => Date.now(),
    });
    return { s, sends, notes, cache, storage };
  }

  // Regression: one automatic send at a time let a device whose acknowledgement never came hold
  // every other device's phase markers back for minutes.
  it("a device whose acknowledgement never comes does not delay another device's due marker", async () => {
    const { s, sends } = scheduler({ "5": phase(T), "6": phase(T) }, (device) =>
      device === 5 ? new Promise<void>(() => {}) : Promise.resolve(),
    );
    await s.prime();
    await vi.advanceTimersByTimeAsync(0);
    expect(sends).toEqual(["5:prep_to_anticipation@500", "6:prep_to_anticipation@500"]);
    await vi.advanceTimersByTimeAsync(30_000);
    // Device 6 went on to its next rule on time; device 5 still waits for its first.
    expect(sends).toEqual(["5:prep_to_anticipation@500", "6:prep_to_anticipation@500", "6:anticipation_end@30000"]);
    s.dispose();
  });

  it("one device's markers go out in rule order; a failure retries with the back-off and notes it", async () => {
    let fail = 1;
    const { s, sends, notes } = scheduler({ "5": phase(T - 40_000) }, async () => {
      if (fail-- > 0) throw new Error("QUEUE_FULL");
    });
    await s.prime();
    await vi.advanceTimersByTimeAsync(0);
    expect(sends).toEqual(["5:prep_to_anticipation@500"]);
    expect(notes).toEqual(["Auto marker failed (Start anticipation): QUEUE_FULL"]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sends).toEqual(["5:prep_to_anticipation@500", "5:prep_to_anticipation@1500", "5:anticipation_end@1500"]);
    s.dispose();
  });

  it("a reload sends nothing again: the sent cache is kept in storage", async () => {
    const first = scheduler({ "5": phase(T) }, async () => {});
    await first.s.prime();
    await vi.advanceTimersByTimeAsync(0);
    first.s.dispose();
    expect(first.cache.isSent(markerOccurrenceKey(5, rules[0], T))).toBe(true);
    const again = scheduler({ "5": phase(T) }, async () => {}, first.storage);
    await again.s.prime();
    await vi.advanceTimersByTimeAsync(0);
    expect(again.sends).toEqual([]);
    again.s.dispose();
  });
});
