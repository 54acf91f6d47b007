// The Live Console's operations against the acquisition engine: scan (one at a time, and again
// automatically while no device is connected), connect, the three-step start flow with its one
// retry on a transport error, stop, markers, the device information reads and the five writes.
// It keeps the tool's own state in a small store and the shared state in StudioStore; engine
// calls go through rpcCall, and time through the timers and clock it is given.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../../bridge";
import type { DeviceSurface, RadioLinkDiagnostics, StreamStatus } from "../../live/records";
import { presenterTransportDevices, type StudioState } from "../../store/studio-store";
import type { z } from "zod";
import { expandChannels, FAMILY_DEFAULTS } from "./channels";
import {
  chooseLiveDeviceSelection,
  deviceFamily,
  isStudioDevice,
  scanDiagnosticsLine,
  scanSummaryLine,
  type ScannedDevice,
} from "./devices";

export type Surface = z.infer<typeof DeviceSurface>;
export type Diagnostics = z.infer<typeof RadioLinkDiagnostics>;

export const AUTO_SCAN_WITH_DEVICES_MS = 10_000;
export const AUTO_SCAN_EMPTY_MS = 3_000;
export const CONNECT_HOLD_OFF_MS = 20_000;
export const SCAN_WAIT_MS = 750;
export const DEFAULT_MARKER = "stimulus_start";
const TRANSIENT = ["Socket closed", "WebSocket is not connected", "RPC timeout"];

// The operations whose failure the console shows, in the order its error box picks the first.
export const OPERATIONS = [
  "scan",
  "connect",
  "start",
  "stop",
  "marker",
  "surface",
  "diagnostics",
  "blockSelect",
  "autoFlags",
  "autoStopTime",
  "configFields",
  "currentTime",
] as const;
export type Operation = (typeof OPERATIONS)[number];
export const ACTION_OPERATIONS: Operation[] = ["connect", "start", "stop", "marker"];

export interface Setup {
  ads: boolean;
  motion: boolean;
  magnetometer: boolean;
  pressure: boolean;
  autostart: boolean;
  autostop: boolean;
  autoStopTime: string;
}

export interface ConfigFields {
  subject_id: string;
  study_id: string;
  session_id: string;
  user_id: string;
  respiration_phase: string;
  electrode_distance: string;
  comment: string;
}

export type Write = "blockSelect" | "autoFlags" | "autoStopTime" | "configFields" | "currentTime";

export interface ConsoleState {
  status: string;
  scanning: boolean;
  // A scan has run (or failed) since the tool opened.
  scanned: boolean;
  connecting: boolean;
  starting: boolean;
  stopping: boolean;
  markerSending: boolean;
  errors: Partial<Record<Operation, string>>;
  surface: Surface | null;
  diagnostics: Diagnostics | null;
  surfacePending: boolean;
  debugPending: boolean;
  setup: Setup;
  config: ConfigFields;
  writing: Partial<Record<Write, boolean>>;
  toolsMarker: string;
  panelMarker: string;
}

export const INITIAL_SETUP: Setup = {
  ads: true,
  motion: true,
  magnetometer: false,
  pressure: false,
  autostart: false,
  autostop: false,
  autoStopTime: "",
};
export const INITIAL_CONFIG: ConfigFields = {
  subject_id: "",
  study_id: "study-a",
  session_id: "sess-a",
  user_id: "user-a",
  respiration_phase: "",
  electrode_distance: "",
  comment: "windows-debug",
};

// What survives the tool's tab being closed and opened again: the scan and connect in flight.
export interface InFlight {
  scan: Promise<void> | null;
  connect: Promise<unknown> | null;
}
const SHARED_FLIGHTS: InFlight = { scan: null, connect: null };

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ConsoleDeps {
  rpcCall(method: string, params?: Record<string, unknown>): Promise<unknown>;
  studio: StoreApi<StudioState>;
  prefs(): { presenterTransport: string; preferredDeviceFamily: string };
  // The channels shown; the start flow subscribes to them.
  visibleChannels(): string[];
  timers?: Timers;
  now?: () => number;
  flights?: InFlight;
}

