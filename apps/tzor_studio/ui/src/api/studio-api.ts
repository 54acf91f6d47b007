// Page-side wrappers of the back-end commands the pages call, with their argument keys and
// defaults. `commands.json` lists the same names and keys; tests hold both sides to it. Every
// wrapper parses its answer with the schema beside it (./schemas) and returns the typed value.
import type { ZodTypeAny, z } from "zod";
import { invoke, isDesktopShell } from "../bridge";
import { EngineConnection } from "../live/records";
import { parseAnswer } from "./answer";
import { Nothing, NotRead } from "./schemas/common";
import {
  DirectLink,
  DirectLinkPing,
  GatewayCommandResult,
  SerialLinesSince,
  SerialPorts,
  SerialSnapshot,
  SpeedTest,
  TimeSetResponse,
} from "./schemas/devices";
import {
  ActiveTransport,
  DeviceAliases,
  IngressControlState,
  MarkerAudit,
  MarkerDelivery,
  MarkerHistory,
  MarkerSent,
  RecordedSessionEvent,
  SessionEvents,
  SessionExport,
  Snapshot,
} from "./schemas/live-ops";
import {
  CameraFrame,
  CameraList,
  FullscreenState,
  LogTail,
  PickedPath,
  PresenterWindowOpened,
  RuntimeConfig,
  SavedDebugSnapshot,
  TimerState,
} from "./schemas/shell";
import { FirmwareAccessCheck, FirmwareExportResult, FirmwareStatus, FirmwareTags } from "./schemas/firmware";
import {
  BatchResult,
  ExportBundleResult,
  PreprocessResult,
  ProgressSnapshot,
  ScanResult,
  SessionManifest,
  SessionResolution,
} from "./schemas/hybrid";
import { PastParticipants, PdfBytes } from "./schemas/participants";
import { LogCategoryCounters, LogSettings, LogTailLines, LogWriteError } from "./schemas/logging";
import {
  QuestionnaireSubmissions,
  Roster,
  StudyAttempt,
  StudyDefaultsAnswer,
  StudyDefaultsRecord,
} from "./schemas/study";

export type { RuntimeConfig };

function call<S extends ZodTypeAny>(cmd: string, schema: S, args?: Record<string, unknown>): Promise<z.output<S>> {
  return invoke(cmd, args).then((answer) => parseAnswer(cmd, schema, answer));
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
  // The command reads the id as an unsigned 32-bit number; a text would be refused.
  marker_id: number;
  // Carried for the back end's log of the automatic flow; the command does not use them.
  rule_id?: string | null;
  due_ms?: number | null;
}

export interface SessionEventInput {
  kind: string;
  label: string;
  source: string;
  device_id?: number | null;
  value?: unknown;
}

// The firmware source as the preferences hold it; sent whole.
export interface FirmwareSource {
  sourceType: string;
  repoUrl: string;
  repoBranch: string;
  manifestPath: string;
  manifestUrl: string;
}

export interface FirmwareExportRequest {
  artifactId: string;
  targetFolder: string;
  overwrite: boolean;
}

// One roster action; the keys the back end reads, each present only when the action uses it.
// A participant's own study information as the roster actions take it.
export interface StudyInfoInput {
  comment?: string;
  electrode_distance?: string;
}

export interface ParticipantActionInput {
  op: "list" | "create" | "update" | "delete" | "assign" | "unassign" | "reassign" | "set_status";
  study_info?: StudyInfoInput;
  participant_id?: string;
  display_name?: string;
  archive?: boolean;
  assigned_device_id?: number;
  prev_participant_id?: string;
  status?: "registered" | "active" | "done";
  phase_status?: "starting" | "busy" | "done";
}

export interface StudyMetadataInput {
  subject: string;
  study: string;
  session: string;
  comment: string;
  distance: string;
}

export interface StudyProofInput {
  expectedFingerprint: string;
  observedFingerprint: string;
  currentSession: string;
  protocol: string;
  controllerId: string;
  verifiedAtMs: number;
}

export interface StudyProvisioningTarget {
  gatewayScope: string;
  participantId: string;
  deviceId: number;
  metadata: StudyMetadataInput;
}

export interface StudyProvisioningFailureInput {
  gatewayScope: string;
  participantId: string;
  deviceId: number;
  metadata: StudyMetadataInput;
  errorCode: "preflight" | "batch" | "proof_persist";
  errorMessage: string;
  // Left out without an attempt: the back end reads any text, even "", as one.
  attemptId?: string;
}

