// The tool's operations: one object per open tool, fed the newest rows, selection and preferences
// on every render, so that a wait or a chain of requests always reads the present state rather
// than the state of the render that started it.
import { StudioApi } from "../../../api/studio-api";
import { isDesktopShell } from "../../../bridge";
import { applyIngressControlState } from "../../../live/control-state";
import { liveControlStore } from "../../../shared/participants/control-store";
import { preferencesStore, type PreferencesState } from "../../../prefs/store";
import type { PhaseMap, PhaseRecord } from "../../../shared/participants/phases";
import type { ProfileMap } from "../../../shared/participants/wearers";
import { presenterWindowStore } from "../../../store/presenter-window";
import { studioStore } from "../../../store/studio-store";
import { loadCommandPresetsFile, mergePresetCatalogue, presetsFromStatuses } from "../command-lines/presets";
import {
  REHEARSAL_GATEWAY_IPV4,
  REHEARSAL_HOST_IPV4,
  REHEARSAL_INTERFACE,
  rehearsalConfigReply,
} from "../command-lines/rehearsal";
import { parseGatewayConfigReplies } from "../command-lines/statuses";
import type { FleetDeviceRow } from "../devices/fleet-rows";
import { createCoreDispatch, rawRecordingAction, redactCommandText, type CoreDispatch } from "../dispatch/dispatch";
import { createLiveEcgLease, leaseViewOf, mainStageDevice, type LiveEcgLease } from "../dispatch/lease";
import { orchestrate, orchestratorNote, type OrchestratorDevice } from "../gateway/gateway";
import { createRoutingSync, CONFIG_LINE_WAIT_MS, type RoutingSync } from "../gateway/routing";
import {
  ackCodeState,
  createMarkerIdResolver,
  isPlaced,
  operatorMarkerRuleId,
  quantize,
  type MarkerIdResolver,
} from "../markers/engine";
import {
  ACK_CHECK_MS,
  ACK_WAIT_MS,
  createDeviceTaskQueue,
  sendConfirmedMarker,
  type MarkerOptions,
  type DeviceTaskQueue,
} from "../markers/send";
import { validDeviceIds, type ControlStage } from "../show-control/board";
import { createShowControl, type ShowControl } from "../show-control/moves";
import { rosterParticipantFor, type RosterPerson } from "../show-control/roster-match";
import { realWaitDeps, runRecordingCommand } from "../show-control/recording";
import type { ShowProfile } from "../../../prefs/records";
import { profileTransport, type ApiAddresses } from "../connection/addresses";
import { runConnectionTest } from "../connection/connection-test";
import { gatewayFleetSlice } from "../slice";
import { rehearsalStudyDevices } from "../study/device-model";
import {
  aliasWriteValue,
  resolveCommandTargets,
  type DeviceGroup,
  type DeviceLabel,
  type FleetTransport,
} from "./fleet";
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

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function countMarkers(
  counts: Record<number, number>,
  devices: readonly number[],
  step: number,
): Record<number, number> {
  const next = { ...counts };
  for (const id of devices) {
    const n = (next[id] ?? 0) + step;
    if (n > 0) next[id] = n;
    else delete next[id];
  }
  return next;
}

export class FleetRuntime {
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
    private readonly hooks: RuntimeHooks,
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

  // Direct-link detection. The poll and the header's refresh forget a link that is gone; the
  // Devices tab's refresh keeps the stored one when it finds none.
  async detectLink(mode: "poll" | "header" | "devices"): Promise<void> {
    if (!isDesktopShell()) return;
    try {
      const link = await StudioApi.detectGatewayDirectLink();
      const before = this.ui.getState().directLink;
      if (link) {
        const changed = !before || before.interface_name !== link.interface_name || before.host_ipv4 !== link.host_ipv4;
        this.ui.setState({ directLink: link });
        if (changed && mode === "poll") {
          this.setError(null);
          this.setInfo(
            `Detected direct gateway Ethernet link on ${link.interface_name} (${link.host_ipv4} → ${link.gateway_ipv4}).`,
          );
        }
      } else if (mode !== "devices") {
        this.ui.setState({ directLink: null, lastPing: null });
      }
    } catch {
      if (mode !== "devices") this.ui.setState({ directLink: null });
    }
  }

