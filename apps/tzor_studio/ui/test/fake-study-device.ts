// A gateway with Core devices behind it that answer study commands through the study device
// model, with faults a test injects: a command whose result never comes, one that times out
// (applied on the device or not), a replaced reply, a send that fails. Older device generations
// are played by their replies: "atomic_v1" rejects the compact status, "legacy" knows neither
// status query and keeps its fields one key at a time.
import { rehearsalCoreStatuses } from "../src/tools/gateway-fleet/command-lines/rehearsal";
import type { CoreCommandStatus } from "../src/tools/gateway-fleet/command-lines/statuses";
import { createStudyDeviceModel, type StudyDeviceModel } from "../src/tools/gateway-fleet/study/device-model";
import type { StudySend, StudySendRequest } from "../src/tools/gateway-fleet/study/protocol";

export type StudyGeneration = "v2" | "atomic_v1" | "legacy";

export interface StudyFault {
  // The command (trimmed, upper case) starts with this text.
  match: string;
  device?: number;
  // How many sends it hits (default 1).
  times?: number;
  kind: "no_terminal" | "timeout" | "reply" | "throw";
  // Whether the device itself still acts on the command (default false).
  applied?: boolean;
  // The device loses its open transaction (a restart while the command was under way).
  dropsTransaction?: boolean;
  reply?: string;
  text?: string;
}

export interface FakeStudyGatewayOptions {
  model?: StudyDeviceModel;
  controllerId?: string;
  generations?: Record<number, StudyGeneration>;
  faults?: StudyFault[];
  now?: () => number;
}

export interface SentCommand {
  deviceId: number;
  commandText: string;
  controllerId?: string;
}

const LEGACY_KEYS = ["SUBJECT_ID", "STUDY_ID", "SESSION_ID", "COMMENT", "E_DISTANCE"];

export function createFakeStudyGateway(options: FakeStudyGatewayOptions = {}) {
  const model = options.model ?? createStudyDeviceModel();
  const controllerId = options.controllerId ?? "network:192.168.7.1";
  const faults = [...(options.faults ?? [])];
  const generations = { ...(options.generations ?? {}) };
  const legacyFields = new Map<number, Map<string, string>>();
  const sent: SentCommand[] = [];
  let nextRequest = 4100;
  const now = options.now ?? (() => 1_767_225_600_000);

  function deviceReply(deviceId: number, commandText: string): string {
    const generation = generations[deviceId] ?? "v2";
    const upper = commandText.trim().toUpperCase();
    if (generation !== "v2" && upper === "!STUDY_STATUS_V2;") return "STUDY_STATUS_V2=REJECTED:UNKNOWN_COMMAND";
    if (generation === "legacy") {
      const m = /^!([A-Z_]+)(?:=(.*))?;$/s.exec(commandText.trim());
      if (m && LEGACY_KEYS.includes(m[1])) {
        const fields = legacyFields.get(deviceId) ?? new Map<string, string>();
        legacyFields.set(deviceId, fields);
        if (m[2] !== undefined) {
          fields.set(m[1], m[2]);
          return `${m[1]}=OK`;
        }
        return `${m[1]}=${fields.get(m[1]) ?? ""}`;
      }
      if (upper.startsWith("!STUDY")) return "UNKNOWN_COMMAND";
    }
    return model.reply(deviceId, commandText) ?? `OK ${commandText.trim()}`;
  }

  function takeFault(deviceId: number, commandText: string): StudyFault | null {
    const upper = commandText.trim().toUpperCase();
    const i = faults.findIndex(
      (f) => upper.startsWith(f.match.toUpperCase()) && (f.device === undefined || f.device === deviceId),
    );
    if (i < 0) return null;
    const fault = faults[i];
    const left = (fault.times ?? 1) - 1;
    if (left <= 0) faults.splice(i, 1);
    else faults[i] = { ...fault, times: left };
    return fault;
  }

  // The statuses a gateway reports for one single-device command.
  function statusesFor(deviceId: number, commandText: string): CoreCommandStatus[] {
    const fault = takeFault(deviceId, commandText);
    if (fault?.kind === "throw") throw new Error(fault.text ?? "gateway transport failed");
    if (fault?.dropsTransaction) {
      const tx = /=(\d+)/.exec(commandText)?.[1];
      if (tx) model.reply(deviceId, `!STUDY_ABORT=${tx};`);
    }
    const requestId = nextRequest++;
    let reply: string;
    if (fault?.kind === "reply") reply = fault.reply ?? "";
    else if (fault && !fault.applied) reply = "";
    else reply = deviceReply(deviceId, commandText);
    const base = rehearsalCoreStatuses({
      commandText,
      deviceIds: [deviceId],
      requestId,
      nowMs: now(),
      model: { ...model, reply: () => reply },
    }).map((s) => ({ ...s, controllerId }));
    if (fault?.kind === "no_terminal") return base.slice(0, 2);
    if (fault?.kind === "timeout") {
      return [
        ...base.slice(0, 2),
        { ...base[2], status: "error", phase: "timeout", message: `core command to device ${deviceId} timed out` },
      ];
    }
    return base;
  }

  const send: StudySend = async (request: StudySendRequest) => {
    sent.push({
      deviceId: request.deviceId,
      commandText: request.commandText,
      ...(request.controllerId ? { controllerId: request.controllerId } : {}),
    });
    return statusesFor(request.deviceId, request.commandText);
  };

  return {
    model,
    send,
    sent,
    faults,
    generations,
    statusesFor,
    controllerId,
    commands: (deviceId?: number) =>
      sent.filter((s) => deviceId === undefined || s.deviceId === deviceId).map((s) => s.commandText),
  };
}

export type FakeStudyGateway = ReturnType<typeof createFakeStudyGateway>;

// A status as the back end writes it into its answer.
export function statusJson(s: CoreCommandStatus): Record<string, unknown> {
  const out: Record<string, unknown> = {
    kind: "gateway_core_command_status",
    request_id: s.requestId,
    status: s.status,
    message: s.message,
    target_mode: s.targetMode,
    target_device_id: s.targetDeviceId,
    target_group_id: s.targetGroupId,
    command_len: s.commandLen,
  };
  if (s.phase !== undefined) out.phase = s.phase;
  if (s.sourceDeviceId !== undefined) out.source_device_id = s.sourceDeviceId;
  if (s.tsMs !== undefined) out.ts_ms = s.tsMs;
  if (s.controllerId !== undefined) out.controller_id = s.controllerId;
  return out;
}
