// The automatic flow markers: when each rule is due from a device's phase record, the occurrence
// keys and deterministic marker ids that let a reload send nothing twice, the sent cache and its
// back-off, and the words the marker panels show.
import type { MarkerRule } from "../../../prefs/records";
import type { PhaseRecord } from "../../../shared/participants/phases";

export interface PhaseDurations {
  anticipationSec: number;
  presentationSec: number;
  recoverySec: number;
}

const set = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function anchorTime(anchor: string, p: PhaseRecord, d: PhaseDurations): number | null {
  switch (anchor) {
    case "journey_start":
    case "anticipation_start":
      return set(p.journeyStartMs) ? p.journeyStartMs : null;
    case "anticipation_end": {
      if (!set(p.journeyStartMs)) return null;
      const end = p.journeyStartMs + d.anticipationSec * 1000;
      return set(p.releasedToMainAtMs) ? Math.min(end, p.releasedToMainAtMs) : end;
    }
    case "presentation_activation":
      return set(p.mainActivatedAtMs) ? p.mainActivatedAtMs : null;
    case "presentation_start":
      return set(p.mainConfirmedAtMs) ? p.mainConfirmedAtMs : null;
    case "presentation_end": {
      if (!set(p.mainConfirmedAtMs)) return null;
      const end = p.mainConfirmedAtMs + d.presentationSec * 1000;
      return set(p.forcedCooldownAtMs) ? Math.min(end, p.forcedCooldownAtMs) : end;
    }
    case "recovery_begin":
      return set(p.forcedCooldownAtMs) ? p.forcedCooldownAtMs : null;
    case "recovery_end": {
      if (!set(p.forcedCooldownAtMs)) return null;
      const end = p.forcedCooldownAtMs + d.recoverySec * 1000;
      return set(p.offboardingStartMs) ? Math.min(end, p.offboardingStartMs) : end;
    }
    default:
      return null;
  }
}

export function markerDueTime(rule: MarkerRule, p: PhaseRecord, d: PhaseDurations): number | null {
  const at = anchorTime(rule.anchor, p, d);
  return at === null ? null : at + rule.offsetSec * 1000;
}

export const quantize = (ms: number) => Math.floor(ms / 1000) * 1000;

export function markerOccurrenceKey(deviceId: number, rule: MarkerRule, journeyStartMs: number): string {
  return `${deviceId}:${rule.id}:${rule.markerCode}:${Math.round(journeyStartMs)}`;
}

export const SENT_CACHE_KEY = "tzor.marker.sentCache.v1";
export const SENT_CACHE_TTL_MS = 86_400_000;
export const SENT_CACHE_MAX = 5_000;

export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const sentAt = (entry: string) => Number(entry.slice(entry.lastIndexOf("|") + 1));
const fresh = (entry: string, now: number) => {
  const t = sentAt(entry);
  return entry.includes("|") && Number.isFinite(t) && now - t <= SENT_CACHE_TTL_MS;
};

// The occurrences already placed, kept for a day across reloads.
export function createSentCache(storage: TextStorage | null, now: () => number) {
  let entries: string[] = [];
  try {
    const raw = storage?.getItem(SENT_CACHE_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : [];
    if (Array.isArray(parsed)) entries = parsed.filter((e): e is string => typeof e === "string" && fresh(e, now()));
  } catch {
    entries = [];
  }
  const save = () => {
    const t = now();
    entries = entries.filter((e) => fresh(e, t)).slice(-SENT_CACHE_MAX);
    try {
      storage?.setItem(SENT_CACHE_KEY, JSON.stringify(entries));
    } catch {
      // A full or refused storage only costs the memory across a reload.
    }
  };
  const others = (key: string) => entries.filter((e) => e !== key && !e.startsWith(`${key}|`));
  return {
    isSent: (key: string) => entries.some((e) => e === key || e.startsWith(`${key}|`)),
    markSent(key: string) {
      entries = [...others(key), `${key}|${now()}`];
      save();
    },
    unmark(key: string) {
      entries = others(key);
      save();
    },
    entries: () => [...entries],
  };
}

export type SentCache = ReturnType<typeof createSentCache>;

export function retryBackoffMs(failureCount: number): number {
  return Math.min(60_000, 1000 * 2 ** Math.min(16, Math.max(1, failureCount) - 1));
}

const encoder = new TextEncoder();

export async function markerHash(text: string): Promise<number> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", encoder.encode(text)));
  const n = (digest[0] | (digest[1] << 8) | (digest[2] << 16) | (digest[3] << 24)) >>> 0;
  return n === 0 ? 1 : n;
}