  async refreshHeader(): Promise<void> {
    this.ui.setState({ refreshingHeader: true, linkChecking: true });
    try {
      await this.detectLink("header");
      this.ui.setState({ linkChecking: false });
      await this.refreshFleet();
    } finally {
      this.ui.setState({ refreshingHeader: false, linkChecking: false });
    }
  }

  async refreshDevices(): Promise<void> {
    this.ui.setState({ refreshingDevices: true });
    try {
      await this.detectLink("devices");
      await this.refreshFleet();
      this.ui.setState({ devicesRefreshedAt: Date.now() });
    } finally {
      this.ui.setState({ refreshingDevices: false });
    }
  }

  // One gateway configuration line; its replies join the acknowledgements and name the outcome.
  // `mock` is the transport the line goes over: a switch knows it before the next render does.
  async sendGatewayConfigLine(line: string, note: string, mock: boolean = this.mock): Promise<void> {
    this.ui.setState({ configRunning: true });
    this.setError(null);
    this.setInfo(note);
    try {
      if (mock) {
        const reply = rehearsalConfigReply(line, Date.now());
        if (reply) {
          appendConfigAcks(this.ui, [reply]);
          if (reply.message) this.setInfo(reply.message);
        }
        return;
      }
      const answer = await StudioApi.sendGatewayCommand(line, { waitTimeoutMs: CONFIG_LINE_WAIT_MS });
      const replies = parseGatewayConfigReplies(answer.responses);
      appendConfigAcks(this.ui, replies);
      const newest = replies.at(-1);
      if (newest?.message) this.setInfo(newest.message);
      if (newest && newest.status !== undefined && newest.status !== "ok")
        this.setError(newest.message || `Gateway rejected ${newest.setting}.`);
    } catch (error) {
      this.setError(errorText(error));
    } finally {
      this.ui.setState({ configRunning: false });
    }
  }

  // Leaving the rehearsal ends the mock devices on the back end before the transport changes.
  switching = false;
  // Set when the rehearsal is left: no push may follow the disabling one, even before the
  // next render stops the push timer.
  mockPushHeld = false;

  async switchTransport(target: FleetTransport): Promise<void> {
    if (target === this.inputs.transport) return;
    this.switching = true;
    try {
      if (this.mock) {
        this.mockPushHeld = true;
        await StudioApi.setMockRuntimeSnapshot({ enabled: false, gatewayId: 1, devices: [] }).catch(() => undefined);
      }
      if (target === "mock") this.mockPushHeld = false;
      this.inputs.prefs.setPresenterTransport(target);
      if (isDesktopShell()) void StudioApi.setActiveTransport(target, true).catch(() => undefined);
    } finally {
      this.switching = false;
    }
    if (target === "mock") {
      this.setError(null);
      this.setInfo(
        `Mock Ethernet gateway online at ${REHEARSAL_HOST_IPV4} → ${REHEARSAL_GATEWAY_IPV4} via ${REHEARSAL_INTERFACE}.`,
      );
      return;
    }
    await this.sendGatewayConfigLine(
      "GWCFG1 SET BACKHAUL_MODE ethernet",
      "Switched Studio to Ethernet mode and requested gateway Ethernet backhaul.",
      false,
    );
  }

  // Applying a profile of the other transport switches to it the whole way, so the back end
  // follows (leaving the rehearsal ends its mock devices there).
  async applyShowProfile(profile: ShowProfile | null): Promise<void> {
    if (!profile) {
      this.ui.setState({ setupNote: "No show profile selected." });
      return;
    }
    const prefs = this.inputs.prefs;
    const target = profileTransport(profile.transport);
    if (target !== this.inputs.transport) await this.switchTransport(target);
    prefs.setPresenterDeviceLimit(profile.visibleRows);
    prefs.setPresenterMockDeviceCount(profile.expectedDeviceCount);
    prefs.setLocalNetworkConfig({ apiBind: profile.apiBind });
    this.ui.setState({ setupNote: `Applied ${profile.name}.` });
    try {
      await StudioApi.recordSessionEvent({
        kind: "show_profile",
        label: profile.name,
        source: "tzor_studio",
        value: profile,
      });
      this.hooks.reloadSessionEvents();
    } catch (error) {
      this.ui.setState({ setupNote: `Profile applied locally; event log failed: ${errorText(error)}` });
    }
  }

