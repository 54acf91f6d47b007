// What every part of the tool's runtime shares: the inputs of the newest render, the tool's stores,
// the command dispatch, the live ECG lease, the show control and the routing, and the notes they
// write. The operations themselves are in the runtime-* modules beside it.
import { StudioApi } from "../../../api/studio-api";
import { applyIngressControlState } from "../../../live/control-state";
import { liveControlStore } from "../../../shared/participants/control-store";
import { preferencesStore, type PreferencesState } from "../../../prefs/store";
import type { PhaseMap, PhaseRecord } from "../../../shared/participants/phases";
import type { ProfileMap } from "../../../shared/participants/wearers";
import type { FleetDeviceRow } from "../devices/fleet-rows";
import { createCoreDispatch, redactCommandText, type CoreDispatch } from "../dispatch/dispatch";
import { createLiveEcgLease, leaseViewOf, mainStageDevice, type LiveEcgLease } from "../dispatch/lease";
import { createRoutingSync, CONFIG_LINE_WAIT_MS, type RoutingSync } from "../gateway/routing";
import { createMarkerIdResolver, type MarkerIdResolver } from "../markers/engine";
import { createDeviceTaskQueue, type DeviceTaskQueue } from "../markers/send";
import type { ControlStage } from "../show-control/board";
import { createShowControl, type ShowControl } from "../show-control/moves";
import { rosterParticipantFor, type RosterPerson } from "../show-control/roster-match";
import { realWaitDeps } from "../show-control/recording";
import type { ApiAddresses } from "../connection/addresses";
import { rehearsalStudyDevices } from "../study/device-model";
import { resolveCommandTargets, type DeviceGroup, type DeviceLabel, type FleetTransport } from "./fleet";
import { appendConfigAcks, setDeviceNote, type FleetUiStore } from "./store";

export interface StageRow {
  deviceId: number;
  alias: string;
  controlStage: ControlStage;
  wearerName: string;
  profileImageDataUrl: string;
  queuePosition: number | null;
  assignment: PhaseRecord | null;
}

export interface FleetInputs {
  transport: FleetTransport;
  selectionKey: string;
  selection: number[];
  // Discovery order, and the table's order.
  rows: FleetDeviceRow[];
  tableRows: FleetDeviceRow[];
  labels: DeviceLabel[];
  groups: DeviceGroup[];
  stageRows: StageRow[];
  phases: PhaseMap;
  profiles: ProfileMap;
  savedAliases: ReadonlyMap<number, string>;
  snapshotAliases: ReadonlyMap<number, string>;
  threePhase: boolean;
  apiBase: string;
  addresses: ApiAddresses;
  prefs: PreferencesState;
}

export interface RuntimeHooks {
  // The roster as the page last read it.
  roster?(): readonly RosterPerson[];
  refreshFleet(): Promise<void>;
  reloadSessionEvents(): void;
  setSavedAlias(deviceId: number, alias: string | null): void;
}

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
export class FleetCore {
  inputs!: FleetInputs;
  readonly dispatch: CoreDispatch;
  readonly lease: LiveEcgLease;
  readonly show: ShowControl;
  readonly routing: RoutingSync;
  readonly resolver: MarkerIdResolver = createMarkerIdResolver();
  readonly markerQueue: DeviceTaskQueue = createDeviceTaskQueue(realWaitDeps);
  // Devices with a marker send running; the automatic markers wait for them.
  readonly markerPending = new Set<number>();
  orchestrating = false;

