// The coordinator page's own in-memory stores (lost on reload): the device table, the live link
// state, the board model, the questionnaire answers and progress, and the page's warning notices.
// The hand-off from a snapshot or control event to them lives here too.
import { createStore, type StoreApi } from "zustand/vanilla";
import { applySnapshot, EMPTY_BOARD, type BoardState, type SnapshotEntryInput } from "./board-model";
import type { LinkStatus } from "./live-link";
import type { Answer, Answers } from "./questionnaire";
import type { CoordControlEvent, CoordDevice, CoordParticipant, CoordRecordingStatus, CoordStatus } from "./schemas";
import { stageOfPhaseStatus, type Slot } from "./stages";
import { isObject } from "../lib/guards";

export interface DeviceTable {
  byId: ReadonlyMap<number, CoordDevice>;
  order: number[];
  hydratedAt: number;
}

export interface LiveState {
  status: LinkStatus;
  lastEventAt: number;
  lastEventAge: number;
  // The page clock as the age ticker last read it.
  tickAt: number;
}

export type SlotProgress = "in_progress" | "completed";

export interface QuestionnaireState {
  answers: ReadonlyMap<number, Partial<Record<Slot, Answers>>>;
  progress: ReadonlyMap<number, Partial<Record<Slot, SlotProgress>>>;
}

export interface CoordinatorStores {
  devices: StoreApi<DeviceTable>;
  live: StoreApi<LiveState>;
  board: StoreApi<BoardState>;
  questionnaires: StoreApi<QuestionnaireState>;
  notices: StoreApi<{ list: string[] }>;
}

export function createStores(): CoordinatorStores {
  return {
    devices: createStore<DeviceTable>(() => ({ byId: new Map(), order: [], hydratedAt: 0 })),
    live: createStore<LiveState>(() => ({ status: "idle", lastEventAt: 0, lastEventAge: 0, tickAt: Date.now() })),
    board: createStore<BoardState>(() => EMPTY_BOARD),
    questionnaires: createStore<QuestionnaireState>(() => ({ answers: new Map(), progress: new Map() })),
    notices: createStore(() => ({ list: [] as string[] })),
  };
}

// Notices no view shows: the three newest are kept.
export function recordNotice(stores: CoordinatorStores, text: string) {
  const list = [text, ...stores.notices.getState().list].slice(0, 3);
  stores.notices.setState({ list });
}

export function replaceDevices(stores: CoordinatorStores, list: CoordDevice[], now: number) {
  stores.devices.setState({
    byId: new Map(list.map((d) => [d.device_id, d])),
    order: list.map((d) => d.device_id),
    hydratedAt: now,
  });
}

export function mergeRecording(
  stores: CoordinatorStores,
  entries: { device_id: number; recording_status: CoordRecordingStatus }[],
) {
  const table = stores.devices.getState();
  let byId: Map<number, CoordDevice> | null = null;
  for (const e of entries) {
    const device = (byId ?? table.byId).get(e.device_id);
    if (!device) continue;
    byId ??= new Map(table.byId);
    byId.set(e.device_id, { ...device, recording_status: e.recording_status });
  }
  if (byId) stores.devices.setState({ ...table, byId });
}

// Copies the server's answers over the stored ones, key by key; keys that are no slot go to q0.
export function syncQuestionnaire(
  state: QuestionnaireState,
  device: number,
  questionnaire: unknown,
  progress: unknown,
): QuestionnaireState {
  let answers = state.answers;
  let prog = state.progress;
  if (isObject(questionnaire) && Object.keys(questionnaire).length > 0) {
    const slots: Partial<Record<Slot, Answers>> = { ...(answers.get(device) ?? {}) };
    const copy = (slot: Slot, key: string, value: unknown) => {
      if (key === "") return;
      slots[slot] = { ...(slots[slot] ?? {}), [key]: value as Answer };
    };
    for (const [key, value] of Object.entries(questionnaire)) {
      if (key === "") continue;
      if (isObject(value)) for (const [k, v] of Object.entries(value)) copy(key as Slot, k, v);
      else copy("q0", key, value);
    }
    const next = new Map(answers);
    next.set(device, slots);
    answers = next;
  }
  if (isObject(progress)) {
    let slots: Partial<Record<Slot, SlotProgress>> | null = null;
    for (const [slot, value] of Object.entries(progress)) {
      const status = isObject(value) ? value.status : undefined;
      if (status !== "in_progress" && status !== "completed") continue;
      slots ??= { ...(prog.get(device) ?? {}) };
      slots[slot as Slot] = status;
    }
    if (slots) {
      const next = new Map(prog);
      next.set(device, slots);
      prog = next;
    }
  }
  return answers === state.answers && prog === state.progress ? state : { answers, progress: prog };
}

