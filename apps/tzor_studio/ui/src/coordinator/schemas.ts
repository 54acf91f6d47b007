// What the coordinator page accepts from the API: the status snapshot, control events, recording
// messages and the fallback device list. Built on the shared answer schemas with the page's own
// rules: required members present, present members of the right type and range, optional members
// absent or null, unknown members dropped. Stage texts are normalised here.
import { z } from "zod";
import { parseAnswer } from "../api/answer";
import {
  ControlEvent,
  ControlStatus,
  RecordingStatus,
  StatusDevice,
  StatusParticipant,
  StatusWearer,
} from "../api/schemas/api";
import { stageOfAlias, unknownStageText, type Stage } from "./stages";

const int = z.number().int();
const optInt = int.nullish();
const optStr = z.string().nullish();
const optBool = z.boolean().nullish();
const obj = z.record(z.unknown());
const deviceId = int.min(0).max(65535);

// The back end sends the raw battery byte (255 = unknown) and may send a quality past 100: both
// read as unknown rather than refusing the whole snapshot.
const percent = int.nullish().transform((v) => (v === null || v === undefined || v < 0 || v > 100 ? null : v));

export const CoordRecordingStatus = RecordingStatus.pick({ status: true, acquiring: true, stale: true }).extend({
  sd_ok: optBool,
  finalize_seq: optInt,
  last_seen_ms: optInt,
  // The device's own report and the intent: the recording state every page reads.
  device_actual: optStr,
  intent: optStr,
});
export type CoordRecordingStatus = z.infer<typeof CoordRecordingStatus>;

const Note = z.object({
  note_id: int,
  text: z.string().max(500),
  source: optStr,
  created_ms: int,
  value: obj.nullish(),
});

const QuestionnaireStatus = z.object({
  state: z.enum(["in_progress", "submitted", "failed"]),
  slot: optStr,
  answered_question_ids: z.array(z.string()).nullish(),
  last_question_id: optStr,
  error: z.object({ code: z.unknown(), message: z.unknown() }).nullish(),
  ts_ms: int,
});
export type QuestionnaireStatus = z.infer<typeof QuestionnaireStatus>;

const StudyInfo = z.object({
  comment: optStr,
  electrode_distance: optStr,
  updated_ms: optInt,
  source: optStr,
  revision: int.min(0).nullish(),
});

const EffectiveStudyInfo = z.object({
  subject_id: z.string(),
  study: z.string(),
  session: z.string(),
  comment: z.string(),
  electrode_distance: z.string(),
});

const Readiness = z.object({
  data_complete: z.boolean(),
  missing_fields: z.array(z.unknown()).nullish(),
  provisioning_status: z.enum([
    "incomplete",
    "complete_unassigned",
    "ready_to_send",
    "sending",
    "verified",
    "stale",
    "failed",
  ]),
  can_start_recording: z.boolean(),
});

export const CoordWearer = StatusWearer.extend({
  wearer_id: optStr,
  wearer_name: z.string(),
  profile_image_data_url: optStr,
  queue_position: int.min(1).nullish(),
  metadata: obj.nullish(),
  assigned_ms: optInt,
  study_id: optStr,
  participant_uid: z.string().uuid().nullish(),
  study_info: StudyInfo.nullish(),
  effective_study_info: EffectiveStudyInfo.nullish(),
  study_info_readiness: Readiness.nullish(),
});
export type CoordWearer = z.infer<typeof CoordWearer>;

export const CoordDevice = StatusDevice.extend({
  device_id: deviceId,
  alias: optStr,
  battery: percent,
  recording_status: CoordRecordingStatus,
  quality: percent,
  hr_bpm: z.number().nullish(),
  phase_status: z.enum(["starting", "busy", "done"]),
  main_confirmed_ms: optInt,
  wearer: CoordWearer.nullish(),
  questionnaire: obj.nullish(),
  questionnaire_progress: obj.nullish(),
  notes: z.array(Note).nullish(),
  last_seen_ms: optInt,
  time_trust_state: z
    .string()
    .nullish()
    .transform((v) => v ?? "unknown"),
  gateway_ntp_synced: optBool,
  gateway_last_sync_ms: z.number().nullish(),
  gateway_skew_ms: z.number().nullish(),
  rssi_dbm: optInt,
  questionnaire_status: QuestionnaireStatus.nullish(),
  transport: z
    .enum(["mock", "ethernet"])
    .nullish()
    .transform((v) => v ?? "ethernet"),
});
export type CoordDevice = z.infer<typeof CoordDevice>;

const StageText = z.string().transform((text, ctx): Stage => {
  const stage = stageOfAlias(text);
  if (stage) return stage;
  ctx.addIssue({ code: z.ZodIssueCode.custom, message: unknownStageText(text) });
  return z.NEVER;
});

// The API's participant with the page's rules: the members a device row carries too are read as
// the device's are; the stage is normalised and the update time required.
export const CoordParticipant = StatusParticipant.extend({
  ...CoordDevice.pick({
    device_id: true,
    main_confirmed_ms: true,
    wearer: true,
    questionnaire: true,
    questionnaire_progress: true,
    notes: true,
    questionnaire_status: true,
  }).shape,
  stage: StageText,
  assignment_revision: int.min(0).nullish(),
  study_info: StudyInfo.nullish(),
  effective_study_info: EffectiveStudyInfo.nullish(),
  study_info_readiness: Readiness.nullish(),
  updated_ms: int,
});
export type CoordParticipant = z.infer<typeof CoordParticipant>;

