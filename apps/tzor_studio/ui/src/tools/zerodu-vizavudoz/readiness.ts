// How the workbench judges a worker result: the readiness verdict from the cache state, the plain
// texts researchers read, and the short local history of processed sessions.
import type { BatchEntry, CacheState, PreprocessResult } from "../../api/schemas/hybrid";

export type VerdictStatus = "unknown" | "blocked" | "oracle-match" | "studio-candidate" | "needs-oracle";
export type BadgeStyle = "emphasised" | "secondary" | "plain" | "alarm";

export interface Verdict {
  status: VerdictStatus;
  label: string;
  description: string;
  badges: string[];
  missingDomains: string[];
  warnings: string[];
}

// A preprocess result or a batch entry, told apart by the members only batch entries carry.
export type WorkerResult = { kind: "preprocess"; result: PreprocessResult } | { kind: "batch"; entry: BatchEntry };

function cacheOf(r: WorkerResult | null): CacheState | null {
  if (r === null) return null;
  return r.kind === "preprocess" ? r.result.pelxon_cache_state : r.entry.pelxon_cache_state;
}

export function verdictOf(r: WorkerResult | null): Verdict {
  const c = cacheOf(r);
  if (r === null || c === null) {
    return {
      status: "unknown",
      label: "No parity evidence loaded",
      description: "Run preprocess or batch to load the cache-state authority summary.",
      badges: ["No cache state"],
      missingDomains: [],
      warnings: [],
    };
  }
  const entry = r.kind === "batch" ? r.entry : null;
  const missingDomains = c.legacy_parity_missing_domains;
  const warnings = [...c.validation_warnings, ...(entry?.warnings ?? [])];
  const errors = c.validation_errors;
  const handoffReady = c.handoff_status === "ready" || entry?.handoff_status === "ready";
  const oracle = c.results_oracle_validated || entry?.results_oracle_validated === true;
  const proxyScl = c.scl_provenance === "proxy_scl" || c.scl_provenance === "missing";
  const icg = c.icg_domain.authority ?? "studio-candidate";
  const respiration = c.respiration_authority ?? c.respiration_domain.authority ?? "candidate";
  const results = c.results_domain.authority ?? (c.results_legacy_complete ? "studio" : "mixed");
  const base = { missingDomains, warnings };

  if (errors.length > 0 || c.handoff_status === "blocked" || c.handoff_error) {
    return {
      status: "blocked",
      label: "Blocked",
      description: c.handoff_error || errors[0] || "A domain reported a blocking validation error.",
      badges: ["Do not promote", results, respiration],
      missingDomains,
      warnings: [...warnings, ...errors],
    };
  }
  if (
    oracle &&
    c.results_legacy_complete &&
    c.results_research_valid &&
    missingDomains.length === 0 &&
    !c.java_fallback_active
  ) {
    return {
      ...base,
      status: "oracle-match",
      label: "Studio authority ready",
      description:
        "Studio-generated Results are oracle-validated, legacy-complete, and research-valid for this session.",
      badges: ["Oracle validated", "Native primary", results],
    };
  }
  if (oracle) {
    return {
      ...base,
      status: "oracle-match",
      label: "Oracle matched, promotion locked",
      description: "Comparable oracle checks passed, but one or more authority flags remain conservative.",
      badges: [
        "Oracle match",
        c.java_fallback_active ? "Java fallback active" : "Native candidate",
        proxyScl ? "Proxy/missing SCL" : "SCL checked",
      ],
    };
  }
  if (handoffReady) {
    return {
      ...base,
      status: "studio-candidate",
      label: "Studio candidate, oracle needed",
      description:
        "The .tzodatai/PELXON bundle is ready. Use a cached/generated oracle before promoting Results or research authority.",
      badges: [results, respiration, `ICG ${icg}`, proxyScl ? "Proxy/missing SCL" : "SCL candidate"],
    };
  }
  return {
    ...base,
    status: "needs-oracle",
    label: "Needs handoff/oracle evidence",
    description:
      "Processing produced partial evidence. Finish handoff generation and compare against an oracle before promotion.",
    badges: [results, respiration],
  };
}

export const PLAIN: Record<VerdictStatus, { headline: string; description: string; word: string; style: BadgeStyle }> =
  {
    "oracle-match": {
      headline: "Ready with comparison",
      description: "Studio created the files and the cached PELXON comparison agrees for the fields we can check.",
      word: "Ready",
      style: "emphasised",
    },
    "studio-candidate": {
      headline: "Ready to open",
      description:
        "Studio created the files. A PELXON comparison is still needed before this becomes a final parity proof.",
      word: "Ready - compare later",
      style: "secondary",
    },
    blocked: {
      headline: "Needs attention",
      description: "Studio found an issue that should be reviewed before the session is used for research output.",
      word: "Needs attention",
      style: "alarm",
    },
    "needs-oracle": {
      headline: "Waiting for comparison",
      description: "The session needs a completed handoff or a cached PELXON comparison before we can mark it ready.",
      word: "Waiting",
      style: "plain",
    },
    unknown: {
      headline: "Not checked yet",
      description: "Run Studio processing to see file readiness and PELXON comparison status.",
      word: "Not checked",
      style: "plain",
    },
  };

const mentionsScl = (domain: string) => /scl|scr/i.test(domain);

export function sclUnavailable(r: WorkerResult | null, verdict: Verdict): boolean {
  const c = cacheOf(r);
  if (c !== null && (c.scl_provenance === "proxy_scl" || c.scl_provenance === "missing")) return true;
  return verdict.missingDomains.some(mentionsScl);
}

export function sessionLabel(value: string | null | undefined): string {
  if (!value) return "Session";
  const pieces = value.split(/[/+]/).filter((p) => p !== "");
  return pieces.length > 0 ? pieces[pieces.length - 1] : value;
}

