import { describe, expect, it } from "vitest";
import { BatchEntry, BatchResult, ProgressEvent, type ScanFile } from "../../api/schemas/hybrid";
import {
  archiveText,
  batchConfidence,
  batchFigures,
  batchRunId,
  capRows,
  counters,
  entryTime,
  expectedCount,
  failedSessions,
  filesText,
  judge,
  nextSelection,
  parseExplicitPaths,
  routeStyle,
  singleRunId,
  sortEntries,
  sourceFilesText,
} from "./batch";
import { IDLE_RUN } from "./model";

const ev = (
  stage: string | null,
  status: string,
  detail: Record<string, unknown> | null = null,
  extra: Record<string, unknown> = {},
) =>
  ProgressEvent.parse({
    stage,
    status,
    isTerminal: false,
    elapsedMs: null,
    totalElapsedMs: 100,
    rawLine: "",
    detail,
    ...extra,
  });
const entry = (over: Record<string, unknown>) => BatchEntry.parse({ session_path: "/s", status: "ok", ...over });

describe("run ids and inputs", () => {
  it("ids are the time in ms with the batch's suffix", () => {
    expect(singleRunId(1767225600123.7)).toBe("1767225600123");
    expect(batchRunId(1767225600123, false)).toBe("1767225600123-batch");
    expect(batchRunId(1767225600123, true)).toBe("1767225600123-intake-batch");
  });

  it("explicit paths split at line ends and commas, trimmed, empties dropped", () => {
    expect(parseExplicitPaths(" /a.kvd \r\n\n/b.kvd,C:\\c.kvd , ,\n")).toEqual(["/a.kvd", "/b.kvd", "C:\\c.kvd"]);
    expect(parseExplicitPaths("")).toEqual([]);
  });

  it("the expected count: the start hint, else the total, else the explicit paths", () => {
    const hinted = [ev("hybrid_batch_run", "start", { session_count_hint: 4 })];
    const result = BatchResult.parse({ total: 2, completed: 2, failed: 0, results: [] });
    expect(expectedCount(hinted, result, 1)).toBe(4);
    expect(expectedCount([ev("hybrid_batch_run", "start", { session_count_hint: 0 })], result, 1)).toBe(2);
    expect(expectedCount([], null, 3)).toBe(3);
    expect(expectedCount([], null, 0)).toBeNull();
  });
});

describe("live batch figures", () => {
  const events = [
    ev("hybrid_batch_run", "start", { session_count_hint: 4 }),
    ev("hybrid_batch_session", "start", { session_path: "/b.kvd" }),
    ev("hybrid_batch_session", "start", { session_path: "/a.kvd" }),
    ev(
      "hybrid_batch_session",
      "finish",
      { session_path: "/b.kvd", session_id: "b", cache_status: "hit" },
      { elapsedMs: 900 },
    ),
    ev("hybrid_batch_session", "start", { session_path: "/c.kvd" }),
    ev("hybrid_batch_session", "fail", { session_path: "/c.kvd", error: "bad header" }),
    ev("hybrid_batch_session", "start", { session_path: "" }),
  ];

  it("rows per path, later events replacing earlier ones, sorted by path; progress counts running rows as 0.35", () => {
    const f = batchFigures({ ...IDLE_RUN, pending: true, events }, null, 0);
    expect(f.rows.map((r) => [r.path, r.status, r.cacheStatus, r.error, r.elapsedMs])).toEqual([
      ["/a.kvd", "running", null, null, 100],
      ["/b.kvd", "completed", "hit", null, 900],
      ["/c.kvd", "failed", null, "bad header", 100],
    ]);
    expect([f.running, f.completed, f.failed, f.expected, f.remaining]).toEqual([1, 1, 1, 4, 2]);
    expect(f.progress).toBeCloseTo(((1 + 1 + 0.35) / 4) * 100, 6);
    expect(f.statusLabel).toBe("Hybrid Batch Session");
  });

  it.each([
    [
      "pending, nothing settled",
      { pending: true, events: [ev("hybrid_batch_run", "start", { session_count_hint: 40 })] },
      5,
      "Hybrid Batch Run",
    ],
    ["pending without an expected count", { pending: true, events: [] }, 0, "Starting batch worker"],
    ["complete", { pending: false, events: [ev(null, "complete", null, { isTerminal: true })] }, 100, "Batch complete"],
    ["failed", { pending: false, events: [ev(null, "failed", null, { isTerminal: true })] }, 0, "Batch failed"],
    [
      "nearly done",
      {
        pending: true,
        events: [
          ev("hybrid_batch_run", "start", { session_count_hint: 1 }),
          ev("hybrid_batch_session", "finish", { session_path: "/a" }),
        ],
      },
      97,
      "Hybrid Batch Session",
    ],
  ])("%s", (_name, over, progress, label) => {
    const f = batchFigures({ ...IDLE_RUN, ...over }, null, 0);
    expect(f.progress).toBe(progress);
    expect(f.statusLabel).toBe(label);
  });
});

