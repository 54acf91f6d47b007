// The runtime's core commands: recording start and stop, shutdown with its confirmation, raw console
// lines and the command presets.
import { StudioApi } from "../../../api/studio-api";
import { loadCommandPresetsFile, mergePresetCatalogue, presetsFromStatuses } from "../command-lines/presets";
import { rawRecordingAction } from "../dispatch/dispatch";
import { validDeviceIds } from "../show-control/board";
import { realWaitDeps, runRecordingCommand } from "../show-control/recording";
import { setDeviceNote } from "./store";
import { errorText, type FleetCore } from "./runtime-core";

export function commandOperations(rt: FleetCore) {
  async function runRecording(ids: readonly number[], action: "start" | "stop", rethrow = false): Promise<void> {
    try {
      const note = await runRecordingCommand(ids, action, {
        ...realWaitDeps,
        dispatch: (command, deviceIds, options) => rt.dispatch.dispatchCoreCommand(command, deviceIds, options),
        row: (id) => rt.row(id),
        setRawCommand: (text) => rt.setRawCommand(text),
        leaseOwner: () => rt.lease.owner(),
        stopLease: (id, reason) => rt.lease.stop(id, reason),
        mainStageDevice: () => rt.mainStage(),
        // The rehearsal devices report no live ECG protocol status; their lease is never confirmed.
        startLease: (id) => (rt.mock ? Promise.resolve() : rt.lease.start(id)),
        recordSessionEvent: (event) => StudioApi.recordSessionEvent(event),
      });
      rt.setInfo(note);
    } catch (error) {
      rt.dispatch.setNote(errorText(error));
      if (rethrow) throw error;
    }
  }

  // A row's, card's or Device Settings' own Start or Stop: a refusal shows beside that device's
  // controls (and in the command note).
  async function runDeviceRecording(deviceId: number, action: "start" | "stop"): Promise<void> {
    setDeviceNote(rt.ui, deviceId, null);
    try {
      await runRecording([deviceId], action, true);
    } catch (error) {
      setDeviceNote(rt.ui, deviceId, errorText(error));
    }
  }

  // The selection, else every row in table order.
  function actionTargets(): number[] {
    return rt.inputs.selection.length > 0 ? [...rt.inputs.selection] : rt.inputs.tableRows.map((r) => r.deviceId);
  }

  function runOnTargets(action: "start" | "stop") {
    const ids = actionTargets();
    if (ids.length === 0) {
      rt.dispatch.setNote("No devices are available for this command.");
      return Promise.resolve();
    }
    return runRecording(ids, action);
  }
  function requestShutdown(ids: readonly number[]) {
    const valid = validDeviceIds([...ids]);
    if (valid.length === 0) {
      rt.dispatch.setNote("Choose at least one valid device before sending shutdown.");
      return;
    }
    rt.ui.setState({ shutdown: valid });
  }

  function requestShutdownOfTargets() {
    const ids = actionTargets();
    if (ids.length === 0) {
      rt.dispatch.setNote("No devices are available for shutdown.");
      return;
    }
    requestShutdown(ids);
  }

  async function confirmShutdown(): Promise<void> {
    const ids = rt.ui.getState().shutdown ?? [];
    rt.setRawCommand("Q");
    try {
      for (const id of ids) await rt.dispatch.dispatchCoreCommand("Q", [id]);
      rt.setInfo(
        ids.length === 1
          ? `Shutdown command submitted to device ${ids[0]}.`
          : `Shutdown command submitted to ${ids.length} devices.`,
      );
      rt.ui.setState({ shutdown: null });
    } catch {
      // The dispatch put the error into the command note; the dialog stays for a retry.
    }
  }

  async function sendRaw(text: string): Promise<void> {
    const action = rawRecordingAction(text);
    if (action) {
      let targets: number[];
      try {
        targets = rt.consoleTargets();
      } catch (error) {
        rt.dispatch.setNote(errorText(error));
        return;
      }
      await runRecording(targets, action);
      return;
    }
    await rt.dispatch.dispatchCoreCommand(text, null).catch(() => undefined);
  }

  async function loadFallbackPresets(): Promise<void> {
    try {
      const fallback = await loadCommandPresetsFile();
      rt.ui.setState((s) => ({
        fallbackPresets: fallback,
        presetNote: s.presetNote ?? `Loaded ${fallback.length} fallback command presets.`,
      }));
    } catch (error) {
      rt.ui.setState({ presetNote: `Failed to load fallback command presets: ${errorText(error)}` });
    }
  }

  async function discoverPresets(): Promise<void> {
    let targets = rt.inputs.selection;
    if (targets.length === 0) {
      try {
        targets = rt.consoleTargets();
      } catch {
        targets = [];
      }
    }
    if (targets.length === 0) {
      rt.ui.setState({
        presetNote: "No selected devices are available for live capability discovery. Using fallback presets.",
      });
      return;
    }
    rt.ui.setState({ discovering: true, presetNote: "Requesting live capabilities with !FEATURES; ..." });
    try {
      const statuses = await rt.dispatch.dispatchCoreCommand("!FEATURES;", targets);
      const live = presetsFromStatuses(statuses);
      if (live.length > 0) {
        const merged = mergePresetCatalogue(rt.ui.getState().livePresets, live);
        rt.ui.setState({
          livePresets: merged,
          presetNote: `Loaded ${live.length} live command presets from !FEATURES;`,
        });
      } else {
        rt.ui.setState({ presetNote: "Live capability response did not expose commands; using fallback presets." });
      }
    } catch (error) {
      rt.ui.setState({ presetNote: `Live capability discovery failed: ${errorText(error)}` });
    } finally {
      rt.ui.setState({ discovering: false });
    }
  }

  return {
    runRecording,
    runDeviceRecording,
    actionTargets,
    runOnTargets,
    requestShutdown,
    requestShutdownOfTargets,
    confirmShutdown,
    sendRaw,
    loadFallbackPresets,
    discoverPresets,
  };
}