const WRITES: Record<Write, { method: string; ok: string; failed: string }> = {
  blockSelect: {
    method: "ble.write_block_select",
    ok: "[ble] block selection updated",
    failed: "[ble] block selection write failed",
  },
  autoFlags: {
    method: "ble.write_auto_flags",
    ok: "[ble] auto flags updated",
    failed: "[ble] auto flags write failed",
  },
  autoStopTime: {
    method: "ble.write_auto_stop_time",
    ok: "[ble] auto stop time updated",
    failed: "[ble] auto stop time write failed",
  },
  configFields: {
    method: "ble.write_config_fields",
    ok: "[ble] configuration fields updated",
    failed: "[ble] configuration write failed",
  },
  currentTime: {
    method: "ble.write_current_time_now",
    ok: "[ble] current time synchronized",
    failed: "[ble] current time sync failed",
  },
};

export function selectorText(setup: Pick<Setup, "ads" | "motion" | "magnetometer" | "pressure">): string {
  const on = [
    setup.ads && "ADS",
    setup.motion && "Motion",
    setup.magnetometer && "Magnetometer",
    setup.pressure && "Pressure",
  ].filter(Boolean);
  return on.length === 0 ? "None" : on.join(" / ");
}

function setupFrom(s: Surface): Setup {
  return {
    ads: s.block_ads_enabled ?? true,
    motion: s.block_motion_enabled ?? true,
    magnetometer: s.block_magnetometer_enabled ?? false,
    pressure: s.block_pressure_enabled ?? false,
    autostart: s.autostart_enabled ?? false,
    autostop: s.autostop_enabled ?? false,
    autoStopTime: s.auto_stop_time ?? "",
  };
}

function configFrom(s: Surface): ConfigFields {
  return {
    subject_id: s.subject_id ?? "",
    study_id: s.study_id ?? "",
    session_id: s.session_id ?? "",
    user_id: s.user_id ?? "",
    respiration_phase: s.respiration_phase ?? "",
    electrode_distance: s.electrode_distance ?? "",
    comment: s.comment ?? "",
  };
}

const dash = (v: string | null | undefined) => (v === undefined || v === null || v === "" ? "-" : v);

