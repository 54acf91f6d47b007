import { afterEach, describe, expect, it } from "vitest";
import { createFakeBridge } from "../../test/fake-bridge";
import { DESKTOP_ANSWERS } from "../../test/desktop-answers";
import {
  BEAT_EVENT,
  CONTROL_STATUS,
  LIVE_ECG_FRAME,
  LIVE_ECG_TWO_LEADS,
  SESSION_EVENT_MESSAGE,
  TIMER_MESSAGE,
} from "../../test/api-answers";
import { PART_ANSWERS, PART_STREAM_DOCUMENTS } from "../../test/part-answers";
import { AnswerShapeError, onAnswerMisfit } from "./answer";
import { getControlStatus, getHealth, parseStreamText } from "./http-api";
import { StudioApi, type StudioApiName } from "./studio-api";

const g = globalThis as unknown as { window?: { __tzorBridge?: unknown } };
afterEach(() => {
  delete g.window;
});

type Path = (string | number)[];

// A copy of `value` with the member at `path` replaced (or removed, for undefined).
function broken(value: unknown, path: Path, replacement: unknown): unknown {
  if (path.length === 0) return replacement;
  const copy = JSON.parse(JSON.stringify(value)) as Record<string | number, unknown>;
  let at = copy as Record<string | number, unknown>;
  for (const key of path.slice(0, -1)) at = at[key] as Record<string | number, unknown>;
  const last = path[path.length - 1];
  if (replacement === undefined) delete at[last];
  else at[last] = replacement;
  return copy;
}

// Per wrapper: the command, its call, and the broken answer with the text it must fail with;
// null where the pages read nothing of the answer, so any answer passes.
const FW_SOURCE = {
  sourceType: "git",
  repoUrl: "",
  repoBranch: "main",
  manifestPath: "dist/core_eda/firmware_manifest.json",
  manifestUrl: "",
};

