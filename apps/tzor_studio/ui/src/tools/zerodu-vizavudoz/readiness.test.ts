import { describe, expect, it } from "vitest";
import { BatchEntry, PreprocessResult } from "../../api/schemas/hybrid";
import { DESKTOP_ANSWERS } from "../../../test/desktop-answers";
import {
  batchHistory,
  combineHistory,
  historyEntry,
  parseHistory,
  PLAIN,
  sclUnavailable,
  sessionLabel,
  verdictOf,
  type HistoryEntry,
  type WorkerResult,
} from "./readiness";

const baseCache = {
  schema_version: 1,
  hybrid_mode: "studio_native",
  session_id: "s1",
  cache_identity: "s1:1",
  cache_version: "1",
  created_at_unix_s: 1,
  updated_at_unix_s: 2,
};
const entry = (over: Record<string, unknown> = {}): WorkerResult => ({
  kind: "batch",
  entry: BatchEntry.parse({ session_path: "/data/rec/s1.kvd", status: "ok", ...over }),
});
const withCache = (c: Record<string, unknown> | null, over: Record<string, unknown> = {}) =>
  entry({ pelxon_cache_state: c === null ? null : { ...baseCache, ...c }, ...over });

const everyFlag = {
  results_oracle_validated: true,
  results_legacy_complete: true,
  results_research_valid: true,
  handoff_status: "ready",
  scl_provenance: "measured",
};

describe("the verdict", () => {
  it.each([
    ["no result", null, "unknown", "No parity evidence loaded", ["No cache state"]],
    [
      "a ready entry without a cache state",
      entry({ handoff_status: "ready" }),
      "unknown",
      "No parity evidence loaded",
      ["No cache state"],
    ],
    [
      "a ready entry with any cache state",
      withCache({}, { handoff_status: "ready" }),
      "studio-candidate",
      "Studio candidate, oracle needed",
      ["mixed", "candidate", "ICG studio-candidate", "SCL candidate"],
    ],
    [
      "one validation error and every flag",
      withCache({ ...everyFlag, validation_errors: ["ECG lead missing"] }),
      "blocked",
      "Blocked",
      ["Do not promote", "studio", "candidate"],
    ],
    [
      "a blocked handoff",
      withCache({ handoff_status: "blocked" }),
      "blocked",
      "Blocked",
      ["Do not promote", "mixed", "candidate"],
    ],
    [
      "every flag",
      withCache(everyFlag),
      "oracle-match",
      "Studio authority ready",
      ["Oracle validated", "Native primary", "studio"],
    ],
    [
      "every flag but one missing domain",
      withCache({ ...everyFlag, legacy_parity_missing_domains: ["icg"] }),
      "oracle-match",
      "Oracle matched, promotion locked",
      ["Oracle match", "Native candidate", "SCL checked"],
    ],
    [
      "oracle with the Java fallback and proxy SCL",
      withCache({ results_oracle_validated: true, java_fallback_active: true, scl_provenance: "proxy_scl" }),
      "oracle-match",
      "Oracle matched, promotion locked",
      ["Oracle match", "Java fallback active", "Proxy/missing SCL"],
    ],
    [
      "oracle from the entry itself",
      withCache({}, { results_oracle_validated: true }),
      "oracle-match",
      "Oracle matched, promotion locked",
      ["Oracle match", "Native candidate", "SCL checked"],
    ],
    [
      "a ready cache state with named authorities",
      withCache({
        handoff_status: "ready",
        respiration_domain: { authority: "native" },
        icg_domain: { authority: "legacy" },
        results_domain: { authority: "oracle" },
        scl_provenance: "missing",
      }),
      "studio-candidate",
      "Studio candidate, oracle needed",
      ["oracle", "native", "ICG legacy", "Proxy/missing SCL"],
    ],
    [
      "the respiration authority first",
      withCache({ respiration_authority: "managed", respiration_domain: { authority: "native" } }),
      "needs-oracle",
      "Needs handoff/oracle evidence",
      ["mixed", "managed"],
    ],
  ])("%s", (_name, result, status, label, badges) => {
    const v = verdictOf(result);
    expect([v.status, v.label, v.badges]).toEqual([status, label, badges]);
  });

  it("a blocked verdict describes the handoff error, else the first error, and lists errors after warnings", () => {
    const errors = withCache({ validation_errors: ["e1", "e2"], validation_warnings: ["w1"] }, { warnings: ["w2"] });
    expect(verdictOf(errors)).toMatchObject({ description: "e1", warnings: ["w1", "w2", "e1", "e2"] });
    expect(verdictOf(withCache({ validation_errors: ["e1"], handoff_error: "bundle write failed" })).description).toBe(
      "bundle write failed",
    );
    expect(verdictOf(withCache({ handoff_status: "blocked" })).description).toBe(
      "A domain reported a blocking validation error.",
    );
  });

  it.each([
    ["proxy_scl", [], true],
    ["missing", [], true],
    ["measured", ["SCR_recovery"], true],
    ["measured", ["Scl"], true],
    ["measured", ["icg"], false],
  ])("skin conductance with provenance %s and missing %j is unavailable: %s", (provenance, missing, unavailable) => {
    const r = withCache({ scl_provenance: provenance, legacy_parity_missing_domains: missing });
    expect(sclUnavailable(r, verdictOf(r))).toBe(unavailable);
  });

  it("each status has its plain texts, word and style", () => {
    expect(Object.entries(PLAIN).map(([s, p]) => [s, p.word, p.style])).toEqual([
      ["oracle-match", "Ready", "emphasised"],
      ["studio-candidate", "Ready - compare later", "secondary"],
      ["blocked", "Needs attention", "alarm"],
      ["needs-oracle", "Waiting", "plain"],
      ["unknown", "Not checked", "plain"],
    ]);
    expect(PLAIN["studio-candidate"].headline).toBe("Ready to open");
    expect(PLAIN.unknown.description).toBe("Run Studio processing to see file readiness and PELXON comparison status.");
  });
});

