// Per participant: whether the study information is complete and whether the paired device holds
// it. The back end's own readiness wins when the roster carries one; otherwise the page derives it
// from the participant, the study defaults and the device's stored proof.
import type { Participant, StudyDefaultsRecord, StudyInfoReadiness } from "../../../api/schemas/study";
import {
  isProofCurrentFor,
  validateStudyMetadata,
  validationMessages,
  type StoredStudyProof,
  type StudyMetadata,
} from "./metadata";
import { deviceSendBlocker, type StudyDevice } from "./send";

export type StudyDefaults = StudyDefaultsRecord;

// What the page works with when the back end keeps no defaults.
export const PAGE_STUDY_DEFAULTS: StudyDefaults = {
  default_study: "",
  default_session: "",
  revision: 0,
  updated_ms: null,
  updated_by: null,
  automatic_when_ready: true,
};

export type StudyInfoProvisioningStatus =
  "incomplete" | "complete_unassigned" | "ready_to_send" | "sending" | "verified" | "stale" | "failed";

export const STATUS_LABELS: Record<
  StudyInfoProvisioningStatus,
  [string, "default" | "secondary" | "outline" | "destructive"]
> = {
  incomplete: ["Incomplete", "destructive"],
  complete_unassigned: ["Complete · unassigned", "outline"],
  ready_to_send: ["Ready to send", "outline"],
  sending: ["Sending", "secondary"],
  verified: ["Verified", "default"],
  stale: ["Stale", "secondary"],
  failed: ["Failed", "destructive"],
};

export function statusLabel(status: string): {
  label: string;
  variant: "default" | "secondary" | "outline" | "destructive";
} {
  const entry = STATUS_LABELS[status as StudyInfoProvisioningStatus];
  return entry ? { label: entry[0], variant: entry[1] } : { label: status.replace(/_/g, " "), variant: "outline" };
}

const MISSING_LABELS: Record<string, string> = {
  default_study: "Default Study",
  default_session: "Default Session",
  participant_id: "PPID",
  comment: "Comment",
  electrode_distance: "Electrode distance",
  device_assignment: "Assigned device",
};

export const missingFieldLabel = (key: string) => MISSING_LABELS[key] ?? key.replace(/_/g, " ");

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

// Each value trimmed; the participant's own effective values first, then the defaults.
export function effectiveStudyMetadata(participant: Participant, defaults: StudyDefaults): StudyMetadata {
  const e = participant.effective_study_info;
  const own = participant.study_info;
  return {
    subject: trimmed(e?.subject_id) || trimmed(participant.participant_id),
    study: trimmed(e?.study) || trimmed(defaults.default_study),
    session: trimmed(e?.session) || trimmed(defaults.default_session),
    comment: trimmed(e?.comment) || trimmed(own?.comment),
    distance: trimmed(e?.electrode_distance) || trimmed(own?.electrode_distance),
  };
}

export const pairedDeviceOf = (p: Participant): number | null =>
  p.study_info_readiness?.device_id ?? p.assigned_device_id ?? null;

export interface StudyReadinessView {
  participant: Participant;
  device: StudyDevice | null;
  deviceId: number | null;
  metadata: StudyMetadata;
  proof: StoredStudyProof | null;
  readiness: StudyInfoReadiness;
  missingFields: string[];
  validationErrors: string[];
  sendDisabledReason: string | null;
}

const unique = (list: string[]) => [...new Set(list)];