  constructor(
    readonly ui: FleetUiStore,
    readonly hooks: RuntimeHooks,
  ) {
    this.routing = createRoutingSync({
      mock: () => this.mock,
      orchestrating: () => this.orchestrating,
      sendLine: (line) => StudioApi.sendGatewayCommand(line, { waitTimeoutMs: CONFIG_LINE_WAIT_MS }),
      now: () => Date.now(),
      onReplies: (replies) => appendConfigAcks(this.ui, replies),
      setInfo: (text) => this.setInfo(text),
    });
    this.dispatch = createCoreDispatch({
      mock: () => this.mock,
      consoleTargets: () => this.consoleTargets(),
      consoleMode: () => this.ui.getState().consoleMode,
      consoleGroup: () => {
        const g = Number(this.ui.getState().consoleGroup);
        return Number.isFinite(g) && g > 0 ? Math.trunc(g) : null;
      },
      selection: () => this.inputs.selection,
      sendGatewayCommand: (line, options) => StudioApi.sendGatewayCommand(line, options),
      syncRouting: (ids) => this.routing.sync(this.inputs.selectionKey, ids, true),
      onConfigReplies: (replies) => appendConfigAcks(this.ui, replies),
      onState: (dispatch) => this.ui.setState({ dispatch }),
      now: () => Date.now(),
      model: rehearsalStudyDevices,
    });
    this.lease = createLiveEcgLease({
      ...realWaitDeps,
      send: (command, deviceId) => {
        this.setRawCommand(command);
        return this.dispatch.dispatchCoreCommand(command, [deviceId], { requireTerminalResults: true });
      },
      view: (id) => {
        const row = this.row(id);
        return row ? leaseViewOf(row, this.mainStage() === id) : null;
      },
      deviceIds: () => this.inputs.rows.map((r) => r.deviceId),
      dispatchRunning: () => this.ui.getState().dispatch.running,
      onChange: () => this.ui.setState((s) => ({ leaseVersion: s.leaseVersion + 1 })),
      onInfo: (text) => this.setInfo(text),
      onCommandNote: (text) => this.dispatch.setNote(text),
    });
    this.show = createShowControl({
      base: () => this.inputs.apiBase,
      request: { onControlStatus: (status) => applyIngressControlState(status) },
      currentStage: (id) => this.inputs.stageRows.find((r) => r.deviceId === id)?.controlStage ?? "preparation",
      // The store itself: an edit made a moment ago has not reached the inputs of a render yet.
      profile: (id) => (preferencesStore().getState().deviceWearerProfiles as ProfileMap)[String(id)],
      participantFor: (id, name) => rosterParticipantFor(name, id, this.hooks.roster?.() ?? []),
      heldWearer: (id) =>
        liveControlStore()
          .getState()
          .ingressControlParticipants.find((p) => p.deviceId === id)?.wearer ?? null,
      clearProfile: (id) => this.inputs.prefs.clearDeviceWearerProfile(id),
      confirmLocal: (id) => this.inputs.prefs.confirmPresenterPhaseDeviceMain(id),
      setError: (text) => this.setError(text),
      clearError: () => this.setError(null),
      setDeviceError: (id, text) => setDeviceNote(this.ui, id, text),
    });
  }

  disposed = false;

  // Leaving the rehearsal ends the mock devices on the back end before the transport changes.
  switching = false;
  // Set when the rehearsal is left: no push may follow the disabling one, even before the
  // next render stops the push timer.
  mockPushHeld = false;

  // Closing the tool cancels the wearer syncs still waiting for their quiet moment and the waits
  // for the acknowledgements of markers sent before it opened.
  dispose() {
    this.disposed = true;
    this.show.dispose();
  }

  get mock(): boolean {
    return this.inputs.transport === "mock";
  }

  row(deviceId: number): FleetDeviceRow | undefined {
    return this.inputs.rows.find((r) => r.deviceId === deviceId);
  }

  setInfo(text: string | null) {
    this.ui.setState({ infoNote: text });
  }

  setError(text: string | null) {
    this.ui.setState({ errorNote: text });
  }

  setRawCommand(text: string) {
    this.ui.setState({ rawCommand: redactCommandText(text) });
  }

  consoleTargets(): number[] {
    const s = this.ui.getState();
    return resolveCommandTargets(s.consoleMode, s.consoleDevice, s.consoleGroup, {
      groups: this.inputs.groups,
      selected: this.inputs.selection,
      labels: this.inputs.labels,
    });
  }

  mainStage(): number | null {
    const active = this.inputs.stageRows.find((r) => r.controlStage === "active");
    return mainStageDevice({
      activeStageDevice: active?.deviceId ?? null,
      simpleMode: !this.inputs.threePhase,
      focused: this.ui.getState().focused,
      selected: this.inputs.selection,
      rows: this.inputs.rows,
    });
  }

  refreshFleet(): Promise<void> {
    return this.hooks.refreshFleet();
  }

  reloadSessionEvents(): void {
    this.hooks.reloadSessionEvents();
  }
}
