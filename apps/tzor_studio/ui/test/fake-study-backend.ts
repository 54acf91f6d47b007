// The back end's study side as the fake bridge plays it: the participant roster with the back
// end's refusal texts and a participants/updated event per change, the study defaults with their
// validation texts, the provisioning rows with attempt ids, the proof check and the superseded
// rule, the log settings, a session-event recorder, and send_gateway_command answering through
// the study device model behind a network gateway at 192.168.7.1 (faults included). Records carry
// the back end's own readiness unless `backendReadiness` is false.
import { studyFieldsFingerprint } from "../src/tools/gateway-fleet/study/device-model";
import { createFakeStudyGateway, statusJson, type StudyFault, type StudyGeneration } from "./fake-study-device";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeParticipantSeed {
  participant_id: string;
  display_name?: string;
  status?: string;
  assigned_device_id?: number | null;
  phase_status?: string;
  study_info?: { comment?: string; electrode_distance?: string } | null;
}

export interface FakeStudyBackendOptions {
  participants?: FakeParticipantSeed[];
  defaults?: { default_study: string; default_session: string; automatic_when_ready?: boolean } | null;
  backendReadiness?: boolean;
  // Devices in a stage that refuses a change of wearer.
  activeStages?: Record<number, string>;
  gatewayFaults?: StudyFault[];
  generations?: Record<number, StudyGeneration>;
  // Commands that fail with this text (as the desktop would answer them).
  failing?: Record<string, string>;
  logs?: {
    location?: string;
    tails?: Record<string, string[]>;
    counts?: Record<string, number>;
    bytes?: Record<string, number>;
    lastWriteError?: { category: string; ts_ms: number; error: string } | null;
  };
}

interface Row {
  participant_id: string;
  participant_uid: string;
  display_name: string;
  status: string;
  assigned_device_id: number | null;
  phase_status: string;
  created_ms: number;
  updated_ms: number;
  started_ms: number | null;
  finished_ms: number | null;
  assignment_revision: number;
}

interface Provisioning {
  status: "sending" | "verified" | "failed";
  attemptId: string;
  assignment_revision: number;
  defaults_revision: number;
  study_info_revision: number;
  desired_session: string;
  current_session: string;
  expected_fingerprint: string;
  observed_fingerprint: string | null;
  protocol: string;
  controller_id: string | null;
  last_error_code: string | null;
  last_error_message: string | null;
  verified_at_ms: number | null;
  attempted_at_ms: number;
}

