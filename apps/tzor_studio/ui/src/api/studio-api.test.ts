import { afterEach, describe, expect, it } from "vitest";
import { createFakeBridge } from "../../test/fake-bridge";
import commands from "./commands.json";
import { StudioApi, type StudioApiName } from "./studio-api";

const g = globalThis as unknown as { window?: { __tzorBridge?: unknown } };
const table = commands.commands as Record<string, { args: string[] }>;

// One call per wrapper with every optional argument given, so each key it can send shows up.
const sample: Record<StudioApiName, () => Promise<unknown>> = {
  appGetRuntimeConfig: () => StudioApi.appGetRuntimeConfig(),
  appLogFrontendCrash: () =>
    StudioApi.appLogFrontendCrash({ kind: "k", message: "m", source: null, stack: null, windowLabel: "main", href: "h" }),
  studioShellMounted: () => StudioApi.studioShellMounted(),
  studioBootstrapComplete: () => StudioApi.studioBootstrapComplete("degraded", "d"),
  presenterLogStage: () => StudioApi.presenterLogStage("intro", "d"),
  profileCameraListLinux: () => StudioApi.profileCameraListLinux(),
  profileCameraCaptureLinux: () => StudioApi.profileCameraCaptureLinux("/dev/video0"),
  dialogPickFile: () => StudioApi.dialogPickFile("t", "/", [{ name: "KVD", extensions: ["kvd"] }]),
  dialogPickFolder: () => StudioApi.dialogPickFolder("t", "/"),
  getSnapshot: () => StudioApi.getSnapshot(),
  engineGetConnectionInfo: () => StudioApi.engineGetConnectionInfo(),
  presenterWindowOpen: () => StudioApi.presenterWindowOpen(),
};

afterEach(() => {
  delete g.window;
});

describe("StudioApi against the command table", () => {
  it("every wrapper sends a listed name with exactly the listed keys", async () => {
    g.window = {};
    const fake = createFakeBridge();
    for (const name of Object.keys(table)) fake.handlers[name] = () => null;
    fake.install(g.window);
    for (const call of Object.values(sample)) await call();
    const sent = new Map(fake.calls.map((c) => [c.cmd, Object.keys(c.args).sort()]));
    expect([...sent.keys()].sort()).toEqual(Object.keys(table).sort());
    for (const [cmd, keys] of sent) expect(keys, cmd).toEqual([...table[cmd].args].sort());
  });

  it.each([
    ["studioBootstrapComplete", () => StudioApi.studioBootstrapComplete("ready"), { phase: "ready", detail: null }],
    ["presenterLogStage", () => StudioApi.presenterLogStage("intro"), { stage: "intro", detail: null }],
    ["profileCameraCaptureLinux", () => StudioApi.profileCameraCaptureLinux(null), { devicePath: null }],
  ])("%s defaults", async (_name, call, args) => {
    g.window = {};
    const fake = createFakeBridge({ handlers: Object.fromEntries(Object.keys(table).map((k) => [k, () => null])) });
    fake.install(g.window);
    await call();
    expect(fake.calls[0].args).toEqual(args);
  });
});