  async runConnectionTest(): Promise<void> {
    if (this.ui.getState().connectionRunning) return;
    const a = this.inputs.addresses;
    this.ui.setState({ connectionRunning: true });
    try {
      await runConnectionTest({
        internalBase: a.internalBase,
        internalStream: a.internalStream,
        externalBase: a.externalBase,
        externalStream: a.externalStream,
        externalClientStream: a.externalClientStream,
        transport: this.inputs.transport,
        fetch: (url, init) => fetch(url, init),
        openSocket: (url) => new WebSocket(url),
        now: () => Date.now(),
        onSteps: (connectionSteps) => this.ui.setState({ connectionSteps }),
        onNote: (connectionNote) => this.ui.setState({ connectionNote }),
      });
    } finally {
      this.ui.setState({ connectionRunning: false });
    }
  }

  // One orchestration step over the snapshot's devices: groups follow the chosen gateways; on
  // Ethernet the first gateway's devices become the selection, routed once the change settles.
  orchestrate(devices: readonly OrchestratorDevice[], gateways: readonly number[]) {
    const prefs = this.inputs.prefs;
    if (!prefs.gatewayAutoOrchestratorEnabled || gateways.length === 0 || devices.length === 0) return;
    const mode = prefs.gatewayAutoOrchestratorMode === "gateway_last_seen" ? "gateway_last_seen" : "balanced";
    const chosen = orchestrate(devices, gateways, mode, prefs.gatewayAutoOrchestratorMaxDevicesPerGateway);
    const groups = prefs.deviceGroupAssignments as Record<string, number | undefined>;
    for (const [id, gw] of chosen) if (groups[String(id)] !== gw) prefs.setDeviceGroupAssignment(id, gw);
    if (this.mock || this.inputs.selectionKey === "") return;
    const first = gateways[0];
    const ids = [...chosen.entries()]
      .filter(([, gw]) => gw === first)
      .map(([id]) => id)
      .sort((a, b) => a - b);
    if (ids.join(",") === this.inputs.selection.join(",")) return;
    const key = this.inputs.selectionKey;
    this.orchestrating = true;
    prefs.setUsbGatewaySelectedDeviceIdsForPort(key, ids);
    this.routing.forget();
    setTimeout(() => {
      this.orchestrating = false;
      this.routing
        .sync(key, ids, true)
        .then(() => this.setInfo(orchestratorNote(ids.length, first)))
        .catch((error: unknown) => this.setError(`Failed to sync auto-routed devices to gateway: ${errorText(error)}`));
    }, 150);
  }

  // A drop on a column moves the card there; a drop on Unassigned asks first.
  dropOnStage(deviceId: number, stage: ControlStage) {
    if (!(deviceId > 0)) return;
    if (stage === "unassigned") {
      const row = this.inputs.stageRows.find((r) => r.deviceId === deviceId);
      this.ui.setState({
        unassign: {
          deviceId,
          wearerName: row?.wearerName || null,
          stage: row?.controlStage ?? "preparation",
          source: "drop-on-unassigned",
        },
      });
      return;
    }
    void this.show.moveDeviceToStage(deviceId, stage);
  }

  // Selection changes forget the last routing sent, so the gateway hears the new set.
  private storeSelection(ids: number[]) {
    this.setError(null);
    this.inputs.prefs.setUsbGatewaySelectedDeviceIdsForPort(this.inputs.selectionKey, ids);
    this.routing.forget();
  }

  toggleSelected(deviceId: number) {
    const set = new Set(this.inputs.selection);
    if (set.has(deviceId)) set.delete(deviceId);
    else set.add(deviceId);
    this.ui.setState({ focused: deviceId });
    this.storeSelection([...set]);
  }

  selectAll() {
    this.storeSelection(this.inputs.rows.map((r) => r.deviceId));
  }

  clearSelection() {
    this.storeSelection([]);
  }

  currentAlias(deviceId: number): string {
    return (this.inputs.savedAliases.get(deviceId) ?? this.inputs.snapshotAliases.get(deviceId) ?? "").trim();
  }

