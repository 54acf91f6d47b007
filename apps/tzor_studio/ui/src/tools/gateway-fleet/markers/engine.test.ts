import { describe, expect, it } from "vitest";
import { defaultMarkerAutomation } from "../../../prefs/records";
import type { PhaseRecord } from "../../../shared/participants/phases";
import {
  ackCodeLabel,
  ackLatencyText,
  ackStatusLabel,
  createMarkerIdResolver,
  createSentCache,
  deviceCandidate,
  displayMarkerLabel,
  isDeliveredStatus,
  markerDueTime,
  markerHash,
  markerOccurrenceKey,
  markerStatusWord,
  normalizeMarkerStatus,
  operatorMarkerRuleId,
  primingTriples,
  quantize,
  retryBackoffMs,
  retryWaitMs,
  SENT_CACHE_KEY,
} from "./engine";

const RULES = defaultMarkerAutomation().rules;
const rule = (id: string) => RULES.find((r) => r.id === id)!;
const T = 1_700_000_000_000;
const D = { anticipationSec: 30, presentationSec: 60, recoverySec: 24 };
const phase = (fields: Partial<PhaseRecord> = {}): PhaseRecord => ({
  journeyStartMs: T,
  releasedToMainAtMs: null,
  mainActivatedAtMs: null,
  mainConfirmedAtMs: null,
  forcedCooldownAtMs: null,
  offboardingStartMs: null,
  ...fields,
});

describe("due times", () => {
  it.each<[string, string, Partial<PhaseRecord>, number | null]>([
    ["journey start", "prep_to_anticipation", {}, T],
    ["anticipation runs out", "anticipation_end", {}, T + 30_000],
    ["a release before that ends it", "anticipation_end", { releasedToMainAtMs: T + 10_000 }, T + 10_000],
    [
      "no presentation start before confirmation",
      "presentation_activation",
      { releasedToMainAtMs: T + 10_000, mainActivatedAtMs: T + 11_000 },
      null,
    ],
    ["the confirmed start", "presentation_activation", { mainConfirmedAtMs: T + 12_000 }, T + 12_000],
    ["no presentation end before confirmation", "presentation_end", { forcedCooldownAtMs: T + 20_000 }, null],
    [
      "a cooldown before the presentation time ends it",
      "presentation_end",
      { mainConfirmedAtMs: T + 12_000, forcedCooldownAtMs: T + 20_000 },
      T + 20_000,
    ],
    ["the presentation time", "presentation_end", { mainConfirmedAtMs: T + 12_000 }, T + 72_000],
    ["recovery begins", "recovery_begin", { forcedCooldownAtMs: T + 20_000 }, T + 20_000],
    ["no recovery end before cooldown", "recovery_done", {}, null],
    [
      "offboarding cuts recovery",
      "recovery_done",
      { forcedCooldownAtMs: T + 20_000, offboardingStartMs: T + 30_000 },
      T + 30_000,
    ],
  ])("%s", (_name, id, fields, due) => {
    expect(markerDueTime(rule(id), phase(fields), D)).toBe(due);
  });

  it("rules, keys and quantising", () => {
    expect(RULES.map((r) => r.markerCode)).toEqual([4101, 4102, 4104, 4105, 4106, 4107]);
    expect(quantize(T + 999)).toBe(T);
    expect(markerOccurrenceKey(5, rule("anticipation_end"), T + 0.4)).toBe("5:anticipation_end:4102:1700000000000");
  });
});

describe("marker ids", () => {
  it("are the first four SHA-256 bytes, little-endian", async () => {
    const r = createMarkerIdResolver();
    expect(await r.resolve(5, "prep_to_anticipation", T)).toBe(1029210506);
    expect(await r.resolve(5, "anticipation_end", T)).toBe(3126262452);
    // The same triple gives the same id again, also in a new page.
    expect(await createMarkerIdResolver().resolve(5, "prep_to_anticipation", T)).toBe(1029210506);
  });

  it("a collision probes the next rule text", async () => {
    // Every text hashes alike but those ending in "#2".
    const texts: string[] = [];
    const r = createMarkerIdResolver(async (text) => {
      texts.push(text);
      return text.endsWith(`#2|${T}`) ? 77 : 1;
    });
    expect(await r.resolve(5, "prep_to_anticipation", T)).toBe(1);
    expect(await r.resolve(6, "other", T)).toBe(77);
    expect(texts.slice(1)).toEqual([
      `tzor-marker-v1|6|other|${T}`,
      `tzor-marker-v1|6|other#1|${T}`,
      `tzor-marker-v1|6|other#2|${T}`,
    ]);
    expect(await markerHash(`tzor-marker-v1|5|anticipation_end|${T}`)).toBe(3126262452);
  });

  it("primes only the rules due within a minute before and five minutes after now", () => {
    const triples = primingTriples(
      { "5": phase({ mainConfirmedAtMs: T + 400_000 }), x: phase() },
      RULES,
      D,
      T + 10_000,
    );
    expect(triples).toEqual([
      [5, "prep_to_anticipation", T],
      [5, "anticipation_end", T],
    ]);
  });

  it("operator rule ids carry the role, the time and two random words", () => {
    const words = [0xdeadbeef, 0x10];
    expect(operatorMarkerRuleId("operator", 42, () => words.shift()!)).toBe("operator:42:deadbeef10");
  });
});

