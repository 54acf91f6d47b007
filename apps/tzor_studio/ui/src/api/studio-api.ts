// Page-side wrappers of the back-end commands the pages call, with their argument keys.
// `commands.json` lists the same names and keys; tests hold both sides to it.
import { invoke } from "../bridge";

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
  profileCameraListLinux: () => invoke<unknown[]>("profile_camera_list_linux"),
  profileCameraCaptureLinux: (devicePath: string | null) =>
    invoke<string>("profile_camera_capture_linux", { devicePath }),
  dialogPickFile: (title: string | null, directory: string | null, filters: DialogFilter[] | null) =>
    invoke<string | null>("dialog_pick_file", { title, directory, filters }),
  dialogPickFolder: (title: string | null, directory: string | null) =>
    invoke<string | null>("dialog_pick_folder", { title, directory }),
  getSnapshot: () => invoke<unknown>("get_snapshot"),
  engineGetConnectionInfo: () => invoke<unknown>("engine_get_connection_info"),
  presenterWindowOpen: () => invoke<{ created: boolean }>("presenter_window_open"),
};

export type StudioApiName = keyof typeof StudioApi;
