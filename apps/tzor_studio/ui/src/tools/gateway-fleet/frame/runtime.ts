// The tool's operations: one object per open tool, fed the newest rows, selection and preferences
// on every render, so that a wait or a chain of requests always reads the present state rather
// than the state of the render that started it.
import { StudioApi } from "../../../api/studio-api";
import { applyIngressControlState } from "../../../live/control-state";
import type { PreferencesState } from "../../../prefs/store";
import type { PhaseMap, ProfileMap } from "../../../prefs/wearers";
import { studioStore } from "../../../store/studio-store";
import { loadCommandPresetsFile, mergePresetCatalogue, presetsFromStatuses } from "../command-lines/presets";
import type { FleetDeviceRow } from "../devices/fleet-rows";
import { createCoreDispatch, rawRecordingAction, redactCommandText, type CoreDispatch } from "../dispatch/dispatch";
import { createLiveEcgLease, leaseViewOf, mainStageDevice, type LiveEcgLease } from "../dispatch/lease";
import { createRoutingSync, CONFIG_LINE_WAIT_MS, type RoutingSync } from "../gateway/routing";
import { validDeviceIds, type ControlStage } from "../show-control/board";
import { createShowControl, type ShowControl } from "../show-control/moves";
import { realWaitDeps, runRecordingCommand } from "../show-control/recording";
import { gatewayFleetSlice } from "../slice";
import { rehearsalStudyDevices } from "../study/device-model";
import { aliasWriteValue, resolveCommandTargets, type DeviceGroup, type DeviceLabel, type FleetTransport } from "./fleet";
import { appendConfigAcks, type FleetUiStore } from "./store";

export interface StageRow {
  deviceId: number;
  alias: string;
  controlStage: ControlStage;
  wearerName: string;
  profileImageDataUrl: string;
  queuePosition: number | null;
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
  prefs: PreferencesState;
}

export interface RuntimeHooks {
  refreshFleet(): Promise<void>;
  setSavedAlias(deviceId: number, alias: string | null): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class FleetRuntime {
  inputs!: FleetInputs;
  readonly dispatch: CoreDispatch;
  readonly lease: LiveEcgLease;
  readonly show: ShowControl;
  readonly routing: RoutingSync;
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
      profile: (id) => this.inputs.profiles[String(id)],
      clearProfile: (id) => this.inputs.prefs.clearDeviceWearerProfile(id),
      confirmLocal: (id) => this.inputs.prefs.confirmPresenterPhaseDeviceMain(id),
      setError: (text) => this.setError(text),
      clearError: () => this.setError(null),
    });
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
      this.setInfo(ids.length === 1 ? `Shutdown command submitted to device ${ids[0]}.` : `Shutdown command submitted to ${ids.length} devices.`);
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
      this.ui.setState({ presetNote: "No selected devices are available for live capability discovery. Using fallback presets." });
      return;
    }
    this.ui.setState({ discovering: true, presetNote: "Requesting live capabilities with !FEATURES; ..." });
    try {
      const statuses = await this.dispatch.dispatchCoreCommand("!FEATURES;", targets);
      const live = presetsFromStatuses(statuses);
      if (live.length > 0) {
        const merged = mergePresetCatalogue(this.ui.getState().livePresets, live);
        this.ui.setState({ livePresets: merged, presetNote: `Loaded ${live.length} live command presets from !FEATURES;` });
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
            new Error("Opening the presenter window timed out. Check the desktop shell's logs and whether a presenter window is already open."),
          ),
        8000,
      );
    });
    try {
      await Promise.race([StudioApi.presenterWindowOpen(), limit]);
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
      if (this.ui.getState().presenter.state !== "opened") {
        await StudioApi.presenterWindowOpen();
        this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened" } }));
      }
      const { fullscreen } = await StudioApi.presenterWindowToggleFullscreen();
      this.ui.setState((s) => ({ presenter: { ...s.presenter, fullscreen } }));
    } catch (error) {
      this.ui.setState((s) => ({ presenter: { ...s.presenter, state: "error", error: errorText(error) } }));
    } finally {
      this.ui.setState((s) => ({ presenter: { ...s.presenter, switching: false } }));
    }
  }

  async exitPresenterFullscreen(): Promise<void> {
    try {
      const { fullscreen } = await StudioApi.presenterWindowSetFullscreen(false);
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