// The same device, rule and quantised time always give the same id; a collision with another
// triple tries "<rule>#1", "<rule>#2" ... until the number is free.
export function createMarkerIdResolver(hash: (text: string) => Promise<number> = markerHash) {
  const byTriple = new Map<string, number>();
  const owners = new Map<number, string>();
  const tripleKey = (d: number, rule: string, t: number) => `${d}|${rule}|${t}`;
  async function resolve(deviceId: number, ruleId: string, quantizedMs: number): Promise<number> {
    const key = tripleKey(deviceId, ruleId, quantizedMs);
    const known = byTriple.get(key);
    if (known !== undefined) return known;
    for (let n = 0; ; n++) {
      const ruleText = n === 0 ? ruleId : `${ruleId}#${n}`;
      const id = await hash(`tzor-marker-v1|${deviceId}|${ruleText}|${quantizedMs}`);
      const again = byTriple.get(key);
      if (again !== undefined) return again;
      const owner = owners.get(id);
      if (owner === undefined || owner === key) {
        byTriple.set(key, id);
        owners.set(id, key);
        return id;
      }
    }
  }
  return {
    resolve,
    peek: (deviceId: number, ruleId: string, quantizedMs: number) =>
      byTriple.get(tripleKey(deviceId, ruleId, quantizedMs)),
    async prime(triples: readonly [number, string, number][]) {
      for (const [d, r, t] of triples) await resolve(d, r, t);
    },
  };
}

export type MarkerIdResolver = ReturnType<typeof createMarkerIdResolver>;

export function operatorMarkerRuleId(
  role = "operator",
  now: number = Date.now(),
  random: () => number = () => crypto.getRandomValues(new Uint32Array(1))[0],
): string {
  return `${role}:${now}:${random().toString(16)}${random().toString(16)}`;
}

export type MarkerDeliveryState =
  | "QUEUED"
  | "DUPLICATE"
  | "NOT_RECORDING"
  | "QUEUE_FULL"
  | "INVALID_AUTH"
  | "INVALID_TARGET"
  | "TIMEOUT"
  | "DISCONNECTED"
  | "UNKNOWN";

export const isPlaced = (s: MarkerDeliveryState) => s === "QUEUED" || s === "DUPLICATE";

export function normalizeMarkerStatus(raw: unknown): MarkerDeliveryState {
  let text = typeof raw === "string" ? raw.trim() : "";
  if (text.toUpperCase().startsWith("MARKER=")) text = text.slice("MARKER=".length);
  const word = text.split(":")[0].trim().toUpperCase();
  switch (word) {
    case "QUEUED":
    case "ACCEPTED":
      return "QUEUED";
    case "DUPLICATE":
    case "NOT_RECORDING":
    case "QUEUE_FULL":
    case "INVALID_TARGET":
    case "TIMEOUT":
    case "DISCONNECTED":
      return word;
    case "INVALID_AUTH":
    case "AUTH_FAILURE":
      return "INVALID_AUTH";
    default:
      return "UNKNOWN";
  }
}

export function ackCodeState(code: unknown): MarkerDeliveryState {
  const states: Record<number, MarkerDeliveryState> = {
    1: "QUEUED",
    2: "DUPLICATE",
    3: "INVALID_AUTH",
    4: "INVALID_TARGET",
    5: "QUEUE_FULL",
    6: "NOT_RECORDING",
  };
  return states[Number(code)] ?? "UNKNOWN";
}

export const RETRYABLE: MarkerDeliveryState[] = ["INVALID_AUTH", "QUEUE_FULL", "TIMEOUT"];

// The wait before the next attempt: at least 1.5 s; a full queue doubles it per attempt, up to 10 s.
export function retryWaitMs(state: MarkerDeliveryState, attempt: number, retryDelayMs: number): number {
  const base = Math.max(1500, retryDelayMs);
  if (state !== "QUEUE_FULL") return base;
  return Math.min(10_000, base * 2 ** Math.min(6, attempt));
}

export function failureReason(state: MarkerDeliveryState): string {
  if (state === "NOT_RECORDING") return "firmware rejected it because recording is not active";
  return `delivery state is ${state.toLowerCase().replace(/_/g, " ")}`;
}

const LABEL_MAP: Record<string, string> = {
  "prep to anticipation": "Prep: anticipation starts",
  "end of anticipation": "Anticipation complete (2 min)",
  "end of post anticipation qs": "Post-anticipation questions complete",
  "presentation activation": "Presentation started",
  "presentation end": "Presentation complete (2 min)",
  "recovery begin": "Recovery started",
  "recovery done": "Recovery complete (2 min)",
  "manual event": "Manual marker",
};

export function displayMarkerLabel(raw: string | null | undefined): string {
  let text = (raw ?? "").trim();
  const prefix = /^(auto|automatic):/i.exec(text);
  if (prefix) text = text.slice(prefix[0].length).trim();
  text = text.replace(/\s*->\s*/g, " to ").replace(/_/g, " ");
  text = LABEL_MAP[text.toLowerCase()] ?? text;
  if (prefix) text = `Automatic: ${text}`;
  return text === "" ? "Unnamed marker" : text;
}

