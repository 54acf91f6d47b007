// Wearer profiles, the persisted participant state of the record beside the phase records
// (./phases), and the per-transport sets of both. Everything here is pure: the stores supply the
// maps and the clock.
import { isObject } from "../../lib/guards";
import { normalizePhaseMap, numericId, type PhaseMap } from "./phases";

export interface ParticipantNote {
  text: string;
  source?: string;
  createdMs?: number;
  value?: unknown;
}

export interface WearerProfile {
  wearerName: string;
  profileImageDataUrl: string;
  queuePosition: number | null;
  queueAssignedAtMs: number | null;
  questionnaireData?: unknown;
  participantNotes?: ParticipantNote[];
}

export type ProfileMap = Record<string, WearerProfile>;
export type ResetMap = Record<string, number>;

export interface TransportControlState {
  deviceWearerProfiles: ProfileMap;
  presenterPhaseAssignments: PhaseMap;
  presenterDeviceGraphResetMs: ResetMap;
}

export const MAX_PICTURE_CHARS = 120_000;
export const MAX_NOTES = 100;
export const MAX_NOTE_CHARS = 500;
export const RECENT_ASSIGNMENT_MS = 5_000;

export function positiveInt(value: unknown): number | null {
  const n = typeof value === "number" ? value : Number.NaN;
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : null;
}

export function normalizePicture(value: unknown): string {
  return typeof value === "string" && value.startsWith("data:image/") && value.length <= MAX_PICTURE_CHARS ? value : "";
}

export function normalizeNotes(value: unknown): ParticipantNote[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: ParticipantNote[] = [];
  for (const entry of value) {
    if (!isObject(entry)) continue;
    const text = typeof entry.text === "string" ? entry.text.trim().slice(0, MAX_NOTE_CHARS) : "";
    if (text === "") continue;
    const note: ParticipantNote = { text };
    const source = typeof entry.source === "string" ? entry.source.trim() : "";
    if (source !== "") note.source = source;
    const created = positiveInt(entry.createdMs ?? entry.created_ms);
    if (created !== null) note.createdMs = created;
    if ("value" in entry) note.value = entry.value;
    out.push(note);
  }
  const recent = out.slice(-MAX_NOTES);
  return recent.length === 0 ? undefined : recent;
}

export function normalizeProfile(value: unknown): WearerProfile {
  const v = isObject(value) ? value : {};
  const wearerName = typeof v.wearerName === "string" ? v.wearerName.trim() : "";
  const has = wearerName !== "";
  const profile: WearerProfile = {
    wearerName,
    profileImageDataUrl: normalizePicture(v.profileImageDataUrl),
    queuePosition: has ? positiveInt(v.queuePosition) : null,
    queueAssignedAtMs: has ? positiveInt(v.queueAssignedAtMs) : null,
  };
  if (v.questionnaireData !== undefined) profile.questionnaireData = v.questionnaireData;
  const notes = normalizeNotes(v.participantNotes);
  if (notes) profile.participantNotes = notes;
  return profile;
}

// Wearers are renumbered 1, 2, 3 ... in queue order; a missing assignment time becomes now
// plus the wearer's place so the order stays stable on the next pass.
export function orderProfiles(map: unknown, now: number): ProfileMap {
  const source = isObject(map) ? map : {};
  const out: ProfileMap = {};
  const wearers: [string, WearerProfile][] = [];
  for (const [id, raw] of Object.entries(source)) {
    const profile = normalizeProfile(raw);
    out[id] = profile;
    if (profile.wearerName !== "") wearers.push([id, profile]);
  }
  const missingLast = (a: number | null, b: number | null) =>
    a === null ? (b === null ? 0 : 1) : b === null ? -1 : a - b;
  wearers.sort(
    ([ia, a], [ib, b]) =>
      missingLast(a.queuePosition, b.queuePosition) ||
      missingLast(a.queueAssignedAtMs, b.queueAssignedAtMs) ||
      missingLast(numericId(ia), numericId(ib)),
  );
  wearers.forEach(([id, profile], index) => {
    out[id] = {
      ...profile,
      queuePosition: index + 1,
      queueAssignedAtMs: profile.queueAssignedAtMs ?? now + index,
    };
  });
  return out;
}

export function emptyControlState(): TransportControlState {
  return { deviceWearerProfiles: {}, presenterPhaseAssignments: {}, presenterDeviceGraphResetMs: {} };
}

export function normalizeControlState(value: unknown, now: number): TransportControlState {
  const v = isObject(value) ? value : {};
  return {
    deviceWearerProfiles: orderProfiles(v.deviceWearerProfiles, now),
    presenterPhaseAssignments: normalizePhaseMap(v.presenterPhaseAssignments),
    presenterDeviceGraphResetMs: isObject(v.presenterDeviceGraphResetMs)
      ? (v.presenterDeviceGraphResetMs as ResetMap)
      : {},
  };
}

export const CONTROL_TRANSPORTS = ["ethernet", "wifi", "mock"] as const;

// Each transport is its own key; the serial gateway reports through the wired gateway's state.
export function controlTransportKey(transport: string): (typeof CONTROL_TRANSPORTS)[number] {
  if (transport === "wifi" || transport === "mock") return transport;
  return "ethernet";
}

export function normalizeControlStateByTransport(value: unknown, now: number): Record<string, TransportControlState> {
  const v = isObject(value) ? value : {};
  const out: Record<string, TransportControlState> = {};
  for (const key of CONTROL_TRANSPORTS) {
    if (isObject(v[key])) out[key] = normalizeControlState(v[key], now);
  }
  return out;
}
