// Answers of the study and participant commands the Gateway Fleet tool reads: the roster with its
// study information and readiness, the study defaults and the provisioning attempt.
import { z } from "zod";
import { bool, nullableNum, nullableStr, str } from "./common";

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
export const StudyAttempt = z.unknown().transform((v): { attemptId: string } | null =>
  v !== null && typeof v === "object" && typeof (v as { attemptId?: unknown }).attemptId === "string"
    ? { attemptId: (v as { attemptId: string }).attemptId }
    : null,
);
