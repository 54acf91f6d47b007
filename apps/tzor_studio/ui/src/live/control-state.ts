// The back end's participant control state, read from its payload forms and handed to the
// preferences store; plus the runtime snapshot accessors every tool lists devices through.
import { useEffect } from "react";
import { isDesktopShell, listen } from "../bridge";
import { StudioApi } from "../api/studio-api";
import { isRecord } from "../prefs/records";
import { preferencesStore } from "../prefs/store";
import type { ControlWearer, ParticipantControl, ParticipantNote } from "../prefs/wearers";

type Rec = Record<string, unknown>;

export function snapshotDevices(snapshot: unknown): unknown[] {
  return isRecord(snapshot) && Array.isArray(snapshot.devices) ? snapshot.devices : [];
}

export function snapshotGateways(snapshot: unknown): unknown[] {
  return isRecord(snapshot) && Array.isArray(snapshot.gateways) ? snapshot.gateways : [];
}

function first(rec: Rec, a: string, b: string): unknown {
  return rec[a] !== undefined && rec[a] !== null ? rec[a] : rec[b];
}

function optionalNumber(value: unknown): number | undefined {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

function participantList(payload: unknown): unknown[] {
  const from = (value: unknown): unknown[] | null => {
    if (!isRecord(value)) return null;
    if (Array.isArray(value.participants)) return value.participants;
    if (isRecord(value.participants)) return Object.values(value.participants);
    return null;
  };
  if (Array.isArray(payload)) return payload;
  const direct = from(payload);
  if (direct) return direct;
  if (isRecord(payload)) {
    if (Array.isArray(payload.control)) return payload.control;
    const nested = from(payload.control);
    if (nested) return nested;
  }
  return [];
}

function notesOf(value: unknown): ParticipantNote[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: ParticipantNote[] = [];
  for (const note of value) {
    if (!isRecord(note)) continue;
    const text = typeof note.text === "string" ? note.text.trim() : "";
    if (text === "") continue;
    const entry: ParticipantNote = { text };
    const source = typeof note.source === "string" ? note.source.trim() : "";
    if (source !== "") entry.source = source;
    const created = optionalNumber(first(note, "created_ms", "createdMs"));
    if (created !== undefined) entry.createdMs = created;
    entry.value = note.value;
    out.push(entry);
  }
  return out;
}

function wearerOf(value: unknown): ControlWearer | null {
  if (!isRecord(value)) return null;
  const name = first(value, "wearer_name", "wearerName");
  const picture = first(value, "profile_image_data_url", "profileImageDataUrl");
  const wearer: ControlWearer = { wearerName: name === undefined || name === null ? "" : String(name) };
  if (typeof picture === "string" && picture.trim() !== "") wearer.profileImageDataUrl = picture;
  const position = optionalNumber(first(value, "queue_position", "queuePosition"));
  if (position !== undefined) wearer.queuePosition = position;
  const assigned = optionalNumber(first(value, "assigned_ms", "assignedMs"));
  if (assigned !== undefined) wearer.assignedMs = assigned;
  return wearer;
}

export function extractParticipants(payload: unknown): ParticipantControl[] {
  const out: ParticipantControl[] = [];
  for (const element of participantList(payload)) {
    if (!isRecord(element)) continue;
    const rawId = first(element, "device_id", "deviceId");
    const id = typeof rawId === "number" ? rawId : typeof rawId === "string" && rawId.trim() !== "" ? Number(rawId) : NaN;
    if (!Number.isFinite(id) || id < 0 || id > 65535) continue;
    const stage = first(element, "stage", "phase_status");
    const record: ParticipantControl = {
      deviceId: Math.trunc(id),
      stage: stage === undefined || stage === null ? "preparation" : String(stage),
      wearer: wearerOf(element.wearer),
      questionnaireData: element.questionnaire,
    };
    const updated = optionalNumber(first(element, "updated_ms", "updatedMs"));
    if (updated !== undefined) record.updatedMs = updated;
    const confirmed = optionalNumber(first(element, "main_confirmed_ms", "mainConfirmedMs"));
    if (confirmed !== undefined) record.mainConfirmedMs = confirmed;
    const notes = notesOf(element.notes);
    if (notes !== undefined) record.participantNotes = notes;
    out.push(record);
  }
  return out;
}

export function applyIngressControlState(payload: unknown) {
  preferencesStore().getState().syncIngressControlParticipants(extractParticipants(payload));
}

export function useIngressControlSync() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    let unlisten: (() => void) | null = null;
    StudioApi.getIngressControlState()
      .then((state) => {
        if (live) applyIngressControlState(state);
      })
      .catch((error) => console.warn("[ingress] get_ingress_control_state failed", error));
    listen<unknown>("ingress/control-state", (payload) => {
      if (live) applyIngressControlState(payload);
    })
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch((error) => console.warn("[ingress] listen ingress/control-state failed", error));
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
}