  async writeAlias(deviceId: number, next: string): Promise<void> {
    const value = aliasWriteValue(this.currentAlias(deviceId), next);
    if (value === undefined) return;
    this.ui.setState((s) => ({ aliasPending: { ...s.aliasPending, [deviceId]: true } }));
    try {
      await StudioApi.setDeviceAlias(Math.trunc(deviceId), value);
      this.hooks.setSavedAlias(deviceId, value);
      this.ui.setState((s) => ({ aliasDrafts: { ...s.aliasDrafts, [deviceId]: value ?? "" } }));
    } catch (error) {
      this.setError(errorText(error));
    } finally {
      this.ui.setState((s) => ({ aliasPending: { ...s.aliasPending, [deviceId]: false } }));
    }
  }

  async writeBulkAlias(ids: readonly number[], next: string): Promise<void> {
    const value = next.trim();
    const changed = ids.filter((id) => this.currentAlias(id) !== value);
    this.ui.setState({ bulkPending: true });
    try {
      await Promise.all(changed.map((id) => this.writeAlias(id, value)));
    } finally {
      this.ui.setState({ bulkPending: false });
    }
  }

  // A name edit goes to the wearer profile at once and to the back end after the quiet moment.
  setWearerName(deviceId: number, name: string) {
    this.inputs.prefs.setDeviceWearerProfile(deviceId, { wearerName: name });
    this.show.scheduleWearerSync(deviceId);
  }

  setWearerPhoto(deviceId: number, dataUrl: string) {
    this.inputs.prefs.setDeviceWearerProfile(deviceId, { profileImageDataUrl: dataUrl });
    this.show.scheduleWearerSync(deviceId, true);
  }

  // A roster participant paired with a device in the Participants tab stands on that device on the
  // Control board: its display name as the wearer, sent under its participant id. A board card
  // that still holds the participant elsewhere (before a swap) is freed first.
  async placeRosteredWearer(deviceId: number, participant: RosterPerson): Promise<void> {
    const name = (participant.display_name ?? "").trim() || participant.participant_id;
    for (const row of this.inputs.stageRows) {
      if (row.deviceId === deviceId || row.controlStage !== "preparation") continue;
      const held = liveControlStore()
        .getState()
        .ingressControlParticipants.find((p) => p.deviceId === row.deviceId)?.wearer;
      const same =
        held?.wearerId === participant.participant_id ||
        rosterParticipantFor(row.wearerName, row.deviceId, this.hooks.roster?.() ?? []) === participant.participant_id;
      if (same) await this.show.moveDeviceToStage(row.deviceId, "unassigned");
    }
    if ((this.inputs.profiles[String(deviceId)]?.wearerName ?? "").trim() !== name)
      this.inputs.prefs.setDeviceWearerProfile(deviceId, { wearerName: name });
    await this.show.placeWearer(deviceId, participant.participant_id);
  }

  // Unpairing in the Participants tab frees the device's card when it holds that participant and
  // has not left Preparation.
  async releaseRosteredWearer(deviceId: number, participantId: string): Promise<void> {
    const row = this.inputs.stageRows.find((r) => r.deviceId === deviceId);
    if (!row || row.controlStage !== "preparation") return;
    const held = liveControlStore()
      .getState()
      .ingressControlParticipants.find((p) => p.deviceId === deviceId)?.wearer;
    if (
      held?.wearerId === participantId ||
      rosterParticipantFor(row.wearerName, deviceId, this.hooks.roster?.() ?? []) === participantId
    ) {
      await this.show.moveDeviceToStage(deviceId, "unassigned");
    }
  }

  writeBulkName(ids: readonly number[], next: string) {
    const name = next.trim();
    for (const id of ids) {
      if ((this.inputs.profiles[String(id)]?.wearerName ?? "") !== name) this.setWearerName(id, name);
    }
  }