describe("a finished batch", () => {
  // A batch whose progress lines named no session read "Completed 0 · Remaining 5" beside
  // "5/5 completed".
  it("counts its live tiles over the result's entries, not over the progress lines", () => {
    const result = BatchResult.parse({
      total: 3,
      completed: 2,
      failed: 1,
      results: [
        { session_path: "/b.kvd", status: "completed", cache_status: "miss", total_elapsed_ms: 900 },
        { session_path: "/a.kvd", status: "completed", cache_status: "hit", total_elapsed_ms: 40 },
        { session_path: "/c.kvd", status: "failed", error: "bad header" },
      ],
    });
    const done = {
      ...IDLE_RUN,
      pending: false,
      events: [
        ev("hybrid_batch_run", "start", { session_count_hint: 3 }),
        ev(null, "complete", null, { isTerminal: true }),
      ],
    };
    const f = batchFigures(done, result, 0);
    expect(f.rows.map((r) => [r.path, r.status, r.cacheStatus, r.error, r.elapsedMs])).toEqual([
      ["/a.kvd", "completed", "hit", null, 40],
      ["/b.kvd", "completed", "miss", null, 900],
      ["/c.kvd", "failed", null, "bad header", null],
    ]);
    expect([f.running, f.completed, f.failed, f.expected, f.remaining]).toEqual([
      0,
      result.completed,
      result.failed,
      result.total,
      0,
    ]);
    // While a run is pending its own progress lines count.
    expect(batchFigures({ ...done, pending: true }, result, 0).rows).toEqual([]);
  });
});