function entryOfParticipant(p: CoordParticipant): SnapshotEntryInput {
  const meta = p.wearer?.metadata;
  const operator = meta && typeof meta.operator_id === "string" ? meta.operator_id : null;
  return {
    stage: p.stage,
    wearerName: p.wearer?.wearer_name ?? "",
    participantId: p.wearer?.wearer_id ?? null,
    participantUid: p.wearer?.participant_uid ?? null,
    operatorId: operator,
    mainConfirmedMs: p.main_confirmed_ms ?? null,
    studyId: p.wearer?.study_id ?? null,
  };
}

function entryOfDevice(d: CoordDevice): SnapshotEntryInput {
  const meta = d.wearer?.metadata;
  return {
    stage: stageOfPhaseStatus(d.phase_status),
    wearerName: d.wearer?.wearer_name ?? "",
    participantId: d.wearer?.wearer_id ?? null,
    participantUid: d.wearer?.participant_uid ?? null,
    operatorId: meta && typeof meta.operator_id === "string" ? meta.operator_id : null,
    mainConfirmedMs: d.main_confirmed_ms ?? null,
    studyId: d.wearer?.study_id ?? null,
  };
}

export function handleDeviceList(stores: CoordinatorStores, devices: CoordDevice[], now: number) {
  replaceDevices(stores, devices, now);
  stores.board.setState(
    applySnapshot(
      stores.board.getState(),
      devices.map((d) => [d.device_id, entryOfDevice(d)]),
    ),
  );
}

// A snapshot: the device table, the answers, then one board entry per device (participant
// entries first). Answers `true` when the fallback list should be fetched.
export function handleSnapshot(stores: CoordinatorStores, doc: CoordStatus, now: number): boolean {
  const participants = doc.control?.participants ?? [];
  replaceDevices(stores, doc.devices, now);
  let q = stores.questionnaires.getState();
  for (const d of doc.devices)
    q = syncQuestionnaire(q, d.device_id, d.questionnaire ?? {}, d.questionnaire_progress ?? {});
  for (const p of participants)
    q = syncQuestionnaire(q, p.device_id, p.questionnaire ?? {}, p.questionnaire_progress ?? {});
  if (q !== stores.questionnaires.getState()) stores.questionnaires.setState(q);
  const inputs: [number, SnapshotEntryInput][] = [];
  const seen = new Set<number>();
  for (const p of participants) {
    if (seen.has(p.device_id)) continue;
    seen.add(p.device_id);
    inputs.push([p.device_id, entryOfParticipant(p)]);
  }
  for (const d of doc.devices) {
    if (seen.has(d.device_id)) continue;
    seen.add(d.device_id);
    inputs.push([d.device_id, entryOfDevice(d)]);
  }
  stores.board.setState(applySnapshot(stores.board.getState(), inputs));
  return doc.devices.length === 0 && participants.length === 0;
}

export function handleControl(stores: CoordinatorStores, doc: CoordControlEvent) {
  if (doc.command !== "questionnaire" || !doc.value) return;
  const participant = doc.value.participant;
  if (!isObject(participant) || typeof participant.device_id !== "number") return;
  const q = syncQuestionnaire(
    stores.questionnaires.getState(),
    participant.device_id,
    participant.questionnaire ?? {},
    participant.questionnaire_progress ?? {},
  );
  stores.questionnaires.setState(q);
}

export function setAnswer(
  stores: CoordinatorStores,
  device: number,
  slot: Slot,
  id: string,
  value: Answer | undefined,
): Answers {
  const state = stores.questionnaires.getState();
  const slots = { ...(state.answers.get(device) ?? {}) };
  const answers: Answers = { ...(slots[slot] ?? {}) };
  if (value === undefined) delete answers[id];
  else answers[id] = value;
  slots[slot] = answers;
  const next = new Map(state.answers);
  next.set(device, slots);
  stores.questionnaires.setState({ ...state, answers: next });
  return answers;
}
