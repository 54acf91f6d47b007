// A device's recording state, read one way on every page: from the runtime's recording status
// (the `recording_status` object of the control status document, and the same members of a
// snapshot device). The device's own report (`device_actual`) decides; `acquiring` stands in
// only while the device has reported nothing; the intent says what was last asked of it.

import { isObject, type Rec } from "../lib/guards";

export interface RecordingReading {
  recording: boolean;
  finalizing: boolean;
  sdOk: boolean;
  intent: "start" | "stop" | null;
  // The intent is not yet what the device reports.
  pending: boolean;
}

export function readRecording(status: unknown): RecordingReading {
  const rs = isObject(status) ? status : {};
  const actual = rs.device_actual === "recording" || rs.device_actual === "idle" ? rs.device_actual : null;
  const recording = actual !== null ? actual === "recording" : rs.acquiring === true;
  const intent = rs.intent === "start" || rs.intent === "stop" ? rs.intent : null;
  return {
    recording,
    finalizing: rs.status === "online_finalizing",
    sdOk: rs.sd_ok === true,
    intent,
    pending: intent !== null && (intent === "start") !== recording,
  };
}

// The summary flag bits the Gateway Fleet and the presenter read a device through.
export function recordingFlags(status: unknown): number {
  const r = readRecording(status);
  return (r.recording ? 1 : 0) | (r.sdOk ? 4 : 0) | (r.finalizing ? 32 : 0);
}

// The recording status object as the API builds it from a snapshot device (its `recording`
// member holds the intent and the device's own report).
export function recordingStatusOf(device: Rec): Rec {
  const r = isObject(device.recording) ? device.recording : {};
  const actual = r.device_actual === "recording" || r.device_actual === "idle" ? r.device_actual : null;
  const intent = r.intent === "start" || r.intent === "stop" ? r.intent : null;
  const agreement =
    intent === null
      ? "no_intent"
      : (intent === "start" ? actual === "recording" : actual === "idle")
        ? "confirmed"
        : "pending";
  return {
    acquiring: device.acquiring,
    agreement,
    device_actual: actual,
    device_summary_at_ms: r.device_summary_at_ms ?? null,
    finalize_seq: device.finalize_seq,
    intent,
    intent_at_ms: r.intent_at_ms ?? null,
    last_seen_ms: device.last_seen_ms,
    sd_ok: device.sd_ok,
    stale: device.stale,
    status: device.status,
  };
}
