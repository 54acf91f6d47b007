// The Diagnostics tool in the shell with scripted desktop answers: freshness, gateway and device
// rows, the 3 s poll (only while visible and not paused), the log tails, the API traffic capture,
// the RPC inspector, the copied report, and the tool in a browser without a bridge.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DESKTOP_ANSWERS } from "../test/desktop-answers";
import { PART_SNAPSHOT } from "../test/part-answers";
import { startFakeEngine, type FakeEngine } from "./fake-engine";
import { fakeCalls, type FakeOptions } from "./harness";
import { FROZEN_AT, mountTool } from "./mount-tool";
import { pageFixture } from "./page-fixture";
import { saveScreen } from "./screens";
import { emitEvent, openShellPage, openTab } from "./shell-page";

const f = pageFixture({ locale: "en-US", permissions: ["clipboard-read", "clipboard-write"] });
let engine: FakeEngine | null = null;
afterEach(async () => {
  await engine?.close();
  engine = null;
});

const AT = FROZEN_AT.getTime();
const recorded = DESKTOP_ANSWERS.get_snapshot as {
  devices: Record<string, unknown>[];
  gateways: Record<string, unknown>[];
} & Record<string, unknown>;
const device = (over: Record<string, unknown>) => ({
  ...recorded.devices[0],
  status: "online",
  stale: false,
  battery: 80,
  alias: null,
  ...over,
});
const gateway = (over: Record<string, unknown>) => ({ ...recorded.gateways[0], ...over });

// Two gateways and three devices, seen 0.5 s, 15 s and 31 s before the frozen time, with the
// default stale age of 10 s: live, stale and offline.
const SNAPSHOT = {
  ...recorded,
  config: { stale_age_ms: 10_000 },
  api_bind: "127.0.0.1:8787",
  external_api_bind: "0.0.0.0:18080",
  external_api_display_bind: "studio.local:18080",
  udp_bind: "0.0.0.0:14550",
  live_ecg_bind: "0.0.0.0:14551",
  live_ecg_enabled: true,
  gateways: [
    gateway({
      gw_id: 7,
      last_seen_ms: AT - 500,
      packets_rx: 400,
      packets_ok: 397,
      parse_err: 1234,
      queue_depth: 2048,
      relay_last_forward_path: "direct",
    }),
    gateway({ gw_id: 3, last_seen_ms: AT - 15_000, packets_rx: 0, packets_ok: 0 }),
  ],
  devices: [
    device({
      device_id: 31,
      alias: "  Chest A ",
      last_seen_ms: AT - 500,
      gw_last: 7,
      hr_valid: true,
      hr_bpm: 71.6,
      quality: 88.4,
      hr_source: "summary",
      time_trust_state: "Gateway-Trusted",
    }),
    device({ device_id: 12, last_seen_ms: AT - 15_000, gw_last: 3, battery: 12, duplicate_count: 1500 }),
    device({
      device_id: 20,
      last_seen_ms: AT - 31_000,
      gw_last: 3,
      time_trust_state: "untrusted",
      protocol_status_flags: 64,
    }),
  ],
};
const LATER = { ...SNAPSHOT, version: "9.9.9", gateways: [SNAPSHOT.gateways[0]], devices: [SNAPSHOT.devices[0]] };

async function openDiagnostics(page: Page, bridge: FakeOptions) {
  await openShellPage(page, f.server, bridge);
  return openTab(page, "Diagnostics", "diagnostics");
}

const calls = async (page: Page, cmd: string) => (await fakeCalls(page)).filter((c) => c.cmd === cmd);
const rowTexts = (page: Page, id: string) => page.getByTestId(id).allTextContents();
const emit = emitEvent;
const setVisible = (page: Page, visible: boolean) =>
  page.evaluate((v) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (v ? "visible" : "hidden") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, visible);

