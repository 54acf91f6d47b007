// The presenter live model as a hook: one controller per caller (the presenter screen, the
// collective view, the Gateway Fleet tool), its output narrowed on every render.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useShallow } from "zustand/react/shallow";
import { presenterDeviceSelection } from "../../prefs/selection";
import { usePreferences } from "../../prefs/store";
import { hrvSettings } from "../hrv/hrv";
import { PresenterModelController, type ModelDeps, type ModelOptions } from "./controller";
import { browserModelDeps } from "./model-deps";
import { effectiveSampleRateHz, outputModels, type OutputInput } from "./output";
import { asTransport, type PresenterModel, type PresenterPerformanceStats, type StreamConnectionState } from "./types";
import type { MockSettings } from "./mock";
import type { SerialMonitorSnapshot, SerialPort } from "./controller";

export interface PresenterLiveModelArgs extends MockSettings {
  transport: string;
  externalDeviceAliases?: Record<number, string>;
  // Whether a rehearsed mock device records now (the Gateway Fleet's rehearsal state).
  rehearsalRecording?: (deviceId: number) => boolean;
  // Follow the presenter window's own visibility events (only its own page passes true).
  followHostWindow?: boolean;
  // Tests and other hosts bring their own feeds.
  deps?: ModelDeps;
}

export interface PresenterLiveModel {
  model: PresenterModel;
  discoveredModel: PresenterModel;
  effectiveSampleRateHz: number;
  serialPorts: SerialPort[];
  serialSnapshot: SerialMonitorSnapshot | null;
  performanceStats: PresenterPerformanceStats;
  connectionState: StreamConnectionState;
  reconnectAttempt: number;
  reconnectStream: () => void;
  error: string | null;
  isDesktop: boolean;
  active: boolean;
  refreshPorts: () => Promise<SerialPort[]>;
  connectSerial: (portName: string, baudRate: number) => Promise<SerialMonitorSnapshot>;
  disconnectSerial: () => Promise<SerialMonitorSnapshot>;
  sendSerialLine: (line: string) => Promise<SerialMonitorSnapshot>;
  rebuildSerialState: () => Promise<SerialMonitorSnapshot | null>;
}

const seconds = () => Math.floor(Date.now() / 1000);

// The controller of one caller, kept in step with its options, and the preferences that decide
// what the model hands out.
export function usePresenterController(args: PresenterLiveModelArgs) {
  const prefs = usePreferences(
    useShallow((s) => ({
      hrvResearchConfig: s.hrvResearchConfig,
      deviceWearerProfiles: s.deviceWearerProfiles,
      usbGatewaySelectedDeviceIdsByPort: s.usbGatewaySelectedDeviceIdsByPort,
      presenterPhaseAssignments: s.presenterPhaseAssignments,
    })),
  );
  const transport = asTransport(args.transport);
  const hrv = useMemo(() => hrvSettings(prefs.hrvResearchConfig), [prefs.hrvResearchConfig]);
  const rehearsal = useRef(args.rehearsalRecording);
  rehearsal.current = args.rehearsalRecording;
  const options: ModelOptions = {
    transport,
    hrv,
    externalAliases: args.externalDeviceAliases !== undefined,
    followHostWindow: args.followHostWindow === true,
    mockDeviceCount: args.mockDeviceCount,
    mockUpdateHz: args.mockUpdateHz,
    mockHrBase: args.mockHrBase,
    mockHrSwing: args.mockHrSwing,
    mockRrJitterMs: args.mockRrJitterMs,
    mockMotionIntensity: args.mockMotionIntensity,
    mockEcgRPeakAmpBase: args.mockEcgRPeakAmpBase,
    mockEcgRPeakAmpSwing: args.mockEcgRPeakAmpSwing,
    mockEcgQrsWidthMs: args.mockEcgQrsWidthMs,
    mockEcgBaselineWander: args.mockEcgBaselineWander,
    mockEcgCleanPattern: args.mockEcgCleanPattern,
    mockBeatConfidence: args.mockBeatConfidence,
    mockRespRateBase: args.mockRespRateBase,
    mockRespRateSwing: args.mockRespRateSwing,
    mockRespQuality: args.mockRespQuality,
    mockAnomalyPct: args.mockAnomalyPct,
  };
  const [controller] = useState(() => {
    const deps = args.deps ?? browserModelDeps();
    return new PresenterModelController(
      { ...deps, rehearsalRecording: (id) => (rehearsal.current ? rehearsal.current(id) : true) },
      options,
    );
  });
  useEffect(() => () => controller.dispose(), [controller]);
  const optionsKey = JSON.stringify({ ...options, hrv: undefined });
  useEffect(() => {
    controller.setOptions(options);
    // The options are compared by value; `hrv` by identity (its normaliser keeps it stable).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller, optionsKey, hrv]);

  const selection = useMemo(
    () =>
      presenterDeviceSelection(prefs.usbGatewaySelectedDeviceIdsByPort, transport, null, transport !== "usb_serial"),
    [prefs.usbGatewaySelectedDeviceIdsByPort, transport],
  );
  const phaseIds = useMemo(
    () =>
      Object.keys(prefs.presenterPhaseAssignments ?? {})
        .map(Number)
        .filter(Number.isFinite),
    [prefs.presenterPhaseAssignments],
  );
  return {
    controller,
    transport,
    profiles: prefs.deviceWearerProfiles as OutputInput["profiles"],
    selection,
    phaseIds,
  };
}

export function usePresenterLiveModel(args: PresenterLiveModelArgs): PresenterLiveModel {
  const { controller, transport, profiles, selection, phaseIds } = usePresenterController(args);
  const snap = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const second = seconds();
  const aliases = args.externalDeviceAliases ?? snap.savedAliases;
  const out = useMemo(
    () =>
      outputModels(snap.model, {
        transport,
        aliases,
        profiles,
        selection,
        phaseIds,
        now: second * 1000 + 999,
      }),
    [snap.model, transport, aliases, profiles, selection, phaseIds, second],
  );
  const rate = useMemo(
    () => effectiveSampleRateHz(transport === "usb_serial" ? out.model.devices : out.discoveredModel.devices),
    [out, transport],
  );
  controller.setVisibleDeviceCount(out.model.devices.length);

  return {
    model: out.model,
    discoveredModel: out.discoveredModel,
    effectiveSampleRateHz: rate,
    serialPorts: snap.serialPorts,
    serialSnapshot: snap.serialSnapshot,
    performanceStats: snap.stats,
    connectionState: snap.connectionState,
    reconnectAttempt: snap.reconnectAttempt,
    reconnectStream: () => controller.reconnectStream(),
    error: snap.error,
    isDesktop: controller.isDesktop,
    active: snap.active,
    refreshPorts: () => controller.refreshPorts(),
    connectSerial: (port, baud) => controller.connectSerial(port, baud),
    disconnectSerial: () => controller.disconnectSerial(),
    sendSerialLine: (line) => controller.sendSerialLine(line),
    rebuildSerialState: () => controller.rebuildSerialState(),
  };
}
