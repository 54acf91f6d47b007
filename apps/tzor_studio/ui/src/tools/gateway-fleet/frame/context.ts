// What every panel of the tool reads: the runtime with its operations, the open tool's store and
// the values derived on this render.
import { createContext, useContext } from "react";
import { useStore } from "zustand";
import type { SessionEvent, Snapshot, SnapshotGateway } from "../../../api/schemas/live-ops";
import type { FleetDeviceRow } from "../devices/fleet-rows";
import type { DeviceGroup, DeviceLabel, FleetTransport } from "./fleet";
import type { FleetRuntime, StageRow } from "./runtime";
import type { FleetUi } from "./store";
import type { TimeSyncDevice } from "../gateway/gateway";
import type { PresenterLiveModel } from "../../../shared/presenter-model/usePresenterLiveModel";
import { usePresenterWindow } from "../../../store/presenter-window";

export interface DiscoveredEntry {
  deviceId: number;
  alias: string;
  savedAlias: string | null;
  discoveredName: string;
}

export interface BoardRow extends StageRow {
  originalName: string;
  groupId: number | null;
  hrBpm: number | null;
  battery: number | null;
  quality: number;
  sourceLabel: string;
  liveness: "online" | "degraded" | "stale" | "offline";
  isRecording: boolean;
  isFinalizing: boolean;
  electrodeDetached: boolean | null;
  timeTrustState: string;
  mainActivatedAtMs: number | null;
  mainConfirmedAtMs: number | null;
}

export interface FleetView {
  runtime: FleetRuntime;
  transport: FleetTransport;
  mock: boolean;
  desktop: boolean;
  now: number;
  selectionKey: string;
  selection: number[];
  rows: FleetDeviceRow[];
  tableRows: FleetDeviceRow[];
  discovered: DiscoveredEntry[];
  labels: DeviceLabel[];
  groups: DeviceGroup[];
  board: BoardRow[];
  snapshot: Snapshot | undefined;
  // The snapshot's gateways, or the rehearsal gateway's one row in mock mode.
  gatewayRows: SnapshotGateway[];
  // Per device: its last gateway and what it reports of that gateway's clock.
  timeSyncDevices: TimeSyncDevice[];
  linkUp: boolean;
  threePhase: boolean;
  sourceLabel: string;
  serialConnected: boolean;
  rebuildSerial(): Promise<unknown>;
  sessionEvents: SessionEvent[];
  studyState(deviceId: number): "verified" | "mismatch" | "required";
  commandPending: boolean;
  // The tool's own presenter live model (the Presenter section reads its rate, source and samples;
  // the Debug section its serial monitor).
  live: PresenterLiveModel;
}

export const FleetContext = createContext<FleetView | null>(null);

export function useFleet(): FleetView {
  const view = useContext(FleetContext);
  if (!view) throw new Error("Gateway Fleet panels need the tool's frame");
  return view;
}

export function useFleetUi<T>(selector: (s: FleetUi) => T): T {
  return useStore(useFleet().runtime.ui, selector);
}

// The presenter window as the tool shows it: opening and a failure are the tool's own; shown and
// full screen are what the desktop said last, also of a window opened before the tool.
export function useFleetPresenter(): FleetUi["presenter"] {
  const local = useFleetUi((s) => s.presenter);
  const shown = usePresenterWindow((s) => s.shown);
  const fullscreen = usePresenterWindow((s) => s.fullscreen);
  const state = local.state === "opening" || local.state === "error" ? local.state : shown ? "opened" : "idle";
  return { ...local, state, fullscreen: shown && fullscreen };
}
