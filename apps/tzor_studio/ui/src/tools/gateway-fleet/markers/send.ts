// The confirmed marker send: a marker counts only once the device has accepted it; the device
// must be recording, and full queues, failed authentication and time-outs are retried.
import { FLAG_RECORDING } from "../devices/fleet-rows";
import { hasFlag, type FleetRowView } from "../frame/fleet";
import type { WaitDeps } from "../show-control/recording";
import {
  ackCodeState,
  failureReason,
  isPlaced,
  normalizeMarkerStatus,
  operatorMarkerRuleId,
  quantize,
  RETRYABLE,
  retryWaitMs,
  type MarkerDeliveryState,
  type MarkerIdResolver,
} from "./engine";

export class MarkerDeliveryError extends Error {
  readonly status: MarkerDeliveryState;
  readonly terminalDeliveryState = true;
  constructor(status: MarkerDeliveryState, message: string) {
    super(message);
    this.name = "MarkerDeliveryError";
    this.status = status;
  }
}

export const ACK_WAIT_MS = 120_000;
export const ACK_CHECK_MS = 150;
export const DEVICE_TASK_SPACING_MS = 250;

// Starts a device's tasks one after another, each no sooner than 250 ms after the previous one
// of that device started.
export function createDeviceTaskQueue(deps: WaitDeps) {
  const tails = new Map<number, Promise<unknown>>();
  const lastStart = new Map<number, number>();
  return function run<T>(deviceId: number, task: () => Promise<T>): Promise<T> {
    const before = (tails.get(deviceId) ?? Promise.resolve()).catch(() => undefined);
    const next = before.then(async () => {
      const last = lastStart.get(deviceId);
      if (last !== undefined) {
        const wait = last + DEVICE_TASK_SPACING_MS - deps.now();
        if (wait > 0) await deps.sleep(wait);
      }
      lastStart.set(deviceId, deps.now());
      return task();
    });
    tails.set(deviceId, next);
    return next;
  };
}

export type DeviceTaskQueue = ReturnType<typeof createDeviceTaskQueue>;

export interface MarkerOptions {
  markerCode?: number;
  label?: string;
  rule_id?: string;
  due_ms?: number;
  marker_id?: number;
}

export interface DeliveryRowLike {
  marker_id: number | string;
  device_id: number;
  ack_ms?: number | null;
  ack_status?: number | string | null;
}

export interface MarkerSendDeps extends WaitDeps {
  ethernet(): boolean;
  manualCode(): number;
  manualLabel(): string;
  row(deviceId: number): FleetRowView | undefined;
  resolver: MarkerIdResolver;
  queue: DeviceTaskQueue;
  retryCount(): number;
  retryDelayMs(): number;
  sendMarker(input: {
    target_mode: "single";
    device_ids: number[];
    group_id: null;
    marker_code: number;
    label: string;
    sent_by: string;
    marker_id: number;
    rule_id: string;
    due_ms: number;
  }): Promise<{ marker_id: number | string; status: string }>;
  getMarkerDelivery(markerId: number): Promise<DeliveryRowLike[]>;
  recordSessionEvent(event: {
    kind: string;
    label: string;
    source: string;
    device_id: number;
    value: unknown;
  }): Promise<unknown>;
  appLog(level: "info" | "error", message: string): void;
  refreshFleet(): void;
  setStatusNote(text: string | null): void;
  setInfoNote(text: string): void;
  random?: () => number;
}