export function createConsole(deps: ConsoleDeps) {
  const timers: Timers = deps.timers ?? {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as number),
  };
  const now = deps.now ?? (() => Date.now());
  const flights = deps.flights ?? SHARED_FLIGHTS;
  const studio = () => deps.studio.getState();
  const log = (level: "info" | "warn" | "error", message: string) => studio().appendLog(level, message);

  const state: StoreApi<ConsoleState> = createStore<ConsoleState>()(() => ({
    status: "Idle",
    scanning: flights.scan !== null,
    scanned: false,
    connecting: false,
    starting: false,
    stopping: false,
    markerSending: false,
    errors: {},
    surface: null,
    diagnostics: null,
    surfacePending: false,
    debugPending: false,
    setup: INITIAL_SETUP,
    config: INITIAL_CONFIG,
    writing: {},
    toolsMarker: DEFAULT_MARKER,
    panelMarker: DEFAULT_MARKER,
  }));
  const get = () => state.getState();
  const set = (patch: Partial<ConsoleState>) => state.setState(patch);
  const fail = (op: Operation, error: unknown) => set({ errors: { ...get().errors, [op]: errorText(error) } });
  const succeed = (op: Operation) => {
    if (get().errors[op] === undefined) return;
    const errors = { ...get().errors };
    delete errors[op];
    set({ errors });
  };

  const devices = () =>
    presenterTransportDevices(studio().devicesByTransport, deps.prefs().presenterTransport) as ScannedDevice[];
  const selected = () => {
    const id = studio().selectedDeviceId;
    return devices().find((d) => d.device_id === id) ?? null;
  };
  const connected = () => studio().lastStreamStatus?.connected === true;
  const recording = () => studio().lastStreamStatus?.recording_active === true;
  const busy = () => get().connecting || get().starting;

  // Toggles made while not connected, written once right after the next connect.
  let blocksToWrite = false;
  let connectLock = false;
  let startLock = false;
  let holdOffUntil = -Infinity;
  let autoTimer: unknown = null;
  let attached = false;
  const unsubscribers: (() => void)[] = [];

  function scan(): Promise<void> {
    if (flights.scan) return flights.scan;
    set({ scanning: true });
    const run = (async () => {
      try {
        const result = (await deps.rpcCall("devices.scan")) as ScannedDevice[];
        const kept = result.filter((d) => isStudioDevice(d.name));
        // The result lands in the list the console shows: in rehearsal that is the rehearsal's
        // list, and the Ethernet list keeps what the last Ethernet scan found.
        studio().setDevicesForTransport(deps.prefs().presenterTransport, kept);
        log("info", scanDiagnosticsLine(result, kept.length));
        log("info", scanSummaryLine(result, kept.length));
        const current = studio().selectedDeviceId;
        const next = chooseLiveDeviceSelection(kept, current);
        if (next !== current) {
          studio().setSelectedDeviceId(next);
          const d = kept.find((k) => k.device_id === next);
          log("info", `devices.scan selection updated: ${dash(d?.name)} / ${dash(next)}`);
        }
        succeed("scan");
      } catch (error) {
        log("error", `devices.scan failed: ${errorText(error)}`);
        fail("scan", error);
      }
    })();
    const tracked = run.finally(() => {
      if (flights.scan === tracked) flights.scan = null;
      set({ scanning: false, scanned: true });
    });
    flights.scan = tracked;
    return tracked;
  }

  // The automatic scan: re-armed on every change of the watched values while nothing is connected
  // or pending.
  function armAutoScan() {
    if (autoTimer !== null) timers.clearTimeout(autoTimer);
    autoTimer = null;
    if (!attached) return;
    const s = get();
    if (connected() || s.scanning || s.connecting || s.starting || s.stopping || flights.scan) return;
    if (now() < holdOffUntil) return;
    const withDevices = devices().some((d) => isStudioDevice(d.name));
    autoTimer = timers.setTimeout(
      () => {
        autoTimer = null;
        log(
          "info",
          withDevices
            ? "[session] still disconnected; refreshing BLE scan"
            : "[session] live console opened without a BLE connection; starting automatic scan",
        );
        void scan();
      },
      withDevices ? AUTO_SCAN_WITH_DEVICES_MS : AUTO_SCAN_EMPTY_MS,
    );
  }

  function refreshDeviceInfo(withSurface = true) {
    if (withSurface && !get().surfacePending) void readSurface();
    if (!get().debugPending) void readDiagnostics();
  }

  async function readSurface() {
    set({ surfacePending: true });
    try {
      const surface = (await deps.rpcCall("ble.read_surface")) as Surface;
      set({ surface, setup: setupFrom(surface), config: configFrom(surface) });
      log("info", "[ble] surface snapshot refreshed");
      succeed("surface");
    } catch (error) {
      log("warn", `ble.read_surface failed: ${errorText(error)}`);
      fail("surface", error);
    } finally {
      set({ surfacePending: false });
    }
  }

  async function readDiagnostics() {
    set({ debugPending: true });
    try {
      const diagnostics = (await deps.rpcCall("ble.debug_snapshot")) as Diagnostics;
      set({ diagnostics });
      succeed("diagnostics");
    } catch (error) {
      log("warn", `ble.debug_snapshot failed: ${errorText(error)}`);
      fail("diagnostics", error);
    } finally {
      set({ debugPending: false });
    }
  }

  async function connect() {
    if (connectLock) return;
    connectLock = true;
    holdOffUntil = now() + CONNECT_HOLD_OFF_MS;
    set({ connecting: true, status: "Connecting to device..." });
    log("info", "[session] connect requested");
    try {
      const id = studio().selectedDeviceId;
      if (!id) throw new Error("Select a device first");
      if (flights.scan) {
        log("info", "[session] connect detected in-flight scan; proceeding once cached state is available");
        let timer: unknown = null;
        await Promise.race([flights.scan, new Promise<void>((r) => (timer = timers.setTimeout(r, SCAN_WAIT_MS)))]);
        timers.clearTimeout(timer);
      }
      let status: StreamStatus;
      if (flights.connect) {
        log("info", "[session] connect joined in-flight connect request");
        status = (await flights.connect) as StreamStatus;
      } else {
        const device = selected();
        const deviceId = studio().selectedDeviceId ?? id;
        log("info", `[session] connect using selected device=${dash(device?.name)} / ${deviceId}`);
        const request = deps.rpcCall("devices.connect", { device_id: deviceId });
        flights.connect = request;
        try {
          status = (await request) as StreamStatus;
        } finally {
          if (flights.connect === request) flights.connect = null;
        }
      }
      log("info", `devices.connect ok: ${status.detail || "connected"}`);
      log("info", "[session] connected; Start is now enabled for recording");
      succeed("connect");
      if (blocksToWrite) {
        blocksToWrite = false;
        status = (await writeNow("blockSelect", false)) ?? status;
      }
      set({ status: "Connected" });
      studio().setLastStreamStatus(status);
      refreshDeviceInfo();
    } catch (error) {
      set({ status: "Connect failed" });
      log("error", `devices.connect failed: ${errorText(error)}`);
      fail("connect", error);
    } finally {
      connectLock = false;
      set({ connecting: false });
    }
  }

  async function startFlow(
    deviceId: string,
    backend: string,
    family: string,
    channels: string[],
  ): Promise<StreamStatus> {
    const session = studio().activeSessionId;
    log("info", `[session] start flow step 1/3 begin device=${deviceId} backend=${backend}`);
    log("info", `[session] start flow step 2/3 session.create session=${session} family=${family}`);
    await deps.rpcCall("session.create", {
      session_id: session,
      device_family: family,
      expected_sps: 25,
      metadata: {},
    });
    log("info", `[session] start flow step 3/3 stream.subscribe session=${session} channels=${channels.join(",")}`);
    await deps.rpcCall("stream.subscribe", { session_id: session, channels, downsample_hint: 1 });
    log("info", `[session] start flow record session.start session=${session}`);
    return (await deps.rpcCall("session.start", { session_id: session })) as StreamStatus;
  }

  async function start() {
    if (startLock) return;
    startLock = true;
    set({ starting: true });
    try {
      const id = studio().selectedDeviceId;
      if (!id) throw new Error("Select a device first");
      if (!connected()) throw new Error("Connect to the device first");
      const device = devices().find((d) => d.device_id === id);
      if (!device)
        throw new Error("Selected device is no longer in the latest scan results; wait for the automatic scan refresh");
      const backend = device.backend || "unknown";
      const family = deviceFamily(device.name, deps.prefs().preferredDeviceFamily);
      const visible = deps.visibleChannels();
      const channels = expandChannels(visible.length > 0 ? visible : FAMILY_DEFAULTS[family]);
      let status: StreamStatus;
      try {
        status = await startFlow(id, backend, family, channels);
      } catch (error) {
        const text = errorText(error);
        log("warn", `[session] start flow first attempt failed device=${id} backend=${backend}: ${text}`);
        if (!TRANSIENT.some((t) => text.includes(t))) throw error;
        log("info", "[session] start flow retrying once due to transient transport error");
        status = await startFlow(id, backend, family, channels);
      }
      studio().setLastStreamStatus(status);
      log("info", `[session] start ok: ${status.detail || "started"}`);
      succeed("start");
      refreshDeviceInfo();
    } catch (error) {
      log("error", `[session] start failed: ${errorText(error)}`);
      fail("start", error);
    } finally {
      startLock = false;
      set({ starting: false });
    }
  }

  async function stop() {
    set({ stopping: true });
    log("info", "[session] stop requested");
    try {
      if (!recording()) throw new Error("no active recording session to stop");
      const status = (await deps.rpcCall("session.stop", { session_id: studio().activeSessionId })) as StreamStatus;
      studio().setLastStreamStatus(status);
      log("info", `[session] stop ok: ${status.detail || "stopped"}`);
      succeed("stop");
      refreshDeviceInfo();
    } catch (error) {
      log("error", `[session] stop failed: ${errorText(error)}`);
      fail("stop", error);
    } finally {
      set({ stopping: false });
    }
  }

  async function injectMarker(text: string, fromPanel: boolean) {
    if (fromPanel) set({ toolsMarker: text });
    set({ markerSending: true });
    try {
      await deps.rpcCall("session.inject_marker", { session_id: studio().activeSessionId, text, source: "operator" });
      log("info", `[session] marker injected: ${text}`);
      succeed("marker");
    } catch (error) {
      log("error", `[session] marker failed: ${errorText(error)}`);
      fail("marker", error);
    } finally {
      set({ markerSending: false });
    }
  }

  function writeParams(kind: Write): Record<string, unknown> {
    const { setup, config } = get();
    switch (kind) {
      case "blockSelect":
        return { ads: setup.ads, motion: setup.motion, magnetometer: setup.magnetometer, pressure: setup.pressure };
      case "autoFlags":
        return { autostart_enabled: setup.autostart, autostop_enabled: setup.autostop };
      case "autoStopTime":
        return { value: setup.autoStopTime };
      case "configFields":
        return {
          subject_id: config.subject_id,
          study_id: config.study_id,
          session_id: config.session_id,
          user_id: config.user_id,
          comment: config.comment,
          respiration_phase: config.respiration_phase,
          electrode_distance: config.electrode_distance,
        };
      case "currentTime":
        return {};
    }
  }

  // Sends one write with the values shown; on success stores the status it returns (unless the
  // caller stores it) and refreshes the device information.
  async function writeNow(kind: Write, store = true): Promise<StreamStatus | null> {
    const spec = WRITES[kind];
    set({ writing: { ...get().writing, [kind]: true } });
    try {
      const status = (await deps.rpcCall(spec.method, writeParams(kind))) as StreamStatus;
      log("info", `${spec.ok}: ${status.detail || "ok"}`);
      succeed(kind);
      if (store) {
        studio().setLastStreamStatus(status);
        refreshDeviceInfo();
      }
      return status;
    } catch (error) {
      log("error", `${spec.failed}: ${errorText(error)}`);
      fail(kind, error);
      return null;
    } finally {
      set({ writing: { ...get().writing, [kind]: false } });
    }
  }

  function toggleBlock(block: "ads" | "motion" | "magnetometer" | "pressure", on: boolean) {
    const setup = { ...get().setup, [block]: on };
    const surface = get().surface;
    set({
      setup,
      surface: surface
        ? {
            ...surface,
            block_ads_enabled: setup.ads,
            block_motion_enabled: setup.motion,
            block_magnetometer_enabled: setup.magnetometer,
            block_pressure_enabled: setup.pressure,
            block_select_text: selectorText(setup),
          }
        : surface,
    });
    if (connected()) void writeNow("blockSelect");
    else blocksToWrite = true;
  }

  // Device information follows the link, the recording state and the selection.
  function followDeviceInfo() {
    if (connected() && studio().selectedDeviceId) refreshDeviceInfo(!recording());
    else if (!connected()) set({ surface: null, diagnostics: null });
  }

  function upkeepStatus() {
    if (busy()) return;
    const last = studio().lastStreamStatus;
    const d = get().diagnostics;
    const lost =
      (last !== null && !last.connected) ||
      (d !== null &&
        d.connected_backend !== "ble_windows" &&
        (d.ble_phase === "scanning" || d.ble_phase === "recovering"));
    if (lost && get().status !== "Disconnected") set({ status: "Disconnected" });
  }

  function attach() {
    if (attached) return;
    attached = true;
    let watched = watchedOf();
    let link = linkOf();
    let session = studio().activeSessionId;
    unsubscribers.push(
      deps.studio.subscribe(() => onChange()),
      state.subscribe(() => onChange()),
    );
    function onChange() {
      const w = watchedOf();
      if (!sameWatch(w, watched)) {
        watched = w;
        armAutoScan();
      }
      const l = linkOf();
      if (l.connected !== link.connected || l.recording !== link.recording || l.selected !== link.selected) {
        link = l;
        followDeviceInfo();
      }
      upkeepStatus();
      if (studio().activeSessionId !== session) {
        session = studio().activeSessionId;
        set({ panelMarker: DEFAULT_MARKER });
      }
    }
    if (flights.scan) {
      set({ scanning: true });
      void flights.scan.finally(() => set({ scanning: false, scanned: true }));
    }
    armAutoScan();
  }

  function watchedOf() {
    const s = get();
    return [devices(), connected(), s.scanning, s.connecting, s.starting, s.stopping] as const;
  }
  const sameWatch = (a: ReturnType<typeof watchedOf>, b: ReturnType<typeof watchedOf>) => a.every((v, i) => v === b[i]);
  function linkOf() {
    return { connected: connected(), recording: recording(), selected: studio().selectedDeviceId };
  }

  function detach() {
    attached = false;
    if (autoTimer !== null) timers.clearTimeout(autoTimer);
    autoTimer = null;
    for (const u of unsubscribers.splice(0)) u();
  }

  return {
    state,
    attach,
    detach,
    scan,
    connect,
    start,
    stop,
    injectMarker,
    write: (kind: Write) => writeNow(kind),
    toggleBlock,
    refreshSurface: () => {
      if (!get().surfacePending) void readSurface();
    },
    refreshDiagnostics: () => {
      if (!get().debugPending) void readDiagnostics();
    },
    setSetup: (patch: Partial<Setup>) => set({ setup: { ...get().setup, ...patch } }),
    setConfig: (patch: Partial<ConfigFields>) => set({ config: { ...get().config, ...patch } }),
    setToolsMarker: (text: string) => set({ toolsMarker: text }),
    setPanelMarker: (text: string) => set({ panelMarker: text }),
    setSessionId: (id: string) => studio().setActiveSessionId(id),
    selectDevice: (id: string) => studio().setSelectedDeviceId(id),
    logDiagnosticsOpened: () => log("info", "[live-console] diagnostics tool is opened manually from the user"),
  };
}

export type LiveConsoleController = ReturnType<typeof createConsole>;