export function createFakeStudyBackend(options: FakeStudyBackendOptions = {}) {
  const now = () => Date.now();
  let seq = 0;
  const rows = new Map<string, Row>();
  const info = new Map<
    string,
    { comment?: string; electrode_distance?: string; updated_ms: number; source: string; revision: number }
  >();
  const provisioning = new Map<string, Provisioning>();
  const archived: Row[] = [];
  const sessionEvents: Record<string, unknown>[] = [];
  const activeStages = { ...(options.activeStages ?? {}) };
  const backendReadiness = options.backendReadiness !== false;
  let defaults: {
    default_study: string;
    default_session: string;
    revision: number;
    updated_ms: number;
    updated_by: string;
    automatic_when_ready: boolean;
  } | null = options.defaults
    ? { revision: 1, updated_ms: 1, updated_by: "studio", automatic_when_ready: true, ...options.defaults }
    : null;
  let emit: (event: string, payload: unknown) => void = () => undefined;
  const gateway = createFakeStudyGateway({ faults: options.gatewayFaults, generations: options.generations, now });
  const logs = {
    location: options.logs?.location ?? "/home/lab/TZORStudioPresenterLogs",
    autoCreatedDefault: options.logs?.location === undefined,
    tails: { ...(options.logs?.tails ?? {}) },
    counts: { ...(options.logs?.counts ?? {}) },
    bytes: { ...(options.logs?.bytes ?? {}) },
    lastWriteError: options.logs?.lastWriteError ?? null,
  };

  const uid = () => `00000000-0000-4000-8000-${String(++seq).padStart(12, "0")}`;
  for (const p of options.participants ?? []) {
    const t = 1_767_225_000_000 + seq;
    rows.set(p.participant_id, {
      participant_id: p.participant_id,
      participant_uid: uid(),
      display_name: p.display_name ?? p.participant_id,
      status: p.status ?? "registered",
      assigned_device_id: p.assigned_device_id ?? null,
      phase_status: p.phase_status ?? "starting",
      created_ms: t,
      updated_ms: t,
      started_ms: null,
      finished_ms: null,
      assignment_revision: p.assigned_device_id ? t : 0,
    });
    if (p.study_info) info.set(p.participant_id, { ...p.study_info, updated_ms: t, source: "external", revision: t });
  }

  const fail = (status: string, text: string): never => {
    throw new Error(`${status}: ${text}`);
  };

  function effective(r: Row) {
    const i = info.get(r.participant_id);
    if (!defaults || !i || i.electrode_distance === undefined) return null;
    return {
      subject_id: r.participant_id,
      study: defaults.default_study,
      session: defaults.default_session,
      comment: i.comment ?? "",
      electrode_distance: i.electrode_distance,
    };
  }

  const stableOf = (e: { subject_id: string; study: string; comment: string; electrode_distance: string }) =>
    studyFieldsFingerprint([e.subject_id, e.study, e.comment, e.electrode_distance]);

  function readiness(r: Row) {
    const i = info.get(r.participant_id);
    const missing: string[] = [];
    if (!defaults || defaults.default_study.trim() === "") missing.push("default_study");
    if (!defaults || defaults.default_session.trim() === "") missing.push("default_session");
    if (!i || !i.electrode_distance || i.electrode_distance.trim() === "") missing.push("electrode_distance");
    const device = r.assigned_device_id;
    const p = device !== null ? provisioning.get(`${device}:${r.participant_id}`) : undefined;
    const details = p
      ? {
          verified_at_ms: p.verified_at_ms,
          last_error_code: p.last_error_code,
          last_error_message: p.last_error_message,
        }
      : {};
    if (missing.length > 0) {
      return {
        data_complete: false,
        missing_fields: missing,
        provisioning_status: "incomplete",
        can_start_recording: false,
        blocking_reason: defaults ? "missing_fields" : "defaults_missing",
        blocking_message: "Study info is incomplete.",
        ...(device !== null ? { device_id: device } : {}),
        ...details,
      };
    }
    const base = { data_complete: true, missing_fields: [], can_start_recording: false };
    if (device === null) {
      return {
        ...base,
        provisioning_status: "complete_unassigned",
        blocking_reason: "device_unassigned",
        blocking_message: "Assign a device before sending Study Info.",
      };
    }
    if (!p) {
      return {
        ...base,
        provisioning_status: "ready_to_send",
        blocking_reason: "not_sent",
        blocking_message: "Waiting for Studio to send and verify Study Info.",
        device_id: device,
      };
    }
    const e = effective(r);
    const current =
      e !== null &&
      p.assignment_revision === r.assignment_revision &&
      p.defaults_revision === defaults?.revision &&
      p.study_info_revision === (i?.revision ?? 0) &&
      e.session === p.current_session &&
      e.session === p.desired_session &&
      stableOf(e) === p.expected_fingerprint &&
      p.observed_fingerprint === p.expected_fingerprint;
    const withDevice = { ...base, device_id: device, ...details };
    if (p.status === "failed") {
      return {
        ...withDevice,
        provisioning_status: "failed",
        blocking_reason: "last_send_failed",
        blocking_message: p.last_error_message ?? "Study Info verification failed.",
      };
    }
    if (p.status === "verified" && current)
      return { ...withDevice, provisioning_status: "verified", can_start_recording: true };
    if (p.status === "sending") {
      return {
        ...withDevice,
        provisioning_status: "sending",
        blocking_reason: "sending",
        blocking_message: "Study Info is currently being sent and verified.",
      };
    }
    return {
      ...withDevice,
      provisioning_status: "stale",
      blocking_reason: "fingerprint_mismatch",
      blocking_message: "Study Info changed and must be sent again.",
    };
  }

  function record(r: Row) {
    const i = info.get(r.participant_id);
    const e = effective(r);
    return {
      ...r,
      ...(i ? { study_info: i } : {}),
      ...(e ? { effective_study_info: e } : {}),
      ...(backendReadiness ? { study_info_readiness: readiness(r) } : {}),
    };
  }

  const roster = () => [...rows.values()].map(record);

  function changed(op: string, r: Row) {
    emit("participants/updated", { op, participant_id: r.participant_id, participant: record(r) });
  }

  const text = (v: unknown) => (typeof v === "string" ? v : undefined);

  function get(id: string | undefined): Row {
    const r = id !== undefined ? rows.get(id) : undefined;
    if (!r) return fail("404 Not Found", `participant ${id} not found`);
    return r;
  }

  function guardStage(device: number | null) {
    const stage = device !== null ? activeStages[device] : undefined;
    if (stage && stage !== "offboarding" && stage !== "preparation")
      fail("409 Conflict", `device ${device} is in active stage ${stage}; pause before reassign`);
  }

  // The back end's check of a request's study_info, for every action.
  function validateStudyInfo(raw: unknown) {
    if (raw === undefined || raw === null) return;
    const si = raw as Record<string, unknown>;
    const comment = text(si.comment);
    if (comment !== undefined && comment.trim() !== "" && !/^[\x20-\x7e]{1,64}$/.test(comment.trim()))
      fail(
        "400 Bad Request",
        "study_info.comment must be empty or at most 64 printable ASCII bytes and must not contain =, ;, or |",
      );
    if (comment !== undefined && /[=;|]/.test(comment.trim()))
      fail(
        "400 Bad Request",
        "study_info.comment must be empty or at most 64 printable ASCII bytes and must not contain =, ;, or |",
      );
    if (
      si.electrode_distance !== undefined &&
      si.electrode_distance !== null &&
      !/^[1-9][0-9]{0,15}$/.test(String(si.electrode_distance))
    ) {
      fail("400 Bad Request", "study_info.electrode_distance must match ^[1-9][0-9]{0,15}$");
    }
  }

  // create and update merge study_info into the participant's record; an unchanged one stays.
  function mergeStudyInfo(id: string, raw: unknown, t: number) {
    if (raw === undefined || raw === null) return;
    const si = raw as Record<string, unknown>;
    const existing = info.get(id);
    const given = text(si.comment);
    const comment =
      "comment" in si ? (given !== undefined && given.trim() !== "" ? given.trim() : undefined) : existing?.comment;
    const distance =
      typeof si.electrode_distance === "string" && /^[1-9][0-9]{0,15}$/.test(si.electrode_distance)
        ? si.electrode_distance
        : existing?.electrode_distance;
    if (!existing) {
      if (comment === undefined && distance === undefined) return;
      info.set(id, {
        comment,
        electrode_distance: distance,
        updated_ms: t,
        source: "studio",
        revision: Math.max(t, 1),
      });
      return;
    }
    if (existing.comment === comment && existing.electrode_distance === distance) return;
    info.set(id, {
      comment,
      electrode_distance: distance,
      updated_ms: t,
      source: "studio",
      revision: Math.max(t, existing.revision + 1),
    });
  }

  function participantsAction(args: Record<string, unknown>) {
    const input = (args.input ?? {}) as Record<string, unknown>;
    const op = text(input.op);
    const id = text(input.participant_id);
    const t = now();
    validateStudyInfo(input.study_info);
    switch (op) {
      case "list":
        return roster();
      case "create":
      case "update": {
        if (id === undefined) fail("400 Bad Request", `${op} requires participant_id`);
        const name = (text(input.display_name) ?? "").trim();
        if (name === "") fail("400 Bad Request", `${op} display_name must not be empty`);
        let r = rows.get(id as string);
        if (op === "update") r = get(id);
        if (!r) {
          r = {
            participant_id: id as string,
            participant_uid: uid(),
            display_name: name,
            status: "registered",
            assigned_device_id: null,
            phase_status: "starting",
            created_ms: t,
            updated_ms: t,
            started_ms: null,
            finished_ms: null,
            assignment_revision: 0,
          };
          rows.set(r.participant_id, r);
        } else {
          r.display_name = name;
          r.updated_ms = t;
        }
        mergeStudyInfo(r.participant_id, input.study_info, t);
        changed(op, r);
        return roster();
      }
      case "delete": {
        const r = get(id);
        if (input.archive !== false) archived.push({ ...r });
        rows.delete(r.participant_id);
        info.delete(r.participant_id);
        emit("participants/updated", { op, participant_id: r.participant_id });
        return roster();
      }
      case "assign": {
        const r = get(id);
        const device = input.assigned_device_id;
        if (typeof device !== "number") fail("400 Bad Request", "assign requires assigned_device_id");
        const holder = [...rows.values()].find(
          (o) => o.assigned_device_id === device && o.participant_id !== r.participant_id,
        );
        guardStage(device as number);
        if (r.assigned_device_id !== null && r.assigned_device_id !== device) guardStage(r.assigned_device_id);
        if (holder) fail("409 Conflict", `assign: device ${device} is already wearing ${holder.participant_id}`);
        if (r.assigned_device_id !== device) {
          r.assigned_device_id = device as number;
          r.assignment_revision = Math.max(r.assignment_revision + 1, t);
        }
        r.updated_ms = t;
        changed(op, r);
        return roster();
      }
      case "unassign": {
        const r = get(id);
        if (r.assigned_device_id === null)
          fail("409 Conflict", `participant ${r.participant_id} is not assigned to any device`);
        guardStage(r.assigned_device_id);
        r.assigned_device_id = null;
        r.assignment_revision = Math.max(r.assignment_revision + 1, t);
        r.updated_ms = t;
        changed(op, r);
        return roster();
      }
      case "set_status": {
        const r = get(id);
        const status = text(input.status);
        if (status !== "registered" && status !== "active" && status !== "done")
          fail("400 Bad Request", "set_status requires status");
        r.status = status as string;
        r.phase_status = text(input.phase_status) ?? r.phase_status;
        if (status === "active" && r.started_ms === null) r.started_ms = t;
        if (status === "done") r.finished_ms = t;
        r.updated_ms = t;
        changed(op, r);
        return roster();
      }
      default:
        return fail("400 Bad Request", `unknown op "${op}"`);
    }
  }

  function saveDefaults(args: Record<string, unknown>) {
    const study = text(args.defaultStudy) ?? "";
    const session = text(args.defaultSession) ?? "";
    const ascii = (s: string) => [...s].every((c) => c.charCodeAt(0) < 128);
    if (study.length < 1 || study.length > 24 || !ascii(study))
      throw new Error("Default Study must contain 1-24 ASCII bytes.");
    if (!/^[A-Za-z0-9][A-Za-z0-9-]*$/.test(study))
      throw new Error(
        "Default Study must start with an ASCII letter or digit and then use only letters, digits, or hyphen.",
      );
    if (!/^[1-9]\d*$/.test(session)) throw new Error("Default Session must be a positive whole-number string.");
    const t = now();
    defaults = {
      default_study: study,
      default_session: session,
      revision: Math.max((defaults?.revision ?? 0) + 1, t),
      updated_ms: t,
      updated_by: "studio",
      automatic_when_ready: args.automaticWhenReady === true,
    };
    for (const r of rows.values()) changed("defaults", r);
    return defaults;
  }

  // The participant, its device and the metadata must still be what the back end would send.
  function context(args: Record<string, unknown>) {
    const id = text(args.participantId);
    const device = args.deviceId as number;
    const r = id !== undefined ? rows.get(id) : undefined;
    if (!r) throw new Error(`participant ${id} not found`);
    if (r.assigned_device_id !== device)
      throw new Error(`participant ${id} is no longer assigned to device ${device}; refresh and retry`);
    const i = info.get(r.participant_id);
    if (!i) throw new Error(`participant ${id} study info missing`);
    if (!defaults) throw new Error("study defaults missing");
    if (i.electrode_distance === undefined) throw new Error("participant electrode distance missing");
    const e = effective(r);
    const m = (args.metadata ?? {}) as Record<string, unknown>;
    if (
      !e ||
      m.subject !== e.subject_id ||
      m.study !== e.study ||
      m.session !== e.session ||
      m.comment !== e.comment ||
      m.distance !== e.electrode_distance
    ) {
      throw new Error("Study Info changed while provisioning; refresh and retry");
    }
    return { r, e, i, device, key: `${device}:${r.participant_id}` };
  }

  function checkAttempt(key: string, attemptId: unknown) {
    if (attemptId === undefined || attemptId === null) return;
    if (provisioning.get(key)?.attemptId !== attemptId)
      throw new Error("Study Info provisioning attempt was superseded; refresh and retry");
  }

  function rowFor(ctx: ReturnType<typeof context>, status: Provisioning["status"], attemptId: string): Provisioning {
    return {
      status,
      attemptId,
      assignment_revision: ctx.r.assignment_revision,
      defaults_revision: defaults?.revision ?? 0,
      study_info_revision: ctx.i.revision,
      desired_session: ctx.e.session,
      current_session: ctx.e.session,
      expected_fingerprint: "",
      observed_fingerprint: null,
      protocol: "unknown",
      controller_id: null,
      last_error_code: null,
      last_error_message: null,
      verified_at_ms: null,
      attempted_at_ms: now(),
    };
  }

  const hex = (n: number) => n.toString(16).padStart(16, "0");

  function sendGatewayCommand(args: Record<string, unknown>) {
    const line = (text(args.line) ?? "").trim();
    if (line === "") throw new Error("gateway command line is empty");
    if (!line.startsWith("GWCORE1") && !line.startsWith("GWCFG1"))
      throw new Error("gateway command line must start with GWCORE1 or GWCFG1");
    const address = text(args.gatewayIpv4) ?? "192.168.7.1";
    const controller = `network:${address}`;
    const m = /^GWCORE1 SEND SINGLE (\d+) 0 ([0-9A-F]+)$/.exec(line);
    let statuses: Record<string, unknown>[] = [];
    if (m) {
      const bytes = new Uint8Array((m[2].match(/../g) ?? []).map((h) => parseInt(h, 16)));
      const command = new TextDecoder().decode(bytes);
      statuses = gateway.statusesFor(Number(m[1]), command).map((s) => statusJson({ ...s, controllerId: controller }));
      gateway.sent.push({ deviceId: Number(m[1]), commandText: command });
    }
    return {
      controller_id: controller,
      line,
      transport: "network_udp",
      status_count: statuses.length,
      statuses,
      response_count: 0,
      responses: [],
    };
  }

  const handlers: Record<string, Handler> = {
    participants_action: participantsAction,
    get_study_info_defaults: () => defaults,
    save_study_info_defaults: saveDefaults,
    begin_study_provisioning: (args) => {
      const ctx = context(args);
      const attemptId = `study-${now()}-${hex(++seq * 2654435761)}`;
      provisioning.set(ctx.key, rowFor(ctx, "sending", attemptId));
      changed("provisioning", ctx.r);
      return { attemptId };
    },
    persist_study_provisioning_proof: (args) => {
      const ctx = context(args);
      const proof = (args.proof ?? {}) as Record<string, unknown>;
      const fp = stableOf(ctx.e);
      const known = ["v2", "atomic_v1", "legacy"].includes(String(proof.protocol));
      if (
        proof.expectedFingerprint !== fp ||
        proof.observedFingerprint !== fp ||
        proof.currentSession !== ctx.e.session ||
        !known ||
        String(proof.controllerId ?? "").trim() === ""
      ) {
        throw new Error("device proof does not match the current Study Info target");
      }
      checkAttempt(ctx.key, args.attemptId);
      const row = rowFor(ctx, "verified", provisioning.get(ctx.key)?.attemptId ?? "");
      provisioning.set(ctx.key, {
        ...row,
        expected_fingerprint: fp,
        observed_fingerprint: String(proof.observedFingerprint),
        current_session: String(proof.currentSession),
        protocol: String(proof.protocol),
        controller_id: String(proof.controllerId),
        verified_at_ms: now(),
      });
      changed("provisioning", ctx.r);
      return null;
    },
    persist_study_provisioning_failure: (args) => {
      if (typeof args.participantId !== "string") {
        throw new Error(
          `invalid args \`participantId\` for command \`persist_study_provisioning_failure\`: invalid type: null, expected a string`,
        );
      }
      const ctx = context(args);
      checkAttempt(ctx.key, args.attemptId);
      provisioning.set(ctx.key, {
        ...rowFor(ctx, "failed", provisioning.get(ctx.key)?.attemptId ?? ""),
        last_error_code: text(args.errorCode) ?? null,
        last_error_message: text(args.errorMessage) ?? "",
      });
      changed("provisioning", ctx.r);
      return null;
    },
    record_session_event: (args) => {
      const event = {
        event_id: 1_767_225_600_000_000 + sessionEvents.length,
        session_id: 1,
        kind: args.kind,
        label: args.label,
        source: args.source,
        ...(args.deviceId !== undefined ? { deviceId: args.deviceId } : {}),
        value: args.value,
      };
      sessionEvents.push(event);
      return { event_id: event.event_id, kind: event.kind, label: event.label, session_id: 1, source: event.source };
    },
    send_gateway_command: sendGatewayCommand,
    log_settings_get: () => ({
      centralLogLocation: logs.location,
      root: logs.location,
      version: 1,
      autoCreatedDefault: logs.autoCreatedDefault,
    }),
    log_settings_set_central_location: (args) => {
      const path = text(args.path) ?? "";
      if (!path.startsWith("/")) throw new Error(`path does not exist: ${path}`);
      logs.location = path;
      logs.autoCreatedDefault = false;
      return { centralLogLocation: path, root: path, version: 1, autoCreatedDefault: false };
    },
    log_settings_pick: () => {
      throw new Error("no folder selected");
    },
    log_settings_tail: (args) => (logs.tails[String(args.kind)] ?? []).slice(-Number(args.n ?? 5)),
    log_settings_counts: () => ({ ...logs.counts }),
    log_settings_bytes: () => ({ ...logs.bytes }),
    log_settings_last_write_error: () => logs.lastWriteError,
  };
  for (const [cmd, message] of Object.entries(options.failing ?? {})) {
    handlers[cmd] = () => {
      throw new Error(message);
    };
  }

  return {
    handlers,
    gateway,
    sessionEvents,
    archived,
    logs,
    attach(target: { emit(event: string, payload: unknown): void }) {
      emit = (event, payload) => target.emit(event, payload);
    },
    // What the timer window's wearer post does to a participant's study information.
    setStudyInfo(participantId: string, studyInfo: { comment?: string; electrode_distance?: string }) {
      const t = now();
      const prev = info.get(participantId);
      info.set(participantId, {
        ...studyInfo,
        updated_ms: t,
        source: "external",
        revision: Math.max((prev?.revision ?? 0) + 1, t),
      });
      const r = rows.get(participantId);
      if (r) changed("study_info", r);
    },
    setActiveStage(deviceId: number, stage: string | null) {
      if (stage === null) delete activeStages[deviceId];
      else activeStages[deviceId] = stage;
    },
    roster,
    provisioning,
  };
}

export type FakeStudyBackend = ReturnType<typeof createFakeStudyBackend>;
