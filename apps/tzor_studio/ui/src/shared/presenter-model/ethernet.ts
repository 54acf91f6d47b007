// The Ethernet and Wi-Fi feeds: the runtime snapshot and the participant control state joined
// into the control status document's shape (the browser reads that document directly), its
// devices turned into telemetry records, and beat events turned into beat records.
import { isObject } from "../../prefs/records";
import type { Snapshot } from "../../api/schemas/live-ops";
import { snapshotDevices, snapshotGateways } from "../../live/control-state";
import { recordingFlags, recordingStatusOf } from "../../live/recording-state";
import { RESP_FIELDS, type PresenterTransport, type TelemetryRecord } from "./types";

type Rec = Record<string, unknown>;

export interface ControlStatusSnapshot {
  kind: "ingress.status";
  devices: Rec[];
  gateways: unknown[];
  control: {
    participants: unknown[];
    updated_ms: unknown;
    presenter_notes: unknown;
    presenter_notes_updated_ms: unknown;
  };
}

function participantsOf(state: unknown): unknown[] {
  if (!isObject(state)) return [];
  const p = state.participants;
  if (Array.isArray(p)) return p;
  return isObject(p) ? Object.values(p) : [];
}

const camel = (snake: string) => snake.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

function field(entry: Rec, snake: string): unknown {
  const v = entry[snake];
  return v !== undefined && v !== null ? v : entry[camel(snake)];
}

// A number, or a string of digits read as one; anything else is absent.
export function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && /^-?\d+(\.\d+)?$/.test(value.trim())) return Number(value.trim());
  return null;
}

function boolOf(value: unknown): boolean | null {
  return typeof value === "boolean" ? value : null;
}

export function joinSnapshot(snapshot: Snapshot | null | undefined, control: unknown): ControlStatusSnapshot {
  const devices: Rec[] = [];
  for (const raw of snapshotDevices(snapshot) as unknown as Rec[]) {
    if (!isObject(raw)) continue;
    devices.push({ ...raw, recording_status: recordingStatusOf(raw) });
  }
  const c = isObject(control) ? control : {};
  return {
    kind: "ingress.status",
    devices,
    gateways: snapshotGateways(snapshot),
    control: {
      participants: participantsOf(control),
      updated_ms: c.updated_ms,
      presenter_notes: c.presenter_notes,
      presenter_notes_updated_ms: c.presenter_notes_updated_ms,
    },
  };
}

const NUMERIC = [
  "hr_bpm",
  "rr_ms",
  "hr_confidence",
  "contact_quality",
  "anomaly_pct",
  "motion",
  "motion_activity",
  "motion_cadence",
  "quality",
  "battery",
  "finalize_seq",
  "capability_flags",
  "protocol_status_flags",
  "protocol_status_seen_ms",
  "gateway_last_sync_ms",
  "gateway_skew_ms",
  "imu_accel_x",
  "imu_accel_y",
  "imu_accel_z",
  "imu_gyro_x",
  "imu_gyro_y",
  "imu_gyro_z",
  "accel_x",
  "accel_y",
  "accel_z",
  ...RESP_FIELDS,
  "beat_sequence",
  "beat_flags",
  "beat_source",
  "beat_confidence",
  "beat_tick_ms",
  "ecg_r_peak_amp",
  "ecg_qrs_width_ms",
  "ecg_baseline_wander",
] as const;

const BOOLEAN = ["hr_valid", "hr_held", "electrode_detached", "gateway_ntp_synced"] as const;

// One telemetry record per device entry with a positive id and a last-seen time.
export function statusRecords(status: unknown, transport: PresenterTransport): TelemetryRecord[] {
  const out: TelemetryRecord[] = [];
  const devices = isObject(status) && Array.isArray(status.devices) ? status.devices : [];
  for (const entry of devices) {
    if (!isObject(entry)) continue;
    const id = numberOf(field(entry, "device_id"));
    if (id === null || id <= 0) continue;
    const rs = isObject(field(entry, "recording_status")) ? (field(entry, "recording_status") as Rec) : {};
    const seen = numberOf(field(rs, "last_seen_ms")) ?? numberOf(field(entry, "last_seen_ms"));
    if (seen === null) continue;
    const imuSeen = numberOf(field(entry, "last_imu_seen_ms"));
    const at = imuSeen !== null && imuSeen > seen ? imuSeen : seen;
    const recording = {
      acquiring: boolOf(field(rs, "acquiring")) ?? boolOf(field(entry, "acquiring")),
      sd_ok: boolOf(field(rs, "sd_ok")) ?? boolOf(field(entry, "sd_ok")),
      device_actual: field(rs, "device_actual"),
      intent: field(rs, "intent"),
      status: field(rs, "status") ?? field(entry, "status"),
    };
    const rec: Record<string, unknown> = {
      device_id: id,
      transport,
      ts_ms: at,
      host_arrival_ms: at,
      flags: recordingFlags(recording),
    };
    for (const key of NUMERIC) {
      const v = numberOf(field(entry, key));
      if (v !== null) rec[key] = v;
    }
    for (const key of BOOLEAN) {
      const v = boolOf(field(entry, key));
      if (v !== null) rec[key] = v;
    }
    const alias = field(entry, "alias");
    if (typeof alias === "string") rec.alias = alias;
    const trust = field(entry, "time_trust_state");
    if (typeof trust === "string") rec.time_trust_state = trust;
    const source = field(entry, "hr_source");
    if (source === "beat" || source === "summary") rec.hr_source = source;
    else if (rec.hr_bpm !== undefined) rec.hr_source = "summary";
    out.push(rec as TelemetryRecord);
  }
  return out;
}

export function gatewayCountOf(status: unknown): number {
  return isObject(status) && Array.isArray(status.gateways) ? status.gateways.length : 0;
}

// A beat event (desktop event, stream message or serial JSON line) as a beat record, or null.
export function beatRecord(payload: unknown, transport: PresenterTransport, now: number): TelemetryRecord | null {
  if (!isObject(payload)) return null;
  if (payload.kind !== "beat_hr" && payload.event_type !== "beat_hr") return null;
  const id = payload.device_id;
  if (typeof id !== "number" || !Number.isFinite(id)) return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const rr = num(payload.rr_ms);
  const flags = num(payload.flags) ?? num(payload.beat_flags);
  const confidence = num(payload.confidence);
  return {
    device_id: id,
    transport,
    ts_ms: num(payload.ts_ms) ?? num(payload.timestamp_ms) ?? now,
    host_arrival_ms: now,
    hr_source: "beat",
    rr_ms: rr,
    hr_bpm: rr !== null && rr > 0 ? Math.round(60000 / rr) : null,
    beat_flags: flags,
    hr_valid: flags === null ? null : (flags & 1) !== 0,
    electrode_detached: flags === null ? null : (flags & 4) !== 0,
    beat_confidence: confidence,
    hr_confidence: confidence,
    beat_source: num(payload.ecg_source),
    beat_sequence: num(payload.beat_sequence),
    beat_tick_ms: num(payload.beat_tick_ms),
  };
}

// A cleared wearer as the back end announces it: the command "assign_wearer" with an empty
// name for a numeric device id. Returns the device id, or null for any other message.
export function clearedWearerDevice(payload: unknown): number | null {
  if (!isObject(payload)) return null;
  if (typeof payload.command !== "string" || payload.command.trim() !== "assign_wearer") return null;
  if (typeof payload.device_id !== "number" || !Number.isFinite(payload.device_id)) return null;
  const value = isObject(payload.value) ? payload.value : {};
  return typeof value.wearer_name === "string" && value.wearer_name.trim() === "" ? payload.device_id : null;
}
