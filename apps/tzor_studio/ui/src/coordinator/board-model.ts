// StageBoardModel: the stage record per device that the live link feeds and the board, the assign
// form and the questionnaires read; pending moves that mask the old stage until a snapshot
// confirms them (or 1.5 s of visible time pass); the cards, their liveness and placement; the
// move, advance and confirm-main operations with their toasts.
import { ApiError, type ControlClient } from "./control-client";
import type { CoordDevice, QuestionnaireStatus } from "./schemas";
import { readRecording } from "../live/recording-state";
import { NEXT_STAGE, STAGES, type Stage } from "./stages";

export interface BoardEntry {
  stage: Stage;
  wearerName: string;
  participantId: string | null;
  participantUid: string | null;
  operatorId: string | null;
  mainConfirmedMs: number | null;
  hasConfirmedMain: boolean;
  studyId: string | null;
}

export interface PendingMove {
  fromStage: Stage;
  toStage: Stage;
  idempotencyKey: string;
  startedAt: number;
  acked: boolean;
}

export interface BoardState {
  entries: ReadonlyMap<number, BoardEntry>;
  pending: ReadonlyMap<number, PendingMove>;
}

export const EMPTY_BOARD: BoardState = { entries: new Map(), pending: new Map() };

export interface SnapshotEntryInput {
  stage: Stage;
  wearerName: string;
  participantId: string | null;
  participantUid: string | null;
  operatorId: string | null;
  mainConfirmedMs: number | null;
  studyId: string | null;
}

export const PENDING_MOVE_MS = 1500;

function blankEntry(stage: Stage): BoardEntry {
  return {
    stage,
    wearerName: "",
    participantId: null,
    participantUid: null,
    operatorId: null,
    mainConfirmedMs: null,
    hasConfirmedMain: false,
    studyId: null,
  };
}

function sameEntry(a: BoardEntry, b: BoardEntry): boolean {
  return (
    a.stage === b.stage &&
    a.wearerName === b.wearerName &&
    a.participantId === b.participantId &&
    a.participantUid === b.participantUid &&
    a.operatorId === b.operatorId &&
    a.mainConfirmedMs === b.mainConfirmedMs &&
    a.studyId === b.studyId
  );
}

// Applies one snapshot's entries in a single step, then drops the acknowledged moves.
export function applySnapshot(state: BoardState, inputs: [number, SnapshotEntryInput][]): BoardState {
  if (inputs.length === 0) return state;
  const entries = new Map(state.entries);
  const pending = new Map(state.pending);
  let changed = false;
  for (const [device, input] of inputs) {
    const p = pending.get(device);
    let stage = input.stage;
    if (p) {
      if (input.stage === p.fromStage) stage = p.toStage;
      if (input.stage === p.toStage && !p.acked) pending.set(device, { ...p, acked: true });
    }
    const old = entries.get(device);
    const next: BoardEntry = {
      stage,
      wearerName: input.wearerName,
      participantId: input.participantId,
      participantUid: input.participantUid,
      operatorId: input.operatorId,
      mainConfirmedMs: input.mainConfirmedMs,
      hasConfirmedMain: input.mainConfirmedMs !== null,
      studyId: input.studyId ?? old?.studyId ?? null,
    };
    // An unchanged entry keeps its object, so its card need not draw again.
    if (old && sameEntry(old, next)) continue;
    entries.set(device, next);
    changed = true;
  }
  if (
    !changed &&
    pending.size === state.pending.size &&
    Array.from(pending).every(([k, v]) => state.pending.get(k) === v)
  )
    return state;
  return reconcileAll({ entries, pending });
}

export function applyPendingMove(state: BoardState, device: number, move: PendingMove): BoardState {
  const entries = new Map(state.entries);
  entries.set(device, { ...(entries.get(device) ?? blankEntry(move.toStage)), stage: move.toStage });
  const pending = new Map(state.pending);
  pending.set(device, move);
  return { entries, pending };
}

export function optimisticAssign(
  state: BoardState,
  device: number,
  name: string,
  participantId: string | null,
  operatorId: string | null,
): BoardState {
  const entries = new Map(state.entries);
  entries.set(device, {
    ...(entries.get(device) ?? blankEntry("preparation")),
    wearerName: name,
    participantId,
    operatorId,
  });
  const pending = new Map(state.pending);
  pending.delete(device);
  return { entries, pending };
}

// Puts back what an assignment refused by the server had changed.
export function restoreAssignment(state: BoardState, device: number, before: BoardEntry | undefined): BoardState {
  const current = state.entries.get(device);
  const entries = new Map(state.entries);
  if (!before) entries.delete(device);
  else if (current)
    entries.set(device, {
      ...current,
      wearerName: before.wearerName,
      participantId: before.participantId,
      operatorId: before.operatorId,
    });
  else entries.set(device, before);
  return { ...state, entries };
}

