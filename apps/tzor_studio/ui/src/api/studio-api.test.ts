import { afterEach, describe, expect, it } from "vitest";
import { createFakeBridge } from "../../test/fake-bridge";
import { DESKTOP_ANSWERS } from "../../test/desktop-answers";
import commands from "./commands.json";
import { pickFile, pickFolder, StudioApi, type StudioApiName } from "./studio-api";

const g = globalThis as unknown as { window?: { __tzorBridge?: unknown } };
const table = commands.commands as Record<string, { args: string[] }>;

const marker = {
  target_mode: "devices",
  device_ids: [3],
  group_id: null,
  marker_code: 4101,
  label: "Start",
  sent_by: "operator",
  marker_id: 1029210506,
  rule_id: "prep_to_anticipation",
  due_ms: 1700000000000,
};

const fwSource = {
  sourceType: "git",
  repoUrl: "git@fw.example:team/core.git",
  repoBranch: "main",
  manifestPath: "m.json",
  manifestUrl: "",
};
const studyMetadata = { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" };
const studyProof = {
  expectedFingerprint: "00555f86",
  observedFingerprint: "00555f86",
  currentSession: "1",
  protocol: "v2",
  controllerId: "network:192.168.7.1",
  verifiedAtMs: 1,
};

// One call per wrapper with every optional argument given, so each key it can send shows up.
const sample: Record<StudioApiName, () => Promise<unknown>> = {
  appGetRuntimeConfig: () => StudioApi.appGetRuntimeConfig(),
  appLogFrontendCrash: () =>
    StudioApi.appLogFrontendCrash({
      kind: "k",
      message: "m",
      source: null,
      stack: null,
      windowLabel: "main",
      href: "h",
    }),
  studioShellMounted: () => StudioApi.studioShellMounted(),
  studioBootstrapComplete: () => StudioApi.studioBootstrapComplete("degraded", "d"),
  presenterLogStage: () => StudioApi.presenterLogStage("intro", "d"),
  getSnapshot: () => StudioApi.getSnapshot(),
  getIngressControlState: () => StudioApi.getIngressControlState(),
  setMockRuntimeSnapshot: () => StudioApi.setMockRuntimeSnapshot({ devices: [] }),
  setActiveTransport: () => StudioApi.setActiveTransport("mock", false),
  startSessionWithEvent: () => StudioApi.startSessionWithEvent("run"),
  stopSessionWithEvent: () => StudioApi.stopSessionWithEvent(),
  clearTransientWithEvent: () => StudioApi.clearTransientWithEvent(),
  exportCurrentSession: () => StudioApi.exportCurrentSession(),
  sendMarker: () => StudioApi.sendMarker(marker),
  getMarkerHistory: () => StudioApi.getMarkerHistory("s"),
  getMarkerDelivery: () => StudioApi.getMarkerDelivery(42),
  auditMarkerStorage: () => StudioApi.auditMarkerStorage(3, "s"),
  recordSessionEvent: () =>
    StudioApi.recordSessionEvent({ kind: "k", label: "l", source: "s", device_id: 3, value: 1 }),
  getSessionEvents: () => StudioApi.getSessionEvents("s"),
  powerOffGateway: () => StudioApi.powerOffGateway(1),
  powerOffGatewayLegacy: () => StudioApi.powerOffGatewayLegacy(1),
  setDeviceAlias: () => StudioApi.setDeviceAlias(3, "a"),
  getDeviceAliases: () => StudioApi.getDeviceAliases(),
  sendGatewayCommand: () =>
    StudioApi.sendGatewayCommand("STATUS", { waitTimeoutMs: 1, expectedDeviceIds: [3], gatewayIpv4: "127.0.0.1" }),
  detectGatewayDirectLink: () => StudioApi.detectGatewayDirectLink(),
  pingGatewayDirectLink: () => StudioApi.pingGatewayDirectLink(),
  speedTestGatewayDirectLink: () => StudioApi.speedTestGatewayDirectLink(100, 64),
  openPathInExplorer: () => StudioApi.openPathInExplorer("/tmp"),
  openTzodataiInPelxon: () => StudioApi.openTzodataiInPelxon("/tmp"),
  profileCameraListLinux: () => StudioApi.profileCameraListLinux(),
  profileCameraCaptureLinux: () => StudioApi.profileCameraCaptureLinux("/dev/video0"),
  serialMonitorGetSnapshot: () => StudioApi.serialMonitorGetSnapshot(10),
  serialMonitorListPorts: () => StudioApi.serialMonitorListPorts(),
  serialMonitorOpen: () => StudioApi.serialMonitorOpen("/dev/ttyUSB0", 115200),
  serialMonitorClose: () => StudioApi.serialMonitorClose(),
  serialMonitorSendLine: () => StudioApi.serialMonitorSendLine("STATUS"),
  serialMonitorGetLinesSince: () => StudioApi.serialMonitorGetLinesSince(0, 2048),
  serialMonitorReadLogTail: () => StudioApi.serialMonitorReadLogTail(10),
  serialMonitorSaveDebugSnapshot: () => StudioApi.serialMonitorSaveDebugSnapshot(),
  presenterWindowOpen: () => StudioApi.presenterWindowOpen(),
  presenterWindowSetFullscreen: () => StudioApi.presenterWindowSetFullscreen(true),
  presenterWindowToggleFullscreen: () => StudioApi.presenterWindowToggleFullscreen(),
  timerWindowHide: () => StudioApi.timerWindowHide(),
  timerWindowOpen: () => StudioApi.timerWindowOpen(),
  timerStart: () => StudioApi.timerStart(1000),
  timerStop: () => StudioApi.timerStop(),
  timerGetState: () => StudioApi.timerGetState(),
  listQuestionnaireSubmissions: () => StudioApi.listQuestionnaireSubmissions(null, 500),
  deviceTimeSet: () => StudioApi.deviceTimeSet(3, {}),
  gatewayTimeSet: () => StudioApi.gatewayTimeSet(1, {}),
  engineGetConnectionInfo: () => StudioApi.engineGetConnectionInfo(),
  engineStart: () => StudioApi.engineStart("127.0.0.1:8787"),
  engineStop: () => StudioApi.engineStop(),
  engineRestart: () => StudioApi.engineRestart("127.0.0.1:8787"),
  engineReadLogTail: () => StudioApi.engineReadLogTail(10),
  dialogPickFile: () => StudioApi.dialogPickFile("t", "/", [{ name: "KVD", extensions: ["kvd"] }]),
  dialogPickFolder: () => StudioApi.dialogPickFolder("t", "/"),
  hybridResolveSessionInput: () => StudioApi.hybridResolveSessionInput("/data/rec"),
  hybridPreprocess: () => StudioApi.hybridPreprocess("1", "/opt/worker", {}),
  hybridBatchRun: () => StudioApi.hybridBatchRun("1-batch", "/opt/worker", {}),
  hybridGetProgress: () => StudioApi.hybridGetProgress("1"),
  hybridSessionManifest: () => StudioApi.hybridSessionManifest("/opt/worker", "/out", "s1"),
  hybridExportBundle: () => StudioApi.hybridExportBundle("/opt/worker", "/out", "s1"),
  hybridScanRemovableKvd: () => StudioApi.hybridScanRemovableKvd(),
  firmwareGetCoreStatus: () => StudioApi.firmwareGetCoreStatus(),
  firmwareSyncCoreRepo: () => StudioApi.firmwareSyncCoreRepo(fwSource),
  firmwareValidateCoreRepoSource: () => StudioApi.firmwareValidateCoreRepoSource(fwSource),
  firmwareListCoreRepoTags: () => StudioApi.firmwareListCoreRepoTags(fwSource),
  firmwareExportCoreToFolder: () =>
    StudioApi.firmwareExportCoreToFolder({ artifactId: "a", targetFolder: "/sd", overwrite: false }),
  listPastParticipants: () => StudioApi.listPastParticipants(100),
  exportParticipantPdf: () => StudioApi.exportParticipantPdf("3", "11"),
  setLocalNetworkConfig: () => StudioApi.setLocalNetworkConfig({ apiHostname: "stage" }),
  participantsAction: () => StudioApi.participantsAction({ op: "list" }),
  getStudyInfoDefaults: () => StudioApi.getStudyInfoDefaults("ethernet"),
  saveStudyInfoDefaults: () =>
    StudioApi.saveStudyInfoDefaults({
      gatewayScope: "ethernet",
      defaultStudy: "S1",
      defaultSession: "1",
      automaticWhenReady: true,
    }),
  beginStudyProvisioning: () =>
    StudioApi.beginStudyProvisioning({
      gatewayScope: "ethernet",
      participantId: "P001",
      deviceId: 7,
      metadata: studyMetadata,
    }),
  persistStudyProvisioningProof: () =>
    StudioApi.persistStudyProvisioningProof({
      gatewayScope: "ethernet",
      participantId: "P001",
      deviceId: 7,
      metadata: studyMetadata,
      proof: studyProof,
      attemptId: "a",
    }),
  persistStudyProvisioningFailure: () =>
    StudioApi.persistStudyProvisioningFailure({
      gatewayScope: "ethernet",
      participantId: "P001",
      deviceId: 7,
      metadata: studyMetadata,
      errorCode: "batch",
      errorMessage: "e",
      attemptId: "a",
    }),
  logSettingsGet: () => StudioApi.logSettingsGet(),
  logSettingsSetCentralLocation: () => StudioApi.logSettingsSetCentralLocation("/tmp/logs"),
  logSettingsPick: () => StudioApi.logSettingsPick(),
  logSettingsTail: () => StudioApi.logSettingsTail("activity", 5),
  logSettingsCounts: () => StudioApi.logSettingsCounts(),
  logSettingsBytes: () => StudioApi.logSettingsBytes(),
  logSettingsLastWriteError: () => StudioApi.logSettingsLastWriteError(),
};

function installFake() {
  g.window = {};
  // Each command answers what the desktop answers, so every wrapper's schema passes.
  const fake = createFakeBridge({
    handlers: Object.fromEntries(Object.keys(table).map((k) => [k, () => DESKTOP_ANSWERS[k]])),
  });
  fake.install(g.window);
  return fake;
}

afterEach(() => {
  delete g.window;
});

describe("StudioApi against the command table", () => {
  it("every wrapper sends a listed name with exactly the listed keys", async () => {
    const fake = installFake();
    for (const call of Object.values(sample)) await call();
    const sent = new Map(fake.calls.map((c) => [c.cmd, Object.keys(c.args).sort()]));
    expect([...sent.keys()].sort()).toEqual(Object.keys(table).sort());
    for (const [cmd, keys] of sent) expect(keys, cmd).toEqual([...table[cmd].args].sort());
  });

  it.each([
    ["studioBootstrapComplete", () => StudioApi.studioBootstrapComplete("ready"), { phase: "ready", detail: null }],
    ["presenterLogStage", () => StudioApi.presenterLogStage("intro"), { stage: "intro", detail: null }],
    ["profileCameraCaptureLinux", () => StudioApi.profileCameraCaptureLinux(null), { devicePath: null }],
    ["setActiveTransport", () => StudioApi.setActiveTransport("ethernet"), { transport: "ethernet", drainOther: true }],
    [
      "sendGatewayCommand",
      () => StudioApi.sendGatewayCommand("STATUS"),
      { line: "STATUS", waitTimeoutMs: 2500, expectedDeviceIds: null, gatewayIpv4: null },
    ],
    [
      "speedTestGatewayDirectLink",
      () => StudioApi.speedTestGatewayDirectLink(),
      { durationMs: 900, packetSizeBytes: null },
    ],
    ["serialMonitorGetSnapshot", () => StudioApi.serialMonitorGetSnapshot(), { maxLines: 200 }],
    ["serialMonitorReadLogTail", () => StudioApi.serialMonitorReadLogTail(), { maxBytes: 8192 }],
    ["getMarkerHistory", () => StudioApi.getMarkerHistory(), { sessionId: null }],
    ["auditMarkerStorage", () => StudioApi.auditMarkerStorage(4), { deviceId: 4, sessionId: null, filePath: null }],
    ["openTzodataiInPelxon", () => StudioApi.openTzodataiInPelxon(), { path: null }],
    ["engineRestart", () => StudioApi.engineRestart(), { addr: null }],
    ["engineReadLogTail", () => StudioApi.engineReadLogTail(), { maxBytes: 4096 }],
    [
      "sendMarker maps the caller's snake_case record",
      () => StudioApi.sendMarker(marker),
      {
        targetMode: "devices",
        deviceIds: [3],
        groupId: null,
        markerCode: 4101,
        label: "Start",
        sentBy: "operator",
        markerId: 1029210506,
        ruleId: "prep_to_anticipation",
        dueMs: 1700000000000,
      },
    ],
    ["getMarkerDelivery passes an integer", () => StudioApi.getMarkerDelivery(42.9), { markerId: 42 }],
    ["setDeviceAlias clears with null", () => StudioApi.setDeviceAlias(3, null), { deviceId: 3, alias: null }],
    [
      "setLocalNetworkConfig sends its patch",
      () => StudioApi.setLocalNetworkConfig({ apiHostname: "stage" }),
      { patch: { apiHostname: "stage" } },
    ],
    [
      "recordSessionEvent sends the device as deviceId",
      () => StudioApi.recordSessionEvent({ kind: "stage", label: "Main", source: "fleet", device_id: 7 }),
      { kind: "stage", label: "Main", source: "fleet", deviceId: 7 },
    ],
    [
      "recordSessionEvent without a device",
      () => StudioApi.recordSessionEvent({ kind: "note", label: "n", source: "fleet" }),
      { kind: "note", label: "n", source: "fleet" },
    ],
    [
      "persistStudyProvisioningFailure leaves the attempt out without one",
      () =>
        StudioApi.persistStudyProvisioningFailure({
          gatewayScope: "ethernet",
          participantId: "P001",
          deviceId: 7,
          metadata: studyMetadata,
          errorCode: "preflight",
          errorMessage: "e",
        }),
      {
        gatewayScope: "ethernet",
        participantId: "P001",
        deviceId: 7,
        metadata: studyMetadata,
        errorCode: "preflight",
        errorMessage: "e",
      },
    ],
    ["pickFile with no options", () => pickFile(), { title: null, directory: null, filters: [] }],
    ["pickFolder with no options", () => pickFolder(), { title: null, directory: null }],
  ])("%s", async (_name, call, args) => {
    const fake = installFake();
    await call();
    expect(fake.calls[0].args).toEqual(args);
  });
});

describe("outside the desktop shell", () => {
  it("pickers return null and ask nothing", async () => {
    expect(await pickFile({ title: "x" })).toBeNull();
    expect(await pickFolder()).toBeNull();
  });

  it("wrappers without a fallback fail with the bridge's text", async () => {
    await expect(StudioApi.getSnapshot()).rejects.toThrow("Desktop shell bridge is not available");
    await expect(StudioApi.presenterWindowOpen()).rejects.toThrow(
      "Presenter window is available in the desktop app only.",
    );
  });
});
