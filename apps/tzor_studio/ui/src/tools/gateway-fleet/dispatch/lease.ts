// The live ECG lease: only the Main Stage device may stream live ECG, for 300 s at a time, and
// the lease counts only once the device's protocol status confirms it.
import { coreResultPayload, type CoreCommandStatus } from "../command-lines/statuses";
import { FLAG_FINALIZING, FLAG_RECORDING, FLAG_SD_HEALTHY } from "../devices/fleet-rows";
import { hasFlag, type FleetRowView } from "../frame/fleet";
import { waitForDevice, type WaitDeps } from "../show-control/recording";

export const LEASE_START = "!ESPNOW_LIVE_ECG=300;";
export const LEASE_STOP = "!ESPNOW_LIVE_ECG=off;";
export const LEASE_QUERY = "!ESPNOW_LIVE_ECG;";
export const LIVE_ECG_ACTIVE = 16;
export const LIVE_ECG_SUPPORT = 8;
export const LEASE_START_WAIT_MS = 6_000;
export const LEASE_STOP_WAIT_MS = 3_000;
export const LEASE_RENEW_BELOW_S = 60;
export const LEASE_AUTO_START_MS = 250;
export const LEASE_MAINTENANCE_MS = 20_000;

export type LeaseState = "off" | "starting" | "live" | "renewing" | "stopping" | "error";

export interface LeaseEntry {
  state: LeaseState;
  remainingSec: number | null;
  message: string;
}

export interface LeaseView {
  connected: boolean;
  recording: boolean;
  finalizing: boolean;
  storageHealthy: boolean;
  capabilityFlags: number | null;
  protocolStatusFlags: number | null;
  isMainStage: boolean;
}

export function leaseViewOf(row: FleetRowView, isMainStage: boolean): LeaseView {
  return {
    connected: row.status === "Connected",
    recording: hasFlag(row, FLAG_RECORDING),
    finalizing: hasFlag(row, FLAG_FINALIZING),
    storageHealthy: hasFlag(row, FLAG_SD_HEALTHY),
    capabilityFlags: typeof row.capabilityFlags === "number" ? row.capabilityFlags : null,
    protocolStatusFlags: typeof row.protocolStatusFlags === "number" ? row.protocolStatusFlags : null,
    isMainStage,
  };
}

export const reportsLiveEcg = (v: LeaseView | null | undefined) =>
  v?.protocolStatusFlags != null && (v.protocolStatusFlags & LIVE_ECG_ACTIVE) !== 0;

export function liveEcgRefusal(v: LeaseView): string | null {
  if (!v.connected) return "Device is not connected.";
  if (v.finalizing) return "Live ECG is unavailable while the recording is finalizing.";
  if (!v.recording) return "Start recording before enabling live ECG.";
  if (!v.storageHealthy) return "Live ECG requires healthy device storage.";
  if (v.capabilityFlags === null) return "Waiting for the device capability frame.";
  if ((v.capabilityFlags & LIVE_ECG_SUPPORT) === 0) return "This firmware does not advertise live ECG support.";
  if (!v.isMainStage) return "Only the Main Stage device may own the live ECG stream.";
  return null;
}

const LEASE_ANSWER = /^ESPNOW_LIVE_ECG=(ON|OFF)(?:;remaining_sec=(\d+))?$/i;

export function queryLiveEcgLease(
  statuses: readonly CoreCommandStatus[],
  deviceId: number,
): { enabled: boolean; remainingSec: number } {
  for (let i = statuses.length - 1; i >= 0; i--) {
    const s = statuses[i];
    if (s.phase !== "result") continue;
    const device = s.sourceDeviceId && s.sourceDeviceId > 0 ? s.sourceDeviceId : s.targetDeviceId;
    if (device !== deviceId) continue;
    const match = LEASE_ANSWER.exec(coreResultPayload(s.message) ?? "");
    if (!match) continue;
    const enabled = match[1].toUpperCase() === "ON";
    return { enabled, remainingSec: enabled && match[2] ? Number(match[2]) : 0 };
  }
  throw new Error(
    `Device ${deviceId} did not return a correlated ESPNOW_LIVE_ECG result. Transport acceptance alone is not enough to confirm the stream.`,
  );
}

export interface MainStageInput {
  activeStageDevice: number | null;
  simpleMode: boolean;
  focused: number | null;
  selected: readonly number[];
  rows: readonly FleetRowView[];
}