export function deriveStudyReadiness(
  participant: Participant,
  device: StudyDevice | null | undefined,
  defaults: StudyDefaults,
  proof: StoredStudyProof | null | undefined,
): StudyReadinessView {
  const metadata = effectiveStudyMetadata(participant, defaults);
  const deviceId = pairedDeviceOf(participant);
  const missing: string[] = [];
  if (!metadata.subject) missing.push("participant_id");
  if (!metadata.study) missing.push("default_study");
  if (!metadata.session) missing.push("default_session");
  if (!metadata.distance) missing.push("electrode_distance");
  if (deviceId === null) missing.push("device_assignment");
  const validation = validateStudyMetadata(metadata);
  const validationErrors = validationMessages(validation);
  const blocker = deviceId !== null ? deviceSendBlocker(device ?? null) : null;

  let readiness: StudyInfoReadiness;
  const backend = participant.study_info_readiness;
  if (backend) {
    readiness = { ...backend, missing_fields: unique(backend.missing_fields) };
  } else {
    const base = {
      device_id: deviceId,
      verified_at_ms: null,
      last_error_code: null,
      last_error_message: null,
      can_start_recording: false,
    };
    const data = missing.filter((k) => k !== "device_assignment");
    if (data.length > 0) {
      readiness = {
        ...base,
        data_complete: false,
        missing_fields: data,
        provisioning_status: "incomplete",
        blocking_reason: "study_info_incomplete",
        blocking_message: "Study info is still incomplete.",
      };
    } else if (deviceId === null) {
      readiness = {
        ...base,
        data_complete: true,
        missing_fields: [],
        provisioning_status: "complete_unassigned",
        blocking_reason: "device_unassigned",
        blocking_message: "Assign a device before sending study info.",
      };
    } else if (!validation.valid) {
      readiness = {
        ...base,
        data_complete: false,
        missing_fields: data,
        provisioning_status: "incomplete",
        blocking_reason: "invalid_study_info",
        blocking_message: validationErrors.join(" "),
      };
    } else if (proof && isProofCurrentFor(proof, validation.normalized)) {
      // Verified only when the device's proof is for exactly this metadata: a proof of an edited
      // subject, study, comment or distance would let the device record under the old ones.
      readiness = {
        ...base,
        data_complete: true,
        missing_fields: [],
        provisioning_status: "verified",
        can_start_recording: true,
        verified_at_ms: proof.verifiedAtMs,
        blocking_reason: null,
        blocking_message: null,
      };
    } else if (proof) {
      readiness = {
        ...base,
        data_complete: true,
        missing_fields: [],
        provisioning_status: "stale",
        verified_at_ms: proof.verifiedAtMs,
        blocking_reason: "device_not_verified",
        blocking_message: "Device verification is stale and must be sent again.",
      };
    } else {
      readiness = {
        ...base,
        data_complete: true,
        missing_fields: [],
        provisioning_status: "ready_to_send",
        blocking_reason: "device_not_verified",
        blocking_message: "Study info is complete and ready to send.",
      };
    }
  }

  let sendDisabledReason: string | null = null;
  if (deviceId === null) sendDisabledReason = "Assign a device before sending study info.";
  else if (readiness.provisioning_status === "incomplete" || !validation.valid)
    sendDisabledReason = validationErrors[0] ?? "Study info is incomplete.";
  else sendDisabledReason = blocker;

  return {
    participant,
    device: device ?? null,
    deviceId,
    metadata,
    proof: proof ?? null,
    readiness,
    missingFields: unique([...readiness.missing_fields, ...missing.filter((k) => k !== "device_assignment")]),
    validationErrors,
    sendDisabledReason,
  };
}

// A change of any of these makes the row a new one for the automatic send.
export function studySendKey(view: Pick<StudyReadinessView, "participant" | "deviceId" | "metadata">): string {
  const m = view.metadata;
  return JSON.stringify([
    view.participant.participant_id,
    view.deviceId,
    m.subject,
    m.study,
    m.session,
    m.comment,
    m.distance,
  ]);
}

export type BoardStatus = "upcoming" | "active" | "done";

export function boardStatus(status: string | null | undefined): BoardStatus {
  return status === "active" || status === "done" ? status : "upcoming";
}

export const backendStatus = (status: BoardStatus): "registered" | "active" | "done" =>
  status === "upcoming" ? "registered" : status;

const SENDABLE = new Set(["ready_to_send", "stale", "failed"]);

export function isSendableNow(view: StudyReadinessView): boolean {
  return (
    boardStatus(view.participant.status) !== "done" &&
    SENDABLE.has(view.readiness.provisioning_status) &&
    view.sendDisabledReason === null
  );
}