export function reconcileAll(state: BoardState): BoardState {
  let pending: Map<number, PendingMove> | null = null;
  for (const [device, p] of state.pending) {
    if (!p.acked) continue;
    pending ??= new Map(state.pending);
    pending.delete(device);
  }
  return pending ? { ...state, pending } : state;
}

export function clearPending(state: BoardState, device: number): BoardState {
  if (!state.pending.has(device)) return state;
  const pending = new Map(state.pending);
  pending.delete(device);
  return { ...state, pending };
}

export function expirePending(state: BoardState, now: number): BoardState {
  let pending: Map<number, PendingMove> | null = null;
  for (const [device, p] of state.pending) {
    if (now - p.startedAt <= PENDING_MOVE_MS) continue;
    pending ??= new Map(state.pending);
    pending.delete(device);
  }
  return pending ? { ...state, pending } : state;
}

export type Liveness = "online" | "stale" | "offline";

export function livenessOf(lastSeen: number | null, now: number): Liveness {
  if (lastSeen === null || lastSeen === 0 || now - lastSeen > 30_000) return "offline";
  if (now - lastSeen > 5000) return "stale";
  return "online";
}

export function signalLevel(rssi: number | null | undefined): number {
  if (rssi === null || rssi === undefined) return -1;
  if (rssi >= -50) return 4;
  if (rssi >= -60) return 3;
  if (rssi >= -70) return 2;
  if (rssi >= -80) return 1;
  return 0;
}

export interface Card extends BoardEntry {
  deviceId: number;
  battery: number | null;
  recording: boolean;
  lastSeen: number | null;
  hrBpm: number | null;
  rssiDbm: number | null;
  questionnaireStatus: QuestionnaireStatus | null;
  pendingTo: Stage | null;
  hasPending: boolean;
}

export function cardsOf(state: BoardState, devices: ReadonlyMap<number, CoordDevice>): Card[] {
  const ids = Array.from(state.entries.keys()).sort((a, b) => a - b);
  return ids.map((id) => {
    const entry = state.entries.get(id) as BoardEntry;
    const device = devices.get(id);
    const pending = state.pending.get(id);
    return {
      ...entry,
      deviceId: id,
      battery: device?.battery ?? null,
      recording: readRecording(device?.recording_status).recording,
      lastSeen: device?.recording_status.last_seen_ms ?? device?.last_seen_ms ?? null,
      hrBpm: device?.hr_bpm ?? null,
      rssiDbm: device?.rssi_dbm ?? null,
      questionnaireStatus: device?.questionnaire_status ?? null,
      pendingTo: pending?.toStage ?? null,
      hasPending: pending !== undefined,
    };
  });
}

export type QuickFilter = "all" | "mine" | "stale";

export function filterCards(cards: Card[], filter: QuickFilter, operatorId: string, now: number): Card[] {
  if (filter === "mine") {
    if (operatorId === "") return cards;
    return cards.filter((c) => c.operatorId === null || c.operatorId === operatorId);
  }
  if (filter === "stale") return cards.filter((c) => c.lastSeen === null || now - c.lastSeen > 5000);
  return cards;
}

export function isUnassigned(card: Pick<Card, "wearerName" | "participantId">): boolean {
  return card.wearerName === "" || card.participantId === null;
}

// The participants the runtime holds on devices: the entries the board places in a stage column,
// not every device it has an entry for.
export function participantCount(state: Pick<BoardState, "entries">): number {
  let n = 0;
  for (const entry of state.entries.values()) if (!isUnassigned(entry)) n += 1;
  return n;
}

export function placeCards(cards: Card[]): { columns: Record<Stage, Card[]>; unassigned: Card[] } {
  const columns = Object.fromEntries(STAGES.map((s) => [s, [] as Card[]])) as Record<Stage, Card[]>;
  const unassigned: Card[] = [];
  for (const card of cards) {
    if (isUnassigned(card)) unassigned.push(card);
    else columns[card.stage].push(card);
  }
  return { columns, unassigned };
}

export function cardId(deviceId: number): string {
  return `TZOR-${String(deviceId).padStart(3, "0")}`;
}

export function batteryWidth(level: number | null): number {
  return Math.round(((level ?? 0) / 100) * 8) / 8;
}