  async runRecording(ids: readonly number[], action: "start" | "stop", rethrow = false): Promise<void> {
    try {
      const note = await runRecordingCommand(ids, action, {
        ...realWaitDeps,
        dispatch: (command, deviceIds, options) => this.dispatch.dispatchCoreCommand(command, deviceIds, options),
        row: (id) => this.row(id),
        setRawCommand: (text) => this.setRawCommand(text),
        leaseOwner: () => this.lease.owner(),
        stopLease: (id, reason) => this.lease.stop(id, reason),
        mainStageDevice: () => this.mainStage(),
        // The rehearsal devices report no live ECG protocol status; their lease is never confirmed.
        startLease: (id) => (this.mock ? Promise.resolve() : this.lease.start(id)),
        recordSessionEvent: (event) => StudioApi.recordSessionEvent(event),
      });
      this.setInfo(note);
    } catch (error) {
      this.dispatch.setNote(errorText(error));
      if (rethrow) throw error;
    }
  }

  // A row's, card's or Device Settings' own Start or Stop: a refusal shows beside that device's
  // controls (and in the command note).
  async runDeviceRecording(deviceId: number, action: "start" | "stop"): Promise<void> {
    setDeviceNote(this.ui, deviceId, null);
    try {
      await this.runRecording([deviceId], action, true);
    } catch (error) {
      setDeviceNote(this.ui, deviceId, errorText(error));
    }
  }

  // The selection, else every row in table order.
  actionTargets(): number[] {
    return this.inputs.selection.length > 0 ? [...this.inputs.selection] : this.inputs.tableRows.map((r) => r.deviceId);
  }

  runOnTargets(action: "start" | "stop") {
    const ids = this.actionTargets();
    if (ids.length === 0) {
      this.dispatch.setNote("No devices are available for this command.");
      return Promise.resolve();
    }
    return this.runRecording(ids, action);
  }

  // A confirmed marker to the devices, one after another; the first failure ends the call.
  async sendMarkers(ids: readonly number[], options: MarkerOptions): Promise<void> {
    const devices = [...ids];
    for (const id of devices) this.markerPending.add(id);
    this.ui.setState((s) => ({
      markerPending: s.markerPending + 1,
      markerDevices: countMarkers(s.markerDevices, devices, 1),
    }));
    const config = this.inputs.prefs.presenterMarkerAutomationConfig;
    const log = studioStore.getState().appendLog;
    try {
      await sendConfirmedMarker(devices, options, {
        ...realWaitDeps,
        ethernet: () => !this.mock,
        manualCode: () => Number(this.ui.getState().markerCode),
        manualLabel: () => this.ui.getState().markerLabel,
        row: (id) => this.row(id),
        resolver: this.resolver,
        queue: this.markerQueue,
        retryCount: () => config.retryCount,
        retryDelayMs: () => config.retryDelayMs,
        sendMarker: (input) => StudioApi.sendMarker(input),
        getMarkerDelivery: (markerId) => StudioApi.getMarkerDelivery(markerId),
        recordSessionEvent: (event) => StudioApi.recordSessionEvent(event),
        appLog: (level, message) => log(level, message),
        refreshFleet: () => void this.refreshFleet(),
        setStatusNote: (text) => this.ui.setState({ markerNote: text }),
        setInfoNote: (text) => this.setInfo(text),
      });
    } finally {
      for (const id of devices) this.markerPending.delete(id);
      this.ui.setState((s) => ({
        markerPending: s.markerPending - 1,
        markerDevices: countMarkers(s.markerDevices, devices, -1),
      }));
    }
  }

  // The acknowledgement of a marker the ledger holds as sent but not yet acknowledged (sent before
  // this tool opened): waited for as a marker send waits, the device counting as busy meanwhile.
  // True when the device placed it.
  async awaitMarkerAck(deviceId: number, markerId: number): Promise<boolean> {
    this.ui.setState((s) => ({ markerDevices: countMarkers(s.markerDevices, [deviceId], 1) }));
    try {
      const started = realWaitDeps.now();
      while (!this.disposed) {
        const rows = await StudioApi.getMarkerDelivery(markerId).catch(() => []);
        const acked = rows.find(
          (r) => r.device_id === deviceId && Number(r.marker_id) === markerId && typeof r.ack_ms === "number",
        );
        if (acked) return isPlaced(ackCodeState(acked.ack_status));
        if (this.row(deviceId)?.status !== "Connected" || realWaitDeps.now() - started >= ACK_WAIT_MS) return false;
        await realWaitDeps.sleep(ACK_CHECK_MS);
      }
      return false;
    } finally {
      this.ui.setState((s) => ({ markerDevices: countMarkers(s.markerDevices, [deviceId], -1) }));
    }
  }

