// The stores of the study side: each scope's drafts, verified metadata and proofs (persisted),
// the proof storage other windows and reloads read, and the one study operation per scope (in
// memory, module level, so an operation outlives the screen that started it).
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { storageChoice, type KeyValueStorage } from "../../../prefs/storage";
import { STUDY_FIELDS, sanitizeStoredProof, type StoredStudyProof, type StudyMetadata } from "./metadata";
import type { StudyProgressState } from "./protocol";
import { isObject } from "../../../lib/guards";

export const READINESS_KEY = "tzor-study-readiness-v1";
export const READINESS_VERSION = 2;
export const PROOFS_KEY = "tzor-study-verification-v1";
export const MAX_SCOPES = 16;
export const MAX_ENTRIES = 256;
export const MAX_PROOFS = 128;
const MAX_TEXT = 64;

export interface ScopeReadiness {
  metadataByDeviceId: Record<string, StudyMetadata>;
  verifiedMetadataByDeviceId: Record<string, StudyMetadata>;
  proofsByDeviceId: Record<string, StoredStudyProof>;
}

export const emptyScopeReadiness = (): ScopeReadiness => ({
  metadataByDeviceId: {},
  verifiedMetadataByDeviceId: {},
  proofsByDeviceId: {},
});

function lastEntries<T>(value: unknown, limit: number, read: (v: unknown) => T | null): Record<string, T> {
  if (!isObject(value)) return {};
  const entries = Object.entries(value);
  const out: Record<string, T> = {};
  for (const [key, v] of entries.slice(Math.max(0, entries.length - limit))) {
    const item = read(v);
    if (item !== null) out[key] = item;
  }
  return out;
}

function sanitizeMetadata(value: unknown): StudyMetadata {
  const v = isObject(value) ? value : {};
  const m = {} as StudyMetadata;
  for (const f of STUDY_FIELDS) m[f] = typeof v[f] === "string" ? (v[f] as string).slice(0, MAX_TEXT) : "";
  return m;
}

export function sanitizeScopeReadiness(value: unknown): ScopeReadiness {
  const v = isObject(value) ? value : {};
  return {
    metadataByDeviceId: lastEntries(v.metadataByDeviceId, MAX_ENTRIES, sanitizeMetadata),
    verifiedMetadataByDeviceId: lastEntries(v.verifiedMetadataByDeviceId, MAX_ENTRIES, sanitizeMetadata),
    proofsByDeviceId: lastEntries(v.proofsByDeviceId, MAX_ENTRIES, sanitizeStoredProof),
  };
}

function keepLastScopes<T>(map: Record<string, T>): Record<string, T> {
  const keys = Object.keys(map);
  if (keys.length <= MAX_SCOPES) return map;
  return Object.fromEntries(keys.slice(keys.length - MAX_SCOPES).map((k) => [k, map[k]]));
}

// The stored record of any version: a value that is not one, or has no scope map, is empty.
export function readStoredReadiness(raw: string | null): Record<string, ScopeReadiness> {
  if (raw === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return {};
  }
  const state = isObject(parsed) && isObject(parsed.state) ? parsed.state : null;
  const scopes = state && isObject(state.readinessByScope) ? state.readinessByScope : null;
  if (!scopes) return {};
  const kept = keepLastScopes(scopes);
  return Object.fromEntries(Object.entries(kept).map(([scope, r]) => [scope, sanitizeScopeReadiness(r)]));
}

export interface StudyReadinessState {
  readinessByScope: Record<string, ScopeReadiness>;
  replaceReadiness(scope: string, record: ScopeReadiness): void;
}

export function createStudyReadinessStore(storage: () => KeyValueStorage = storageChoice) {
  let initial: Record<string, ScopeReadiness> = {};
  try {
    initial = readStoredReadiness(storage().getItem(READINESS_KEY));
  } catch {
    initial = {};
  }
  return createStore<StudyReadinessState>()((set, get) => ({
    readinessByScope: initial,
    replaceReadiness(scope, record) {
      const next = keepLastScopes({ ...get().readinessByScope, [scope]: sanitizeScopeReadiness(record) });
      set({ readinessByScope: next });
      try {
        storage().setItem(
          READINESS_KEY,
          JSON.stringify({ state: { readinessByScope: next }, version: READINESS_VERSION }),
        );
      } catch {
        // The page keeps the record in memory; the storage choice already warned.
      }
    },
  }));
}

export const studyReadinessStore = createStudyReadinessStore();

export function useScopeReadiness(scope: string): ScopeReadiness | undefined {
  return useStore(studyReadinessStore, (s) => s.readinessByScope[scope]);
}