type Case = [cmd: string, call: () => Promise<unknown>, fault: [Path, unknown, string] | null];
const CASES: Record<StudioApiName, Case> = {
  appGetRuntimeConfig: [
    "app_get_runtime_config",
    () => StudioApi.appGetRuntimeConfig(),
    [["launcherMode"], 3, "app_get_runtime_config: launcherMode: expected string"],
  ],
  appLogFrontendCrash: [
    "app_log_frontend_crash",
    () =>
      StudioApi.appLogFrontendCrash({
        kind: "k",
        message: "m",
        source: null,
        stack: null,
        windowLabel: "main",
        href: "h",
      }),
    [[], {}, "app_log_frontend_crash: expected null"],
  ],
  studioShellMounted: [
    "studio_shell_mounted",
    () => StudioApi.studioShellMounted(),
    [[], "ok", "studio_shell_mounted: expected null"],
  ],
  studioBootstrapComplete: [
    "studio_bootstrap_complete",
    () => StudioApi.studioBootstrapComplete("ready"),
    [[], 1, "studio_bootstrap_complete: expected null"],
  ],
  presenterLogStage: ["presenter_log_stage", () => StudioApi.presenterLogStage("intro"), null],
  getSnapshot: [
    "get_snapshot",
    () => StudioApi.getSnapshot(),
    [["devices", 1, "battery"], "77", "get_snapshot: devices[1].battery: expected number"],
  ],
  getIngressControlState: [
    "get_ingress_control_state",
    () => StudioApi.getIngressControlState(),
    [["participants"], "none", "get_ingress_control_state: participants: fits none of its forms"],
  ],
  setMockRuntimeSnapshot: [
    "set_mock_runtime_snapshot",
    () => StudioApi.setMockRuntimeSnapshot({ enabled: false }),
    null,
  ],
  setActiveTransport: [
    "set_active_transport",
    () => StudioApi.setActiveTransport("mock"),
    [[], { transport: "mock" }, "set_active_transport: expected string"],
  ],
  startSessionWithEvent: ["start_session_with_event", () => StudioApi.startSessionWithEvent("run"), null],
  stopSessionWithEvent: ["stop_session_with_event", () => StudioApi.stopSessionWithEvent(), null],
  clearTransientWithEvent: ["clear_transient_with_event", () => StudioApi.clearTransientWithEvent(), null],
  exportCurrentSession: [
    "export_current_session",
    () => StudioApi.exportCurrentSession(),
    [["export_dir"], undefined, "export_current_session: export_dir: expected string"],
  ],
  sendMarker: [
    "send_marker",
    () =>
      StudioApi.sendMarker({
        target_mode: "single",
        device_ids: [11],
        group_id: null,
        marker_code: 4101,
        label: "Start",
        sent_by: "operator",
        marker_id: 42,
      }),
    [["status"], 2, "send_marker: status: expected string"],
  ],
  getMarkerHistory: [
    "get_marker_history",
    () => StudioApi.getMarkerHistory(),
    [[0, "marker_code"], null, "get_marker_history: [0].marker_code: expected number"],
  ],
  getMarkerDelivery: [
    "get_marker_delivery",
    () => StudioApi.getMarkerDelivery(42),
    [[0, "device_id"], "7", "get_marker_delivery: [0].device_id: expected number"],
  ],
  auditMarkerStorage: [
    "audit_marker_storage",
    () => StudioApi.auditMarkerStorage(11),
    [["ok"], "yes", "audit_marker_storage: ok: expected boolean"],
  ],
  recordSessionEvent: [
    "record_session_event",
    () => StudioApi.recordSessionEvent({ kind: "stage", label: "Main", source: "fleet", device_id: 11 }),
    [["event_id"], undefined, "record_session_event: event_id: fits none of its forms"],
  ],
  getSessionEvents: [
    "get_session_events",
    () => StudioApi.getSessionEvents(),
    [[0, "kind"], null, "get_session_events: [0].kind: expected string"],
  ],
  powerOffGateway: ["power_off_gateway", () => StudioApi.powerOffGateway(3), null],
  powerOffGatewayLegacy: ["power_off_gateway_legacy", () => StudioApi.powerOffGatewayLegacy(3), null],
  setDeviceAlias: ["set_device_alias", () => StudioApi.setDeviceAlias(11, "Ann"), null],
  getDeviceAliases: [
    "get_device_aliases",
    () => StudioApi.getDeviceAliases(),
    [["11"], 5, "get_device_aliases: 11: expected string"],
  ],
  sendGatewayCommand: [
    "send_gateway_command",
    () => StudioApi.sendGatewayCommand("GWCORE1 STATUS"),
    [["statuses"], {}, "send_gateway_command: statuses: expected array"],
  ],
  detectGatewayDirectLink: [
    "detect_gateway_direct_link",
    () => StudioApi.detectGatewayDirectLink(),
    [[], { interface_name: "eth1" }, "detect_gateway_direct_link: host_ipv4: expected string"],
  ],
  pingGatewayDirectLink: [
    "ping_gateway_direct_link",
    () => StudioApi.pingGatewayDirectLink(),
    [["success"], "true", "ping_gateway_direct_link: success: expected boolean"],
  ],
  speedTestGatewayDirectLink: [
    "speed_test_gateway_direct_link",
    () => StudioApi.speedTestGatewayDirectLink(),
    [["trials", 0, "loss_percent"], "0", "speed_test_gateway_direct_link: trials[0].loss_percent: expected number"],
  ],
  openPathInExplorer: ["open_path_in_explorer", () => StudioApi.openPathInExplorer("/tmp"), null],
  openTzodataiInPelxon: ["open_tzodatai_in_pelxon", () => StudioApi.openTzodataiInPelxon(), null],
  profileCameraListLinux: [
    "profile_camera_list_linux",
    () => StudioApi.profileCameraListLinux(),
    [[], {}, "profile_camera_list_linux: expected array"],
  ],
  profileCameraCaptureLinux: [
    "profile_camera_capture_linux",
    () => StudioApi.profileCameraCaptureLinux(null),
    [[], null, "profile_camera_capture_linux: expected string"],
  ],
  serialMonitorGetSnapshot: [
    "serial_monitor_get_snapshot",
    () => StudioApi.serialMonitorGetSnapshot(),
    [["connected"], 0, "serial_monitor_get_snapshot: connected: expected boolean"],
  ],
  serialMonitorListPorts: [
    "serial_monitor_list_ports",
    () => StudioApi.serialMonitorListPorts(),
    [[0, "portName"], null, "serial_monitor_list_ports: [0].portName: expected string"],
  ],
  serialMonitorOpen: [
    "serial_monitor_open",
    () => StudioApi.serialMonitorOpen("/dev/ttyUSB0", 115200),
    [["status"], 1, "serial_monitor_open: status: expected string"],
  ],
  serialMonitorClose: [
    "serial_monitor_close",
    () => StudioApi.serialMonitorClose(),
    [["lines"], null, "serial_monitor_close: lines: expected array"],
  ],
  serialMonitorSendLine: [
    "serial_monitor_send_line",
    () => StudioApi.serialMonitorSendLine("STATUS"),
    [["lines", 2, "seq"], "3", "serial_monitor_send_line: lines[2].seq: expected number"],
  ],
  serialMonitorGetLinesSince: [
    "serial_monitor_get_lines_since",
    () => StudioApi.serialMonitorGetLinesSince(0, 2048),
    [["droppedBeforeAfterSeq"], undefined, "serial_monitor_get_lines_since: droppedBeforeAfterSeq: expected boolean"],
  ],
  serialMonitorReadLogTail: [
    "serial_monitor_read_log_tail",
    () => StudioApi.serialMonitorReadLogTail(),
    [[], { tail: "" }, "serial_monitor_read_log_tail: expected string"],
  ],
  serialMonitorSaveDebugSnapshot: [
    "serial_monitor_save_debug_snapshot",
    () => StudioApi.serialMonitorSaveDebugSnapshot(),
    [["latestPath"], undefined, "serial_monitor_save_debug_snapshot: latestPath: expected string"],
  ],
  presenterWindowOpen: [
    "presenter_window_open",
    () => StudioApi.presenterWindowOpen(),
    [["created"], "no", "presenter_window_open: created: expected boolean"],
  ],
  presenterWindowSetFullscreen: [
    "presenter_window_set_fullscreen",
    () => StudioApi.presenterWindowSetFullscreen(true),
    [["fullscreen"], undefined, "presenter_window_set_fullscreen: fullscreen: expected boolean"],
  ],
  presenterWindowToggleFullscreen: [
    "presenter_window_toggle_fullscreen",
    () => StudioApi.presenterWindowToggleFullscreen(),
    [["fullscreen"], 1, "presenter_window_toggle_fullscreen: fullscreen: expected boolean"],
  ],
  timerWindowHide: [
    "timer_window_hide",
    () => StudioApi.timerWindowHide(),
    [[], true, "timer_window_hide: expected null"],
  ],
  timerWindowOpen: [
    "timer_window_open",
    () => StudioApi.timerWindowOpen(),
    [["created"], "no", "timer_window_open: created: expected boolean"],
  ],
  timerStart: [
    "timer_start",
    () => StudioApi.timerStart(1000),
    [["is_running"], "true", "timer_start: is_running: expected boolean"],
  ],
  timerStop: [
    "timer_stop",
    () => StudioApi.timerStop(),
    [["duration_ms"], null, "timer_stop: duration_ms: expected number"],
  ],
  timerGetState: [
    "timer_get_state",
    () => StudioApi.timerGetState(),
    [["duration_ms"], undefined, "timer_get_state: duration_ms: expected number"],
  ],
  listQuestionnaireSubmissions: [
    "list_questionnaire_submissions",
    () => StudioApi.listQuestionnaireSubmissions(null, 500),
    [[], { rows: [] }, "list_questionnaire_submissions: expected array"],
  ],
  deviceTimeSet: [
    "device_time_set",
    () => StudioApi.deviceTimeSet(11, {}),
    [[], [], "device_time_set: expected object"],
  ],
  gatewayTimeSet: [
    "gateway_time_set",
    () => StudioApi.gatewayTimeSet(3, {}),
    [[], "done", "gateway_time_set: expected object"],
  ],
  engineGetConnectionInfo: [
    "engine_get_connection_info",
    () => StudioApi.engineGetConnectionInfo(),
    [["running"], "true", "engine_get_connection_info: running: expected boolean"],
  ],
  engineStart: [
    "engine_start",
    () => StudioApi.engineStart(),
    [["addr"], undefined, "engine_start: addr: expected string"],
  ],
  engineStop: ["engine_stop", () => StudioApi.engineStop(), [["token"], 5, "engine_stop: token: expected string"]],
  engineRestart: [
    "engine_restart",
    () => StudioApi.engineRestart(),
    [["pid"], "4242", "engine_restart: pid: expected number"],
  ],
  engineReadLogTail: [
    "engine_read_log_tail",
    () => StudioApi.engineReadLogTail(),
    [[], null, "engine_read_log_tail: expected string"],
  ],
  dialogPickFile: [
    "dialog_pick_file",
    () => StudioApi.dialogPickFile(null, null, []),
    [[], 7, "dialog_pick_file: expected string"],
  ],
  dialogPickFolder: [
    "dialog_pick_folder",
    () => StudioApi.dialogPickFolder(null, null),
    [[], ["/tmp"], "dialog_pick_folder: expected string"],
  ],
  hybridResolveSessionInput: [
    "hybrid_resolve_session_input",
    () => StudioApi.hybridResolveSessionInput("/data/rec"),
    [["candidates", 0, "mergeUsed"], "no", "hybrid_resolve_session_input: candidates[0].mergeUsed: expected boolean"],
  ],
  hybridPreprocess: [
    "hybrid_preprocess",
    () => StudioApi.hybridPreprocess("1", null, {}),
    [["cache_status"], undefined, "hybrid_preprocess: cache_status: expected string"],
  ],
  hybridBatchRun: [
    "hybrid_batch_run",
    () => StudioApi.hybridBatchRun("1-batch", null, {}),
    [["results", 0, "status"], null, "hybrid_batch_run: results[0].status: expected string"],
  ],
  hybridGetProgress: [
    "hybrid_get_progress",
    () => StudioApi.hybridGetProgress("1"),
    [["events", 0, "isTerminal"], "no", "hybrid_get_progress: events[0].isTerminal: expected boolean"],
  ],
  hybridSessionManifest: [
    "hybrid_session_manifest",
    () => StudioApi.hybridSessionManifest(null, "./.tzor_store/hybrid", "s1"),
    [["provenance", 0, "at_unix_s"], "now", "hybrid_session_manifest: provenance[0].at_unix_s: expected number"],
  ],
  hybridExportBundle: [
    "hybrid_export_bundle",
    () => StudioApi.hybridExportBundle(null, "./.tzor_store/hybrid", "s1"),
    [["artifacts"], [], "hybrid_export_bundle: artifacts: expected object"],
  ],
  hybridScanRemovableKvd: [
    "hybrid_scan_removable_kvd",
    () => StudioApi.hybridScanRemovableKvd(),
    [["files", 0, "sizeBytes"], "1", "hybrid_scan_removable_kvd: files[0].sizeBytes: expected number"],
  ],
  firmwareGetCoreStatus: [
    "firmware_get_core_status",
    () => StudioApi.firmwareGetCoreStatus(),
    [["libraryState"], 3, "firmware_get_core_status: libraryState: expected string"],
  ],
  firmwareSyncCoreRepo: [
    "firmware_sync_core_repo",
    () => StudioApi.firmwareSyncCoreRepo(FW_SOURCE),
    [["repoReady"], undefined, "firmware_sync_core_repo: repoReady: expected boolean"],
  ],
  firmwareValidateCoreRepoSource: [
    "firmware_validate_core_repo_source",
    () => StudioApi.firmwareValidateCoreRepoSource(FW_SOURCE),
    [["checkedAtUnixS"], "x", "firmware_validate_core_repo_source: checkedAtUnixS: expected number"],
  ],
  firmwareListCoreRepoTags: [
    "firmware_list_core_repo_tags",
    () => StudioApi.firmwareListCoreRepoTags(FW_SOURCE),
    [[], {}, "firmware_list_core_repo_tags: expected array"],
  ],
  firmwareExportCoreToFolder: [
    "firmware_export_core_to_folder",
    () => StudioApi.firmwareExportCoreToFolder({ artifactId: "a", targetFolder: "/sd", overwrite: false }),
    [["binPath"], 3, "firmware_export_core_to_folder: binPath: expected string"],
  ],
  listPastParticipants: [
    "list_past_participants",
    () => StudioApi.listPastParticipants(100),
    [[0, "report_session_id"], 2.5, "list_past_participants: [0].report_session_id: expected integer"],
  ],
  exportParticipantPdf: [
    "export_participant_pdf",
    () => StudioApi.exportParticipantPdf("3", "11"),
    [[0], 256, "export_participant_pdf: [0]: number must be less than or equal to 255"],
  ],
  setLocalNetworkConfig: [
    "set_local_network_config",
    () => StudioApi.setLocalNetworkConfig({ apiHostname: "stage" }),
    null,
  ],
  participantsAction: [
    "participants_action",
    () => StudioApi.participantsAction({ op: "list" }),
    [
      [0, "study_info_readiness", "missing_fields"],
      "none",
      "participants_action: [0].study_info_readiness.missing_fields: expected array",
    ],
  ],
  getStudyInfoDefaults: [
    "get_study_info_defaults",
    () => StudioApi.getStudyInfoDefaults("ethernet"),
    [["revision"], -1, "get_study_info_defaults: revision: number must be greater than or equal to 0"],
  ],
  saveStudyInfoDefaults: [
    "save_study_info_defaults",
    () =>
      StudioApi.saveStudyInfoDefaults({
        gatewayScope: "ethernet",
        defaultStudy: "S1",
        defaultSession: "1",
        automaticWhenReady: true,
      }),
    [["automatic_when_ready"], "yes", "save_study_info_defaults: automatic_when_ready: expected boolean"],
  ],
  beginStudyProvisioning: [
    "begin_study_provisioning",
    () =>
      StudioApi.beginStudyProvisioning({
        gatewayScope: "ethernet",
        participantId: "P001",
        deviceId: 7,
        metadata: { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" },
      }),
    null,
  ],
  persistStudyProvisioningProof: [
    "persist_study_provisioning_proof",
    () =>
      StudioApi.persistStudyProvisioningProof({
        gatewayScope: "e",
        participantId: "P",
        deviceId: 7,
        metadata: { subject: "P", study: "S", session: "1", comment: "", distance: "2" },
        proof: {
          expectedFingerprint: "",
          observedFingerprint: "",
          currentSession: "1",
          protocol: "v2",
          controllerId: "c",
          verifiedAtMs: 1,
        },
      }),
    null,
  ],
  persistStudyProvisioningFailure: [
    "persist_study_provisioning_failure",
    () =>
      StudioApi.persistStudyProvisioningFailure({
        gatewayScope: "e",
        participantId: "P",
        deviceId: 7,
        metadata: { subject: "P", study: "S", session: "1", comment: "", distance: "2" },
        errorCode: "preflight",
        errorMessage: "m",
      }),
    null,
  ],
  logSettingsGet: [
    "log_settings_get",
    () => StudioApi.logSettingsGet(),
    [["root"], null, "log_settings_get: root: expected string"],
  ],
  logSettingsSetCentralLocation: [
    "log_settings_set_central_location",
    () => StudioApi.logSettingsSetCentralLocation("/tmp"),
    [["autoCreatedDefault"], "no", "log_settings_set_central_location: autoCreatedDefault: expected boolean"],
  ],
  logSettingsPick: [
    "log_settings_pick",
    () => StudioApi.logSettingsPick(),
    [["version"], "1", "log_settings_pick: version: expected number"],
  ],
  logSettingsTail: [
    "log_settings_tail",
    () => StudioApi.logSettingsTail("activity", 5),
    [[], {}, "log_settings_tail: expected array"],
  ],
  logSettingsCounts: [
    "log_settings_counts",
    () => StudioApi.logSettingsCounts(),
    [["participant"], "6", "log_settings_counts: participant: expected number"],
  ],
  logSettingsBytes: [
    "log_settings_bytes",
    () => StudioApi.logSettingsBytes(),
    [["diagnostics"], null, "log_settings_bytes: diagnostics: expected number"],
  ],
  logSettingsLastWriteError: [
    "log_settings_last_write_error",
    () => StudioApi.logSettingsLastWriteError(),
    [[], "failed", "log_settings_last_write_error: expected object"],
  ],
};

function answering(cmd: string, answer: unknown) {
  g.window = {};
  createFakeBridge({ handlers: { [cmd]: () => answer } }).install(g.window);
}

describe("answer schemas of the desktop commands", () => {
  it.each(Object.entries(CASES))("%s: the desktop's answer parses", async (_name, [cmd, call]) => {
    expect(cmd in DESKTOP_ANSWERS, `a recorded answer for ${cmd}`).toBe(true);
    answering(cmd, DESKTOP_ANSWERS[cmd]);
    await expect(call()).resolves.not.toBeInstanceOf(Error);
  });

  it.each(Object.entries(CASES).filter(([, c]) => c[2] !== null))(
    "%s: a broken answer names its path",
    async (_name, [cmd, call, fault]) => {
      const [path, value, text] = fault!;
      answering(cmd, broken(DESKTOP_ANSWERS[cmd], path, value));
      const seen: string[] = [];
      const stop = onAnswerMisfit((e) => seen.push(e.message));
      const error = await call().then(
        () => null,
        (e: unknown) => e,
      );
      stop();
      expect(error).toBeInstanceOf(AnswerShapeError);
      expect((error as Error).message).toBe(text);
      expect(seen).toEqual([text]);
    },
  );

  it("passes members it does not list through and keeps the ones the back end writes as null", async () => {
    answering("get_snapshot", DESKTOP_ANSWERS.get_snapshot);
    const snapshot = await StudioApi.getSnapshot();
    const device = snapshot.devices[1] as Record<string, unknown>;
    expect(device.last_seq).toBe(
      (DESKTOP_ANSWERS.get_snapshot as { devices: Record<string, unknown>[] }).devices[1].last_seq,
    );
    expect(device.hr_bpm).toBeNull();
  });

  it("a command failure stays the back end's own text, not a schema failure", async () => {
    g.window = {};
    createFakeBridge({
      handlers: {
        get_snapshot: () => {
          throw new Error("runtime lock poisoned");
        },
      },
    }).install(g.window);
    const error = await StudioApi.getSnapshot().catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(AnswerShapeError);
    expect((error as Error).message).toBe("runtime lock poisoned");
  });
});

// The back end's answers in the smallest forms its descriptions allow (built from them, not
// recorded): optional members absent, nullable ones null. A schema refused such answers where
// they carried more than the page reads ("send_gateway_command: controller_id: expected string").
describe("answers in the forms the back end's descriptions allow", () => {
  const read = Object.entries(CASES).filter(([, c]) => c[2] !== null);
  it.each(
    read.flatMap(([name, [cmd, call]]) =>
      (PART_ANSWERS[cmd] ?? [undefined]).map((answer, i) => [`${name} #${i + 1}`, cmd, call, answer] as const),
    ),
  )("%s parses", async (_name, cmd, call, answer) => {
    expect(cmd in PART_ANSWERS, `a described answer for ${cmd}`).toBe(true);
    answering(cmd, answer);
    await expect(call()).resolves.not.toBeInstanceOf(Error);
  });

  it("fills the stale age the snapshot leaves out with the 10000 ms of the freshness rule", async () => {
    answering("get_snapshot", PART_ANSWERS.get_snapshot[0]);
    const snapshot = await StudioApi.getSnapshot();
    expect(snapshot.config.stale_age_ms).toBe(10_000);
    expect(snapshot.presence_summary).toBeUndefined();
  });

  it.each(Object.entries(PART_STREAM_DOCUMENTS))("stream %s parses", (kind, doc) => {
    expect(parseStreamText(JSON.stringify(doc)).kind).toBe(kind);
  });

  // Passing members through must not let a wrong type through where the page reads it.
  it.each([
    ["send_gateway_command", { statuses: "none", responses: [] }, "send_gateway_command: statuses: expected array"],
    ["send_marker", { marker_id: 42, status: 3 }, "send_marker: status: expected string"],
    [
      "get_snapshot",
      { ...(PART_ANSWERS.get_snapshot[0] as object), config: { stale_age_ms: "10s" } },
      "get_snapshot: config.stale_age_ms: expected number",
    ],
  ])("%s still refuses a wrong type where the page reads", async (cmd, answer, text) => {
    answering(cmd, answer);
    const call = Object.values(CASES).find(([c]) => c === cmd)![1];
    await expect(call()).rejects.toThrow(text);
  });
});

const fetchAnswering = (status: number, body: unknown) => async () => ({
  ok: status < 300,
  status,
  text: async () => (typeof body === "string" ? body : JSON.stringify(body)),
});

describe("answer schemas of the HTTP API and the stream", () => {
  it("GET /v1/control/status and GET /health parse what the studio sends", async () => {
    const status = await getControlStatus("http://127.0.0.1:1", fetchAnswering(200, CONTROL_STATUS));
    expect(status.kind).toBe("ingress.status");
    await expect(getHealth("http://127.0.0.1:1", fetchAnswering(200, { ok: true }))).resolves.toEqual({ ok: true });
  });

  it.each([
    [
      "a broken status",
      fetchAnswering(200, broken(CONTROL_STATUS, ["devices", 0, "phase_status"], "idle")),
      'GET /v1/control/status: devices[0].phase_status: expected one of "starting", "busy", "done"',
    ],
    ["a text that is not JSON", fetchAnswering(200, "<html>"), "GET /v1/control/status: not JSON"],
    ["a server error", fetchAnswering(500, "boom"), "GET /v1/control/status returned 500: boom"],
  ])("%s fails with its text", async (_name, fetchImpl, text) => {
    await expect(getControlStatus("http://127.0.0.1:1", fetchImpl)).rejects.toThrow(text);
  });

  it.each([
    [
      "ingress.status",
      CONTROL_STATUS,
      ["control", "participants", 0, "stage"],
      3,
      "/v1/stream ingress.status: control.participants[0].stage: expected string",
    ],
    ["live_ecg, one lead", LIVE_ECG_FRAME, ["samples", 2], 1.5, "/v1/stream live_ecg: samples[2]: expected integer"],
    [
      "live_ecg, two leads",
      LIVE_ECG_TWO_LEADS,
      ["alt_samples"],
      "0,-1",
      "/v1/stream live_ecg: alt_samples: expected array",
    ],
    ["beat_hr", BEAT_EVENT, ["rr_ms"], undefined, "/v1/stream beat_hr: rr_ms: expected number"],
    ["timer", TIMER_MESSAGE, ["state", "is_running"], 1, "/v1/stream timer: state.is_running: expected boolean"],
    [
      "session.event",
      SESSION_EVENT_MESSAGE,
      ["event_kind"],
      null,
      "/v1/stream session.event: event_kind: expected string",
    ],
  ])("stream %s: the studio's document parses, a broken one names its path", (_name, doc, path, value, text) => {
    expect(parseStreamText(JSON.stringify(doc)).kind).toBe((doc as { kind: string }).kind);
    expect(() => parseStreamText(JSON.stringify(broken(doc, path as Path, value)))).toThrow(text);
  });

  it("hands other kinds on and refuses a text without a kind", () => {
    expect(parseStreamText('{"kind":"recording.status","devices":[]}')).toEqual({
      kind: "other",
      sent: "recording.status",
      raw: { kind: "recording.status", devices: [] },
    });
    expect(() => parseStreamText("[1]")).toThrow("/v1/stream: expected object");
    expect(() => parseStreamText("{")).toThrow("/v1/stream: not JSON");
  });
});