export const CoordStatus = ControlStatus.extend({
  api_version: z.literal("v1"),
  ts_ms: int,
  session: z
    .object({ id: int, name: optStr, status: optStr, started_at_ms: optInt, ended_at_ms: optInt, notes: z.unknown() })
    .partial({ name: true, status: true, started_at_ms: true, ended_at_ms: true, notes: true })
    .nullish(),
  score: z
    .object({ current: z.unknown(), active_devices: optInt, last_updated_ms: optInt, points: z.array(obj).nullish() })
    .nullish(),
  devices: z.array(CoordDevice),
  // The back end names its gateways `gw_id`; nothing here reads them, so any object passes.
  gateways: z.array(z.object({}).passthrough()).nullish(),
  control: z.object({ participants: z.array(CoordParticipant).nullish(), updated_ms: optInt }).nullish(),
});
export type CoordStatus = z.infer<typeof CoordStatus>;

// An operator without a name sends `client_name` null.
const Client = z.object({ client_id: optStr, client_name: optStr, client_role: optStr, client_platform: optStr });

export const CoordControlEvent = ControlEvent.extend({
  command: z.string(),
  device_id: optInt,
  source: z.string(),
  client: Client.nullish(),
  value: obj.nullish(),
  ts_ms: int,
});
export type CoordControlEvent = z.infer<typeof CoordControlEvent>;

export const RecordingMessage = z.object({
  kind: z.literal("recording.status"),
  ts_ms: optInt,
  devices: z.array(z.object({ device_id: deviceId, recording_status: CoordRecordingStatus })),
});
export type RecordingMessage = z.infer<typeof RecordingMessage>;

// `GET /v1/devices` lists the live records without `recording_status` or `phase_status`: each
// becomes a device record from its own fields, its stage still "starting".
const FallbackDevice = z.object({
  device_id: deviceId,
  alias: optStr,
  status: z.string(),
  acquiring: z.boolean(),
  sd_ok: optBool,
  finalize_seq: optInt,
  stale: z.boolean(),
  last_seen_ms: optInt,
  battery: z.number().nullish(),
  quality: z.number().nullish(),
  hr_bpm: z.number().nullish(),
  time_trust_state: optStr,
  gateway_ntp_synced: optBool,
  gateway_last_sync_ms: z.number().nullish(),
  gateway_skew_ms: z.number().nullish(),
  transport: optStr,
});

export const FallbackDeviceList = z.array(FallbackDevice).transform((list): CoordDevice[] =>
  list.map((d) => ({
    device_id: d.device_id,
    alias: d.alias ?? null,
    battery: d.battery ?? null,
    quality: d.quality ?? null,
    hr_bpm: d.hr_bpm ?? null,
    recording_status: {
      status: d.status,
      acquiring: d.acquiring,
      sd_ok: d.sd_ok ?? null,
      finalize_seq: d.finalize_seq ?? null,
      stale: d.stale,
      last_seen_ms: d.last_seen_ms ?? null,
    },
    phase_status: "starting",
    main_confirmed_ms: null,
    wearer: null,
    questionnaire: {},
    questionnaire_progress: {},
    notes: [],
    last_seen_ms: d.last_seen_ms ?? null,
    time_trust_state: d.time_trust_state ?? "unknown",
    gateway_ntp_synced: d.gateway_ntp_synced ?? null,
    gateway_last_sync_ms: d.gateway_last_sync_ms ?? null,
    gateway_skew_ms: d.gateway_skew_ms ?? null,
    rssi_dbm: null,
    questionnaire_status: null,
    transport: d.transport === "mock" ? "mock" : "ethernet",
  })),
);

export type StreamMessage =
  | { kind: "ingress.status"; doc: CoordStatus }
  | { kind: "ingress.control"; doc: CoordControlEvent }
  | { kind: "other" };

export class StreamParseError extends Error {}

// One text of /v1/stream. Text that is not JSON, or a snapshot or control event that does not
// fit, throws; documents of every other kind (live ECG, beats, timer, session events) pass over.
export function readStreamText(text: string): StreamMessage {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new StreamParseError(`/v1/stream: not JSON (${error instanceof Error ? error.message : String(error)})`);
  }
  const kind =
    value && typeof value === "object" && !Array.isArray(value) ? (value as { kind?: unknown }).kind : undefined;
  try {
    if (kind === "ingress.status") return { kind, doc: parseAnswer("/v1/stream ingress.status", CoordStatus, value) };
    if (kind === "ingress.control")
      return { kind, doc: parseAnswer("/v1/stream ingress.control", CoordControlEvent, value) };
  } catch (error) {
    throw new StreamParseError(error instanceof Error ? error.message : String(error));
  }
  return { kind: "other" };
}

export function readRecordingText(text: string): RecordingMessage {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new StreamParseError("/v1/recording/stream: not JSON");
  }
  try {
    return parseAnswer("/v1/recording/stream", RecordingMessage, value);
  } catch (error) {
    throw new StreamParseError(error instanceof Error ? error.message : String(error));
  }
}