export function isDeliveredStatus(status: unknown): boolean {
  if (typeof status === "number") return status === 1 || status === 2;
  if (typeof status !== "string") return false;
  return /ack|sent|deliver|complete|ok/i.test(status);
}

export function markerStatusWord(status: unknown): string {
  const text =
    typeof status === "string" ? status.trim() : status === null || status === undefined ? "" : String(status);
  const lower = text.toLowerCase();
  if (/complete|deliver|ack|ok/.test(lower)) return "Delivered";
  if (lower.includes("partial")) return "Partly delivered";
  if (/fail|timeout/.test(lower)) return "Needs attention";
  if (/sent|pending/.test(lower)) return "Sent, waiting";
  return text === "" ? "Queued" : text;
}

const ACK_LABELS: Record<number, string> = {
  1: "Accepted by device",
  2: "Duplicate already accepted",
  3: "Rejected: auth",
  4: "Rejected: wrong target",
  5: "Rejected: queue full",
  6: "Rejected: length",
  7: "Rejected: version",
};

export function ackCodeLabel(code: unknown): string {
  return ACK_LABELS[Number(code)] ?? "Waiting for ACK";
}

export function ackStatusLabel(status: unknown): { label: string; tone: "neutral" | "good" | "warning" | "error" } {
  if (status === null || status === undefined || status === "")
    return { label: "Not yet acknowledged", tone: "neutral" };
  if (typeof status === "number") {
    if (status === 1 || status === 2) return { label: ackCodeLabel(status), tone: "good" };
    if (status >= 3 && status <= 7 && Number.isInteger(status)) return { label: ackCodeLabel(status), tone: "error" };
    return { label: `Unknown (${status})`, tone: "neutral" };
  }
  const text = String(status).trim().toLowerCase();
  if (["ok", "accepted", "ack", "delivered"].includes(text)) return { label: "Acknowledged OK", tone: "good" };
  if (["timeout", "timed_out"].includes(text)) return { label: "Timed out — gateway didn't reply", tone: "warning" };
  if (["retry", "retrying", "pending"].includes(text)) return { label: "Retrying", tone: "warning" };
  if (["rejected", "nak", "fail", "failed"].includes(text)) return { label: "Rejected by gateway", tone: "error" };
  return { label: `Unknown (${String(status)})`, tone: "neutral" };
}

export function ackLatencyText(row: { ack_ms?: number | null; first_sent_ms?: number | null }): string {
  if (typeof row.ack_ms !== "number") return "not acknowledged yet";
  const latency = row.ack_ms - (row.first_sent_ms ?? row.ack_ms);
  return latency < 1000 ? `${Math.round(latency)} ms to ACK` : `${(latency / 1000).toFixed(1)} s to ACK`;
}

export const ANCHOR_LABELS: Record<string, string> = {
  journey_start: "Journey / prep starts",
  anticipation_start: "Anticipation starts",
  anticipation_end: "End of anticipation",
  presentation_activation: "Presentation activation",
  presentation_start: "Confirmed presentation start",
  presentation_end: "Presentation end",
  recovery_begin: "Recovery begins",
  recovery_end: "Recovery ends",
};

export interface MarkerCandidate {
  deviceId: number;
  rule: MarkerRule;
  key: string;
  dueMs: number;
  journeyStartMs: number;
}

// The first enabled rule not yet placed; the walk stops at the first rule whose time is unknown,
// so a device never gets a later marker before an earlier one.
export function deviceCandidate(
  deviceId: number,
  phase: PhaseRecord,
  rules: readonly MarkerRule[],
  durations: PhaseDurations,
  isSent: (key: string) => boolean,
): MarkerCandidate | null {
  for (const rule of rules) {
    if (!rule.enabled) continue;
    const due = markerDueTime(rule, phase, durations);
    if (due === null) return null;
    const key = markerOccurrenceKey(deviceId, rule, phase.journeyStartMs);
    if (isSent(key)) continue;
    return { deviceId, rule, key, dueMs: due, journeyStartMs: phase.journeyStartMs };
  }
  return null;
}

export const PRIME_BEFORE_MS = 60_000;
export const PRIME_AFTER_MS = 300_000;

// The triples of every rule due within the priming window, so their ids are known before any send.
export function primingTriples(
  phases: Record<string, PhaseRecord>,
  rules: readonly MarkerRule[],
  durations: PhaseDurations,
  now: number,
): [number, string, number][] {
  const out: [number, string, number][] = [];
  for (const [key, phase] of Object.entries(phases)) {
    const deviceId = Number(key);
    if (!Number.isInteger(deviceId) || deviceId <= 0) continue;
    for (const rule of rules) {
      if (!rule.enabled) continue;
      const due = markerDueTime(rule, phase, durations);
      if (due === null || due < now - PRIME_BEFORE_MS || due > now + PRIME_AFTER_MS) continue;
      out.push([deviceId, rule.id, quantize(phase.journeyStartMs)]);
    }
  }
  return out;
}
