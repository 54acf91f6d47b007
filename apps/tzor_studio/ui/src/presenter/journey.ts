// Phase mode: the journey track's geometry, where a participant stands on it at a time, where
// each of their samples is drawn, and which participants take the three stage rows.
import type { PhaseRecord } from "../shared/participants/phases";

export interface JourneySettings {
  acclimationBoundaryPct: number;
  cooldownBoundaryPct: number;
  mainBufferSharePct?: number;
  tailPct?: number;
  acclimationDurationSec: number;
  startBufferDurationSec: number;
  mainDurationSec: number;
  endBufferDurationSec: number;
  cooldownDurationSec: number;
}

export type Section = "acclimation" | "buffer1" | "presenting" | "buffer2" | "cooldown" | "done";
export type JourneyStage = "acclimation" | "main" | "cooldown" | "offboarding";

export interface JourneyGeometry {
  a: number;
  c: number;
  f: number;
  e: number;
  z: number;
  bufferShare: number;
  durations: { acclimation: number; buffer1: number; presenting: number; buffer2: number; cooldown: number };
  speeds: { acclimation: number; buffer1: number; presenting: number; buffer2: number; cooldown: number };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const MIN_SPEED = 1e-7;

export function journeyGeometry(s: JourneySettings): JourneyGeometry {
  const aPct = clamp(num(s.acclimationBoundaryPct, 24), 8, 60);
  const cPct = clamp(num(s.cooldownBoundaryPct, 72), aPct + 10, 92);
  const share = clamp(num(s.mainBufferSharePct, 15), 4, 40);
  const tail = clamp(num(s.tailPct, 6), 0, 25);
  const a = aPct / 100;
  const c = cPct / 100;
  const m = Math.max(0.01, c - a);
  const b = Math.min((m * share) / 100, 0.45 * m);
  const f = a + b;
  const e = c - b;
  const z = 1 + tail / 100;
  const ms = (sec: unknown, fallback: number) => Math.max(1000, num(sec, fallback) * 1000);
  const durations = {
    acclimation: ms(s.acclimationDurationSec, 30),
    buffer1: ms(s.startBufferDurationSec, 20),
    presenting: ms(s.mainDurationSec, 120),
    buffer2: ms(s.endBufferDurationSec, 20),
    cooldown: ms(s.cooldownDurationSec, 24),
  };
  const speed = (span: number, duration: number) => Math.max(MIN_SPEED, span / duration);
  return {
    a,
    c,
    f,
    e,
    z,
    bufferShare: share,
    durations,
    speeds: {
      acclimation: speed(a, durations.acclimation),
      buffer1: speed(f - a, durations.buffer1),
      presenting: speed(e - f, durations.presenting),
      buffer2: speed(c - e, durations.buffer2),
      cooldown: speed(z - c, durations.cooldown),
    },
  };
}

export interface JourneyBoundaries {
  acclimationBoundaryPct: number;
  cooldownBoundaryPct: number;
  firstBufferEndPct: number;
  endBufferStartPct: number;
  mainBufferPct: number;
}

export function journeyBoundaries(s: JourneySettings): JourneyBoundaries {
  const g = journeyGeometry(s);
  return {
    acclimationBoundaryPct: g.a * 100,
    cooldownBoundaryPct: g.c * 100,
    firstBufferEndPct: g.f * 100,
    endBufferStartPct: g.e * 100,
    mainBufferPct: g.bufferShare,
  };
}

const at = (v: number | null, t: number) => v !== null && v <= t;

// The section a record is in at time t; samples use the same rule without "done".
export function sectionAt(r: PhaseRecord, t: number, g: JourneyGeometry, withDone = true): Section {
  if (!at(r.releasedToMainAtMs, t) || !at(r.mainActivatedAtMs, t)) return "acclimation";
  if (at(r.forcedCooldownAtMs, t)) {
    return withDone && t >= (r.forcedCooldownAtMs as number) + g.durations.cooldown ? "done" : "cooldown";
  }
  if (!at(r.mainConfirmedAtMs, t)) return "buffer1";
  return t < (r.mainConfirmedAtMs as number) + g.durations.presenting ? "presenting" : "buffer2";
}

export function naturalPosition(r: PhaseRecord, t: number, g: JourneyGeometry): number {
  if (!at(r.releasedToMainAtMs, t)) return (t - r.journeyStartMs) * g.speeds.acclimation;
  if (!at(r.mainActivatedAtMs, t)) return g.a;
  if (at(r.forcedCooldownAtMs, t)) return g.c + (t - (r.forcedCooldownAtMs as number)) * g.speeds.cooldown;
  if (!at(r.mainConfirmedAtMs, t)) return g.a + (t - (r.mainActivatedAtMs as number)) * g.speeds.buffer1;
  const confirmed = r.mainConfirmedAtMs as number;
  const presenting = g.f + (t - confirmed) * g.speeds.presenting;
  if (presenting <= g.e) return presenting;
  return g.e + (t - confirmed - g.durations.presenting) * g.speeds.buffer2;
}

export interface JourneyPhaseState {
  currentStage: JourneyStage;
  currentSection: Section;
  headPct: number;
  headPctNatural: number;
  heldAtBoundary: boolean;
  visibleStartPct: number;
  visibleEndPct: number;
  acclimationBoundaryPct: number;
  cooldownBoundaryPct: number;
  firstBufferEndPct: number;
  endBufferStartPct: number;
  mainBufferPct: number;
}

export function journeyPhaseState(
  record: PhaseRecord | null | undefined,
  now: number,
  s: JourneySettings,
): JourneyPhaseState {
  const g = journeyGeometry(s);
  const base = {
    visibleStartPct: 0,
    visibleEndPct: 1,
    acclimationBoundaryPct: g.a * 100,
    cooldownBoundaryPct: g.c * 100,
    firstBufferEndPct: g.f * 100,
    endBufferStartPct: g.e * 100,
    mainBufferPct: g.bufferShare,
  };
  const state = (
    stage: JourneyStage,
    section: Section,
    head: number,
    natural: number,
    held: boolean,
  ): JourneyPhaseState => ({
    ...base,
    currentStage: stage,
    currentSection: section,
    headPct: clamp(head, -0.02, g.z + 0.02),
    headPctNatural: natural,
    heldAtBoundary: held,
  });
  if (!record || !Number.isFinite(record.journeyStartMs)) return state("acclimation", "acclimation", 0, 0, false);
  if (at(record.offboardingStartMs, now)) return state("offboarding", "done", g.z, g.z, true);
  const natural = naturalPosition(record, now, g);
  const section = sectionAt(record, now, g);
  switch (section) {
    case "acclimation":
      return state("acclimation", section, Math.min(natural, g.a), natural, natural >= g.a);
    case "buffer1": {
      const head = Math.min(g.a + (now - (record.mainActivatedAtMs as number)) * g.speeds.buffer1, g.f);
      return state("main", section, head, natural, head >= g.f);
    }
    case "presenting":
      return state(
        "main",
        section,
        clamp(g.f + (now - (record.mainConfirmedAtMs as number)) * g.speeds.presenting, g.f, g.e),
        natural,
        false,
      );
    case "buffer2":
      return state("main", section, Math.min(natural, g.c), natural, natural >= g.c);
    case "cooldown":
      return state("cooldown", section, natural, natural, false);
    default:
      return state("cooldown", "done", g.z, natural, true);
  }
}

const ORDER: Section[] = ["acclimation", "buffer1", "presenting", "buffer2", "cooldown", "done"];

// When a section ended, for a record that has moved past it.
function sectionEnd(r: PhaseRecord, section: Section, g: JourneyGeometry): number {
  switch (section) {
    case "acclimation":
      return Math.max(r.releasedToMainAtMs ?? 0, r.mainActivatedAtMs ?? 0);
    case "buffer1":
      return r.mainConfirmedAtMs ?? r.forcedCooldownAtMs ?? 0;
    case "presenting":
      return Math.min((r.mainConfirmedAtMs ?? 0) + g.durations.presenting, r.forcedCooldownAtMs ?? Infinity);
    case "buffer2":
      return r.forcedCooldownAtMs ?? 0;
    default:
      return (r.forcedCooldownAtMs ?? 0) + g.durations.cooldown;
  }
}

// Where a sample taken at `sampleTime` is drawn at `now` (a fraction of the track width).
export function journeyTrackPosition(sampleTime: number, record: PhaseRecord, now: number, s: JourneySettings): number {
  const g = journeyGeometry(s);
  const own = sectionAt(record, sampleTime, g, false);
  const current = sectionAt(record, now, g);
  const ref = ORDER.indexOf(own) < ORDER.indexOf(current) ? sectionEnd(record, own, g) : now;
  switch (own) {
    case "acclimation": {
      const reached = (ref - record.journeyStartMs) * g.speeds.acclimation;
      if (reached < g.a) return (sampleTime - record.journeyStartMs) * g.speeds.acclimation;
      return g.a + Math.min(0, sampleTime - ref) * g.speeds.acclimation;
    }
    case "buffer1": {
      const started = record.mainActivatedAtMs as number;
      const length = ref - started;
      if (length > g.durations.buffer1) return g.a + ((sampleTime - started) / length) * (g.f - g.a);
      return g.a + (sampleTime - started) * g.speeds.buffer1;
    }
    case "presenting":
      return clamp(naturalPosition(record, sampleTime, g), g.f, g.e);
    case "buffer2": {
      const started = (record.mainConfirmedAtMs as number) + g.durations.presenting;
      const length = ref - started;
      if (length > g.durations.buffer2) return g.e + ((sampleTime - started) / length) * (g.c - g.e);
      return g.e + (sampleTime - started) * g.speeds.buffer2;
    }
    case "cooldown":
      return clamp(naturalPosition(record, sampleTime, g), g.c, g.z);
    default:
      return g.z;
  }
}

export type RowStage = "cooldown" | "main" | "acclimation";
export const ROW_STAGES: RowStage[] = ["cooldown", "main", "acclimation"];

export interface StageEntry<T> {
  item: T;
  record: PhaseRecord;
  state: JourneyPhaseState;
}

// The three rows, top to bottom: the first participant in cooldown, on the main stage, and in
// anticipation; records are read as stored, ordered by stage and journey start.
export function stageRows<T>(
  items: readonly T[],
  recordOf: (item: T) => PhaseRecord | null | undefined,
  now: number,
  s: JourneySettings,
): (StageEntry<T> | null)[] {
  const rank: Record<string, number> = { acclimation: 0, main: 1, cooldown: 2 };
  const entries: StageEntry<T>[] = [];
  for (const item of items) {
    const record = recordOf(item);
    if (!record) continue;
    entries.push({ item, record, state: journeyPhaseState(record, now, s) });
  }
  entries.sort(
    (x, y) =>
      (rank[x.state.currentStage] ?? 3) - (rank[y.state.currentStage] ?? 3) ||
      x.record.journeyStartMs - y.record.journeyStartMs,
  );
  return ROW_STAGES.map((stage) => entries.find((e) => e.state.currentStage === stage) ?? null);
}

export interface QueueProfile {
  wearerName: string;
  profileImageDataUrl?: string;
  queuePosition: number | null;
}

export interface QueueEntry {
  deviceId: number;
  name: string;
  picture: string;
}

// "Up next": journeys that start in the future, then named wearers without a record.
export function upNext(
  phases: Record<string, PhaseRecord | undefined>,
  profiles: Record<string, QueueProfile | undefined>,
  now: number,
): QueueEntry[] {
  const entry = (id: string): QueueEntry => ({
    deviceId: Number(id),
    name: profiles[id]?.wearerName?.trim() ?? "",
    picture: profiles[id]?.profileImageDataUrl ?? "",
  });
  const future = Object.entries(phases)
    .filter(([, r]) => r && r.journeyStartMs > now)
    .sort(([, x], [, y]) => (x as PhaseRecord).journeyStartMs - (y as PhaseRecord).journeyStartMs)
    .map(([id]) => entry(id));
  const waiting = Object.entries(profiles)
    .filter(([id, p]) => !phases[id] && p && p.wearerName.trim() !== "")
    .sort(([ia, a], [ib, b]) => {
      const pa = a?.queuePosition ?? null;
      const pb = b?.queuePosition ?? null;
      if (pa !== pb) return pa === null ? 1 : pb === null ? -1 : pa - pb;
      return Number(ia) - Number(ib);
    })
    .map(([id]) => entry(id));
  return [...future, ...waiting];
}

export type SlotLiveness = "live" | "just_finished" | "upcoming";

export const SLOT_WORDS: Record<SlotLiveness, string> = {
  live: "nu bezig",
  just_finished: "net klaar",
  upcoming: "gaat zo beginnen",
};

export const SLOT_COLOURS: Record<SlotLiveness, { light: string; dark: string }> = {
  live: { light: "#10b981", dark: "#34d399" },
  just_finished: { light: "#0ea5e9", dark: "#38bdf8" },
  upcoming: { light: "#64748b", dark: "#94a3b8" },
};

export const JUST_FINISHED_MS = 5_000;

export function slotLiveness(state: JourneyPhaseState, record: PhaseRecord | null, now: number): SlotLiveness {
  if (state.currentStage === "main") return "live";
  if (state.currentStage === "cooldown" && record?.forcedCooldownAtMs != null) {
    const ago = now - record.forcedCooldownAtMs;
    if (ago >= 0 && ago <= JUST_FINISHED_MS) return "just_finished";
  }
  return "upcoming";
}

// Column shares of the phase labels row, from the stored boundary percentages.
export function labelColumns(acclimationPct: number, cooldownPct: number): [number, number, number] {
  const a = clamp(num(acclimationPct, 24), 8, 84);
  const c = clamp(num(cooldownPct, 72), a + 8, 92);
  return [a, c - a, 100 - c];
}