export type ProofStorage = Record<string, Record<string, StoredStudyProof>>;

function sanitizeProofs(value: unknown): Record<string, StoredStudyProof> {
  if (!isObject(value)) return {};
  const valid = Object.entries(value).flatMap(([k, v]) => {
    const p = sanitizeStoredProof(v);
    return p ? [[k, p] as const] : [];
  });
  return Object.fromEntries(valid.slice(Math.max(0, valid.length - MAX_PROOFS)));
}

// Text that is not JSON, or not an object, reads as empty.
export function readProofStorage(storage: KeyValueStorage = storageChoice()): ProofStorage {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(PROOFS_KEY) ?? "{}");
  } catch {
    return {};
  }
  if (!isObject(parsed)) return {};
  const kept = keepLastScopes(parsed);
  return Object.fromEntries(Object.entries(kept).map(([scope, proofs]) => [scope, sanitizeProofs(proofs)]));
}

// Reads the whole object again first: another window may have written a scope of its own.
export function writeScopeProofs(
  scope: string,
  proofs: Record<string, StoredStudyProof>,
  storage: KeyValueStorage = storageChoice(),
): void {
  const all = readProofStorage(storage);
  all[scope] = sanitizeProofs(proofs);
  try {
    storage.setItem(PROOFS_KEY, JSON.stringify(keepLastScopes(all)));
  } catch {
    // As for the readiness record: the proofs stay in the page's own state.
  }
}

export type StudyOperationStatus = "running" | "cancel_requested" | "succeeded" | "partial" | "failed" | "cancelled";

export interface StudyDeviceProgress {
  state: StudyProgressState | "draft";
  detail: string;
  updatedAtMs: number;
}

export interface StudyOperation {
  status: StudyOperationStatus;
  targetDeviceIds: number[];
  progressByDeviceId: Record<string, StudyDeviceProgress>;
  message: string;
  messageIsError: boolean;
  startedAtMs: number;
  finishedAtMs: number | null;
}

export interface StudyOperationState {
  operations: Record<string, StudyOperation>;
  start(scope: string, deviceIds: readonly number[], now: number): boolean;
  updateDevice(scope: string, deviceId: number, state: StudyProgressState | "draft", detail: string, now: number): void;
  requestCancel(scope: string): void;
  finish(
    scope: string,
    status: Exclude<StudyOperationStatus, "running" | "cancel_requested">,
    message: string,
    isError: boolean,
    now: number,
  ): void;
}

export const isOperationActive = (op: StudyOperation | undefined) =>
  op?.status === "running" || op?.status === "cancel_requested";

export function createStudyOperationStore() {
  return createStore<StudyOperationState>()((set, get) => {
    const patch = (scope: string, change: Partial<StudyOperation>) => {
      const op = get().operations[scope];
      if (op) set({ operations: { ...get().operations, [scope]: { ...op, ...change } } });
    };
    return {
      operations: {},
      start(scope, deviceIds, now) {
        if (isOperationActive(get().operations[scope])) return false;
        const targets = [...new Set(deviceIds)].sort((a, b) => a - b);
        const progressByDeviceId = Object.fromEntries(
          targets.map((d) => [
            String(d),
            { state: "preflight" as const, detail: "Queued - no command sent yet.", updatedAtMs: now },
          ]),
        );
        set({
          operations: {
            ...get().operations,
            [scope]: {
              status: "running",
              targetDeviceIds: targets,
              progressByDeviceId,
              message: `Preparing study info for ${targets.length} device(s).`,
              messageIsError: false,
              startedAtMs: now,
              finishedAtMs: null,
            },
          },
        });
        return true;
      },
      updateDevice(scope, deviceId, state, detail, now) {
        const op = get().operations[scope];
        if (!op || !isOperationActive(op)) return;
        patch(scope, {
          progressByDeviceId: { ...op.progressByDeviceId, [String(deviceId)]: { state, detail, updatedAtMs: now } },
          message: `Device ${deviceId}: ${detail}`,
          messageIsError: false,
        });
      },
      requestCancel(scope) {
        if (get().operations[scope]?.status !== "running") return;
        patch(scope, {
          status: "cancel_requested",
          message: "Cancellation requested. Studio will stop before the next device mutation.",
          messageIsError: false,
        });
      },
      finish(scope, status, message, isError, now) {
        patch(scope, { status, message, messageIsError: isError, finishedAtMs: now });
      },
    };
  });
}

// One per page: every screen of the tool claims the scope here.
export const studyOperationStore = createStudyOperationStore();

export function useStudyOperation(scope: string): StudyOperation | undefined {
  return useStore(studyOperationStore, (s) => s.operations[scope]);
}
