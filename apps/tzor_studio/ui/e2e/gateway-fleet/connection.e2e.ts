// The Gateway Fleet tool's transport switch, rehearsal feed and external app path in the desktop's
// main window: the back end follows every switch (a profile's too), and the full external app
// test runs against two stub listeners, the internal and the external one.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fakeCalls, type FakeOptions } from "../harness";
import { mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { startStubApi, type StubApi } from "../stub-api";
import { recorded, seedPreferences, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();


let internal: StubApi;
let external: StubApi;
beforeEach(async () => {
  internal = await startStubApi();
  external = await startStubApi();
  await f.page.setViewportSize({ width: 1600, height: 1000 });
});
afterEach(async () => {
  await internal.close();
  await external.close();
});

async function open(prefs: Rec = {}, bridge: FakeOptions = {}) {
  const { page } = f;
  const snapshot = {
    ...recorded,
    devices: [],
    api_bind: `127.0.0.1:${internal.port}`,
    external_api_bind: `0.0.0.0:${external.port}`,
    external_api_display_bind: "",
  };
  await seedPreferences(page, { presenterTransport: "ethernet", ...prefs });
  await mountTool(page, f.server, "firmware", { bridge: { gateway: {}, ...bridge, answers: { get_snapshot: snapshot, ...bridge.answers } } });
  await page.getByTestId("tool-firmware").waitFor();
  await page.clock.runFor(1_100);
}

const calls = async (page: Page, cmd: string) => (await fakeCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
const section = (page: Page, name: string) => page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name, exact: true });

describe("transport switch", () => {
  it("tells the back end: mock is pushed every second, Ethernet ends it and asks for Ethernet backhaul", async () => {
    const { page } = f;
    await open();
    // Opening in Ethernet mode says once that there is no mock gateway.
    expect(await calls(page, "set_mock_runtime_snapshot")).toEqual([{ input: { enabled: false, gatewayId: 1, devices: [] } }]);
    await page.getByRole("button", { name: "Transport Ethernet" }).click();
    await page.clock.runFor(3_050);
    expect(await calls(page, "set_active_transport")).toEqual([{ transport: "mock", drainOther: true }]);
    const pushes = (await calls(page, "set_mock_runtime_snapshot")).slice(1);
    expect(pushes.length).toBeGreaterThanOrEqual(3);
    const last = pushes.at(-1)?.input as { enabled: boolean; devices: { deviceId: number }[] };
    expect(last.enabled).toBe(true);
    expect(last.devices.map((d) => d.deviceId)).toEqual([101, 204, 307]);

    await page.getByRole("button", { name: "Transport Mock" }).click();
    // The gateway's own answer, not the rehearsal's, becomes the note.
    await page.getByText("Gateway accepted ethernet backhaul mode.").waitFor();
    const after = (await calls(page, "set_mock_runtime_snapshot")).slice(1 + pushes.length);
    expect(after).toEqual([{ input: { enabled: false, gatewayId: 1, devices: [] } }]);
    expect((await calls(page, "send_gateway_command")).map((a) => a.line)).toContain("GWCFG1 SET BACKHAUL_MODE ethernet");
    expect((await calls(page, "set_active_transport")).at(-1)).toEqual({ transport: "ethernet", drainOther: true });
  });

  it("applying an Ethernet profile in the rehearsal switches the whole way", async () => {
    const { page } = f;
    await open({ presenterTransport: "mock" });
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await section(page, "Show Setup").click();
    await page.getByRole("combobox", { name: "Transport" }).selectOption("ethernet");
    await page.getByRole("button", { name: "Apply", exact: true }).click();
    // Ethernet returns to its own tab; the Settings section stays where it was.
    await page.getByRole("tab", { name: "Rehearsal" }).waitFor({ state: "detached" });
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await page.getByTestId("setup-note").getByText("Applied Set A.").waitFor();
    expect((await calls(page, "set_mock_runtime_snapshot")).at(-1)).toEqual({ input: { enabled: false, gatewayId: 1, devices: [] } });
    expect((await calls(page, "set_active_transport")).at(-1)).toEqual({ transport: "ethernet", drainOther: true });
    expect((await calls(page, "send_gateway_command")).map((a) => a.line)).toContain("GWCFG1 SET BACKHAUL_MODE ethernet");
    expect((await calls(page, "record_session_event")).at(-1)).toMatchObject({ kind: "show_profile", label: "Set A", source: "tzor_studio" });
  });
});

describe("external app test", () => {
  async function run(echoExternal: boolean) {
    const { page } = f;
    internal.answer("POST", "/v1/events", () => {
      const event = { kind: "session.event", event_id: 9 };
      internal.push(event);
      if (echoExternal) external.push(event);
      return { status: 200, body: { event_id: 9 } };
    });
    await open();
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await section(page, "Connection").click();
    await page.getByRole("button", { name: "Run full external app test" }).click();
    await internal.waitForSockets(1, 10_000);
    await external.waitForSockets(1, 10_000);
    internal.push({ kind: "ingress.status", devices: [{}, {}] });
  }

  it("passes its six steps over the internal and the external listener", async () => {
    const { page } = f;
    await run(true);
    await page.getByTestId("connection-note").getByText(`Full external app path passed: internal http://127.0.0.1:${internal.port} + external http://<studio-host>:${external.port}.`).waitFor();
    const steps = page.getByRole("list", { name: "Connection test steps" }).getByRole("listitem");
    expect((await steps.allTextContents()).every((t) => t.endsWith("pass"))).toBe(true);
    await page.getByText(`Opened ws://127.0.0.1:${internal.port}/v1/stream (internal) and ws://<studio-host>:${external.port}/v1/stream (external)`).waitFor();
    expect(external.requests.filter((r) => r.method === "UPGRADE" && r.path === "/v1/stream")).toHaveLength(1);
    await screen(page, "fleet-connection-test");
  });

  it("fails the last step when only the internal listener delivers the event", async () => {
    const { page } = f;
    await run(false);
    await page.getByText("POST /v1/events accepted event 9").waitFor();
    await page.clock.runFor(5_100);
    await page.getByTestId("connection-note").getByText("External app test failed: External stream did not receive event 9 within 5000 ms").waitFor();
  });
});
