// The batch side of the workbench: run ids, explicit path lists, the live batch figures from the
// progress events, the result counters, sorts and row caps, and the intake selection.
import type { BatchEntry, BatchResult, ProgressEvent, ScanFile } from "../../api/schemas/hybrid";
import { formatDuration, latestEvent, stageLabel, type RunProgress } from "./model";
import { confidenceOf, verdictOf, type Verdict } from "./readiness";

export const TABLE_ROWS = 80;
export const INTAKE_FILES_SHOWN = 30;
export const INTAKE_PRESELECT = 8;
export const SCAN_EVERY_MS = 5_000;
export const FAILED_LISTED = 20;
export const LIVE_ROWS = 8;

export const singleRunId = (nowMs: number) => String(Math.floor(nowMs));
export const batchRunId = (nowMs: number, intake: boolean) =>
  `${Math.floor(nowMs)}-${intake ? "intake-batch" : "batch"}`;

export function parseExplicitPaths(text: string): string[] {
  return text
    .split(/\r?\n|,/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

export interface SessionRow {
  path: string;
  status: "running" | "completed" | "failed";
  sessionId: string | null;
  cacheStatus: string | null;
  error: string | null;
  elapsedMs: number | null;
}

const detailText = (d: Record<string, unknown> | null, key: string): string | null => {
  const v = d?.[key];
  return typeof v === "string" && v !== "" ? v : null;
};

export function expectedCount(
  events: readonly ProgressEvent[],
  result: BatchResult | null,
  explicitCount: number,
): number | null {
  const start = events.find((e) => e.stage === "hybrid_batch_run" && e.status === "start");
  const hint = start?.detail?.session_count_hint;
  if (typeof hint === "number" && hint > 0) return hint;
  if (result !== null) return result.total;
  if (explicitCount > 0) return explicitCount;
  return null;
}

// The order of String.prototype.localeCompare, from one collator made once: a thousand-entry sort
// calls it ten thousand times.
const byText = new Intl.Collator().compare;

export function sessionRows(events: readonly ProgressEvent[]): SessionRow[] {
  const rows = new Map<string, SessionRow>();
  for (const e of events) {
    if (e.stage !== "hybrid_batch_session") continue;
    const path = detailText(e.detail, "session_path");
    if (path === null) continue;
    rows.set(path, {
      path,
      status: e.status === "finish" ? "completed" : e.status === "fail" ? "failed" : "running",
      sessionId: detailText(e.detail, "session_id"),
      cacheStatus: detailText(e.detail, "cache_status"),
      error: detailText(e.detail, "error"),
      elapsedMs: e.elapsedMs ?? e.totalElapsedMs,
    });
  }
  return [...rows.values()].sort((a, b) => byText(a.path, b.path));
}

// The rows of a finished batch: its result's entries, which the counts beside them also read.
export function resultRows(result: BatchResult): SessionRow[] {
  return result.results
    .map((e): SessionRow => ({
      path: e.session_path,
      status: e.status === "completed" || e.status === "ok" ? "completed" : "failed",
      sessionId: e.session_id,
      cacheStatus: e.cache_status,
      error: e.error,
      elapsedMs: e.total_elapsed_ms,
    }))
    .sort((a, b) => byText(a.path, b.path));
}

export interface BatchFigures {
  rows: SessionRow[];
  running: number;
  completed: number;
  failed: number;
  expected: number | null;
  remaining: number | null;
  progress: number;
  statusLabel: string;
  latest: ProgressEvent | null;
}

export function batchFigures(run: RunProgress, result: BatchResult | null, explicitCount: number): BatchFigures {
  // Once the batch has answered, its entries are the one account of every session; the progress
  // lines may have named none of them.
  const rows = result !== null && !run.pending ? resultRows(result) : sessionRows(run.events);
  const count = (s: SessionRow["status"]) => rows.filter((r) => r.status === s).length;
  const running = count("running");
  const completed = count("completed");
  const failed = count("failed");
  const expected = expectedCount(run.events, result, explicitCount);
  const latest = latestEvent(run.events);
  let progress: number;
  if (run.success === true || latest?.status === "complete") progress = 100;
  else if (!run.pending || expected === null || expected === 0) progress = 0;
  else progress = Math.min(97, Math.max(5, ((completed + failed + 0.35 * running) / expected) * 100));
  let statusLabel = "-";
  if (latest?.isTerminal && latest.status === "complete") statusLabel = "Batch complete";
  else if (latest?.isTerminal && latest.status === "failed") statusLabel = "Batch failed";
  else if (latest?.stage) statusLabel = stageLabel(latest.stage);
  else if (run.pending) statusLabel = "Starting batch worker";
  return {
    rows,
    running,
    completed,
    failed,
    expected,
    remaining: expected === null ? null : Math.max(0, expected - completed - failed),
    progress,
    statusLabel,
    latest,
  };
}

// ---- results ----

export interface JudgedEntry {
  entry: BatchEntry;
  verdict: Verdict;
}

export const judge = (results: readonly BatchEntry[]): JudgedEntry[] =>
  results.map((entry) => ({ entry, verdict: verdictOf({ kind: "batch", entry }) }));

export interface Counters {
  filesReady: number;
  needsReview: number;
  failed: number;
  cacheHits: number;
  cacheMisses: number;
  comparedOk: number;
  studioReady: number;
  waitingCompare: number;
  slowestSteps: string;
}

export function slowestSteps(results: readonly BatchEntry[]): string {
  const sums = new Map<string, number>();
  // Read in place: a thousand entries' pairs of stage and time are a thousand lists otherwise.
  for (let i = 0; i < results.length; i += 1) {
    const stages = results[i].stage_durations_ms;
    for (const stage in stages) sums.set(stage, (sums.get(stage) ?? 0) + stages[stage]);
  }
  if (sums.size === 0) return "No timing data yet";
  return [...sums.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 3)
    .map(([stage, ms]) => `${stageLabel(stage)}: ${formatDuration(ms)}`)
    .join(" | ");
}

// The "Files" cell of a result row, from the same judgement the counters make: "Ready" only for
// an entry counted under "Files Ready".
export function filesText(e: BatchEntry): string {
  if (e.operator_status === "openable") return "Ready";
  if (e.operator_status === "openable_with_enrichment") return "Ready, needs review";
  if (e.operator_status === "failed") return "Not ready";
  if (e.handoff_status === "ready") return "Not checked";
  return e.handoff_status || "Not ready";
}

// One pass over the entries: a batch holds a thousand of them and the table waits for these.
export function counters(judged: readonly JudgedEntry[]): Counters {
  const c = {
    filesReady: 0,
    needsReview: 0,
    failed: 0,
    cacheHits: 0,
    cacheMisses: 0,
    comparedOk: 0,
    studioReady: 0,
    waitingCompare: 0,
  };
  const entries: BatchEntry[] = new Array(judged.length);
  for (let i = 0; i < judged.length; i += 1) {
    const { entry: e, verdict } = judged[i];
    entries[i] = e;
    if (e.operator_status === "openable") c.filesReady += 1;
    else if (e.operator_status === "openable_with_enrichment") c.needsReview += 1;
    else if (e.status !== "ok" || e.operator_status === "failed") c.failed += 1;
    if (e.cache_status === "hit") c.cacheHits += 1;
    else if (e.cache_status === "miss") c.cacheMisses += 1;
    const s = verdict.status;
    if (s === "oracle-match") c.comparedOk += 1;
    else if (s === "studio-candidate") c.studioReady += 1;
    else if (s === "needs-oracle" || s === "unknown") c.waitingCompare += 1;
  }
  return { ...c, slowestSteps: slowestSteps(entries) };
}

export const batchConfidence = (judged: readonly JudgedEntry[]) => confidenceOf(judged.map((j) => j.verdict.status));

export type SortOrder = "status" | "session" | "elapsed" | "cache";
export const SORTS: readonly [SortOrder, string][] = [
  ["status", "Sort: status"],
  ["session", "Sort: session"],
  ["elapsed", "Sort: elapsed"],
  ["cache", "Sort: cache"],
];

const STATUS_RANK: Record<string, number> = { failed: 0, openable_with_enrichment: 1, openable: 2 };
const CACHE_RANK: Record<string, number> = { hit: 0, miss: 1 };

// Array.prototype.sort is stable, so equal keys keep the result order.
export function sortEntries<T extends { entry: BatchEntry }>(items: readonly T[], order: SortOrder): T[] {
  const byPath = (a: T, b: T) => byText(a.entry.session_path, b.entry.session_path);
  const copy = [...items];
  switch (order) {
    case "status":
      return copy.sort(
        (a, b) =>
          (STATUS_RANK[a.entry.operator_status ?? ""] ?? 3) - (STATUS_RANK[b.entry.operator_status ?? ""] ?? 3) ||
          byPath(a, b),
      );
    case "session":
      return copy.sort(byPath);
    case "elapsed":
      return copy.sort((a, b) => (b.entry.total_elapsed_ms ?? -1) - (a.entry.total_elapsed_ms ?? -1));
    case "cache":
      return copy.sort(
        (a, b) => (CACHE_RANK[a.entry.cache_status ?? ""] ?? 2) - (CACHE_RANK[b.entry.cache_status ?? ""] ?? 2),
      );
  }
}

export function capRows<T>(rows: readonly T[], showAll: boolean, cap = TABLE_ROWS): { shown: T[]; capped: boolean } {
  if (showAll || rows.length <= cap) return { shown: [...rows], capped: false };
  return { shown: rows.slice(0, cap), capped: true };
}

export const isFailedEntry = (e: BatchEntry) => e.status === "failed" || e.operator_status === "failed";

export function failedSessions(results: readonly BatchEntry[]): string {
  return results
    .filter(isFailedEntry)
    .slice(0, FAILED_LISTED)
    .map((e) => `${e.session_path} -> ${e.failure_classification || e.error || e.operator_status || e.status}`)
    .join("\n");
}

// The entry's longest stage as "<label> <duration>", else its total time.
export function entryTime(e: BatchEntry): string {
  let best: [string, number] | null = null;
  for (const [stage, ms] of Object.entries(e.stage_durations_ms)) if (best === null || ms > best[1]) best = [stage, ms];
  if (best !== null) return `${stageLabel(best[0])} ${formatDuration(best[1])}`;
  return formatDuration(e.total_elapsed_ms);
}

export function archiveText(e: BatchEntry): string {
  if (!e.tzodatai_exists) return "missing";
  return e.tzodatai_size_bytes === null ? "ready" : `ready - ${e.tzodatai_size_bytes} bytes`;
}

export function stateStyle(e: BatchEntry): "alarm" | "plain" | "secondary" {
  if (e.operator_status === "failed" || e.status === "error") return "alarm";
  if (e.operator_status === "openable") return "plain";
  return "secondary";
}

// ---- intake ----

export function nextSelection(selected: ReadonlySet<string>, files: readonly ScanFile[]): Set<string> {
  const ids = new Set(files.map((f) => f.id));
  const kept = new Set([...selected].filter((id) => ids.has(id)));
  if (kept.size > 0) return kept;
  return new Set(files.slice(0, INTAKE_PRESELECT).map((f) => f.id));
}

export function routeStyle(label: string): "alarm" | "secondary" | "plain" {
  const l = label.toLowerCase();
  if (l.includes("duplicate")) return "alarm";
  if (l.includes("enrich")) return "secondary";
  return "plain";
}

export const sourceFilesText = (n: number) => `${n} source file${n === 1 ? "" : "s"}`;
