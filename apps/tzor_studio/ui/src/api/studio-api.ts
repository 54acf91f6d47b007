// Page-side wrappers of the back-end commands the pages call, with their argument keys and
// defaults. `commands.json` lists the same names and keys; tests hold both sides to it.
import { invoke, isDesktopShell } from "../bridge";

export interface RuntimeConfig {
  launcherMode?: string | null;
  launcherManagedEngine?: boolean;
}

export interface FrontendCrashInput {
  kind: string;
  message: string;
  source: string | null;
  stack: string | null;
  windowLabel: string;
  href: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface MarkerInput {
  target_mode: string;
  device_ids: number[];
  group_id: number | null;
  marker_code: number;
  label: string;
  sent_by: string;
  marker_id: string;
}

export interface SessionEventInput {
  kind: string;
  label: string;
  source: string;
  device_id?: number | null;
  value?: unknown;
}

export const PRESENTER_BROWSER_ONLY = "Presenter window is available in the desktop app only.";

function fullscreenState() {
  return typeof document !== "undefined" && document.fullscreenElement !== null && document.fullscreenElement !== undefined;
}

async function leaveFullscreen() {
  if (fullscreenState()) await document.exitFullscreen().catch(() => undefined);
}

export const StudioApi = {
  appGetRuntimeConfig: () => invoke<RuntimeConfig>("app_get_runtime_config"),
  appLogFrontendCrash: (input: FrontendCrashInput) =>
    invoke<null>("app_log_frontend_crash", {
      kind: input.kind,
      message: input.message,
      source: input.source,
      stack: input.stack,
      windowLabel: input.windowLabel,
      href: input.href,
    }),
  studioShellMounted: () => invoke<null>("studio_shell_mounted"),
  studioBootstrapComplete: (phase: "ready" | "degraded", detail?: string) =>
    invoke<null>("studio_bootstrap_complete", { phase, detail: detail ?? null }),
  presenterLogStage: (stage: string, detail?: string | null) =>
    invoke<null>("presenter_log_stage", { stage, detail: detail ?? null }),

  getSnapshot: () => invoke<unknown>("get_snapshot"),
  getIngressControlState: () => invoke<unknown>("get_ingress_control_state"),
  setMockRuntimeSnapshot: (input: unknown) => invoke<unknown>("set_mock_runtime_snapshot", { input }),
  setActiveTransport: (transport: string, drainOther = true) =>
    invoke<unknown>("set_active_transport", { transport, drainOther }),
  startSessionWithEvent: (name: string) => invoke<unknown>("start_session_with_event", { name }),
  stopSessionWithEvent: () => invoke<unknown>("stop_session_with_event"),
  clearTransientWithEvent: () => invoke<unknown>("clear_transient_with_event"),
  exportCurrentSession: () => invoke<unknown>("export_current_session"),
  sendMarker: (m: MarkerInput) =>
    invoke<unknown>("send_marker", {
      targetMode: m.target_mode,
      deviceIds: m.device_ids,
      groupId: m.group_id,
      markerCode: m.marker_code,
      label: m.label,
      sentBy: m.sent_by,
      markerId: m.marker_id,
    }),
  getMarkerHistory: (sessionId: string | null = null) => invoke<unknown>("get_marker_history", { sessionId }),
  getMarkerDelivery: (markerId: string) => invoke<unknown>("get_marker_delivery", { markerId }),
  auditMarkerStorage: (deviceId: number, sessionId: string | null = null) =>
    invoke<unknown>("audit_marker_storage", { deviceId, sessionId, filePath: null }),
  // The command reads the device under `deviceId`; sent under the caller's snake_case key the
  // event would be stored without its device.
  recordSessionEvent: (event: SessionEventInput) => {
    const { device_id, ...rest } = event;
    const args: Record<string, unknown> = { ...rest };
    if (device_id !== undefined) args.deviceId = device_id;
    return invoke<unknown>("record_session_event", args);
  },
  getSessionEvents: (sessionId: string | null = null) => invoke<unknown>("get_session_events", { sessionId }),
  powerOffGateway: (gwId: number) => invoke<unknown>("power_off_gateway", { gwId }),
  powerOffGatewayLegacy: (gwId: number) => invoke<unknown>("power_off_gateway_legacy", { gwId }),
  setDeviceAlias: (deviceId: number, alias: string) => invoke<unknown>("set_device_alias", { deviceId, alias }),
  getDeviceAliases: () => invoke<unknown>("get_device_aliases"),
  sendGatewayCommand: (
    line: string,
    options: { waitTimeoutMs?: number; expectedDeviceIds?: number[] | null; gatewayIpv4?: string | null } = {},
  ) =>
    invoke<unknown>("send_gateway_command", {
      line,
      waitTimeoutMs: options.waitTimeoutMs ?? 2500,
      expectedDeviceIds: options.expectedDeviceIds ?? null,
      gatewayIpv4: options.gatewayIpv4 ?? null,
    }),
  detectGatewayDirectLink: () => invoke<unknown>("detect_gateway_direct_link"),
  pingGatewayDirectLink: () => invoke<unknown>("ping_gateway_direct_link"),
  speedTestGatewayDirectLink: (durationMs = 900, packetSizeBytes: number | null = null) =>
    invoke<unknown>("speed_test_gateway_direct_link", { durationMs, packetSizeBytes }),
  openPathInExplorer: (path: string) => invoke<unknown>("open_path_in_explorer", { path }),
  openTzodataiInPelxon: (path: string | null = null) => invoke<unknown>("open_tzodatai_in_pelxon", { path }),
  profileCameraListLinux: () => invoke<unknown[]>("profile_camera_list_linux"),
  profileCameraCaptureLinux: (devicePath: string | null) =>
    invoke<string>("profile_camera_capture_linux", { devicePath }),
  serialMonitorGetSnapshot: (maxLines = 200) => invoke<unknown>("serial_monitor_get_snapshot", { maxLines }),
  serialMonitorReadLogTail: (maxBytes = 8192) => invoke<unknown>("serial_monitor_read_log_tail", { maxBytes }),
  serialMonitorSaveDebugSnapshot: () => invoke<unknown>("serial_monitor_save_debug_snapshot"),
  presenterWindowOpen: () => {
    if (!isDesktopShell()) return Promise.reject(new Error(PRESENTER_BROWSER_ONLY));
    return invoke<{ created: boolean }>("presenter_window_open");
  },
  // In a browser tab the page can only leave full screen here, never enter it.
  presenterWindowSetFullscreen: async (fullscreen: boolean) => {
    if (isDesktopShell()) return invoke<{ fullscreen: boolean }>("presenter_window_set_fullscreen", { fullscreen });
    await leaveFullscreen();
    return { fullscreen: fullscreenState() };
  },
  presenterWindowToggleFullscreen: async () => {
    if (isDesktopShell()) return invoke<{ fullscreen: boolean }>("presenter_window_toggle_fullscreen");
    if (fullscreenState()) {
      await leaveFullscreen();
      return { fullscreen: false };
    }
    await document.documentElement.requestFullscreen().catch(() => undefined);
    return { fullscreen: true };
  },
  timerWindowHide: () => invoke<unknown>("timer_window_hide"),
  timerStart: (durationMs: number) => invoke<unknown>("timer_start", { durationMs }),
  timerStop: () => invoke<unknown>("timer_stop"),
  timerGetState: () => invoke<unknown>("timer_get_state"),
  deviceTimeSet: (deviceId: number, request: unknown) => invoke<unknown>("device_time_set", { deviceId, request }),
  gatewayTimeSet: (gatewayId: number, request: unknown) => invoke<unknown>("gateway_time_set", { gatewayId, request }),

  engineGetConnectionInfo: () => invoke<unknown>("engine_get_connection_info"),
  engineStart: (addr: string | null = null) => invoke<unknown>("engine_start", { addr }),
  engineStop: () => invoke<unknown>("engine_stop"),
  engineRestart: (addr: string | null = null) => invoke<unknown>("engine_restart", { addr }),
  engineReadLogTail: (maxBytes = 4096) => invoke<unknown>("engine_read_log_tail", { maxBytes }),

  dialogPickFile: (title: string | null, directory: string | null, filters: DialogFilter[] | null) =>
    invoke<string | null>("dialog_pick_file", { title, directory, filters }),
  dialogPickFolder: (title: string | null, directory: string | null) =>
    invoke<string | null>("dialog_pick_folder", { title, directory }),
};

export type StudioApiName = keyof typeof StudioApi;

export interface PickFileOptions {
  title?: string | null;
  directory?: string | null;
  filters?: DialogFilter[] | null;
}

export async function pickFile(options: PickFileOptions = {}): Promise<string | null> {
  if (!isDesktopShell()) return null;
  const filters = options.filters && options.filters.length > 0 ? options.filters : [];
  return StudioApi.dialogPickFile(options.title || null, options.directory || null, filters);
}

export async function pickFolder(options: { title?: string | null; directory?: string | null } = {}) {
  if (!isDesktopShell()) return null;
  return StudioApi.dialogPickFolder(options.title || null, options.directory || null);
}
