// Recording start and stop on a set of devices, each confirmed by the device's own result and
// then by its status frames; a stop waits for the durable close of the recording file.
import { coreCommandWaitTimeout } from "../command-lines/lines";
import { terminalResultPayload, type CoreCommandStatus } from "../command-lines/statuses";
import { FLAG_RECORDING, FLAG_SD_HEALTHY } from "../devices/fleet-rows";
import { hasFlag, type FleetRowView } from "../frame/fleet";
import { recordingResultNote, validDeviceIds } from "./board";

export const RECORDING_CHECK_MS = 125;
export const START_CONFIRM_MS = 15_000;
export const FINALIZE_ENTER_MS = 10_000;
export const DURABLE_CLOSE_MS = 45_000;

export interface WaitDeps {
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

export const realWaitDeps: WaitDeps = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// Checks at once and then every interval until the check holds; fails with "Timed out waiting
// for device <id> <condition>." once the limit has passed.
export async function waitForDevice(
  deviceId: number,
  condition: string,
  check: () => boolean,
  limitMs: number,
  deps: WaitDeps,
  intervalMs = RECORDING_CHECK_MS,
): Promise<void> {
  const started = deps.now();
  for (;;) {
    if (check()) return;
    const left = limitMs - (deps.now() - started);
    if (left <= 0) throw new Error(`Timed out waiting for device ${deviceId} ${condition}.`);
    await deps.sleep(Math.min(intervalMs, left));
  }
}

export interface RecordingDeps extends WaitDeps {
  dispatch(
    command: string,
    deviceIds: number[],
    options: { waitTimeoutMs: number; requireTerminalResults: boolean },
  ): Promise<CoreCommandStatus[]>;
  // The newest fleet row of a device.
  row(deviceId: number): FleetRowView | undefined;
  setRawCommand(text: string): void;
  leaseOwner(): number | null;
  stopLease(deviceId: number, reason: string): Promise<void>;
  mainStageDevice(): number | null;
  startLease(deviceId: number): Promise<void>;
  recordSessionEvent(event: {
    kind: string;
    label: string;
    source: string;
    device_id: number;
    value: unknown;
  }): Promise<unknown>;
}

const isRecording = (row: FleetRowView | undefined) =>
  row?.status === "Connected" &&
  row.activityState === "Recording" &&
  hasFlag(row, FLAG_RECORDING) &&
  hasFlag(row, FLAG_SD_HEALTHY);

// Closed: connected, idle, storage healthy and a finalize sequence not behind the one before the
// stop (an equal one counts, as the device reports it).
function isClosed(row: FleetRowView | undefined, baseline: number | null): boolean {
  if (!row || row.status !== "Connected" || row.activityState !== "Idle" || !hasFlag(row, FLAG_SD_HEALTHY))
    return false;
  const seq = row.finalizeSeq;
  if (typeof seq !== "number" || !Number.isFinite(seq)) return false;
  return baseline === null || seq >= baseline;
}

// Runs the command on the devices and gives the info note of a success.
export async function runRecordingCommand(
  ids: readonly number[],
  action: "start" | "stop",
  deps: RecordingDeps,
): Promise<string> {
  const devices = validDeviceIds(ids);
  if (devices.length === 0) throw new Error("Choose at least one valid device before sending a command.");
  const command = action === "start" ? "r" : "s";
  deps.setRawCommand(command);
  const waitTimeoutMs = coreCommandWaitTimeout("recording");
  const baselines = new Map<number, number | null>();
  for (const id of devices) {
    const seq = deps.row(id)?.finalizeSeq;
    baselines.set(id, typeof seq === "number" && Number.isFinite(seq) ? seq : null);
  }

  if (action === "stop") {
    const owner = deps.leaseOwner();
    if (owner !== null && devices.includes(owner))
      await deps.stopLease(owner, "Disabling live ECG before recording stop.");
  }

  for (const id of devices) {
    const statuses = await deps.dispatch(command, [id], { waitTimeoutMs, requireTerminalResults: true });
    const payload = terminalResultPayload(statuses, id);
    const accepted =
      action === "start"
        ? payload === "ACQ_START_REQUESTED" || payload === "ACQ_START_ALREADY_ACTIVE"
        : payload === "ACQ_STOP_REQUESTED";
    if (!accepted)
      throw new Error(`Device ${id} did not accept recording ${action} (${payload ?? "no correlated result"}).`);
  }

  if (action === "start") {
    for (const id of devices) {
      await waitForDevice(
        id,
        "to enter Recording in Summary V4",
        () => isRecording(deps.row(id)),
        START_CONFIRM_MS,
        deps,
      );
    }
    const main = deps.mainStageDevice();
    // The lease keeps its own error state; a refused lease does not undo a confirmed recording.
    if (main !== null && devices.includes(main)) await deps.startLease(main).catch(() => undefined);
  } else {
    for (const id of devices) {
      const baseline = baselines.get(id) ?? null;
      await waitForDevice(
        id,
        "to enter Finalizing or close",
        () => deps.row(id)?.activityState === "Finalizing" || isClosed(deps.row(id), baseline),
        FINALIZE_ENTER_MS,
        deps,
      );
      await waitForDevice(
        id,
        "to finish durable close with SD healthy",
        () => isClosed(deps.row(id), baseline),
        DURABLE_CLOSE_MS,
        deps,
      );
      await deps
        .recordSessionEvent({
          kind: "marker_storage_audit_required",
          label: "Finalized .kvd marker audit required",
          source: "tzor_studio",
          device_id: id,
          value: { deviceId: id, finalizedAtMs: deps.now() },
        })
        .catch((error) => console.warn("[firmware] marker audit reminder failed", error));
    }
  }
  return recordingResultNote(devices, action);
}