  // A row's or card's marker: the composer shows the failure itself.
  sendDeviceMarker(deviceId: number, marker: { markerCode: number; label: string }): Promise<void> {
    return this.sendMarkers([deviceId], {
      markerCode: marker.markerCode,
      label: marker.label,
      rule_id: operatorMarkerRuleId(),
      due_ms: quantize(Date.now()),
    });
  }

  // "Marker Selected": each target on its own; a failure goes to the command note and the others
  // still get theirs.
  async sendMarkerToEach(ids: readonly number[]): Promise<void> {
    const s = this.ui.getState();
    for (const id of ids) {
      await this.sendMarkers([id], {
        markerCode: Number(s.markerCode),
        label: s.markerLabel,
        rule_id: operatorMarkerRuleId(),
        due_ms: quantize(Date.now()),
      }).catch((error) => this.dispatch.setNote(errorText(error)));
    }
  }

  // The Manual Marker Send card: group and all reach only the devices confirmed recording.
  async sendManualMarker(): Promise<void> {
    const s = this.ui.getState();
    try {
      let ids = resolveCommandTargets(s.markerMode, s.markerDevice, s.markerGroup, {
        groups: this.inputs.groups,
        selected: this.inputs.selection,
        labels: this.inputs.labels,
      });
      if (s.markerMode !== "single") {
        ids = ids.filter((id) => {
          const row = this.row(id);
          return (
            row !== undefined &&
            row.status === "Connected" &&
            row.activityState === "Recording" &&
            (row.flags & 1) !== 0
          );
        });
        if (ids.length === 0) throw new Error("No selected Core currently reports Recording; no marker was sent.");
      }
      await this.sendMarkers(ids, {
        markerCode: Number(s.markerCode),
        label: s.markerLabel,
        rule_id: operatorMarkerRuleId(),
        due_ms: quantize(Date.now()),
      });
    } catch (error) {
      this.ui.setState({ markerNote: `Marker failed: ${errorText(error)}` });
    }
  }

  requestShutdown(ids: readonly number[]) {
    const valid = validDeviceIds([...ids]);
    if (valid.length === 0) {
      this.dispatch.setNote("Choose at least one valid device before sending shutdown.");
      return;
    }
    this.ui.setState({ shutdown: valid });
  }

  requestShutdownOfTargets() {
    const ids = this.actionTargets();
    if (ids.length === 0) {
      this.dispatch.setNote("No devices are available for shutdown.");
      return;
    }
    this.requestShutdown(ids);
  }

  async confirmShutdown(): Promise<void> {
    const ids = this.ui.getState().shutdown ?? [];
    this.setRawCommand("Q");
    try {
      for (const id of ids) await this.dispatch.dispatchCoreCommand("Q", [id]);
      this.setInfo(
        ids.length === 1
          ? `Shutdown command submitted to device ${ids[0]}.`
          : `Shutdown command submitted to ${ids.length} devices.`,
      );
      this.ui.setState({ shutdown: null });
    } catch {
      // The dispatch put the error into the command note; the dialog stays for a retry.
    }
  }

  async sendRaw(text: string): Promise<void> {
    const action = rawRecordingAction(text);
    if (action) {
      let targets: number[];
      try {
        targets = this.consoleTargets();
      } catch (error) {
        this.dispatch.setNote(errorText(error));
        return;
      }
      await this.runRecording(targets, action);
      return;
    }
    await this.dispatch.dispatchCoreCommand(text, null).catch(() => undefined);
  }

  async loadFallbackPresets(): Promise<void> {
    try {
      const fallback = await loadCommandPresetsFile();
      this.ui.setState((s) => ({
        fallbackPresets: fallback,
        presetNote: s.presetNote ?? `Loaded ${fallback.length} fallback command presets.`,
      }));
    } catch (error) {
      this.ui.setState({ presetNote: `Failed to load fallback command presets: ${errorText(error)}` });
    }
  }