// Footer age: "—" when unknown, zero or in the future.
export function lastSeenAge(lastSeen: number | null, now: number): string {
  if (lastSeen === null || lastSeen === 0 || lastSeen >= now) return "—";
  const s = Math.floor((now - lastSeen) / 1000);
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

export function shortAge(lastSeen: number | null, now: number): string {
  const long = lastSeenAge(lastSeen, now);
  return long === "—" ? long : long.replace(" ago", "");
}

export const NOT_SEEN_MS = 15_000;

export function notSeen(cards: Card[], now: number): { deviceId: number; text: string }[] {
  return cards
    .filter((c) => c.lastSeen !== null && c.lastSeen !== 0 && now - c.lastSeen >= NOT_SEEN_MS)
    .sort((a, b) => (a.lastSeen as number) - (b.lastSeen as number))
    .map((c) => {
      const age = (now - (c.lastSeen as number)) / 1000;
      const text = age < 60 ? `${Math.round(age)}s ago` : `${Math.round(age / 60)}m ago`;
      return { deviceId: c.deviceId, text: `device #${c.deviceId} · ${text}` };
    });
}

const VERBS: Partial<Record<Stage, string>> = {
  preparation: "Begin",
  anticipation: "Start",
  active: "Confirm",
  cooldown: "Cooldown",
};

export function advanceName(stage: Stage, deviceId: number): string | null {
  const verb = VERBS[stage];
  const next = NEXT_STAGE[stage];
  if (!verb || !next) return null;
  return `${verb} device ${deviceId} to ${next} stage`;
}

export function questionnaireBadge(status: QuestionnaireStatus): {
  tone: "accent" | "online" | "error";
  text: string;
  title: string;
} {
  const iso = new Date(status.ts_ms).toISOString();
  const slot = (status.slot ?? "").toUpperCase();
  if (status.state === "in_progress")
    return {
      tone: "accent",
      text: `${slot} ${(status.answered_question_ids ?? []).length} answered`,
      title: `${status.state} · ${iso}`,
    };
  const tone = status.state === "submitted" ? "online" : "error";
  const title =
    status.state === "failed" && status.error
      ? `${String(status.error.code)}: ${String(status.error.message)} (${iso})`
      : `${status.state} · ${iso}`;
  return { tone, text: `${slot} ${status.state}`, title };
}

export interface ToastSink {
  error(text: string): void;
  warning(text: string): void;
}

export interface MoveContext {
  get(): BoardState;
  set(state: BoardState): void;
  client: ControlClient | null;
  now(): number;
  uuid(): string;
  toast: ToastSink;
}

type MoveKind = "move" | "advance";

function nameOf(ctx: MoveContext, device: number): string {
  const entry = ctx.get().entries.get(device);
  return entry && entry.wearerName !== "" ? entry.wearerName : "participant";
}

function messageOf(error: unknown): string {
  return error instanceof Error && error.message !== "" ? error.message : "unknown";
}

// Drag, advance and the move bar: shown at once, sent, put back on failure.
export async function moveParticipant(ctx: MoveContext, device: number, target: Stage, kind: MoveKind): Promise<void> {
  const state = ctx.get();
  const entry = state.entries.get(device);
  if (!entry || entry.stage === target || state.pending.has(device)) return;
  if (!ctx.client) {
    ctx.toast.error(kind === "move" ? "Backend not ready — move not sent." : "Backend not ready — advance not sent.");
    return;
  }
  const key = ctx.uuid();
  ctx.set(
    applyPendingMove(state, device, {
      fromStage: entry.stage,
      toStage: target,
      idempotencyKey: key,
      startedAt: ctx.now(),
      acked: false,
    }),
  );
  try {
    await ctx.client.moveStage(device, target, key);
  } catch (error) {
    const current = ctx.get();
    const p = current.pending.get(device);
    let next = clearPending(current, device);
    const shown = next.entries.get(device);
    if (p && p.idempotencyKey === key && shown) {
      const entries = new Map(next.entries);
      entries.set(device, { ...shown, stage: p.fromStage });
      next = { ...next, entries };
    }
    ctx.set(next);
    const name = nameOf(ctx, device);
    const verb = kind === "move" ? "move" : "advance";
    if (error instanceof ApiError) ctx.toast.error(`Could not ${verb} ${name}: ${error.message}.`);
    else ctx.toast.warning(`Could not ${verb} ${name}: unexpected error (${messageOf(error)}). Reverted.`);
  }
}

export async function confirmMain(ctx: MoveContext, device: number): Promise<void> {
  const state = ctx.get();
  if (!ctx.client || !state.entries.has(device) || state.pending.has(device)) return;
  try {
    await ctx.client.confirmMain(device, ctx.uuid());
  } catch (error) {
    const name = nameOf(ctx, device);
    if (error instanceof ApiError) ctx.toast.error(`Could not confirm main for ${name}: ${error.message}.`);
    else ctx.toast.warning(`Could not confirm main for ${name}: unexpected error (${messageOf(error)}).`);
  }
}

// The advance button: Task confirms the main phase, every other stage moves one on.
export async function advance(ctx: MoveContext, device: number): Promise<void> {
  const entry = ctx.get().entries.get(device);
  if (!entry) return;
  if (entry.stage === "active") {
    if (!ctx.client) {
      ctx.toast.error("Backend not ready — advance not sent.");
      return;
    }
    await confirmMain(ctx, device);
    return;
  }
  const next = NEXT_STAGE[entry.stage];
  if (next) await moveParticipant(ctx, device, next, "advance");
}
