// Documents the coordinator page tests push and answer: snapshots of chosen devices and
// participants in the studio's own shape, control answers and timer states.
export interface DeviceSpec {
  id: number;
  phase?: "starting" | "busy" | "done";
  acquiring?: boolean;
  battery?: number | null;
  lastSeen?: number | null;
  rssi?: number | null;
  hr?: number | null;
  wearer?: { name: string; id?: string | null; studyId?: string | null } | null;
}

export interface ParticipantSpec {
  id: number;
  stage: string;
  name: string;
  ppid?: string | null;
  mainConfirmed?: number | null;
  questionnaire?: Record<string, unknown>;
  progress?: Record<string, unknown>;
}

function wearer(name: string, id: string | null, studyId: string | null) {
  return {
    wearer_id: id,
    wearer_name: name,
    profile_image_data_url: null,
    queue_position: null,
    metadata: { profile_image_url: null },
    assigned_ms: 1,
    study_id: studyId,
  };
}

export function device(d: DeviceSpec) {
  return {
    device_id: d.id,
    alias: null,
    battery: d.battery === undefined ? 80 : d.battery,
    quality: 90,
    hr_bpm: d.hr === undefined ? 70 : d.hr,
    phase_status: d.phase ?? "starting",
    main_confirmed_ms: null,
    wearer: d.wearer ? wearer(d.wearer.name, d.wearer.id ?? null, d.wearer.studyId ?? null) : null,
    questionnaire: {},
    questionnaire_progress: {},
    questionnaire_status: null,
    notes: [],
    time_trust_state: "gateway_trusted",
    rssi_dbm: d.rssi ?? null,
    recording_status: {
      status: d.acquiring ? "online_acquiring" : "online_idle",
      acquiring: d.acquiring ?? false,
      sd_ok: true,
      finalize_seq: null,
      stale: false,
      last_seen_ms: d.lastSeen === undefined ? null : d.lastSeen,
    },
  };
}

export function participant(p: ParticipantSpec) {
  const ppid = p.ppid === undefined ? `PP-${p.id}` : p.ppid;
  return {
    device_id: p.id,
    stage: p.stage,
    main_confirmed_ms: p.mainConfirmed ?? null,
    phase_status: "starting",
    wearer: wearer(p.name, ppid, ppid),
    questionnaire: p.questionnaire ?? {},
    questionnaire_progress: p.progress ?? {},
    notes: [],
    updated_ms: 1,
  };
}

export function snapshot(devices: DeviceSpec[], participants: ParticipantSpec[] = [], tsMs = 1) {
  return {
    kind: "ingress.status",
    api_version: "v1",
    ts_ms: tsMs,
    session: { id: 1, name: "default", status: "idle", started_at_ms: null, ended_at_ms: null, notes: "" },
    score: { current: 80, active_devices: devices.length, last_updated_ms: tsMs, points: [] },
    devices: devices.map(device),
    gateways: [{ gw_id: 0, last_seen_ms: tsMs }],
    control: { participants: participants.map(participant), updated_ms: tsMs },
  };
}

export function ack(command: string, deviceId: number, state?: Record<string, unknown>) {
  return { ok: true, command, device_id: deviceId, source: "client:op", client: null, ...(state ? { state } : {}) };
}

export function timerState(startedAt: number | null, durationMs: number, running: boolean) {
  return {
    kind: "timer",
    state: { started_at_ms: startedAt, duration_ms: durationMs, remaining_ms: durationMs, is_running: running },
    ts_ms: 1,
  };
}