  async discoverPresets(): Promise<void> {
    let targets = this.inputs.selection;
    if (targets.length === 0) {
      try {
        targets = this.consoleTargets();
      } catch {
        targets = [];
      }
    }
    if (targets.length === 0) {
      this.ui.setState({
        presetNote: "No selected devices are available for live capability discovery. Using fallback presets.",
      });
      return;
    }
    this.ui.setState({ discovering: true, presetNote: "Requesting live capabilities with !FEATURES; ..." });
    try {
      const statuses = await this.dispatch.dispatchCoreCommand("!FEATURES;", targets);
      const live = presetsFromStatuses(statuses);
      if (live.length > 0) {
        const merged = mergePresetCatalogue(this.ui.getState().livePresets, live);
        this.ui.setState({
          livePresets: merged,
          presetNote: `Loaded ${live.length} live command presets from !FEATURES;`,
        });
      } else {
        this.ui.setState({ presetNote: "Live capability response did not expose commands; using fallback presets." });
      }
    } catch (error) {
      this.ui.setState({ presetNote: `Live capability discovery failed: ${errorText(error)}` });
    } finally {
      this.ui.setState({ discovering: false });
    }
  }

  async openPresenter(): Promise<boolean> {
    this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opening", error: null } }));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () =>
          reject(
            new Error(
              "Opening the presenter window timed out. Check the desktop shell's logs and whether a presenter window is already open.",
            ),
          ),
        8000,
      );
    });
    try {
      await Promise.race([StudioApi.presenterWindowOpen(), limit]);
      presenterWindowStore.setState({ shown: true });
      this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened" } }));
      return true;
    } catch (error) {
      this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "error", error: errorText(error) } }));
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  async togglePresenterFullscreen(): Promise<void> {
    this.ui.setState((s) => ({ presenter: { ...s.presenter, error: null, switching: true } }));
    try {
      if (!presenterWindowStore.getState().shown) {
        await StudioApi.presenterWindowOpen();
        this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened" } }));
      }
      const { fullscreen } = await StudioApi.presenterWindowToggleFullscreen();
      presenterWindowStore.setState({ shown: true, fullscreen });
      this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened", fullscreen } }));
    } catch (error) {
      this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "error", error: errorText(error) } }));
    } finally {
      this.ui.setState((s) => ({ presenter: { ...s.presenter, switching: false } }));
    }
  }

  async exitPresenterFullscreen(): Promise<void> {
    try {
      const { fullscreen } = await StudioApi.presenterWindowSetFullscreen(false);
      presenterWindowStore.setState({ shown: true, fullscreen });
      this.ui.setState((s) => ({ presenter: { ...s.presenter, fullscreen } }));
    } catch (error) {
      this.ui.setState((s) => ({ presenter: { ...s.presenter, error: errorText(error) } }));
    }
  }

  private async sessionAction(which: "start" | "stop" | "export", run: () => Promise<string>, failure: string) {
    this.ui.setState((s) => ({ sessionBusy: { ...s.sessionBusy, [which]: true } }));
    const log = studioStore.getState().appendLog;
    try {
      log("info", await run());
      await this.refreshFleet();
    } catch (error) {
      log("error", `${failure}: ${errorText(error)}`);
    } finally {
      this.ui.setState((s) => ({ sessionBusy: { ...s.sessionBusy, [which]: false } }));
    }
  }

  startSession() {
    const name = this.ui.getState().sessionName;
    return this.sessionAction(
      "start",
      async () => {
        await StudioApi.startSessionWithEvent(name);
        return `firmware session started: ${name}`;
      },
      "firmware session start failed",
    );
  }

  stopSession() {
    return this.sessionAction(
      "stop",
      async () => {
        await StudioApi.stopSessionWithEvent();
        return "firmware session stopped";
      },
      "firmware session stop failed",
    );
  }

  exportSession() {
    return this.sessionAction(
      "export",
      async () => {
        const result = await StudioApi.exportCurrentSession();
        const dir = result.export_dir ?? null;
        gatewayFleetSlice.getState().setFirmwareExportDir(dir);
        return `firmware session exported to ${dir ?? "<unknown>"}`;
      },
      "firmware export failed",
    );
  }
}
