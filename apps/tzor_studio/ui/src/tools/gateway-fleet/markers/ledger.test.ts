import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultMarkerAutomation } from "../../../prefs/records";
import type { PhaseRecord } from "../../../shared/participants/phases";
import { ledgerFloor } from "./automation";
import { createMarkerIdResolver, createSentCache, markerOccurrenceKey } from "./engine";
import { createLedgerReader, deliveryState, findLedgerEntry, type LedgerEntry, type LedgerHistoryRow } from "./ledger";
import { createMarkerScheduler } from "./scheduler";

const T = 1_700_000_000_000;
const nodeHash = async (text: string) => createHash("sha256").update(text).digest().readUInt32LE(0) || 1;

describe("the marker ledger", () => {
  it.each([
    ["acknowledged as queued", "pending", { ack_ms: 5, ack_status: 1 }, "placed"],
    ["acknowledged as a duplicate", "complete", { ack_ms: 5, ack_status: 2 }, "placed"],
    ["refused as not recording", "failed", { ack_ms: 5, ack_status: 6 }, "failed"],
    ["still without acknowledgement", "pending", { ack_ms: null, ack_status: null }, "pending"],
    ["given up by the store", "timeout", { ack_ms: null, ack_status: null }, "failed"],
  ] as const)("reads a marker %s", (_name, status, ack, state) => {
    expect(deliveryState(status, { marker_id: 9, device_id: 5, ...ack })).toBe(state);
  });

  const entry = (patch: Partial<LedgerEntry>): LedgerEntry => ({
    markerId: 1,
    deviceId: 5,
    code: 4101,
    createdMs: T,
    state: "placed",
    ...patch,
  });

  it("finds the marker's own id first, else the rule's newest marker on the device since the floor", () => {
    const entries = [
      entry({ markerId: 1, createdMs: T }),
      entry({ markerId: 2, createdMs: T + 10 }),
      entry({ markerId: 3, deviceId: 6 }),
      entry({ markerId: 4, code: 4102 }),
    ];
    expect(findLedgerEntry(entries, { deviceId: 5, code: 4101, markerId: 1, floorMs: T + 5 })?.markerId).toBe(1);
    expect(findLedgerEntry(entries, { deviceId: 5, code: 4101, markerId: 99, floorMs: T - 1 })?.markerId).toBe(2);
    // An earlier wearer's marker on the device is not this journey's.
    expect(findLedgerEntry(entries, { deviceId: 5, code: 4101, markerId: 99, floorMs: T + 11 })).toBeNull();
    expect(findLedgerEntry(entries, { deviceId: 7, code: 4101, markerId: 99, floorMs: 0 })).toBeNull();
  });

  it("the floor is the earlier of the journey's start and the wearer's assignment", () => {
    expect(ledgerFloor({ journeyStartMs: T }, T - 60_000)).toBe(T - 61_000);
    expect(ledgerFloor({ journeyStartMs: T }, null)).toBe(T - 1000);
    expect(ledgerFloor({ journeyStartMs: T }, T + 5_000)).toBe(T - 1000);
  });

  it("reads the session's automatic markers once they are settled, the pending ones every time", async () => {
    const history: LedgerHistoryRow[] = [
      { marker_id: 11, session_id: 3, created_ms: T, marker_code: 4101, sent_by: "tzor_studio", status: "complete" },
      { marker_id: 12, session_id: 3, created_ms: T + 1, marker_code: 4102, sent_by: "tzor_studio", status: "pending" },
      {
        marker_id: 13,
        session_id: 2,
        created_ms: T + 2,
        marker_code: 4101,
        sent_by: "tzor_studio",
        status: "complete",
      },
      { marker_id: 14, session_id: 3, created_ms: T + 3, marker_code: 7, sent_by: "tzor_studio", status: "complete" },
    ];
    const asked: number[] = [];
    const read = createLedgerReader({
      history: async () => history,
      delivery: async (id) => {
        asked.push(id);
        return [{ marker_id: id, device_id: 5, ack_ms: id === 11 ? T + 50 : null, ack_status: id === 11 ? 1 : null }];
      },
      sessionId: () => 3,
      codes: () => new Set([4101, 4102]),
    });
    expect((await read()).map((e) => [e.markerId, e.state])).toEqual([
      [11, "placed"],
      [12, "pending"],
    ]);
    await read();
    expect(asked).toEqual([11, 12, 12]);
  });
});

describe("the automatic marker scheduler with the ledger", () => {
  beforeEach(() => vi.useFakeTimers({ now: T + 500 }));
  afterEach(() => vi.useRealTimers());

  const rules = defaultMarkerAutomation().rules;
  const phase: PhaseRecord = {
    journeyStartMs: T,
    releasedToMainAtMs: null,
    mainActivatedAtMs: null,
    mainConfirmedAtMs: null,
    forcedCooldownAtMs: null,
    offboardingStartMs: null,
  };

  // Regression: re-opening the tool sent "Start anticipation" again, under a new id, while the
  // store already held it for the device (sent, or still waiting for its acknowledgement).
  it.each([
    ["placed under another id", { state: "placed", markerId: 777 }, true, [], true],
    ["waiting, then acknowledged", { state: "pending", markerId: 777 }, true, [], true],
    ["waiting, then refused", { state: "pending", markerId: 777 }, false, [777], true],
    ["refused before", { state: "failed", markerId: 777 }, true, [777], true],
    ["not in the ledger", null, true, ["own"], true],
  ] as const)("a marker %s", async (_name, known, acknowledged, expectedIds, sentAfter) => {
    const storage = new Map<string, string>();
    const cache = createSentCache(
      { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
      () => Date.now(),
    );
    const resolver = createMarkerIdResolver(nodeHash);
    const sent: number[] = [];
    const waited: number[] = [];
    const s = createMarkerScheduler({
      armed: () => true,
      phases: () => ({ "5": phase }),
      rules: () => rules.slice(0, 1),
      durations: () => ({ anticipationSec: 30, presentationSec: 60, recoverySec: 24 }),
      sentCache: cache,
      resolver,
      loadHistory: async () => {},
      historyStatus: () => undefined,
      ledger: async () => (known ? { ...known } : null),
      awaitAck: async (_c, id) => {
        waited.push(id);
        return acknowledged;
      },
      sendPending: () => false,
      send: async (_c, id) => void sent.push(id),
      setStatusNote: () => {},
      now: () => Date.now(),
    });
    await s.prime();
    await vi.advanceTimersByTimeAsync(0);
    const own = await resolver.resolve(5, rules[0].id, T);
    expect(sent).toEqual(expectedIds.map((id) => (id === "own" ? own : id)));
    expect(waited).toEqual(known?.state === "pending" ? [777] : []);
    expect(cache.isSent(markerOccurrenceKey(5, rules[0], T))).toBe(sentAfter);
    s.dispose();
  });
});
