// The status records a gateway reports for a command run, its configuration replies, and how
// the page finds the run and the terminal result that belong to one device.
import type { CoreTargetMode } from "./lines";
import { finiteOr } from "../../../lib/guards";

export interface CoreCommandStatus {
  requestId: number;
  status: string;
  phase?: string;
  message: string;
  targetMode: CoreTargetMode;
  targetDeviceId: number;
  targetGroupId: number;
  commandLen: number;
  sourceDeviceId?: number;
  tsMs?: number;
  controllerId?: string;
  // Added by the page to the statuses of a network send.
  clientElapsedMs?: number;
  clientWaitTimeoutMs?: number;
}

export interface GatewayConfigReply {
  kind: "gateway_config_ack" | "gateway_config_status";
  setting: string;
  value: string;
  status?: string;
  message?: string;
  supportedModes?: string;
  selectedCount?: number;
  tsMs?: number;
}

// Statuses arrive as JSON texts from the datagram side and as objects inside the back end's
// answer; both read the same way, and anything else gives no record.
function asObject(input: unknown): Record<string, unknown> | null {
  let value = input;
  if (typeof input === "string") {
    try {
      value = JSON.parse(input);
    } catch {
      return null;
    }
  }
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

function targetModeOf(v: unknown): CoreTargetMode {
  const mode = typeof v === "string" ? v.toLowerCase() : "";
  return mode === "group" || mode === "all" ? mode : "single";
}

export function parseCoreCommandStatus(input: unknown): CoreCommandStatus | null {
  const o = asObject(input);
  if (!o || o.kind !== "gateway_core_command_status") return null;
  const status: CoreCommandStatus = {
    requestId: finiteOr(o.request_id, 0),
    status: text(o.status) ?? "unknown",
    message: text(o.message) ?? "",
    targetMode: targetModeOf(o.target_mode),
    targetDeviceId: finiteOr(o.target_device_id, 0),
    targetGroupId: finiteOr(o.target_group_id, 0),
    commandLen: finiteOr(o.command_len, 0),
  };
  const phase = text(o.phase);
  if (phase !== undefined) status.phase = phase;
  const source = finiteOr(o.source_device_id, undefined);
  if (source !== undefined) status.sourceDeviceId = source;
  const ts = finiteOr(o.ts_ms, undefined);
  if (ts !== undefined) status.tsMs = ts;
  const controller = text(o.controller_id);
  if (controller !== undefined) status.controllerId = controller;
  return status;
}

export function parseGatewayConfigReply(input: unknown): GatewayConfigReply | null {
  const o = asObject(input);
  if (!o || (o.kind !== "gateway_config_ack" && o.kind !== "gateway_config_status")) return null;
  const reply: GatewayConfigReply = { kind: o.kind, setting: text(o.setting) ?? "", value: text(o.value) ?? "" };
  const status = text(o.status);
  if (status !== undefined) reply.status = status;
  const message = text(o.message);
  if (message !== undefined) reply.message = message;
  const modes = text(o.supported_modes);
  if (modes !== undefined) reply.supportedModes = modes;
  const count = finiteOr(o.selected_count, undefined);
  if (count !== undefined) reply.selectedCount = count;
  const ts = finiteOr(o.ts_ms, undefined);
  if (ts !== undefined) reply.tsMs = ts;
  return reply;
}

export function parseCoreCommandStatuses(list: readonly unknown[]): CoreCommandStatus[] {
  return list.map(parseCoreCommandStatus).filter((s): s is CoreCommandStatus => s !== null);
}

export function parseGatewayConfigReplies(list: readonly unknown[]): GatewayConfigReply[] {
  return list.map(parseGatewayConfigReply).filter((r): r is GatewayConfigReply => r !== null);
}

export function isTerminalStatus(s: CoreCommandStatus): boolean {
  if (s.phase === "result" || s.phase === "timeout" || s.phase === "local") return true;
  return s.status === "error" && s.phase !== "submitted";
}

export interface AttributedRun {
  requestId: number;
  controllerId?: string;
  statuses: CoreCommandStatus[];
  terminal?: CoreCommandStatus;
}

const positiveInteger = (n: number) => Number.isInteger(n) && n > 0;
// Device ids start at 1, so a source of 0 names no device.
const hasSource = (s: CoreCommandStatus) => s.sourceDeviceId !== undefined && s.sourceDeviceId !== 0;
const singleFor = (s: CoreCommandStatus, device: number) => s.targetMode === "single" && s.targetDeviceId === device;
const belongsTo = (s: CoreCommandStatus, device: number) => s.sourceDeviceId === device || singleFor(s, device);

function findLast<T>(list: readonly T[], test: (item: T) => boolean): T | undefined {
  for (let i = list.length - 1; i >= 0; i--) if (test(list[i])) return list[i];
  return undefined;
}

export function attributeCoreStatuses(
  statuses: readonly CoreCommandStatus[],
  deviceId: number,
  expectedControllerId?: string | null,
): AttributedRun {
  const expected = expectedControllerId ?? undefined;
  const matchesController = (s: CoreCommandStatus) => expected === undefined || s.controllerId === expected;

  const anchor =
    findLast(
      statuses,
      (s) => s.phase === "submitted" && singleFor(s, deviceId) && matchesController(s) && positiveInteger(s.requestId),
    ) ??
    findLast(
      statuses,
      (s) =>
        matchesController(s) &&
        belongsTo(s, deviceId) &&
        isTerminalStatus(s) &&
        ((s.phase === "local" && s.targetMode === "single") || positiveInteger(s.requestId)),
    );

  if (!anchor) {
    const latestOwn = findLast(statuses, (s) => belongsTo(s, deviceId));
    if (expected !== undefined && latestOwn?.controllerId !== undefined && latestOwn.controllerId !== expected) {
      throw new Error(
        `Gateway controller mismatch for device ${deviceId}: expected ${expected}, observed ${latestOwn.controllerId}.`,
      );
    }
    if (statuses.length === 0) {
      throw new Error(
        `Gateway returned no command status for device ${deviceId}. Check gateway connectivity and selected-device routing.`,
      );
    }
    throw new Error(
      `Gateway returned ${statuses.length} command status event(s), but none belonged to device ${deviceId}.`,
    );
  }

  const controllerId = expected ?? anchor.controllerId;
  const run = statuses.filter((s) => {
    if (controllerId !== undefined && s.controllerId !== controllerId) return false;
    if (anchor.requestId === 0) return s === anchor;
    if (s.requestId !== anchor.requestId) return false;
    if (s.phase === "submitted" && singleFor(s, deviceId)) return true;
    return hasSource(s) ? s.sourceDeviceId === deviceId : singleFor(s, deviceId);
  });
  const result: AttributedRun = { requestId: anchor.requestId, statuses: run };
  if (controllerId !== undefined) result.controllerId = controllerId;
  const terminal = findLast(run, isTerminalStatus);
  if (terminal) result.terminal = terminal;
  return result;
}

const RESULT_PREFIX = "core command result from device ";

// The device's own reply inside a result message:
// "core command result from device <d>: <words> (<reply>)".
export function coreResultPayload(message: string | null | undefined): string | null {
  if (typeof message !== "string") return null;
  const start = message.indexOf(RESULT_PREFIX);
  if (start < 0) return null;
  const colon = message.indexOf(":", start + RESULT_PREFIX.length);
  if (colon < 0) return null;
  const open = message.indexOf("(", colon);
  const close = message.lastIndexOf(")");
  if (open < 0 || close <= open) return null;
  const reply = message.slice(open + 1, close).trim();
  return reply.length > 0 ? reply : null;
}

export function terminalResultPayload(statuses: readonly CoreCommandStatus[], deviceId: number): string | null {
  try {
    const { terminal } = attributeCoreStatuses(statuses, deviceId);
    return terminal?.phase === "result" ? coreResultPayload(terminal.message) : null;
  } catch {
    return null;
  }
}

export function annotateClientTiming(
  statuses: readonly CoreCommandStatus[],
  startedAtMs: number,
  endedAtMs: number,
  waitTimeoutMs: number,
): CoreCommandStatus[] {
  const clientElapsedMs = Math.max(0, Math.round(endedAtMs - startedAtMs));
  return statuses.map((s) => ({ ...s, clientElapsedMs, clientWaitTimeoutMs: waitTimeoutMs }));
}
