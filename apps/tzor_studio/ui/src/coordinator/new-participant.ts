// The rules of the "/new" view: which devices are free, the assign form's checks and request
// body, the battery meter and the recording control's state table.
import type { RecordingAnswer, RecordingStatusKind } from "./control-client";
import { ApiError, NotImplementedError } from "./control-client";
import type { CoordDevice } from "./schemas";
import { readRecording } from "../live/recording-state";

export function availableDevices(devices: CoordDevice[], search: string): CoordDevice[] {
  const q = search.toLowerCase();
  return devices.filter((d) => {
    if (d.phase_status !== "starting" || readRecording(d.recording_status).recording) return false;
    if (q === "") return true;
    return (
      String(d.device_id).includes(q) ||
      (d.alias ?? "").toLowerCase().includes(q) ||
      (d.wearer?.wearer_name ?? "").toLowerCase().includes(q)
    );
  });
}

export function emptyListText(anyQualifies: boolean): string {
  return anyQualifies ? "No devices match your search." : "No unassigned or anticipation-stage devices.";
}

export function shownCountText(n: number): string {
  return `${n} ${n === 1 ? "device" : "devices"} shown`;
}

export interface AssignForm {
  wearer_name: string;
  study_id: string;
  comment: string;
  profile_image_data_url: string;
  queue_position: string;
  electrode_distance: string;
}

export const EMPTY_FORM: AssignForm = {
  wearer_name: "",
  study_id: "",
  comment: "",
  profile_image_data_url: "",
  queue_position: "",
  electrode_distance: "200",
};

export type FormErrors = Partial<Record<keyof AssignForm, string>>;

function isUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

export function validateForm(form: AssignForm): FormErrors {
  const errors: FormErrors = {};
  if (form.wearer_name.length < 1) errors.wearer_name = "Participant name is required";
  if (form.study_id.trim() === "") errors.study_id = "PPID is required";
  const comment = form.comment.trim();
  if (comment.length > 64) errors.comment = "Comment must be at most 64 ASCII bytes";
  else if (/[^\x20-\x7e]|[=;|]/.test(comment)) errors.comment = "Comment must be printable ASCII without =, ;, or |";
  if (form.profile_image_data_url !== "" && !isUrl(form.profile_image_data_url))
    errors.profile_image_data_url = "Must be a valid URL";
  const queue = form.queue_position.trim();
  if (queue !== "") {
    const n = Number(queue);
    if (!Number.isFinite(n)) errors.queue_position = "Expected number, received nan";
    else if (!Number.isInteger(n)) errors.queue_position = "Expected integer, received float";
    else if (n < 1) errors.queue_position = "Number must be greater than or equal to 1";
  }
  if (!/^[1-9][0-9]{0,15}$/.test(form.electrode_distance.trim()))
    errors.electrode_distance = "Electrode distance must be whole-number digits only";
  return errors;
}

export function assignBody(form: AssignForm): Record<string, unknown> {
  const ppid = form.study_id.trim();
  const queue = form.queue_position.trim();
  return {
    participant_id: ppid,
    wearer_id: ppid,
    wearer_name: form.wearer_name,
    study_id: ppid,
    study_info: { comment: form.comment.trim(), electrode_distance: form.electrode_distance.trim() },
    profile_image_data_url: form.profile_image_data_url === "" ? null : form.profile_image_data_url,
    queue_position: queue === "" ? null : Number(queue),
  };
}

export function assignFailureText(error: unknown): string {
  return `Could not assign participant: ${error instanceof Error ? error.message : String(error)}.`;
}

// Battery meter: five segments, segment i lit from 20·i percent.
export function batteryMeter(level: number | null | undefined): {
  lit: number;
  tone: "error" | "warn" | "ok" | "muted";
  text: string;
} {
  if (level === null || level === undefined) return { lit: 1, tone: "muted", text: "—" };
  let lit = 0;
  for (let i = 1; i <= 5; i += 1) if (level >= 20 * i) lit = i;
  return { lit, tone: level <= 20 ? "error" : level <= 50 ? "warn" : "ok", text: `${level}%` };
}

export interface RecordingControlState {
  clickedRecording: boolean | null;
  deviceState: string;
  status: RecordingStatusKind | null;
  message: string | null;
  loading: boolean;
  error: string | null;
}

export const INITIAL_RECORDING: RecordingControlState = {
  clickedRecording: null,
  deviceState: "unknown",
  status: null,
  message: null,
  loading: false,
  error: null,
};

export function effectiveRecording(s: RecordingControlState, acquiring: boolean): boolean {
  if (s.status === "confirmed") return s.deviceState === "recording";
  if (s.clickedRecording !== null) return s.clickedRecording;
  return acquiring;
}

export function recordingCaption(s: RecordingControlState, acquiring: boolean): string {
  if (s.loading) return "…";
  return effectiveRecording(s, acquiring) ? "Stop recording" : "Start recording";
}

export type LineTone = "error" | "pending" | "ok" | "neutral" | "warn";

export function recordingLine(s: RecordingControlState, acquiring: boolean): { text: string; tone: LineTone } {
  const on = effectiveRecording(s, acquiring);
  if (s.error) return { text: s.error, tone: "error" };
  if (s.loading) return { text: "Sending intent…", tone: "pending" };
  switch (s.status) {
    case "confirmed":
      return on ? { text: "Recording", tone: "ok" } : { text: "Stopped", tone: "neutral" };
    case "intent_recorded_device_disagreed":
    case "blocked_storage":
    case "blocked_finalizing":
      return { text: s.message || "Device refused intent — check device", tone: "warn" };
    case "transport_timeout":
      return { text: s.message || "Command transport timed out before Core confirmation", tone: "pending" };
    case "pending":
      if (s.clickedRecording === true && !acquiring)
        return { text: s.message || "Intent sent — waiting for device confirmation", tone: "pending" };
      if (s.clickedRecording === false && acquiring)
        return { text: s.message || "Stop intent sent — waiting for device to finalise", tone: "pending" };
      return { text: s.message || "Intent sent", tone: "pending" };
    default:
      return on ? { text: "Recording", tone: "ok" } : { text: "Start recording", tone: "neutral" };
  }
}

export const NO_STUDY_ID = "No StudyID — assign a participant first.";

// The click's first step: null when a request goes out (with the state meanwhile).
export function recordingClick(
  s: RecordingControlState,
  acquiring: boolean,
  studyId: string | null | undefined,
): { state: RecordingControlState; target: boolean | null } {
  if (!acquiring && !studyId) return { state: { ...s, error: NO_STUDY_ID }, target: null };
  const target = !acquiring;
  return { state: { ...s, clickedRecording: target, status: "pending", loading: true, error: null }, target };
}

export function recordingSucceeded(
  s: RecordingControlState,
  target: boolean,
  answer: RecordingAnswer,
): RecordingControlState {
  return {
    ...s,
    clickedRecording: target,
    deviceState: answer.device_state,
    status: answer.status,
    message: answer.message === "" ? null : answer.message,
    loading: false,
    error: null,
  };
}

// A failed request leaves the device as it was: the intent is dropped, so the caption follows
// the device's own flag again.
export function recordingFailed(s: RecordingControlState, error: unknown): RecordingControlState {
  const text =
    error instanceof NotImplementedError
      ? "Recording is controlled by the device."
      : error instanceof ApiError
        ? `Failed: ${error.message}`
        : "Unexpected error.";
  return { ...s, clickedRecording: null, status: null, loading: false, error: text };
}
