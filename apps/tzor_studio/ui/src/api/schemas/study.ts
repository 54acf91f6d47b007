// Answers of the study and participant commands: the roster with its study information and
// readiness, the study defaults and the provisioning attempt (Gateway Fleet), and the stored
// questionnaire submissions (Wearer Questionnaires).
import { z } from "zod";
import { bool, nullableNum, nullableStr, str } from "./common";
import { finiteOr, isObject } from "../../lib/guards";

const nullableInt = z.number().int().nullish();

export const StudyInfoReadiness = z.object({
  data_complete: bool,
  missing_fields: z.array(str),
  provisioning_status: str,
  can_start_recording: bool,
  blocking_reason: nullableStr,
  blocking_message: nullableStr,
  device_id: nullableInt,
  verified_at_ms: nullableNum,
  last_error_code: nullableStr,
  last_error_message: nullableStr,
});
export type StudyInfoReadiness = z.infer<typeof StudyInfoReadiness>;

export const ParticipantStudyInfo = z.object({
  comment: nullableStr,
  electrode_distance: nullableStr,
  updated_ms: nullableNum,
  source: nullableStr,
  revision: nullableNum,
});

export const EffectiveStudyInfo = z.object({
  subject_id: nullableStr,
  study: nullableStr,
  session: nullableStr,
  comment: nullableStr,
  electrode_distance: nullableStr,
});

export const Participant = z.object({
  participant_id: str,
  participant_uid: nullableStr,
  display_name: str,
  status: str,
  assigned_device_id: nullableInt,
  phase_status: nullableStr,
  created_ms: nullableNum,
  updated_ms: nullableNum,
  started_ms: nullableNum,
  finished_ms: nullableNum,
  assignment_revision: nullableNum,
  study_info: ParticipantStudyInfo.nullish(),
  effective_study_info: EffectiveStudyInfo.nullish(),
  study_info_readiness: StudyInfoReadiness.nullish(),
});
export type Participant = z.infer<typeof Participant>;

export const Roster = z.array(Participant);

export const StudyDefaultsRecord = z.object({
  gateway_scope: nullableStr,
  default_study: str.default(""),
  default_session: str.default(""),
  revision: z.number().int().nonnegative().default(0),
  updated_ms: nullableInt,
  updated_by: nullableStr,
  automatic_when_ready: bool.default(true),
});
export type StudyDefaultsRecord = z.infer<typeof StudyDefaultsRecord>;

// null: the back end keeps no defaults yet.
export const StudyDefaultsAnswer = StudyDefaultsRecord.nullable();

// The attempt id of a provisioning row; an answer without one is the caller's failure to report
// in its own words, so it reads as null rather than as a misfit.
export const StudyAttempt = z
  .unknown()
  .transform((v): { attemptId: string } | null =>
    v !== null && typeof v === "object" && typeof (v as { attemptId?: unknown }).attemptId === "string"
      ? { attemptId: (v as { attemptId: string }).attemptId }
      : null,
  );

// One stored questionnaire submission as the pages read it. The back end writes snake_case; a
// camelCase name is read too. Texts are trimmed (empty reads as absent), numbers must be finite,
// and the device id is a whole number 0 to 65535 (fractions cut).
export interface QuestionnaireSubmission {
  // The stored row's id; a stored submission never changes.
  submissionId: number | null;
  deviceId: number;
  wearerName: string | null;
  queuePosition: number | null;
  assignedMs: number | null;
  createdMs: number | null;
  payload: Record<string, unknown>;
  source: string | null;
}

function pick(item: Record<string, unknown>, snake: string, camel: string): unknown {
  return item[snake] !== undefined ? item[snake] : item[camel];
}

function text(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}

export function deviceIdOf(v: unknown): number | null {
  if (typeof v !== "number" || !Number.isFinite(v)) return null;
  const id = Math.trunc(v);
  return id >= 0 && id <= 65535 ? id : null;
}

export function readSubmission(item: unknown): QuestionnaireSubmission | null {
  if (!isObject(item)) return null;
  const deviceId = deviceIdOf(pick(item, "device_id", "deviceId"));
  if (deviceId === null) return null;
  return {
    submissionId: finiteOr(pick(item, "submission_id", "submissionId"), null),
    deviceId,
    wearerName: text(pick(item, "wearer_name", "wearerName")),
    queuePosition: finiteOr(pick(item, "queue_position", "queuePosition"), null),
    assignedMs: finiteOr(pick(item, "assigned_ms", "assignedMs"), null),
    createdMs: finiteOr(pick(item, "created_ms", "createdMs"), null),
    payload: isObject(item.payload) ? item.payload : {},
    source: text(item.source),
  };
}

// Items that are not objects or carry no valid device id are passed over.
export const QuestionnaireSubmissions = z
  .array(z.unknown())
  .transform((items) => items.map(readSubmission).filter((s): s is QuestionnaireSubmission => s !== null));