const isRecording = (row: FleetRowView | undefined) =>
  row?.status === "Connected" && row.activityState === "Recording" && hasFlag(row, FLAG_RECORDING);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function sendConfirmedMarker(
  deviceIds: readonly number[],
  options: MarkerOptions,
  deps: MarkerSendDeps,
): Promise<void> {
  const devices = deviceIds.filter((id) => Number.isInteger(id) && id > 0);
  if (devices.length === 0) throw new Error("Choose at least one valid device before sending a marker.");
  if (!deps.ethernet()) throw new Error("Marker downlink requires Ethernet or Wi‑Fi presenter transport.");
  const code = options.markerCode ?? deps.manualCode();
  const label = options.label ?? deps.manualLabel();
  const ruleId = options.rule_id ?? operatorMarkerRuleId("operator", deps.now(), deps.random);
  const due = options.due_ms ?? deps.now();
  deps.setStatusNote(null);

  const record = (deviceId: number, state: MarkerDeliveryState, markerId: number | null, attempt: number) => {
    const row = deps.row(deviceId);
    return deps
      .recordSessionEvent({
        kind: "marker_command_result",
        label,
        source: "tzor_studio",
        device_id: deviceId,
        value: {
          command: `${code}:${label}`,
          timestampMs: deps.now(),
          deviceId,
          responseId: markerId,
          responseStatus: state,
          retryCount: attempt,
          connectionState: row ? `${row.status}/${row.activityState}` : "Disconnected/Unknown",
        },
      })
      .catch((error) => console.warn("[markers] marker_command_result event failed", error));
  };

  // The device's acknowledgement, DISCONNECTED when it drops meanwhile, or null after 120 s.
  async function ackState(deviceId: number, markerId: number): Promise<MarkerDeliveryState | null> {
    const started = deps.now();
    for (;;) {
      if (deps.row(deviceId)?.status !== "Connected") return "DISCONNECTED";
      const rows = await deps.getMarkerDelivery(markerId).catch(() => [] as DeliveryRowLike[]);
      const acked = rows.find(
        (r) => r.device_id === deviceId && Number(r.marker_id) === markerId && typeof r.ack_ms === "number",
      );
      if (acked) return ackCodeState(acked.ack_status);
      if (deps.now() - started >= ACK_WAIT_MS) return null;
      await deps.sleep(ACK_CHECK_MS);
    }
  }

  async function sendOne(deviceId: number): Promise<void> {
    const first = deps.row(deviceId);
    if (!isRecording(first)) {
      const state: MarkerDeliveryState = first?.status === "Connected" ? "NOT_RECORDING" : "DISCONNECTED";
      await record(deviceId, state, null, 0);
      throw new MarkerDeliveryError(
        state,
        `Device ${deviceId} is not confirmed Recording in Summary V4; marker was not sent or retried.`,
      );
    }
    let markerId = options.marker_id ?? (await deps.resolver.resolve(deviceId, ruleId, quantize(due)));
    deps.setStatusNote(`Pending marker ${markerId} for device ${deviceId}…`);
    for (let attempt = 0; ; attempt++) {
      if (deps.row(deviceId)?.status !== "Connected") {
        await record(deviceId, "DISCONNECTED", markerId, attempt);
        throw new MarkerDeliveryError(
          "DISCONNECTED",
          `Marker "${label}" for device ${deviceId} has unknown delivery state after disconnect; automatic retry stopped.`,
        );
      }
      let state: MarkerDeliveryState;
      try {
        const answer = await deps.sendMarker({
          target_mode: "single",
          device_ids: [deviceId],
          group_id: null,
          marker_code: code,
          label,
          sent_by: "tzor_studio",
          marker_id: markerId,
          rule_id: ruleId,
          due_ms: quantize(due),
        });
        const answered = Number(answer.marker_id);
        if (Number.isInteger(answered) && answered > 0) markerId = answered;
        state = normalizeMarkerStatus(answer.status);
        deps.appLog("info", `marker sent: code=${code} label=${label}`);
        deps.refreshFleet();
      } catch (error) {
        console.warn(`Marker command attempt ${attempt} failed`, error);
        deps.appLog("error", `marker send failed: ${errorText(error)}`);
        state = "UNKNOWN";
      }
      if (!isPlaced(state)) {
        state = (await ackState(deviceId, markerId)) ?? state;
        if (state === "UNKNOWN") state = "TIMEOUT";
      }
      await record(deviceId, state, markerId, attempt);
      if (isPlaced(state)) {
        deps.setStatusNote(
          `Confirmed marker ${markerId} on device ${deviceId} (${state === "QUEUED" ? "queued" : "already queued"}).`,
        );
        return;
      }
      if (attempt >= deps.retryCount() || !RETRYABLE.includes(state)) {
        const message = `Marker "${label}" for device ${deviceId}: ${failureReason(state)}; no further automatic retries.`;
        deps.setStatusNote(`Marker failed: ${message}`);
        throw new MarkerDeliveryError(state, message);
      }
      await deps.sleep(retryWaitMs(state, attempt, deps.retryDelayMs()));
    }
  }

  for (const id of devices) await deps.queue(id, () => sendOne(id));
  deps.setInfoNote(
    devices.length === 1 ? `Marker sent to device ${devices[0]}.` : `Marker sent to ${devices.length} devices.`,
  );
  deps.setStatusNote(`Confirmed marker on ${devices.length} ${devices.length === 1 ? "device" : "devices"}.`);
}
