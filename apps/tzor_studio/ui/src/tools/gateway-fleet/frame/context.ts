// What every panel of the tool reads. The context holds only what stands while the tool is open:
// the runtime with its operations and the tool's stores. The values derived from each snapshot
// live in those stores: the view (selection, snapshot, link, rows for the panels that list them)
// and the snapshot stores of the device table and the stage board, where a row subscribes to its
// own device. A panel selects the parts it shows, so a snapshot draws only what it changed.
import { createContext, useContext } from "react";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStoreWithEqualityFn } from "zustand/traditional";
import { shallow } from "zustand/shallow";
import type { SessionEvent, Snapshot, SnapshotGateway } from "../../../api/schemas/live-ops";
import type { FleetDeviceRow } from "../devices/fleet-rows";
import { studyDeviceOf, type StudyDevice } from "../study/send";
import type { LiveEcgState, StudyVerificationState } from "../devices/DeviceTableRow";
import type { DeviceGroup, DeviceLabel, FleetTransport } from "./fleet";
import type { FleetRuntime } from "./runtime";
import type { StageRow } from "./runtime-core";
import type { FleetUi } from "./store";
import type { TimeSyncDevice } from "../gateway/gateway";
import type { PresenterLiveModel } from "../../../shared/presenter-model/usePresenterLiveModel";
import { usePresenterWindow } from "../../../store/presenter-window";
import { createSnapshotStore, type SnapshotStore } from "../../../store/snapshot-store";
import { groupStageRows, type ControlStage } from "../show-control/board";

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

// What a device table row shows beside its device's live record.
export interface RowExtras {
  originalName: string | null;
  liveEcgState: LiveEcgState;
  liveEcgRemainingSeconds: number | null;
  liveEcgUnavailableReason: string;
  studyVerificationState: StudyVerificationState;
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
  // Per device id.
  rowExtras: Record<number, RowExtras>;
  commandPending: boolean;
  // The tool's own presenter live model (the Presenter section reads its rate, source and samples;
  // the Debug section its serial monitor).
  live: PresenterLiveModel;
}

// Derived once per snapshot of the device table.
export interface DeviceSummary {
  connectedIds: number[];
  // What a study sender reads of each device, the wearer aside.
  study: StudyDevice[];
}

// Derived once per snapshot of the stage board.
export interface BoardSummary {
  groups: Record<ControlStage, number[]>;
  occupied: { acclimation: boolean; active: boolean; cooldown: boolean };
}

export interface FleetStores {
  runtime: FleetRuntime;
  // Null until the first render of the feed has published it.
  view: StoreApi<FleetView | null>;
  // The device table's rows in the table's order.
  devices: SnapshotStore<FleetDeviceRow, DeviceSummary>;
  // The stage board's rows in stage order, then queue order.
  board: SnapshotStore<BoardRow, BoardSummary>;
}

export function deviceSummary(rows: readonly FleetDeviceRow[]): DeviceSummary {
  return {
    connectedIds: rows.filter((r) => r.status === "Connected").map((r) => r.deviceId),
    study: rows.map((r) => studyDeviceOf(r)),
  };
}

export function boardSummary(rows: readonly BoardRow[]): BoardSummary {
  const grouped = groupStageRows(rows);
  const groups = Object.fromEntries(
    Object.entries(grouped).map(([stage, list]) => [stage, list.map((r) => r.deviceId)]),
  ) as Record<ControlStage, number[]>;
  return {
    groups,
    occupied: {
      acclimation: groups.acclimation.length > 0,
      active: groups.active.length > 0,
      cooldown: groups.cooldown.length > 0,
    },
  };
}

export function createFleetStores(runtime: FleetRuntime): FleetStores {
  return {
    runtime,
    view: createStore<FleetView | null>()(() => null),
    devices: createSnapshotStore<FleetDeviceRow, DeviceSummary>({ idOf: (r) => r.deviceId, aggregate: deviceSummary }),
    board: createSnapshotStore<BoardRow, BoardSummary>({ idOf: (r) => r.deviceId, aggregate: boardSummary }),
  };
}

export const FleetContext = createContext<FleetStores | null>(null);

export function useFleetStores(): FleetStores {
  const stores = useContext(FleetContext);
  if (!stores) throw new Error("Gateway Fleet panels need the tool's frame");
  return stores;
}

export function useFleetRuntime(): FleetRuntime {
  return useFleetStores().runtime;
}

// The parts of the view a panel shows; it draws again when one of them changes (compared
// shallowly, so a pick of several fields may be returned as a new object).
export function useFleetView<T>(select: (view: FleetView) => T, equal: (a: T, b: T) => boolean = shallow): T {
  return useStoreWithEqualityFn(useFleetStores().view, (v) => select(v as FleetView), equal);
}

// The whole view, for the panels of the Settings tab that read many of its parts; these draw on
// every snapshot while they are shown.
export function useFleet(): FleetView {
  return useStore(useFleetStores().view) as FleetView;
}

export function useFleetUi<T>(selector: (s: FleetUi) => T): T {
  return useStore(useFleetRuntime().ui, selector);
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
