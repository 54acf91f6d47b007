// The Study Info panel's reading of its rows: each device's draft and checks, what blocks a send,
// the draft badge and what changed since the last verified send.
import type { Participant } from "../../../api/schemas/study";
import {
  isProofCurrentFor,
  isProofValidFor,
  STUDY_FIELDS,
  studyStableFingerprint,
  validateStudyMetadata,
  validationMessages,
  type StoredStudyProof,
  type StudyField,
  type StudyMetadata,
} from "./metadata";
import type { StudyProgressState } from "./protocol";
import { missingFieldLabel, type StudyDefaults, type StudyReadinessView } from "./readiness";
import { deviceSendBlocker, type StudyDevice } from "./send";

export const FIELD_LIMITS: Record<StudyField, number> = {
  subject: 24,
  study: 24,
  session: 24,
  comment: 64,
  distance: 16,
};
export const FIELD_LABELS: Record<StudyField, string> = {
  subject: "Subject",
  study: "Study",
  session: "Session",
  comment: "Comment",
  distance: "Distance",
};

export interface PanelRow {
  device: StudyDevice;
  view: StudyReadinessView | null;
  participant: Participant | null;
  draft: StudyMetadata;
  proof: StoredStudyProof | null;
  checks: string[];
  duplicate: boolean;
}

export const blankDraft = (defaults: StudyDefaults): StudyMetadata => ({
  subject: "",
  study: defaults.default_study,
  session: defaults.default_session,
  comment: "",
  distance: "",
});

export function panelRows(
  devices: readonly StudyDevice[],
  viewsByDevice: ReadonlyMap<number, StudyReadinessView>,
  drafts: Readonly<Record<string, StudyMetadata>>,
  proofs: Readonly<Record<string, StoredStudyProof>>,
  defaults: StudyDefaults,
  selected: ReadonlySet<number>,
): PanelRow[] {
  const rows = [...devices]
    .sort((a, b) => a.deviceId - b.deviceId)
    .map((device): PanelRow => {
      const view = viewsByDevice.get(device.deviceId) ?? null;
      const draft = view ? view.metadata : (drafts[String(device.deviceId)] ?? blankDraft(defaults));
      return {
        device,
        view,
        participant: view?.participant ?? null,
        draft,
        proof: proofs[String(device.deviceId)] ?? null,
        checks: [],
        duplicate: false,
      };
    });
  const identity = (m: StudyMetadata) => JSON.stringify([m.subject, m.study, m.session]);
  const valid = new Map<string, number>();
  for (const r of rows) {
    if (!selected.has(r.device.deviceId) || !validateStudyMetadata(r.draft).valid) continue;
    valid.set(identity(r.draft), (valid.get(identity(r.draft)) ?? 0) + 1);
  }
  for (const r of rows) {
    if (!selected.has(r.device.deviceId)) continue;
    const checks = new Set<string>();
    for (const m of r.view?.validationErrors ?? []) checks.add(m);
    for (const m of validationMessages(validateStudyMetadata(r.draft))) checks.add(m);
    const missing = r.view?.missingFields ?? [];
    if (missing.length > 0) checks.add(`Missing ${missing.map(missingFieldLabel).join(", ")}.`);
    const blocker = deviceSendBlocker(r.device);
    if (blocker) checks.add(blocker);
    if (validateStudyMetadata(r.draft).valid && (valid.get(identity(r.draft)) ?? 0) > 1) {
      r.duplicate = true;
      checks.add("Subject, study, and session duplicate another selected device.");
    }
    r.checks = [...checks];
  }
  return rows;
}

export interface SendPlan {
  blocking: string | null;
  partial: string | null;
  ready: PanelRow[];
  blocked: PanelRow[];
}

export function sendPlan(selectedRows: readonly PanelRow[]): SendPlan {
  const blocked = selectedRows.filter((r) => r.checks.length > 0);
  const ready = selectedRows.filter((r) => r.checks.length === 0);
  let blocking: string | null = null;
  if (selectedRows.length === 0) blocking = "Select at least one device.";
  else if (ready.length === 0)
    blocking = blocked.map((r) => `Device ${r.device.deviceId}: ${r.checks.join(" ")}`).join(" ");
  const partial =
    ready.length > 0 && blocked.length > 0
      ? `${ready.length} ready device(s) will be sent. ${blocked.length} unavailable or invalid device(s) will be skipped and reported separately.`
      : null;
  return { blocking, partial, ready, blocked };
}

export const allVerified = (selectedRows: readonly PanelRow[]) =>
  selectedRows.length > 0 && selectedRows.every((r) => r.checks.length === 0 && isProofCurrentFor(r.proof, r.draft));

const PROGRESS_LABELS: Record<StudyProgressState | "draft", string> = {
  draft: "Not sent",
  preflight: "Checking",
  beginning: "Device accepted setup",
  writing_ids: "Sending IDs",
  writing_context: "Sending context",
  committing: "Waiting for commit",
  session_rollover: "Updating recording session",
  commit_uncertain: "Commit uncertain",
  verifying: "Reading back",
  verified: "Device verified",
  blocked: "Device rejected",
};

export const progressLabel = (state: StudyProgressState | "draft") => PROGRESS_LABELS[state];

export function draftBadge(
  row: Pick<PanelRow, "draft" | "proof">,
  running: StudyProgressState | "draft" | null,
): { label: string; variant: "default" | "secondary" | "outline" } {
  const variant = isProofCurrentFor(row.proof, row.draft) ? "default" : row.proof ? "secondary" : "outline";
  if (running && running !== "draft") return { label: PROGRESS_LABELS[running], variant };
  if (!validateStudyMetadata(row.draft).valid) return { label: "Fix invalid fields", variant };
  if (isProofCurrentFor(row.proof, row.draft)) return { label: "Verified - matches current draft", variant };
  if (isProofValidFor(row.proof, row.draft)) return { label: "Session changed", variant };
  if (row.proof) return { label: "Draft changed - send to verify", variant };
  return { label: "Not sent", variant };
}

export function expectedFingerprint(draft: StudyMetadata): string {
  return validateStudyMetadata(draft).valid ? studyStableFingerprint(draft) : "--------";
}

export function expectedOutput(draft: StudyMetadata): string {
  return validateStudyMetadata(draft).valid
    ? `/DATA/${draft.subject}_${draft.study}_${draft.session}/`
    : "Complete valid metadata";
}

export interface FieldChange {
  label: string;
  before: string;
  after: string;
}

// What the draft changed against the metadata the device last verified, the proof's session
// standing for the verified one; null when there is nothing to list.
export function changesSinceVerified(
  draft: StudyMetadata,
  proof: StoredStudyProof,
  verified: StudyMetadata | undefined,
): FieldChange[] | null {
  const show = (v: string) => (v === "" ? "(empty)" : v);
  if (!verified) {
    return proof.currentSession !== draft.session
      ? [{ label: "Session", before: show(proof.currentSession), after: show(draft.session) }]
      : null;
  }
  const old = { ...verified, session: proof.currentSession };
  const changes = STUDY_FIELDS.filter((f) => old[f] !== draft[f]).map((f) => ({
    label: FIELD_LABELS[f],
    before: show(old[f]),
    after: show(draft[f]),
  }));
  return changes.length > 0 ? changes : null;
}