describe("batch results", () => {
  const ready = {
    pelxon_cache_state: {
      schema_version: 1,
      hybrid_mode: "m",
      session_id: "s",
      cache_identity: "i",
      cache_version: "1",
      created_at_unix_s: 1,
      updated_at_unix_s: 1,
      handoff_status: "ready",
    },
  };
  const results = [
    entry({
      session_path: "/c",
      operator_status: "openable",
      cache_status: "hit",
      stage_durations_ms: { qc: 300, source_hash: 10 },
      ...ready,
    }),
    entry({
      session_path: "/a",
      operator_status: "openable_with_enrichment",
      cache_status: "miss",
      stage_durations_ms: { qc: 200, raw_parity: 50 },
    }),
    entry({
      session_path: "/b",
      status: "failed",
      operator_status: "failed",
      error: "worker crashed",
      stage_durations_ms: { manifest_write: 5 },
    }),
    entry({ session_path: "/d", status: "ok", operator_status: null }),
    entry({
      session_path: "/e",
      status: "error",
      operator_status: null,
      failure_classification: "decode",
      cache_status: "hit",
    }),
  ];

  it("the nine counters and the confidence summary", () => {
    const judged = judge(results);
    expect(counters(judged)).toEqual({
      filesReady: 1,
      needsReview: 1,
      failed: 2,
      cacheHits: 2,
      cacheMisses: 1,
      comparedOk: 0,
      studioReady: 1,
      waitingCompare: 4,
      slowestSteps: "Run QC: 500 ms | Build Direct Handoff: 50 ms | Hash Sources: 10 ms",
    });
    expect(batchConfidence(judged)).toEqual({ ready: 1, compared: 0, attention: 4 });
    expect(counters([]).slowestSteps).toBe("No timing data yet");
  });

  // A row said "Ready" (its handoff) while "Files Ready" (its operator status) counted 0.
  it("a row's Files cell says Ready exactly for the entries Files Ready counts", () => {
    const rows = [
      ...results,
      entry({ session_path: "/f", status: "completed", operator_status: "openable_with_enrichment", ...ready }),
      entry({ session_path: "/g", operator_status: null, handoff_status: "ready" }),
    ];
    expect(rows.map((e) => filesText(e))).toEqual([
      "Ready",
      "Ready, needs review",
      "Not ready",
      "Not ready",
      "Not ready",
      "Ready, needs review",
      "Not checked",
    ]);
    expect(rows.filter((e) => filesText(e) === "Ready").length).toBe(counters(judge(rows)).filesReady);
  });

  it.each([
    ["status", ["/b", "/a", "/c", "/d", "/e"]],
    ["session", ["/a", "/b", "/c", "/d", "/e"]],
    ["cache", ["/c", "/e", "/a", "/b", "/d"]],
  ] as const)("sort by %s", (order, paths) => {
    expect(sortEntries(judge(results), order).map((j) => j.entry.session_path)).toEqual(paths);
  });

  it("sort by elapsed puts the longest first and the unknown last, keeping ties in result order", () => {
    const timed = [
      entry({ session_path: "/x" }),
      entry({ session_path: "/y", total_elapsed_ms: 10 }),
      entry({ session_path: "/z", total_elapsed_ms: 90 }),
      entry({ session_path: "/w" }),
    ];
    expect(sortEntries(judge(timed), "elapsed").map((j) => j.entry.session_path)).toEqual(["/z", "/y", "/x", "/w"]);
  });

  it("rows are capped at 80 until all are asked for", () => {
    const rows = Array.from({ length: 100 }, (_, i) => i);
    expect(capRows(rows, false)).toMatchObject({ capped: true });
    expect(capRows(rows, false).shown).toHaveLength(80);
    expect(capRows(rows, true).shown).toHaveLength(100);
    expect(capRows(rows.slice(0, 80), false).capped).toBe(false);
  });

  it("failed sessions name the first reason there is, at most 20", () => {
    expect(failedSessions(results)).toBe("/b -> worker crashed");
    const many = Array.from({ length: 25 }, (_, i) => entry({ session_path: `/f${i}`, status: "failed" }));
    const lines = failedSessions(many).split("\n");
    expect(lines).toHaveLength(20);
    expect(lines[0]).toBe("/f0 -> failed");
  });

  it("cells: the archive state and the longest stage", () => {
    expect(archiveText(entry({ tzodatai_exists: true, tzodatai_size_bytes: 48213 }))).toBe("ready - 48213 bytes");
    expect(archiveText(entry({ tzodatai_exists: true }))).toBe("ready");
    expect(archiveText(entry({ tzodatai_exists: false, tzodatai_size_bytes: 5 }))).toBe("missing");
    expect(entryTime(results[0])).toBe("Run QC 300 ms");
    expect(entryTime(entry({ total_elapsed_ms: 12_345 }))).toBe("12.3 s");
  });
});

describe("intake", () => {
  const file = (id: string): ScanFile => ({
    id,
    label: id,
    sessionPath: `/m/${id}`,
    sourcePaths: [],
    mergeUsed: false,
    sizeBytes: 1,
    modifiedUnixS: 1,
    estimatedProcessingMs: 1,
    confidence: "High",
    routeLabel: "new",
    mountPoint: "/m",
  });
  const files = Array.from({ length: 10 }, (_, i) => file(`f${i}`));

  it("keeps the ids still present, else selects the first 8", () => {
    expect([...nextSelection(new Set(), files)]).toEqual(["f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"]);
    expect([...nextSelection(new Set(["f9", "gone"]), files)]).toEqual(["f9"]);
    expect([...nextSelection(new Set(["gone"]), files.slice(0, 2))]).toEqual(["f0", "f1"]);
    expect(nextSelection(new Set(["f1"]), []).size).toBe(0);
  });

  it.each([
    ["Duplicate of stored session", "alarm"],
    ["merge + ENRICH", "secondary"],
    ["new session", "plain"],
  ])("route %j is %s", (label, style) => {
    expect(routeStyle(label)).toBe(style);
  });

  it("source file counts", () => {
    expect([0, 1, 2].map(sourceFilesText)).toEqual(["0 source files", "1 source file", "2 source files"]);
  });
});