describe("Diagnostics", () => {
  it("reads a scripted snapshot: tiles, the gateway and device rows with the mended freshness, data paths", async () => {
    const { page } = f;
    const tool = await openDiagnostics(page, { answers: { get_snapshot: SNAPSHOT } });
    await tool.getByText("Desktop runtime").waitFor();
    await tool.getByText("Engine running").waitFor();
    await tool.getByTestId("gateway-row").first().waitFor();
    const tile = (name: string) => tool.getByLabel(name, { exact: true });
    expect(await tile("Gateways").textContent()).toBe("Gateways1/2live / known");
    expect(await tile("Devices").textContent()).toBe("Devices1/3live / known");
    expect(await tile("Attention").textContent()).toBe("Attention4assets needing review");
    expect(await tile("Serial").textContent()).toBe("SerialOfflineno selected port");

    const gateways = await rowTexts(page, "gateway-row");
    expect(gateways).toHaveLength(2);
    expect(gateways[0]).toContain("GW 3");
    expect(gateways[0]).toContain("Stale");
    expect(gateways[0]).toContain("Seen 15s ago");
    expect(gateways[0]).toContain("0 / 0-");
    expect(gateways[0]).toContain("Stale connection");
    expect(gateways[1]).toContain("GW 7");
    expect(gateways[1]).toContain("397 / 40099.25% accepted");
    expect(gateways[1]).toContain("2,048 current");
    expect(gateways[1]).toContain("Parse errors: 1,234 +1");
    expect(gateways[1]).toContain("Relay path: direct");
    const summary = tool.getByTestId("gateway-row").nth(1).getByText("Parse errors: 1,234 +1");
    expect(await summary.getAttribute("title")).toBe("Parse errors: 1,234\nForward queue depth: 2048");

    await tool.getByText("3 of 3 devices shown").waitFor();
    const devices = await rowTexts(page, "device-row");
    expect(devices.map((d) => d.match(/^Device: (.+?)ID/)?.[1])).toEqual(["Device 12", "Device 20", "Chest A"]);
    expect(devices[0]).toContain("Stale");
    expect(devices[0]).toContain("12% battery");
    expect(devices[0]).toContain("Stale connection +2");
    expect(devices[0]).toContain("1,500 duplicates · 0 rollbacks");
    expect(devices[1]).toContain("Offline");
    expect(devices[1]).toContain("Manual sync required");
    expect(devices[2]).toContain("HR 72 bpm");
    expect(devices[2]).toContain("quality 88 · source summary");
    expect(devices[2]).toContain("Gateway trusted");
    expect(devices[2]).toContain("No reported issues");

    await tool.getByRole("button", { name: "Issues only" }).click();
    await tool.getByText("2 of 3 devices shown").waitFor();
    await tool.getByRole("button", { name: "Offline", exact: true }).click();
    await tool.getByText("1 of 3 devices shown").waitFor();
    await tool.getByRole("button", { name: "All", exact: true }).first().click();
    await tool.getByLabel("Find device").fill("low batt");
    await tool.getByText("1 of 3 devices shown").waitFor();
    await tool.getByLabel("Find device").fill("nothing like it");
    await tool.getByText("No devices match the current filters.").waitFor();

    const paths = tool.getByLabel("Runtime API", { exact: true });
    expect(await paths.textContent()).toBe("Runtime API127.0.0.1:8787External: studio.local:18080");
    expect(await tool.getByLabel("Live ECG", { exact: true }).textContent()).toBe(
      "Live ECG0.0.0.0:14551Listener enabled",
    );
    expect(await tool.getByLabel("Serial monitor", { exact: true }).textContent()).toBe(
      "Serial monitor-Disconnected · 0 buffered lines",
    );
    await saveScreen(page, "diagnostics-snapshot");
  });

  // A snapshot without `config.stale_age_ms` was refused ("config: expected object"), so the
  // freshness rule's 10000 ms was never reached.
  it("reads a snapshot without a stale age with the rule's 10000 ms", async () => {
    const { page } = f;
    const seen = (id: number, ago: number) => ({ ...PART_SNAPSHOT.devices[0], device_id: id, last_seen_ms: AT - ago });
    const snapshot = { ...PART_SNAPSHOT, devices: [seen(1, 500), seen(2, 15_000), seen(3, 31_000)], gateways: [] };
    const tool = await openDiagnostics(page, { answers: { get_snapshot: snapshot } });
    await tool.getByText("3 of 3 devices shown").waitFor();
    const devices = await rowTexts(page, "device-row");
    expect(devices.map((d) => /(Live|Stale|Offline)/.exec(d)?.[1])).toEqual(["Live", "Stale", "Offline"]);
    expect(await tool.getByText(/Runtime snapshot unavailable/).count()).toBe(0);
  });

  it("polls every 3 s only while visible and not paused, keeping the last data when a refresh fails", async () => {
    const { page } = f;
    page.setDefaultTimeout(10_000);
    // Alone, so that no other reader of the snapshot asks it.
    await mountTool(page, f.server, "diagnostics", {
      bridge: {
        inTurn: {
          get_snapshot: [
            { answer: SNAPSHOT },
            { answer: LATER },
            { error: "runtime state lock poisoned" },
            { answer: SNAPSHOT },
          ],
        },
        failing: { serial_monitor_get_snapshot: "serial monitor lock poisoned" },
      },
    });
    const tool = page.getByTestId("tool-diagnostics");
    await tool.getByTestId("gateway-row").nth(1).waitFor();
    const asked = async () => (await calls(page, "get_snapshot")).length;
    expect(await asked()).toBe(1);
    expect((await calls(page, "serial_monitor_get_snapshot")).map((c) => c.args)).toEqual([{ maxLines: 20 }]);
    await page.clock.runFor(2_999);
    expect(await asked()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(asked).toBe(2);
    await tool.getByText("9.9.9").waitFor();

    await tool.getByRole("button", { name: "Pause updates" }).click();
    await tool.getByText("updates paused").waitFor();
    await page.clock.runFor(9_000);
    expect(await asked()).toBe(2);
    await tool.getByRole("button", { name: "Resume updates" }).click();
    await tool.getByText("updates every 3 seconds").waitFor();
    await page.clock.runFor(3_000);
    await expect.poll(asked).toBe(3);
    await tool.getByText("Runtime snapshot unavailable: runtime state lock poisoned").waitFor();
    // The last good snapshot stays.
    await tool.getByText("9.9.9").waitFor();

    await setVisible(page, false);
    await page.clock.runFor(9_000);
    expect(await asked()).toBe(3);
    await setVisible(page, true);
    await expect.poll(asked).toBe(4);
    await tool.getByTestId("gateway-row").nth(1).waitFor();
    await expect(tool.getByText("Runtime snapshot unavailable", { exact: false }).count()).resolves.toBe(0);
    await tool.getByRole("button", { name: "Refresh now" }).click();
    await expect.poll(asked).toBe(5);
  });

  it("asks both log tails every 2 s only while Logs is open", async () => {
    const { page } = f;
    const tool = await openDiagnostics(page, {
      failing: { serial_monitor_read_log_tail: "serial monitor log path unavailable" },
    });
    await tool.getByRole("tab", { name: "Events" }).waitFor();
    const tails = async () =>
      (await calls(page, "engine_read_log_tail")).filter((c) => c.args.maxBytes === 16384).length;
    await page.clock.runFor(4_000);
    expect(await tails()).toBe(0);
    await tool.getByRole("tab", { name: "Logs" }).click();
    await expect.poll(tails).toBe(1);
    expect((await calls(page, "serial_monitor_read_log_tail")).map((c) => c.args)).toEqual([{ maxBytes: 16384 }]);
    expect(await tool.getByLabel("Engine log").inputValue()).toBe("<empty>");
    expect(await tool.getByLabel("Serial gateway log").inputValue()).toBe(
      "Serial log unavailable: serial monitor log path unavailable",
    );
    await page.clock.runFor(2_000);
    await expect.poll(tails).toBe(2);
    await tool.getByRole("button", { name: "Pause log updates" }).click();
    await page.clock.runFor(6_000);
    expect(await tails()).toBe(2);
    await tool.getByRole("button", { name: "Resume log updates" }).click();
    await expect.poll(tails).toBe(3);
    await tool.getByRole("tab", { name: "RPC inspector" }).click();
    await page.clock.runFor(6_000);
    expect(await tails()).toBe(3);
  });

  it("a failing engine tail shows its text", async () => {
    const { page } = f;
    const tool = await openDiagnostics(page, { failing: { engine_read_log_tail: "engine log not found" } });
    await tool.getByRole("tab", { name: "Logs" }).click();
    await expect
      .poll(() => tool.getByLabel("Engine log").inputValue())
      .toBe("Engine log unavailable: engine log not found");
  });

  it("shows the captured API traffic: figures, filters, pause drops events, Clear, the raw entry", async () => {
    const { page } = f;
    const tool = await openDiagnostics(page, {});
    await tool.getByRole("tab", { name: "API traffic" }).click();
    const traffic = tool.getByRole("tabpanel");
    await traffic.getByText("No matching API or WebSocket traffic.").waitFor();
    const at = Date.UTC(2026, 0, 1, 8, 30, 15, 250);
    await emit(page, "ingress/request-log", {
      ts_ms: at,
      transport: "http",
      scope: "external",
      method: "get",
      path: "/v1/devices",
      query: "limit=5",
      status: 200,
      latency_ms: 12,
      remote: "10.0.0.9:5000",
      event: "request",
      resp_content_type: "application/json",
      resp_body: '{"ok":true}',
    });
    await emit(page, "ingress/request-log", {
      ts_ms: at + 1000,
      transport: "http",
      scope: "internal",
      method: "post",
      path: "/v1/events",
      status: 422,
      latency_ms: 30,
      event: "request",
    });
    await emit(page, "ingress/request-log", {
      ts_ms: at + 2000,
      transport: "ws",
      scope: "external",
      method: "get",
      path: "/v1/stream",
      status: 101,
      latency_ms: 0,
      event: "open",
    });
    // The list draws once per display frame.
    await page.clock.runFor(20);
    const rows = tool.getByTestId("traffic-row");
    await expect.poll(() => rows.count()).toBe(3);
    expect(await rows.nth(0).locator("button").first().textContent()).toBe(
      "08:30:15.250GET/v1/devices?limit=520012 ms",
    );
    expect(await rows.nth(2).getByTestId("traffic-status").textContent()).toBe("open");
    for (const chip of ["HTTP 2", "WS opens 1", "Errors 1", "Average 21 ms"])
      await tool.getByText(chip, { exact: true }).waitFor();
    await page.clock.runFor(300);
    await expect.poll(() => tool.getByTestId("capture-size").textContent()).toMatch(/^3\/200 captured · 1\.\d KB$/);

    await traffic.getByRole("button", { name: "WebSocket", exact: true }).click();
    await expect.poll(() => rows.count()).toBe(1);
    await traffic.getByRole("button", { name: "All", exact: true }).click();
    await tool.getByRole("button", { name: "External only" }).click();
    await expect.poll(() => rows.count()).toBe(2);
    await tool.getByRole("button", { name: "External only" }).click();

    await rows.nth(0).locator("button").first().click();
    await rows.nth(0).getByText("Remote: 10.0.0.9:5000").waitFor();
    const raw = JSON.parse((await rows.nth(0).getByTestId("raw-entry").textContent()) ?? "{}");
    expect(raw).toMatchObject({
      method: "GET",
      path: "/v1/devices",
      query: "limit=5",
      scope: "external",
      respBody: '{"ok":true}',
    });
    await saveScreen(page, "diagnostics-traffic");

    await tool.getByRole("button", { name: "Pause capture" }).click();
    await emit(page, "ingress/request-log", {
      ts_ms: at + 3000,
      method: "get",
      path: "/dropped",
      status: 200,
      event: "request",
    });
    await tool.getByRole("button", { name: "Resume capture" }).click();
    await emit(page, "ingress/request-log", {
      ts_ms: at + 4000,
      method: "get",
      path: "/kept",
      status: 200,
      event: "request",
    });
    await page.clock.runFor(20);
    await expect.poll(() => rows.count()).toBe(4);
    await expect(tool.getByText("/dropped").count()).resolves.toBe(0);
    await tool.getByRole("button", { name: "Clear", exact: true }).click();
    await page.clock.runFor(300);
    await tool.getByText("No matching API or WebSocket traffic.").waitFor();
    expect(
      await page.evaluate(
        () => JSON.parse(localStorage.getItem("tzor-studio-ingress-log") ?? "{}").state.entries.length,
      ),
    ).toBe(0);
  });

  it("tags the activity log's events", async () => {
    const { page } = f;
    engine = await startFakeEngine();
    const tool = await openDiagnostics(page, {
      preset: "outside-engine",
      engine: { addr: engine.addr, token: engine.token },
    });
    const events = tool.getByRole("textbox", { name: "Events" });
    const line = "2026-01-01T00:00:00.000Z [info] [transport] rpc status: connected";
    await expect.poll(() => events.inputValue()).toBe(line);
    await tool.getByRole("button", { name: "TRANSPORT", exact: true }).click();
    expect(await events.inputValue()).toBe(line);
    for (const tag of ["RPC", "ENGINE"]) {
      await tool.getByRole("button", { name: tag, exact: true }).click();
      await expect.poll(() => events.inputValue()).toBe("No matching events.");
    }
  });

  it("copies the report to the clipboard and reads Copied for 1.5 s", async () => {
    const { page } = f;
    const tool = await openDiagnostics(page, { answers: { get_snapshot: SNAPSHOT } });
    await tool.getByTestId("gateway-row").first().waitFor();
    await tool.getByRole("button", { name: "Copy report" }).click();
    await tool.getByRole("button", { name: "Copied" }).waitFor();
    const report = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    expect(Object.keys(report)).toEqual(["captured_at", "runtime", "summary", "gateways", "devices"]);
    expect(report.captured_at).toBe("2026-01-01T00:00:00.400Z");
    expect(report.runtime).toMatchObject({
      connected: "disconnected",
      running: true,
      presenter_transport: "ethernet",
      api_bind: "127.0.0.1:8787",
      live_ecg_bind: "0.0.0.0:14551",
      serial: DESKTOP_ANSWERS.serial_monitor_get_snapshot,
    });
    expect(report.summary).toEqual({ gateways: 2, liveGateways: 1, devices: 3, liveDevices: 1, attention: 4 });
    expect(
      report.devices.map((d: { device_id: number; gateway_id: number; connection: string }) => [
        d.device_id,
        d.gateway_id,
        d.connection,
      ]),
    ).toEqual([
      [12, 3, "stale"],
      [20, 3, "offline"],
      [31, 7, "live"],
    ]);
    await page.clock.runFor(1_500);
    await tool.getByRole("button", { name: "Copy report" }).waitFor();
  });

  it("sends what the RPC inspector's fields hold through the engine link", async () => {
    const { page } = f;
    engine = await startFakeEngine();
    const tool = await openDiagnostics(page, {
      preset: "outside-engine",
      engine: { addr: engine.addr, token: engine.token },
    });
    await tool.getByRole("tab", { name: "RPC inspector" }).click();
    const result = tool.getByLabel("RPC result");
    expect(await result.inputValue()).toBe("-");
    await tool.getByRole("button", { name: "Run RPC call" }).click();
    await expect
      .poll(() => result.inputValue())
      .toBe('{\n  "api_version": "1",\n  "canonical_schema_version": 1,\n  "status": "ok"\n}');
    await tool.getByLabel("RPC method").fill("ble.send_command");
    await tool.getByLabel("RPC parameters").fill("[1]");
    await tool.getByRole("button", { name: "Run RPC call" }).click();
    await expect
      .poll(() => engine!.requests.filter((r) => r.method === "ble.send_command").map((r) => r.params))
      .toEqual([[1]]);
    await tool.getByLabel("RPC parameters").fill("{");
    await tool.getByRole("button", { name: "Run RPC call" }).click();
    await expect.poll(() => result.inputValue()).toContain("JSON");
    expect(engine.requests.filter((r) => r.method === "ble.send_command")).toHaveLength(1);
  });

  it("in a browser without a bridge: Browser preview and the snapshot's failure", async () => {
    const { page } = f;
    page.setDefaultTimeout(10_000);
    await mountTool(page, f.server, "diagnostics", { bridge: null });
    const tool = page.getByTestId("tool-diagnostics");
    await tool.getByText("Browser preview").waitFor();
    await tool.getByText("Runtime snapshot unavailable: Desktop shell bridge is not available").waitFor();
    expect(await tool.getByRole("button", { name: "Copy report" }).isDisabled()).toBe(true);
    await tool.getByText("No gateways have reported to the runtime yet.").waitFor();
    await saveScreen(page, "diagnostics-browser");
  });
});