export function mainStageDevice(input: MainStageInput): number | null {
  if (input.activeStageDevice !== null) return input.activeStageDevice;
  if (!input.simpleMode) return null;
  const live = (r: FleetRowView | undefined) =>
    r !== undefined && r.status === "Connected" && r.activityState === "Recording";
  if (input.focused !== null && live(input.rows.find((r) => r.deviceId === input.focused))) return input.focused;
  if (input.selected.length === 1) return input.selected[0];
  const chosen = new Set(input.selected);
  const first = input.rows.find((r) => live(r) && (chosen.size === 0 || chosen.has(r.deviceId)));
  return first?.deviceId ?? null;
}

export interface LeaseDeps extends WaitDeps {
  // Sends one lease command to one device (standard wait, terminal results demanded).
  send(command: string, deviceId: number): Promise<CoreCommandStatus[]>;
  // The lease view from the newest rows, or null when the device is gone.
  view(deviceId: number): LeaseView | null;
  // The devices in fleet order.
  deviceIds(): number[];
  dispatchRunning(): boolean;
  onChange(): void;
  onInfo(text: string): void;
  onCommandNote(text: string): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createLiveEcgLease(deps: LeaseDeps) {
  const entries = new Map<number, LeaseEntry>();
  const starts = new Map<number, Promise<void>>();
  let owner: number | null = null;
  let maintaining = false;
  let lastCandidate: number | null = null;

  const set = (
    id: number,
    state: LeaseState,
    message: string,
    remainingSec: number | null = entries.get(id)?.remainingSec ?? null,
  ) => {
    entries.set(id, { state, remainingSec, message });
    deps.onChange();
  };
  const entry = (id: number): LeaseEntry => entries.get(id) ?? { state: "off", remainingSec: null, message: "" };
  const query = async (command: string, id: number) => queryLiveEcgLease(await deps.send(command, id), id);

  async function stop(id: number, reason: string): Promise<void> {
    set(id, "stopping", reason);
    const answer = await query(LEASE_STOP, id);
    if (answer.enabled) throw new Error(`Device ${id} still reports live ECG enabled.`);
    await waitForDevice(
      id,
      "to clear LIVE_ECG_ACTIVE",
      () => !reportsLiveEcg(deps.view(id)),
      LEASE_STOP_WAIT_MS,
      deps,
    ).catch(() => undefined);
    if (owner === id) owner = null;
    set(id, "off", "Live ECG disabled and confirmed by the device.", 0);
  }

  async function doStart(id: number): Promise<void> {
    const view = deps.view(id);
    if (!view) throw new Error(`Device ${id} is no longer available.`);
    const refusal = liveEcgRefusal(view);
    if (refusal) throw new Error(refusal);
    if (owner !== null && owner !== id) await stop(owner, `Switching the live ECG lease to device ${id}.`);
    set(id, "starting", "Request accepted; waiting for device confirmation.");
    const answer = await query(LEASE_START, id);
    if (!answer.enabled) throw new Error(`Device ${id} rejected the live ECG lease.`);
    await waitForDevice(
      id,
      "to report LIVE_ECG_ACTIVE",
      () => reportsLiveEcg(deps.view(id)),
      LEASE_START_WAIT_MS,
      deps,
    );
    owner = id;
    set(id, "live", "Live ECG confirmed by command result and protocol status.", answer.remainingSec);
    deps.onInfo(`Live ECG lease enabled on Main Stage device ${id} for ${answer.remainingSec} seconds.`);
  }

  function start(id: number): Promise<void> {
    const running = starts.get(id);
    if (running) return running;
    const p = doStart(id).finally(() => starts.delete(id));
    starts.set(id, p);
    return p;
  }

  async function toggle(id: number): Promise<void> {
    const e = entry(id);
    try {
      if (owner === id || reportsLiveEcg(deps.view(id)) || e.state === "starting" || e.state === "renewing") {
        await stop(id, "Operator requested live ECG stop.");
      } else {
        await start(id);
      }
    } catch (error) {
      set(id, "error", errorText(error));
      deps.onCommandNote(errorText(error));
    }
  }

  // Takes a device that confirms live ECG as owner; drops an owner whose state revoked the lease.
  function onFleetUpdate() {
    if (owner !== null) {
      const v = deps.view(owner);
      if (!v || !v.connected) {
        const id = owner;
        owner = null;
        set(id, "error", "Device connection was lost; the live ECG lease can no longer be confirmed.");
      } else if (!v.recording || v.finalizing || !v.storageHealthy) {
        const id = owner;
        owner = null;
        set(id, "off", "Recording or storage state revoked the live ECG lease.");
      }
    }
    const confirmed = deps.deviceIds().find((id) => {
      const s = entry(id).state;
      return s !== "off" && s !== "stopping" && reportsLiveEcg(deps.view(id));
    });
    if (confirmed !== undefined && confirmed !== owner) {
      owner = confirmed;
      set(confirmed, "live", "Live ECG confirmed by device protocol status.");
    }
  }

  function autoStartTick() {
    const candidate = deps.deviceIds().find((id) => {
      const v = deps.view(id);
      return id !== owner && v !== null && !reportsLiveEcg(v) && liveEcgRefusal(v) === null;
    });
    if (candidate === undefined) {
      lastCandidate = null;
      return;
    }
    if (deps.dispatchRunning() || maintaining || starts.size > 0 || candidate === lastCandidate) return;
    lastCandidate = candidate;
    start(candidate).catch((error) => {
      const text = `Automatic Main Stage live ECG start failed: ${errorText(error)}`;
      set(candidate, "error", text);
      deps.onCommandNote(text);
    });
  }

  async function maintain(): Promise<void> {
    if (owner === null || maintaining || deps.dispatchRunning()) return;
    maintaining = true;
    const id = owner;
    try {
      const v = deps.view(id);
      if (!v) {
        owner = null;
        set(id, "error", "Device is no longer available. Automatic lease maintenance stopped.");
        return;
      }
      const refusal = liveEcgRefusal(v);
      if (refusal && v.connected) {
        await stop(id, `${refusal} Revoking the previous live ECG lease.`).catch((error) =>
          set(id, "error", `Could not confirm live ECG shutdown: ${errorText(error)}`),
        );
        return;
      }
      if (refusal) {
        owner = null;
        set(id, "error", `${refusal} Automatic lease maintenance stopped.`);
        return;
      }
      const answer = await query(LEASE_QUERY, id);
      if (!answer.enabled) {
        owner = null;
        set(id, "error", "The device reports that the live ECG lease expired or was revoked.", 0);
        return;
      }
      if (answer.remainingSec < LEASE_RENEW_BELOW_S) {
        set(id, "renewing", "Renewing the live ECG lease.", answer.remainingSec);
        const renewed = await query(LEASE_START, id);
        if (!renewed.enabled) throw new Error(`Device ${id} did not confirm live ECG lease renewal.`);
        set(id, "live", "Live ECG lease renewed.", renewed.remainingSec);
        return;
      }
      if (reportsLiveEcg(deps.view(id)))
        set(id, "live", "Live ECG lease and protocol status are healthy.", answer.remainingSec);
      else set(id, "starting", "Lease is active; waiting for LIVE_ECG_ACTIVE protocol status.", answer.remainingSec);
    } catch (error) {
      set(id, "error", `Live ECG lease check failed: ${errorText(error)}`);
    } finally {
      maintaining = false;
    }
  }

  function rowState(id: number): { state: LeaseState | "unavailable"; remainingSec: number | null; message: string } {
    const e = entry(id);
    const v = deps.view(id);
    const refusal = v ? liveEcgRefusal(v) : null;
    const message = e.message || (v ? (refusal ?? "") : "Device is no longer available.");
    if (
      e.state === "off" ||
      e.state === "starting" ||
      e.state === "renewing" ||
      e.state === "stopping" ||
      e.state === "error"
    ) {
      if (e.state !== "off" || entries.has(id)) return { state: e.state, remainingSec: e.remainingSec, message };
    }
    if (reportsLiveEcg(v)) return { state: "live", remainingSec: e.remainingSec, message };
    if (owner === id) return { state: "starting", remainingSec: e.remainingSec, message };
    if (!v || refusal) return { state: "unavailable", remainingSec: e.remainingSec, message };
    return { state: "off", remainingSec: e.remainingSec, message };
  }

  return {
    start,
    stop,
    toggle,
    onFleetUpdate,
    autoStartTick,
    maintain,
    rowState,
    owner: () => owner,
    entry,
  };
}

export type LiveEcgLease = ReturnType<typeof createLiveEcgLease>;