export const PRESENTER_BROWSER_ONLY = "Presenter window is available in the desktop app only.";

function fullscreenState() {
  return (
    typeof document !== "undefined" && document.fullscreenElement !== null && document.fullscreenElement !== undefined
  );
}

async function leaveFullscreen() {
  if (fullscreenState()) await document.exitFullscreen().catch(() => undefined);
}

export const StudioApi = {
  appGetRuntimeConfig: () => call("app_get_runtime_config", RuntimeConfig),
  appLogFrontendCrash: (input: FrontendCrashInput) =>
    call("app_log_frontend_crash", Nothing, {
      kind: input.kind,
      message: input.message,
      source: input.source,
      stack: input.stack,
      windowLabel: input.windowLabel,
      href: input.href,
    }),
  studioShellMounted: () => call("studio_shell_mounted", Nothing),
  studioBootstrapComplete: (phase: "ready" | "degraded", detail?: string) =>
    call("studio_bootstrap_complete", Nothing, { phase, detail: detail ?? null }),
  presenterLogStage: (stage: string, detail?: string | null) =>
    call("presenter_log_stage", NotRead, { stage, detail: detail ?? null }),

  getSnapshot: () => call("get_snapshot", Snapshot),
  getIngressControlState: () => call("get_ingress_control_state", IngressControlState),
  setMockRuntimeSnapshot: (input: unknown) => call("set_mock_runtime_snapshot", NotRead, { input }),
  setActiveTransport: (transport: string, drainOther = true) =>
    call("set_active_transport", ActiveTransport, { transport, drainOther }),
  startSessionWithEvent: (name: string) => call("start_session_with_event", NotRead, { name }),
  stopSessionWithEvent: () => call("stop_session_with_event", NotRead),
  clearTransientWithEvent: () => call("clear_transient_with_event", NotRead),
  exportCurrentSession: () => call("export_current_session", SessionExport),
  sendMarker: (m: MarkerInput) =>
    call("send_marker", MarkerSent, {
      targetMode: m.target_mode,
      deviceIds: m.device_ids,
      groupId: m.group_id,
      markerCode: m.marker_code,
      label: m.label,
      sentBy: m.sent_by,
      markerId: m.marker_id,
      ruleId: m.rule_id ?? null,
      dueMs: m.due_ms ?? null,
    }),
  getMarkerHistory: (sessionId: number | string | null = null) =>
    call("get_marker_history", MarkerHistory, { sessionId }),
  getMarkerDelivery: (markerId: number) =>
    call("get_marker_delivery", MarkerDelivery, { markerId: Math.trunc(markerId) }),
  auditMarkerStorage: (deviceId: number, sessionId: string | null = null) =>
    call("audit_marker_storage", MarkerAudit, { deviceId, sessionId, filePath: null }),
  // The command reads the device under `deviceId`; sent under the caller's snake_case key the
  // event would be stored without its device.
  recordSessionEvent: (event: SessionEventInput) => {
    const { device_id, ...rest } = event;
    const args: Record<string, unknown> = { ...rest };
    if (device_id !== undefined) args.deviceId = device_id;
    return call("record_session_event", RecordedSessionEvent, args);
  },
  getSessionEvents: (sessionId: string | null = null) => call("get_session_events", SessionEvents, { sessionId }),
  powerOffGateway: (gwId: number) => call("power_off_gateway", NotRead, { gwId }),
  powerOffGatewayLegacy: (gwId: number) => call("power_off_gateway_legacy", NotRead, { gwId }),
  // A null alias clears the device's alias.
  setDeviceAlias: (deviceId: number, alias: string | null) => call("set_device_alias", NotRead, { deviceId, alias }),
  getDeviceAliases: () => call("get_device_aliases", DeviceAliases),
  sendGatewayCommand: (
    line: string,
    options: { waitTimeoutMs?: number; expectedDeviceIds?: number[] | null; gatewayIpv4?: string | null } = {},
  ) =>
    call("send_gateway_command", GatewayCommandResult, {
      line,
      waitTimeoutMs: options.waitTimeoutMs ?? 2500,
      expectedDeviceIds: options.expectedDeviceIds ?? null,
      gatewayIpv4: options.gatewayIpv4 ?? null,
    }),
  detectGatewayDirectLink: () => call("detect_gateway_direct_link", DirectLink),
  pingGatewayDirectLink: () => call("ping_gateway_direct_link", DirectLinkPing),
  speedTestGatewayDirectLink: (durationMs = 900, packetSizeBytes: number | null = null) =>
    call("speed_test_gateway_direct_link", SpeedTest, { durationMs, packetSizeBytes }),
  openPathInExplorer: (path: string) => call("open_path_in_explorer", NotRead, { path }),
  openTzodataiInPelxon: (path: string | null = null) => call("open_tzodatai_in_pelxon", NotRead, { path }),
  profileCameraListLinux: () => call("profile_camera_list_linux", CameraList),
  profileCameraCaptureLinux: (devicePath: string | null) =>
    call("profile_camera_capture_linux", CameraFrame, { devicePath }),
  serialMonitorGetSnapshot: (maxLines = 200) => call("serial_monitor_get_snapshot", SerialSnapshot, { maxLines }),
  serialMonitorListPorts: () => call("serial_monitor_list_ports", SerialPorts),
  serialMonitorOpen: (portName: string, baudRate: number) =>
    call("serial_monitor_open", SerialSnapshot, { portName, baudRate }),
  serialMonitorClose: () => call("serial_monitor_close", SerialSnapshot),
  serialMonitorSendLine: (line: string) => call("serial_monitor_send_line", SerialSnapshot, { line }),
  serialMonitorGetLinesSince: (afterSeq: number, maxLines: number) =>
    call("serial_monitor_get_lines_since", SerialLinesSince, { afterSeq, maxLines }),
  serialMonitorReadLogTail: (maxBytes = 8192) => call("serial_monitor_read_log_tail", LogTail, { maxBytes }),
  serialMonitorSaveDebugSnapshot: () => call("serial_monitor_save_debug_snapshot", SavedDebugSnapshot),
  presenterWindowOpen: () => {
    if (!isDesktopShell()) return Promise.reject(new Error(PRESENTER_BROWSER_ONLY));
    return call("presenter_window_open", PresenterWindowOpened);
  },
  // In a browser tab the page can only leave full screen here, never enter it.
  presenterWindowSetFullscreen: async (fullscreen: boolean) => {
    if (isDesktopShell()) return call("presenter_window_set_fullscreen", FullscreenState, { fullscreen });
    await leaveFullscreen();
    return { fullscreen: fullscreenState() };
  },
  presenterWindowToggleFullscreen: async () => {
    if (isDesktopShell()) return call("presenter_window_toggle_fullscreen", FullscreenState);
    if (fullscreenState()) {
      await leaveFullscreen();
      return { fullscreen: false };
    }
    await document.documentElement.requestFullscreen().catch(() => undefined);
    return { fullscreen: true };
  },
  timerWindowOpen: () => call("timer_window_open", PresenterWindowOpened),
  timerWindowHide: () => call("timer_window_hide", Nothing),
  timerStart: (durationMs: number) => call("timer_start", TimerState, { durationMs }),
  timerStop: () => call("timer_stop", TimerState),
  timerGetState: () => call("timer_get_state", TimerState),
  listQuestionnaireSubmissions: (deviceId: number | null = null, limit = 500) =>
    call("list_questionnaire_submissions", QuestionnaireSubmissions, { deviceId, limit }),
  deviceTimeSet: (deviceId: number, request: unknown) =>
    call("device_time_set", TimeSetResponse, { deviceId, request }),
  gatewayTimeSet: (gatewayId: number, request: unknown) =>
    call("gateway_time_set", TimeSetResponse, { gatewayId, request }),

  engineGetConnectionInfo: () => call("engine_get_connection_info", EngineConnection),
  engineStart: (addr: string | null = null) => call("engine_start", EngineConnection, { addr }),
  engineStop: () => call("engine_stop", EngineConnection),
  engineRestart: (addr: string | null = null) => call("engine_restart", EngineConnection, { addr }),
  engineReadLogTail: (maxBytes = 4096) => call("engine_read_log_tail", LogTail, { maxBytes }),

  dialogPickFile: (title: string | null, directory: string | null, filters: DialogFilter[] | null) =>
    call("dialog_pick_file", PickedPath, { title, directory, filters }),
  dialogPickFolder: (title: string | null, directory: string | null) =>
    call("dialog_pick_folder", PickedPath, { title, directory }),

  hybridResolveSessionInput: (inputPath: string) =>
    call("hybrid_resolve_session_input", SessionResolution, { inputPath }),
  hybridPreprocess: (progressRunId: string, workerPath: string | null, input: Record<string, unknown>) =>
    call("hybrid_preprocess", PreprocessResult, { progressRunId, workerPath, input }),
  hybridBatchRun: (progressRunId: string, workerPath: string | null, input: Record<string, unknown>) =>
    call("hybrid_batch_run", BatchResult, { progressRunId, workerPath, input }),
  hybridGetProgress: (runId: string) => call("hybrid_get_progress", ProgressSnapshot, { runId }),
  hybridSessionManifest: (workerPath: string | null, outputDir: string, sessionId: string) =>
    call("hybrid_session_manifest", SessionManifest, { workerPath, outputDir, input: { session_id: sessionId } }),
  hybridExportBundle: (workerPath: string | null, outputDir: string, sessionId: string) =>
    call("hybrid_export_bundle", ExportBundleResult, {
      workerPath,
      outputDir,
      input: { session_id: sessionId, artifact_set: null },
    }),
  hybridScanRemovableKvd: () => call("hybrid_scan_removable_kvd", ScanResult),

  firmwareGetCoreStatus: () => call("firmware_get_core_status", FirmwareStatus),
  firmwareSyncCoreRepo: (source: FirmwareSource) => call("firmware_sync_core_repo", FirmwareStatus, { source }),
  firmwareValidateCoreRepoSource: (source: FirmwareSource) =>
    call("firmware_validate_core_repo_source", FirmwareAccessCheck, { source }),
  firmwareListCoreRepoTags: (source: FirmwareSource) => call("firmware_list_core_repo_tags", FirmwareTags, { source }),
  firmwareExportCoreToFolder: (request: FirmwareExportRequest) =>
    call("firmware_export_core_to_folder", FirmwareExportResult, { request }),

  listPastParticipants: (limit: number) => call("list_past_participants", PastParticipants, { limit }),
  exportParticipantPdf: (sessionId: string, deviceId: string) =>
    call("export_participant_pdf", PdfBytes, { sessionId, deviceId }),
  // The answer is the runtime snapshot, which the pages read through get_snapshot instead.
  setLocalNetworkConfig: (patch: { apiHostname: string | null }) =>
    call("set_local_network_config", NotRead, { patch }),
  participantsAction: (input: ParticipantActionInput) => call("participants_action", Roster, { input }),
  getStudyInfoDefaults: (gatewayScope: string) =>
    call("get_study_info_defaults", StudyDefaultsAnswer, { gatewayScope }),
  saveStudyInfoDefaults: (input: {
    gatewayScope: string;
    defaultStudy: string;
    defaultSession: string;
    automaticWhenReady: boolean;
  }) =>
    call("save_study_info_defaults", StudyDefaultsRecord, {
      gatewayScope: input.gatewayScope,
      defaultStudy: input.defaultStudy,
      defaultSession: input.defaultSession,
      automaticWhenReady: input.automaticWhenReady,
    }),
  beginStudyProvisioning: (t: StudyProvisioningTarget) =>
    call("begin_study_provisioning", StudyAttempt, {
      gatewayScope: t.gatewayScope,
      participantId: t.participantId,
      deviceId: t.deviceId,
      metadata: t.metadata,
    }),
  persistStudyProvisioningProof: (t: StudyProvisioningTarget & { proof: StudyProofInput; attemptId?: string }) =>
    call("persist_study_provisioning_proof", NotRead, {
      gatewayScope: t.gatewayScope,
      participantId: t.participantId,
      deviceId: t.deviceId,
      metadata: t.metadata,
      proof: t.proof,
      ...(t.attemptId !== undefined ? { attemptId: t.attemptId } : {}),
    }),
  persistStudyProvisioningFailure: (f: StudyProvisioningFailureInput) =>
    call("persist_study_provisioning_failure", NotRead, {
      gatewayScope: f.gatewayScope,
      participantId: f.participantId,
      deviceId: f.deviceId,
      metadata: f.metadata,
      errorCode: f.errorCode,
      errorMessage: f.errorMessage,
      ...(f.attemptId !== undefined ? { attemptId: f.attemptId } : {}),
    }),
  logSettingsGet: () => call("log_settings_get", LogSettings),
  logSettingsSetCentralLocation: (path: string) => call("log_settings_set_central_location", LogSettings, { path }),
  logSettingsPick: () => call("log_settings_pick", LogSettings),
  logSettingsTail: (kind: string, n: number) => call("log_settings_tail", LogTailLines, { kind, n }),
  logSettingsCounts: () => call("log_settings_counts", LogCategoryCounters),
  logSettingsBytes: () => call("log_settings_bytes", LogCategoryCounters),
  logSettingsLastWriteError: () => call("log_settings_last_write_error", LogWriteError),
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
