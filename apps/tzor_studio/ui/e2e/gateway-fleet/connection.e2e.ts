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
  await mountTool(page, f.server, "firmware", {
    bridge: { gateway: {}, ...bridge, answers: { get_snapshot: snapshot, ...bridge.answers } },
  });
  await page.getByTestId("tool-firmware").waitFor();
  await page.clock.runFor(1_100);
}

const calls = async (page: Page, cmd: string) =>
  (await fakeCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
const section = (page: Page, name: string) =>
  page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name, exact: true });

describe("transport switch", () => {
  it("tells the back end: mock is pushed every second, Ethernet ends it and asks for Ethernet backhaul", async () => {
    const { page } = f;
    await open();
    // Opening in Ethernet mode says once that there is no mock gateway.
    expect(await calls(page, "set_mock_runtime_snapshot")).toEqual([
      { input: { enabled: false, gatewayId: 1, devices: [] } },
    ]);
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
    expect((await calls(page, "send_gateway_command")).map((a) => a.line)).toContain(
      "GWCFG1 SET BACKHAUL_MODE ethernet",
    );
    expect((await calls(page, "set_active_transport")).at(-1)).toEqual({ transport: "ethernet", drainOther: true });
  });

  it("applying an Ethernet profile in the rehearsal switches the whole way", async () => {
    const { page } = f;
    await open({ presenterTransport: "mock" });
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await section(page, "Show Setup").click();
    await page
      .getByRole("region", { name: "Show Setup" })
      .getByRole("combobox", { name: "Transport" })
      .selectOption("ethernet");
    await page.getByRole("button", { name: "Apply", exact: true }).click();
    // Ethernet returns to its own tab; the Settings section stays where it was.
    await page.getByRole("tab", { name: "Rehearsal" }).waitFor({ state: "detached" });
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await page.getByTestId("setup-note").getByText("Applied Set A.").waitFor();
    expect((await calls(page, "set_mock_runtime_snapshot")).at(-1)).toEqual({
      input: { enabled: false, gatewayId: 1, devices: [] },
    });
    expect((await calls(page, "set_active_transport")).at(-1)).toEqual({ transport: "ethernet", drainOther: true });
    expect((await calls(page, "send_gateway_command")).map((a) => a.line)).toContain(
      "GWCFG1 SET BACKHAUL_MODE ethernet",
    );
    expect((await calls(page, "record_session_event")).at(-1)).toMatchObject({
      kind: "show_profile",
      label: "Set A",
      source: "tzor_studio",
    });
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
    await page
      .getByTestId("connection-note")
      .getByText(
        `Full external app path passed: internal http://127.0.0.1:${internal.port} + external http://<studio-host>:${external.port}.`,
      )
      .waitFor();
    const steps = page.getByRole("list", { name: "Connection test steps" }).getByRole("listitem");
    expect((await steps.allTextContents()).every((t) => t.endsWith("pass"))).toBe(true);
    await page
      .getByText(
        `Opened ws://127.0.0.1:${internal.port}/v1/stream (internal) and ws://<studio-host>:${external.port}/v1/stream (external)`,
      )
      .waitFor();
    expect(external.requests.filter((r) => r.method === "UPGRADE" && r.path === "/v1/stream")).toHaveLength(1);
    await screen(page, "fleet-connection-test");
  });

  it("fails the last step when only the internal listener delivers the event", async () => {
    const { page } = f;
    await run(false);
    await page.getByText("POST /v1/events accepted event 9").waitFor();
    await page.clock.runFor(5_100);
    await page
      .getByTestId("connection-note")
      .getByText("External app test failed: External stream did not receive event 9 within 5000 ms")
      .waitFor();
  });
});

describe("external app settings and handoff", () => {
  it("edits the saved network profile, announces the host name and builds the terminal checks from the external base", async () => {
    const { page } = f;
    await open();
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await section(page, "Connection").click();
    const card = page.getByRole("region", { name: "External App API" });
    await card
      .getByRole("group", { name: "External app API bind" })
      .getByText(
        `Studio is currently listening on 0.0.0.0:${external.port} (display: <studio-host>:${external.port}) for the external app.`,
        { exact: false },
      )
      .waitFor();
    await card.getByText(`TZOR_EXTERNAL_API_BIND=0.0.0.0:${external.port}`, { exact: true }).waitFor();
    await card.getByText(`http://<hostname>.local:${external.port}`, { exact: true }).waitFor();
    const hostname = card.getByRole("textbox", { name: "External app hostname (mDNS / display)" });
    expect(await hostname.getAttribute("placeholder")).toBe("tzo-studio");
    await hostname.fill("stage-left");
    await card.getByText(`http://stage-left.local:${external.port}`, { exact: true }).waitFor();
    await expect
      .poll(async () => (await calls(page, "set_local_network_config")).at(-1))
      .toEqual({ patch: { apiHostname: "stage-left" } });
    await card.getByRole("textbox", { name: "Marker endpoint path" }).fill("/v2/markers");
    const stored = await page.evaluate(
      () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state.localNetworkConfig,
    );
    expect(stored).toMatchObject({ apiHostname: "stage-left", markerEndpointPath: "/v2/markers" });

    const base = `http://<studio-host>:${external.port}`;
    const lines = page.getByRole("list", { name: "Command lines" }).getByRole("listitem");
    expect((await lines.allTextContents()).slice(0, 2)).toEqual([
      `curl ${base}/health`,
      `curl ${base}/v1/control/status`,
    ]);
    // The handoff names what ships: the studio's docs page and OpenAPI document on the external
    // base, and the README's API section.
    const handoff = page.getByRole("region", { name: "External app developer handoff" });
    await handoff.getByText(`${base}/docs/`, { exact: true }).waitFor();
    await handoff.getByText(`${base}/openapi.json`, { exact: true }).waitFor();
    await handoff.getByText("README.md, section “The HTTP API”", { exact: true }).waitFor();
    expect(await handoff.getByText("external_app/", { exact: false }).count()).toBe(0);
    await screen(page, "fleet-connection-handoff");
  });
});
