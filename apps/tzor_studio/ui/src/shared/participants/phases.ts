// The study phases of a device: the phase record of each device and the rules that move it
// from anticipation to main, recovery and offboarding. Pure: the callers supply the clock.
import { isObject } from "../../lib/guards";

export interface PhaseRecord {
  journeyStartMs: number;
  releasedToMainAtMs: number | null;
  mainActivatedAtMs: number | null;
  mainConfirmedAtMs: number | null;
  forcedCooldownAtMs: number | null;
  offboardingStartMs: number | null;
}

export type PhaseMap = Record<string, PhaseRecord>;

export function numericId(id: string): number | null {
  const n = Number(id);
  return Number.isFinite(n) ? n : null;
}

function time(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? Math.round(value) : null;
}

function raise(value: number | null, floor: number): number | null {
  return value === null ? null : Math.max(value, floor);
}

export function normalizePhaseRecord(value: unknown): PhaseRecord | null {
  if (!isObject(value)) return null;
  const start = time(value.journeyStartMs);
  if (start === null) return null;
  const released = raise(time(value.releasedToMainAtMs), start);
  const activated = raise(time(value.mainActivatedAtMs), released ?? start);
  const confirmed = raise(time(value.mainConfirmedAtMs), activated ?? start);
  const cooldown = raise(time(value.forcedCooldownAtMs), activated ?? released ?? start);
  const offboarding = raise(time(value.offboardingStartMs), cooldown ?? start);
  return {
    journeyStartMs: start,
    releasedToMainAtMs: released,
    mainActivatedAtMs: activated,
    mainConfirmedAtMs: confirmed,
    forcedCooldownAtMs: cooldown,
    offboardingStartMs: offboarding,
  };
}

export type PhaseStage = "anticipation" | "main" | "recovery" | "offboarding";

export function phaseStage(record: PhaseRecord): PhaseStage {
  if (record.offboardingStartMs !== null) return "offboarding";
  if (record.forcedCooldownAtMs !== null) return "recovery";
  if (record.releasedToMainAtMs !== null) return "main";
  return "anticipation";
}

// At most one device per stage, decided by ascending numeric id; offboarding is unlimited.
export function normalizePhaseMap(map: unknown): PhaseMap {
  const source = isObject(map) ? map : {};
  const records: [string, PhaseRecord][] = [];
  for (const [id, raw] of Object.entries(source)) {
    const record = normalizePhaseRecord(raw);
    if (record) records.push([id, record]);
  }
  records.sort(([a], [b]) => {
    const na = numericId(a);
    const nb = numericId(b);
    if (na === null || nb === null) return na === null ? (nb === null ? 0 : 1) : -1;
    return na - nb;
  });
  const taken = new Set<PhaseStage>();
  const out: PhaseMap = {};
  for (const [id, record] of records) {
    const stage = phaseStage(record);
    if (stage !== "offboarding") {
      if (taken.has(stage)) continue;
      taken.add(stage);
    }
    out[id] = record;
  }
  return out;
}

export function freshRecord(t: number): PhaseRecord {
  return {
    journeyStartMs: Math.round(t),
    releasedToMainAtMs: null,
    mainActivatedAtMs: null,
    mainConfirmedAtMs: null,
    forcedCooldownAtMs: null,
    offboardingStartMs: null,
  };
}

export function activateMain(record: PhaseRecord | null, t: number): PhaseRecord {
  const r = { ...(record ?? freshRecord(t)) };
  const at = Math.round(t);
  const activated = r.mainActivatedAtMs ?? Math.max(r.releasedToMainAtMs ?? r.journeyStartMs, at);
  r.releasedToMainAtMs = r.releasedToMainAtMs ?? Math.max(r.journeyStartMs, at);
  r.mainActivatedAtMs = activated;
  return r;
}

export function confirmMain(record: PhaseRecord | null, t: number): PhaseRecord {
  const r = { ...(record ?? freshRecord(t)) };
  const at = Math.round(t);
  r.mainActivatedAtMs = r.mainActivatedAtMs ?? r.releasedToMainAtMs ?? Math.max(r.journeyStartMs, at);
  r.mainConfirmedAtMs = Math.max(r.mainActivatedAtMs, at);
  return r;
}

export function cooldown(record: PhaseRecord | null, t: number): PhaseRecord {
  const r = activateMain(record, t);
  r.forcedCooldownAtMs = Math.max(r.mainActivatedAtMs ?? r.releasedToMainAtMs ?? r.journeyStartMs, Math.round(t));
  return r;
}

export function offboarding(record: PhaseRecord | null, t: number): PhaseRecord {
  const r = cooldown(record, t);
  r.offboardingStartMs = Math.max(r.forcedCooldownAtMs ?? r.journeyStartMs, Math.round(t));
  return r;
}
