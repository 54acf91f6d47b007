// The back end's participant control state, read from its payload forms (the desktop's command
// and event, the API's status snapshot) by schemas and handed to the live store and the
// preferences; plus the runtime snapshot accessors every tool lists devices through.
import { useEffect } from "react";
import { z } from "zod";
import { isDesktopShell, listen } from "../bridge";
import { IngressControlStateEvent } from "../api/schemas/events";
import { StudioApi } from "../api/studio-api";
import type { Snapshot, SnapshotDevice, SnapshotGateway } from "../api/schemas/live-ops";
import { syncIngressControlParticipants } from "../shared/participants/sync";
import type { ControlWearer, ParticipantControl, ParticipantNote } from "./participants";

export function snapshotDevices(snapshot: Snapshot | null | undefined): SnapshotDevice[] {
  return Array.isArray(snapshot?.devices) ? snapshot.devices : [];
}

export function snapshotGateways(snapshot: Snapshot | null | undefined): SnapshotGateway[] {
  return Array.isArray(snapshot?.gateways) ? snapshot.gateways : [];
}

const present = (v: unknown) => v !== undefined && v !== null;
// The pages have written both spellings of a member; the snake_case one wins when set.
const either = (a: unknown, b: unknown) => (present(a) ? a : b);

// A time or position: finite and not 0, else left out.
const optionalNumber = z.unknown().transform((value) => {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : undefined;
});

const Note = z
  .object({
    text: z.unknown(),
    source: z.unknown(),
    created_ms: z.unknown(),
    createdMs: z.unknown(),
    value: z.unknown(),
  })
  .transform((note): ParticipantNote | null => {
    const text = typeof note.text === "string" ? note.text.trim() : "";
    if (text === "") return null;
    const entry: ParticipantNote = { text };
    const source = typeof note.source === "string" ? note.source.trim() : "";
    if (source !== "") entry.source = source;
    const created = optionalNumber.parse(either(note.created_ms, note.createdMs));
    if (created !== undefined) entry.createdMs = created;
    entry.value = note.value;
    return entry;
  });

const Notes = z.unknown().transform((value) =>
  Array.isArray(value)
    ? value.flatMap((n) => {
        const r = Note.safeParse(n);
        return r.success && r.data ? [r.data] : [];
      })
    : undefined,
);

const Wearer = z
  .object({
    wearer_name: z.unknown(),
    wearerName: z.unknown(),
    profile_image_data_url: z.unknown(),
    profileImageDataUrl: z.unknown(),
    queue_position: z.unknown(),
    queuePosition: z.unknown(),
    assigned_ms: z.unknown(),
    assignedMs: z.unknown(),
    wearer_id: z.unknown(),
  })
  .transform((w): ControlWearer => {
    const name = either(w.wearer_name, w.wearerName);
    const picture = either(w.profile_image_data_url, w.profileImageDataUrl);
    const wearer: ControlWearer = { wearerName: present(name) ? String(name) : "" };
    if (typeof picture === "string" && picture.trim() !== "") wearer.profileImageDataUrl = picture;
    const position = optionalNumber.parse(either(w.queue_position, w.queuePosition));
    if (position !== undefined) wearer.queuePosition = position;
    const assigned = optionalNumber.parse(either(w.assigned_ms, w.assignedMs));
    if (assigned !== undefined) wearer.assignedMs = assigned;
    if (typeof w.wearer_id === "string" && w.wearer_id.trim() !== "") wearer.wearerId = w.wearer_id.trim();
    return wearer;
  });

const Element = z
  .object({
    device_id: z.unknown(),
    deviceId: z.unknown(),
    stage: z.unknown(),
    phase_status: z.unknown(),
    updated_ms: z.unknown(),
    updatedMs: z.unknown(),
    main_confirmed_ms: z.unknown(),
    mainConfirmedMs: z.unknown(),
    wearer: z.unknown(),
    questionnaire: z.unknown(),
    notes: Notes,
  })
  .transform((e): ParticipantControl | null => {
    const rawId = either(e.device_id, e.deviceId);
    const id =
      typeof rawId === "number" ? rawId : typeof rawId === "string" && rawId.trim() !== "" ? Number(rawId) : NaN;
    if (!Number.isFinite(id) || id < 0 || id > 65535) return null;
    const stage = either(e.stage, e.phase_status);
    const wearer = Wearer.safeParse(e.wearer);
    const record: ParticipantControl = {
      deviceId: Math.trunc(id),
      stage: present(stage) ? String(stage) : "preparation",
      wearer: wearer.success ? wearer.data : null,
      questionnaireData: e.questionnaire,
    };
    const updated = optionalNumber.parse(either(e.updated_ms, e.updatedMs));
    if (updated !== undefined) record.updatedMs = updated;
    const confirmed = optionalNumber.parse(either(e.main_confirmed_ms, e.mainConfirmedMs));
    if (confirmed !== undefined) record.mainConfirmedMs = confirmed;
    if (e.notes !== undefined) record.participantNotes = e.notes;
    return record;
  });

// A list, or an object keyed by device id (the key is never taken as the id).
const ElementList = z.union([z.array(z.unknown()), z.record(z.unknown()).transform((m) => Object.values(m))]);
const Holder = z.object({ participants: ElementList });

// The forms a control-state payload comes in: a bare list, {participants}, {control: list} or
// {control: {participants}}. Anything else holds no participants.
const ControlStatePayload = z.union([
  z.array(z.unknown()),
  Holder.transform((h) => h.participants),
  z
    .object({ control: z.union([z.array(z.unknown()), Holder.transform((h) => h.participants)]) })
    .transform((c) => c.control),
]);

export function extractParticipants(payload: unknown): ParticipantControl[] {
  const list = ControlStatePayload.safeParse(payload);
  if (!list.success) return [];
  const out: ParticipantControl[] = [];
  for (const element of list.data) {
    const parsed = Element.safeParse(element);
    if (parsed.success && parsed.data) out.push(parsed.data);
  }
  return out;
}

export function applyIngressControlState(payload: unknown) {
  syncIngressControlParticipants(extractParticipants(payload));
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
    listen("ingress/control-state", IngressControlStateEvent, (payload) => {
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
