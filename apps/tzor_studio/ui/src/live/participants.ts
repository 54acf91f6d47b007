// The back end's participant list merged into the wearer profiles and phase records. Pure: the
// participant sync supplies the previous list, the maps and the clock.
import {
  activateMain,
  confirmMain,
  cooldown,
  freshRecord,
  normalizePhaseMap,
  offboarding,
  phaseStage,
  type PhaseMap,
  type PhaseRecord,
} from "../shared/participants/phases";
import {
  normalizePicture,
  normalizeProfile,
  orderProfiles,
  positiveInt,
  RECENT_ASSIGNMENT_MS,
  type ParticipantNote,
  type ProfileMap,
  type WearerProfile,
} from "../shared/participants/wearers";

export type { ParticipantNote };

export interface ControlWearer {
  wearerName: string;
  profileImageDataUrl?: string;
  queuePosition?: number | null;
  assignedMs?: number | null;
  // The roster participant the runtime holds the wearer as.
  wearerId?: string;
}

export interface ParticipantControl {
  deviceId: number;
  stage: string;
  updatedMs?: number | null;
  mainConfirmedMs?: number | null;
  wearer: ControlWearer | null;
  questionnaireData?: unknown;
  participantNotes?: ParticipantNote[];
}

export function asOfTime(record: ParticipantControl): number {
  const updated = record.updatedMs ?? 0;
  if (updated > 0) return updated;
  const assigned = record.wearer?.assignedMs ?? 0;
  return assigned > 0 ? assigned : 0;
}

export function recordFromStage(
  stage: string,
  existing: PhaseRecord | null,
  asOf: number,
  mainConfirmedMs: number | null | undefined,
  now: number,
): PhaseRecord | null {
  const t = Math.max(1, asOf === 0 ? now : Math.round(asOf));
  switch (stage) {
    case "anticipation":
    case "acclimation":
      return existing && phaseStage(existing) === "anticipation" ? existing : freshRecord(t);
    case "active":
    case "main": {
      const activated = activateMain(existing, t);
      const confirmed = positiveInt(mainConfirmedMs);
      return confirmed !== null ? confirmMain(activated, confirmed) : activated;
    }
    case "cooldown":
      return cooldown(existing, t);
    case "offboarding":
      return offboarding(existing, t);
    default:
      return null;
  }
}

function signature(list: ParticipantControl[]): string {
  const sorted = [...list].sort((a, b) => a.deviceId - b.deviceId);
  return JSON.stringify(
    sorted.map((r) => {
      const part: unknown[] = [
        r.deviceId,
        r.stage,
        r.updatedMs ?? null,
        positiveInt(r.mainConfirmedMs) ?? 0,
        r.wearer?.wearerName ?? null,
        r.wearer?.queuePosition ?? null,
        r.wearer?.assignedMs ?? null,
      ];
      if (!(typeof r.updatedMs === "number")) {
        part.push(r.wearer?.profileImageDataUrl ?? null, r.questionnaireData ?? null, r.participantNotes ?? null);
      }
      return part;
    }),
  );
}

export interface MergeInput {
  previous: ParticipantControl[];
  incoming: ParticipantControl[];
  profiles: ProfileMap;
  phases: PhaseMap;
  now: number;
}

export interface MergeResult {
  merged: ParticipantControl[];
  profiles: ProfileMap;
  phases: PhaseMap;
}

function hasContent(p: WearerProfile): boolean {
  return (
    p.wearerName !== "" ||
    p.profileImageDataUrl !== "" ||
    p.questionnaireData !== undefined ||
    (p.participantNotes !== undefined && p.participantNotes.length > 0)
  );
}

