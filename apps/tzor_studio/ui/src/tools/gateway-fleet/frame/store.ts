// The Gateway Fleet tool's state while its tab is open: notes, the console, the last dispatch, the
// dialogs, the presenter window and the other panels' transient state. Closing the tool drops it.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { CommandPreset } from "../command-lines/presets";
import type { GatewayConfigReply } from "../command-lines/statuses";
import { initialSteps, type ConnectionTestStep } from "../connection/connection-test";
import type { SortState } from "../devices/fleet-rows";
import type { DispatchState } from "../dispatch/dispatch";
import type { ControlStage, UnassignSource } from "../show-control/board";
import type { DirectLinkInfo, SettingsSection, TargetMode } from "./fleet";

export type PresenterWindowState = "idle" | "opening" | "opened" | "error";

export interface FleetUi {
  infoNote: string | null;
  errorNote: string | null;
  section: SettingsSection;
  sort: SortState;
  focused: number | null;
  aliasDrafts: Record<number, string>;
  aliasPending: Record<number, boolean>;
  bulkPending: boolean;
  dispatch: DispatchState;
  consoleMode: TargetMode;
  consoleDevice: string;
  consoleGroup: string;
  rawCommand: string;
  fallbackPresets: CommandPreset[];
  livePresets: CommandPreset[];
  presetNote: string | null;
  discovering: boolean;
  configAcks: GatewayConfigReply[];
  configRunning: boolean;
  leaseVersion: number;
  presenter: { state: PresenterWindowState; fullscreen: boolean; error: string | null; switching: boolean };
  unassign: { deviceId: number; wearerName: string | null; stage: ControlStage; source: UnassignSource } | null;
  shutdown: number[] | null;
  photoDevice: number | null;
  dragging: number | null;
  dragOver: string | null;
  directLink: DirectLinkInfo | null;
  lastPing: { success: boolean; summary: string; gateway_ipv4?: string | null } | null;
  linkChecking: boolean;
  refreshingHeader: boolean;
  refreshingDevices: boolean;
  devicesRefreshedAt: number | null;
  advanced: boolean;
  sessionName: string;
  sessionBusy: { start: boolean; stop: boolean; export: boolean };
  streamConnected: boolean;
  // The manual marker's fields (Markers section), also the rows' marker defaults.
  markerMode: TargetMode;
  markerDevice: string;
  markerGroup: string;
  markerCode: string;
  markerLabel: string;
  markerNote: string | null;
  markerPending: number;
  // Per device: marker sends waiting for the device's acknowledgement. Only a second marker to
  // the same device waits for them; recording control never does.
  markerDevices: Record<number, number>;
  // Per device: the last refusal of an action the operator started on that device, shown beside
  // its controls until the next action on it starts.
  deviceNotes: Record<number, string>;
  timeDialog: { kind: "gateway" } | { kind: "device"; deviceId: number } | null;
  // The Show Setup cards' shared note, and the external app test.
  setupNote: string | null;
  connectionSteps: ConnectionTestStep[];
  connectionNote: string | null;
  connectionRunning: boolean;
}

export type FleetUiStore = StoreApi<FleetUi>;

export const MAX_CONFIG_ACKS = 25;

export function createFleetUiStore(initial: { sessionName: string }): FleetUiStore {
  return createStore<FleetUi>()(() => ({
    infoNote: null,
    errorNote: null,
    section: "overview",
    sort: { column: "firstSeenMs", direction: "asc" },
    focused: null,
    aliasDrafts: {},
    aliasPending: {},
    bulkPending: false,
    dispatch: { running: false, statuses: [], expectedTargets: [], note: null },
    consoleMode: "single",
    consoleDevice: "1",
    consoleGroup: "1",
    rawCommand: "!FEATURES;",
    fallbackPresets: [],
    livePresets: [],
    presetNote: null,
    discovering: false,
    configAcks: [],
    configRunning: false,
    leaseVersion: 0,
    presenter: { state: "idle", fullscreen: false, error: null, switching: false },
    unassign: null,
    shutdown: null,
    photoDevice: null,
    dragging: null,
    dragOver: null,
    directLink: null,
    lastPing: null,
    linkChecking: false,
    refreshingHeader: false,
    refreshingDevices: false,
    devicesRefreshedAt: null,
    advanced: false,
    sessionName: initial.sessionName,
    sessionBusy: { start: false, stop: false, export: false },
    streamConnected: false,
    markerMode: "single",
    markerDevice: "1",
    markerGroup: "1",
    markerCode: "1",
    markerLabel: "Manual marker",
    markerNote: null,
    markerPending: 0,
    markerDevices: {},
    deviceNotes: {},
    timeDialog: null,
    setupNote: null,
    connectionSteps: initialSteps(),
    connectionNote: null,
    connectionRunning: false,
  }));
}

export function setDeviceNote(store: FleetUiStore, deviceId: number, text: string | null) {
  store.setState((s) => {
    if ((s.deviceNotes[deviceId] ?? null) === text) return s;
    const deviceNotes = { ...s.deviceNotes };
    if (text === null) delete deviceNotes[deviceId];
    else deviceNotes[deviceId] = text;
    return { deviceNotes };
  });
}

export function appendConfigAcks(store: FleetUiStore, replies: readonly GatewayConfigReply[]) {
  if (replies.length === 0) return;
  store.setState((s) => ({ configAcks: [...s.configAcks, ...replies].slice(-MAX_CONFIG_ACKS) }));
}