export interface HistoryEntry {
  key: string;
  sessionLabel: string;
  completedAtUnixMs: number;
  status: VerdictStatus;
  headline: string;
  description: string;
  studioReady: boolean;
  pelxonCompared: boolean;
  sclUnavailable: boolean;
  tzodataiPath?: string;
  pelxonOpenDir?: string;
  elapsedMs: number | null;
  issues: string[];
}

export const HISTORY_KEY = "tzor.hybridWorkbench.recentResults.v1";
export const HISTORY_KEPT = 12;
export const HISTORY_SHOWN = 6;

export function historyEntry(r: WorkerResult, now: number): HistoryEntry {
  const verdict = verdictOf(r);
  const c = cacheOf(r);
  const sessionId = r.kind === "preprocess" ? r.result.session_id : r.entry.session_id;
  const sessionPath = r.kind === "batch" ? r.entry.session_path : r.result.session_dir;
  const archive =
    (r.kind === "preprocess" ? r.result.artifacts["session.tzodatai"] : r.entry.tzodatai_path) || undefined;
  const openDir = (r.kind === "preprocess" ? r.result.pelxon_open_dir : r.entry.pelxon_open_dir) || undefined;
  const plain = PLAIN[verdict.status];
  return {
    key: `${sessionId || sessionPath || "session"}-${archive ?? now}`,
    sessionLabel: sessionLabel(sessionId || sessionPath),
    completedAtUnixMs: now,
    status: verdict.status,
    headline: plain.headline,
    description: plain.description,
    studioReady: archive !== undefined || openDir !== undefined || c?.handoff_status === "ready",
    pelxonCompared: verdict.status === "oracle-match",
    sclUnavailable: sclUnavailable(r, verdict),
    tzodataiPath: archive,
    pelxonOpenDir: openDir,
    elapsedMs: r.kind === "batch" ? r.entry.total_elapsed_ms : null,
    issues: [...verdict.warnings.slice(0, 3), ...verdict.missingDomains.filter((d) => !mentionsScl(d))],
  };
}

// A batch's candidates, all stamped alike: past the first 12 distinct keys none can make the
// kept history, so a run of a thousand sessions judges only those.
export function batchHistory(entries: readonly BatchEntry[], now: number): HistoryEntry[] {
  const seen = new Set<string>();
  const out: HistoryEntry[] = [];
  for (const entry of entries) {
    if (seen.size >= HISTORY_KEPT) break;
    const e = historyEntry({ kind: "batch", entry }, now);
    seen.add(e.key);
    out.push(e);
  }
  return out;
}

// New entries first, one per key (the new one wins), newest first, at most 12.
export function combineHistory(added: readonly HistoryEntry[], stored: readonly HistoryEntry[]): HistoryEntry[] {
  const seen = new Set<string>();
  const out: HistoryEntry[] = [];
  for (const e of [...added, ...stored]) {
    if (seen.has(e.key)) continue;
    seen.add(e.key);
    out.push(e);
  }
  return out.sort((a, b) => b.completedAtUnixMs - a.completedAtUnixMs).slice(0, HISTORY_KEPT);
}

const VERDICTS = new Set<string>(["unknown", "blocked", "oracle-match", "studio-candidate", "needs-oracle"]);

// What local storage holds is anyone's to write: elements that are not entries are dropped,
// and their members read with safe defaults.
function readEntry(v: unknown): HistoryEntry | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.key !== "string") return null;
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  const optText = (x: unknown) => (typeof x === "string" && x !== "" ? x : undefined);
  const status = typeof o.status === "string" && VERDICTS.has(o.status) ? (o.status as VerdictStatus) : "unknown";
  return {
    key: o.key,
    sessionLabel: text(o.sessionLabel) || "Session",
    completedAtUnixMs:
      typeof o.completedAtUnixMs === "number" && Number.isFinite(o.completedAtUnixMs) ? o.completedAtUnixMs : 0,
    status,
    headline: text(o.headline),
    description: text(o.description),
    studioReady: o.studioReady === true,
    pelxonCompared: o.pelxonCompared === true,
    sclUnavailable: o.sclUnavailable === true,
    tzodataiPath: optText(o.tzodataiPath),
    pelxonOpenDir: optText(o.pelxonOpenDir),
    elapsedMs: typeof o.elapsedMs === "number" && Number.isFinite(o.elapsedMs) ? o.elapsedMs : null,
    issues: Array.isArray(o.issues) ? o.issues.filter((i): i is string => typeof i === "string").slice(0, 3) : [],
  };
}

export function parseHistory(text: string | null | undefined): HistoryEntry[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .map(readEntry)
    .filter((e): e is HistoryEntry => e !== null)
    .slice(0, HISTORY_KEPT);
}

export function loadHistory(): HistoryEntry[] {
  if (typeof window === "undefined") return [];
  try {
    return parseHistory(window.localStorage.getItem(HISTORY_KEY));
  } catch {
    return [];
  }
}

export function saveHistory(entries: readonly HistoryEntry[]) {
  if (typeof window === "undefined") return;
  try {
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify(entries));
  } catch {
    // A full or refused storage loses the history, not the run.
  }
}

export interface Confidence {
  ready: number;
  compared: number;
  attention: number;
}

export function confidenceOf(statuses: readonly VerdictStatus[]): Confidence {
  const out = { ready: 0, compared: 0, attention: 0 };
  for (const s of statuses) {
    if (s === "oracle-match") {
      out.ready += 1;
      out.compared += 1;
    } else if (s === "studio-candidate") out.ready += 1;
    else out.attention += 1;
  }
  return out;
}