// Returns null when the back end's list says nothing new, so the caller writes nothing.
export function mergeParticipants(input: MergeInput): MergeResult | null {
  const { previous, now } = input;
  const byDevice = new Map<number, ParticipantControl>();
  const prevByDevice = new Map(previous.map((r) => [r.deviceId, r]));
  for (const raw of input.incoming) {
    if (!Number.isFinite(raw.deviceId) || raw.deviceId < 0) continue;
    const deviceId = Math.trunc(raw.deviceId);
    const incoming = { ...raw, deviceId };
    const prior = prevByDevice.get(deviceId);
    const priorAsOf = prior ? asOfTime(prior) : 0;
    const incomingAsOf = asOfTime(incoming);
    byDevice.set(
      deviceId,
      prior && priorAsOf > 0 && (incomingAsOf === 0 || incomingAsOf < priorAsOf) ? prior : incoming,
    );
  }
  for (const prior of previous) {
    if (!byDevice.has(prior.deviceId) && asOfTime(prior) > 0) byDevice.set(prior.deviceId, prior);
  }
  const merged = Array.from(byDevice.values()).sort((a, b) => a.deviceId - b.deviceId);
  if (signature(merged) === signature(previous)) return null;

  const profiles: ProfileMap = { ...input.profiles };
  const phases: PhaseMap = {};
  const reported = new Set<string>();
  for (const record of merged) {
    const id = String(record.deviceId);
    reported.add(id);
    const local = input.profiles[id] ? normalizeProfile(input.profiles[id]) : null;
    const localHas = local !== null && local.wearerName !== "";
    const assigned = local?.queueAssignedAtMs ?? 0;
    const asOf = asOfTime(record);
    const T = asOf === 0 ? now : asOf;
    const backName = record.wearer?.wearerName?.trim() ?? "";
    const localNewer = localHas && assigned > T;
    if (localNewer && backName !== local!.wearerName) {
      if (input.phases[id]) phases[id] = input.phases[id];
      continue;
    }
    let next: WearerProfile;
    if (localNewer) {
      next = {
        wearerName: local!.wearerName,
        profileImageDataUrl: local!.profileImageDataUrl,
        queuePosition: local!.queuePosition,
        queueAssignedAtMs: local!.queueAssignedAtMs,
      };
    } else if (record.wearer || backName !== "") {
      const picture = normalizePicture(record.wearer?.profileImageDataUrl);
      const position = record.wearer?.queuePosition;
      next = {
        wearerName: backName,
        profileImageDataUrl: picture !== "" ? picture : (local?.profileImageDataUrl ?? ""),
        queuePosition:
          typeof position === "number" && Number.isFinite(position) ? position : (local?.queuePosition ?? null),
        queueAssignedAtMs: positiveInt(record.wearer?.assignedMs) ?? local?.queueAssignedAtMs ?? null,
      };
    } else {
      next = { wearerName: "", profileImageDataUrl: "", queuePosition: null, queueAssignedAtMs: null };
    }
    const questionnaire = record.questionnaireData !== undefined ? record.questionnaireData : local?.questionnaireData;
    const notes = record.participantNotes !== undefined ? record.participantNotes : local?.participantNotes;
    const preparation = recordFromStage(record.stage, null, 1, null, 1) === null;
    if (preparation && !record.wearer && backName === "") {
      next.participantNotes = [];
    } else {
      if (questionnaire !== undefined) next.questionnaireData = questionnaire;
      if (notes !== undefined) next.participantNotes = notes;
    }
    if (hasContent(next)) profiles[id] = next;
    else delete profiles[id];
    const derived = recordFromStage(record.stage, input.phases[id] ?? null, asOf, record.mainConfirmedMs, now);
    if (derived) phases[id] = derived;
  }
  for (const id of Object.keys(profiles)) {
    if (reported.has(id)) continue;
    const assignedAt = profiles[id].queueAssignedAtMs ?? 0;
    if (profiles[id].wearerName !== "" && now - assignedAt < RECENT_ASSIGNMENT_MS) {
      if (input.phases[id]) phases[id] = input.phases[id];
    } else {
      delete profiles[id];
    }
  }
  return { merged, profiles: orderProfiles(profiles, now), phases: normalizePhaseMap(phases) };
}