describe("history entries", () => {
  it.each([
    ["", "Session"],
    [null, "Session"],
    ["C:\\data\\s1.kvd", "C:\\data\\s1.kvd"],
    ["a/b+c", "c"],
    ["/data/rec/s1.kvd/", "s1.kvd"],
    ["///", "///"],
  ])("the label of %j is %j", (value, label) => {
    expect(sessionLabel(value)).toBe(label);
  });

  it("a recorded preprocess result: key from session id and archive, no elapsed time, blocked by its validation error", () => {
    const result = PreprocessResult.parse(DESKTOP_ANSWERS.hybrid_preprocess);
    expect(verdictOf({ kind: "preprocess", result }).description).toBe(
      "Respiration rate could not be derived from managed respiration cycles.",
    );
    const e = historyEntry({ kind: "preprocess", result }, 5_000);
    expect(e).toEqual({
      key: "core-min-/data/rec/core-min/core-min.tzodatai",
      sessionLabel: "core-min",
      completedAtUnixMs: 5_000,
      status: "blocked",
      headline: "Needs attention",
      description: PLAIN.blocked.description,
      studioReady: true,
      pelxonCompared: false,
      sclUnavailable: false,
      tzodataiPath: "/data/rec/core-min/core-min.tzodatai",
      pelxonOpenDir: "/data/rec/core-min/tzor_hybrid_output/core-min/pelxon_open",
      elapsedMs: null,
      issues: [
        "Respiration cycle count is low; respiration metrics may be unstable.",
        "Respiration rate could not be derived from managed respiration cycles.",
        "Respiration rate could not be derived from managed respiration cycles.",
        "aggregate_metrics",
        "motion_labels",
        "respiration",
        "results_metrics",
      ],
    });
  });

  it("the recorded batch entry of a ready handoff is a studio candidate", () => {
    const entry = BatchEntry.parse((DESKTOP_ANSWERS.hybrid_batch_run as { results: unknown[] }).results[0]);
    expect(verdictOf({ kind: "batch", entry }).status).toBe(
      entry.pelxon_cache_state?.validation_errors.length ? "blocked" : "studio-candidate",
    );
  });

  it("a batch entry without archive or id: the path and the time make the key; SCL domains stay out of the issues", () => {
    const r = withCache(
      { validation_warnings: ["w1", "w2", "w3", "w4"], legacy_parity_missing_domains: ["SCR_recovery", "icg"] },
      { total_elapsed_ms: 1_234 },
    );
    const e = historyEntry(r, 7_000);
    expect(e).toMatchObject({
      key: "/data/rec/s1.kvd-7000",
      sessionLabel: "s1.kvd",
      studioReady: false,
      sclUnavailable: true,
      elapsedMs: 1_234,
      issues: ["w1", "w2", "w3", "icg"],
    });
    expect(e.tzodataiPath).toBeUndefined();
  });

  const stored = (key: string, at: number): HistoryEntry => ({ ...historyEntry(entry(), at), key });

  it("combining keeps one entry per key, the new one, newest first, at most 12", () => {
    const old = Array.from({ length: 12 }, (_, i) => stored(`k${i}`, 100 - i));
    const again = stored("k3", 150);
    const combined = combineHistory([stored("new", 200), again], old);
    expect(combined).toHaveLength(12);
    expect(combined[0].key).toBe("new");
    expect(combined.find((e) => e.key === "k3")?.completedAtUnixMs).toBe(150);
    expect(combined.map((e) => e.key).slice(0, 3)).toEqual(["new", "k3", "k0"]);
    expect(combined.map((e) => e.key)).not.toContain("k11");
    expect(combineHistory([stored("k12", 1)], combined).map((e) => e.key)).toEqual(combined.map((e) => e.key));
  });

  it("a batch's history holds what combining every candidate would, duplicates and older entries included", () => {
    const results = Array.from({ length: 40 }, (_, i) =>
      BatchEntry.parse({
        session_path: `/data/rec/s${i}.kvd`,
        status: "ok",
        session_id: `s${i % 15}`,
        tzodatai_path: `/data/rec/s${i % 15}.tzodatai`,
      }),
    );
    const old = [stored("s2-/data/rec/s2.tzodatai", 10), stored("kept", 20)];
    const all = combineHistory(
      results.map((e) => historyEntry({ kind: "batch", entry: e }, 500)),
      old,
    );
    expect(combineHistory(batchHistory(results, 500), old)).toEqual(all);
    expect(all.map((e) => e.sessionLabel)).toEqual(Array.from({ length: 12 }, (_, i) => `s${i}`));
  });

  it.each([
    ["nothing stored", null, 0],
    ["text that is not JSON", "{oops", 0],
    ["an object", JSON.stringify({ key: "a" }), 0],
    [
      "an array with broken elements",
      JSON.stringify([{ key: "a", completedAtUnixMs: 1 }, 7, null, { key: 3 }, ["x"]]),
      1,
    ],
  ])("reading %s", (_name, text, count) => {
    expect(parseHistory(text)).toHaveLength(count);
  });

  it("a stored element's members read with defaults", () => {
    expect(
      parseHistory(JSON.stringify([{ key: "a", status: "bogus", issues: ["x", 3, "y"], elapsedMs: "9" }]))[0],
    ).toMatchObject({
      key: "a",
      sessionLabel: "Session",
      status: "unknown",
      issues: ["x", "y"],
      elapsedMs: null,
      studioReady: false,
    });
  });
});