describe("the sent cache", () => {
  function memory(initial?: string) {
    const data = new Map<string, string>(initial === undefined ? [] : [[SENT_CACHE_KEY, initial]]);
    return {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      data,
    };
  }

  it("keeps a day of entries and forgets older ones", () => {
    const store = memory(JSON.stringify([`a|${T - 86_400_001}`, `b|${T - 1000}`, "c", 7, `d|x`]));
    const cache = createSentCache(store, () => T);
    expect([cache.isSent("a"), cache.isSent("b"), cache.isSent("c"), cache.isSent("b:1")]).toEqual([
      false,
      true,
      false,
      false,
    ]);
    cache.markSent("e");
    expect(JSON.parse(store.data.get(SENT_CACHE_KEY)!)).toEqual([`b|${T - 1000}`, `e|${T}`]);
    cache.unmark("b");
    expect(cache.entries()).toEqual([`e|${T}`]);
  });

  it("keeps the last 5,000 and survives unreadable storage", () => {
    const store = memory(JSON.stringify(Array.from({ length: 5_002 }, (_, i) => `k${i}|${T}`)));
    const cache = createSentCache(store, () => T);
    cache.markSent("new");
    const saved = JSON.parse(store.data.get(SENT_CACHE_KEY)!) as string[];
    expect([saved.length, saved[0], saved.at(-1)]).toEqual([5000, `k3|${T}`, `new|${T}`]);
    expect(createSentCache(memory("{not json"), () => T).entries()).toEqual([]);
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    const c = createSentCache(broken, () => T);
    c.markSent("x");
    expect(c.isSent("x")).toBe(true);
  });

  it.each([
    [1, 1000],
    [2, 2000],
    [6, 32000],
    [7, 60000],
    [30, 60000],
  ])("back-off after %d failures is %d ms", (n, ms) => {
    expect(retryBackoffMs(n)).toBe(ms);
  });
});

describe("the candidate walk", () => {
  it("takes the first unsent rule and stops at a rule whose time is unknown", () => {
    const sent = new Set([markerOccurrenceKey(5, rule("prep_to_anticipation"), T)]);
    const c = deviceCandidate(5, phase(), RULES, D, (k) => sent.has(k));
    expect([c?.rule.id, c?.dueMs]).toEqual(["anticipation_end", T + 30_000]);
    sent.add(markerOccurrenceKey(5, rule("anticipation_end"), T));
    // Presentation start is unknown until confirmed: nothing after it is offered either.
    expect(deviceCandidate(5, phase({ forcedCooldownAtMs: T + 40_000 }), RULES, D, (k) => sent.has(k))).toBeNull();
  });
});

describe("delivery states and panel words", () => {
  it.each([
    ["QUEUED", "QUEUED"],
    ["MARKER=ACCEPTED:1029210506", "QUEUED"],
    ["marker=duplicate", "DUPLICATE"],
    ["AUTH_FAILURE", "INVALID_AUTH"],
    ["queue_full:3", "QUEUE_FULL"],
    ["sent", "UNKNOWN"],
    [null, "UNKNOWN"],
  ])("%j is %s", (raw, state) => {
    expect(normalizeMarkerStatus(raw)).toBe(state);
  });

  it.each([
    ["QUEUE_FULL", 0, 750, 1500],
    ["QUEUE_FULL", 1, 750, 3000],
    ["QUEUE_FULL", 2, 750, 6000],
    ["QUEUE_FULL", 3, 2000, 10000],
    ["TIMEOUT", 2, 750, 1500],
    ["INVALID_AUTH", 0, 4000, 4000],
  ] as const)("%s after attempt %d with delay %d waits %d ms", (state, attempt, delay, wait) => {
    expect(retryWaitMs(state, attempt, delay)).toBe(wait);
  });

  it.each([
    ["automatic: Prep -> anticipation", "Automatic: Prep: anticipation starts"],
    ["Auto:end_of_anticipation", "Automatic: Anticipation complete (2 min)"],
    ["Recovery done", "Recovery complete (2 min)"],
    ["manual event", "Manual marker"],
    ["  ", "Unnamed marker"],
    ["Start anticipation", "Start anticipation"],
  ])("label %j shows %j", (raw, shown) => {
    expect(displayMarkerLabel(raw)).toBe(shown);
  });

  it.each<[unknown, boolean, string]>([
    ["complete", true, "Delivered"],
    ["partial", false, "Partly delivered"],
    ["failed", false, "Needs attention"],
    ["timeout", false, "Needs attention"],
    ["pending", false, "Sent, waiting"],
    ["sent", true, "Sent, waiting"],
    ["", false, "Queued"],
    ["weird", false, "weird"],
    [1, true, "1"],
  ])("status %j: delivered %s, word %j", (status, delivered, word) => {
    expect([isDeliveredStatus(status), markerStatusWord(status)]).toEqual([delivered, word]);
  });

  it.each<[unknown, string, string]>([
    [null, "Not yet acknowledged", "neutral"],
    [1, "Accepted by device", "good"],
    [2, "Duplicate already accepted", "good"],
    [5, "Rejected: queue full", "error"],
    [9, "Unknown (9)", "neutral"],
    ["OK", "Acknowledged OK", "good"],
    ["timed_out", "Timed out — gateway didn't reply", "warning"],
    ["retrying", "Retrying", "warning"],
    ["nak", "Rejected by gateway", "error"],
    ["odd", "Unknown (odd)", "neutral"],
  ])("acknowledgement %j", (status, label, tone) => {
    expect(ackStatusLabel(status)).toEqual({ label, tone });
  });

  it("codes, latency and offsets", () => {
    expect([ackCodeLabel(6), ackCodeLabel(7), ackCodeLabel(null)]).toEqual([
      "Rejected: length",
      "Rejected: version",
      "Waiting for ACK",
    ]);
    expect([
      ackLatencyText({ ack_ms: null }),
      ackLatencyText({ first_sent_ms: 1000, ack_ms: 1420 }),
      ackLatencyText({ first_sent_ms: 1000, ack_ms: 3450 }),
    ]).toEqual(["not acknowledged yet", "420 ms to ACK", "2.5 s to ACK"]);
  });
});
