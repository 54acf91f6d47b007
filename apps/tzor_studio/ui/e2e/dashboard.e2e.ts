// The Dashboard in the shell on the three engine presets: readiness, badges, the quick actions'
// calls, Open Gateway Fleet, the fleet from a Live Console scan, and the warnings.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startFakeEngine, type FakeEngine } from "./fake-engine";
import { fakeCalls, type FakeOptions } from "./harness";
import { pageFixture } from "./page-fixture";
import { saveScreen } from "./screens";
import { openShellPage } from "./shell-page";
import { seedPreferences } from "./gateway-fleet/fleet-page";

const f = pageFixture({ locale: "en-US" });
let engine: FakeEngine | null = null;
afterEach(async () => {
  await engine?.close();
  engine = null;
});

async function openShell(page: Page, bridge: FakeOptions) {
  await openShellPage(page, f.server, bridge);
  await page.getByTestId("tool-dashboard").waitFor();
}

const dashboard = (page: Page) => page.getByTestId("tool-dashboard");
const badges = (page: Page) => page.getByTestId("dashboard-badges").locator("span").allTextContents();
const card = (page: Page, title: string) => dashboard(page).getByRole("region", { name: title });
const calls = async (page: Page, cmd: string) => (await fakeCalls(page)).filter((c) => c.cmd === cmd);

describe("Dashboard", () => {
  it("in the desktop: running, but not fully connected; the quick actions call the engine commands", async () => {
    const { page } = f;
    await openShell(page, {});
    const d = dashboard(page);
    await d.getByText("Running, but not fully connected").first().waitFor();
    expect(await badges(page)).toEqual([
      "Running, but not fully connected",
      "rpc: disconnected",
      "health: unavailable",
      "idle",
    ]);
    expect(await d.getByRole("button", { name: "Start Engine" }).isDisabled()).toBe(true);
    expect(await d.getByRole("button", { name: "Stop" }).isEnabled()).toBe(true);
    await d
      .getByText(
        "The engine is running, but the UI is not connected yet. Refresh runtime info or check the WebSocket endpoint.",
      )
      .waitFor();
    // The engine record is the time of the call: started just now.
    await d.getByText("just now").waitFor();
    // It read "Started 2m ago" 31 minutes after the start: each new record moved the start.
    await page.clock.fastForward("31:00");
    await d.getByRole("button", { name: "Refresh" }).click();
    await d.getByText("31m ago").waitFor();
    const output = card(page, "Output Tools");
    await output.getByText("Limited").waitFor();
    expect(await output.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("35");
    const fleet = card(page, "Gateway Fleet");
    expect(await fleet.getByTestId("summary-value").textContent()).toBe("0/0");
    await fleet.getByText("waiting").waitFor();
    expect(await fleet.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
    await d.getByText("No fleet devices observed").waitFor();
    await d.getByText("No active dashboard warnings").waitFor();
    await d.getByText("PID").waitFor();
    await d.getByText("/tmp/tzor-store", { exact: true }).waitFor();
    await saveScreen(page, "dashboard-desktop");

    const before = (await calls(page, "engine_get_connection_info")).length;
    await d.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(async () => (await calls(page, "engine_get_connection_info")).length).toBe(before + 1);
    await d.getByRole("button", { name: "Restart" }).click();
    await expect
      .poll(() => calls(page, "engine_restart"))
      .toEqual([{ cmd: "engine_restart", args: { addr: "127.0.0.1:8787" } }]);
    await d.getByRole("button", { name: "Stop" }).click();
    await expect.poll(async () => (await calls(page, "engine_stop")).length).toBe(1);
    expect(await calls(page, "engine_start")).toEqual([]);

    await d.getByRole("button", { name: "Open Gateway Fleet" }).click();
    await page.getByRole("tab", { name: "Gateway Fleet", selected: true }).waitFor();
    await page.getByTestId("tool-firmware").waitFor();
  });

  it("with the engine stopped: Engine stopped, Start Engine asks for the record and starts it", async () => {
    const { page } = f;
    await openShell(page, { preset: "desktop-stopped" });
    const d = dashboard(page);
    await d
      .getByText(
        "Start the engine first so the dashboard can populate runtime metadata, then refresh once it is online.",
      )
      .waitFor();
    expect((await badges(page))[0]).toBe("Engine stopped");
    expect(await d.getByRole("button", { name: "Stop" }).isDisabled()).toBe(true);
    const starts = (await calls(page, "engine_start")).length;
    await d.getByRole("button", { name: "Start Engine" }).click();
    await expect.poll(async () => (await calls(page, "engine_start")).length).toBe(starts + 1);
    expect((await calls(page, "engine_start")).at(-1)?.args).toEqual({ addr: null });
    await saveScreen(page, "dashboard-stopped");
  });

  it("against an engine with a token: Ready once healthy, then the scanned fleet and the warnings", async () => {
    const { page } = f;
    engine = await startFakeEngine();
    await openShell(page, { preset: "outside-engine", engine: { addr: engine.addr, token: engine.token } });
    const d = dashboard(page);
    await d.getByText("Ready", { exact: true }).first().waitFor();
    expect(await badges(page)).toEqual(["Ready", "rpc: connected", "health: ok", "idle"]);
    expect(await card(page, "Output Tools").getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");

    // The fleet is what the Live Console's scan stored.
    await page.getByRole("tab", { name: "Live Console" }).click();
    await page.getByTestId("tool-live").getByRole("button", { name: "Scan for devices" }).first().click();
    await page.getByTestId("device-subtitle").getByText("2 devices in range").waitFor();
    await page.getByRole("tab", { name: "Dashboard" }).click();
    const fleet = card(page, "Gateway Fleet");
    expect(await fleet.getByTestId("summary-value").textContent()).toBe("1/2");
    await fleet.getByText("0 acquiring · 1 SD healthy").waitFor();
    await fleet.getByText("observed").waitFor();
    expect(await fleet.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    const tiles = d.getByTestId("fleet-tile");
    expect(await tiles.count()).toBe(2);
    expect(await tiles.nth(0).textContent()).toContain("-48 rssi");

    await page.evaluate(() => window.dispatchEvent(new ErrorEvent("error", { message: "boom" })));
    const popup = page.getByTestId("runtime-error-popup");
    await popup.getByRole("button", { name: "Dismiss", exact: true }).waitFor();
    engine.notify("stream.gap", { session_id: "s", from_seq: 10, to_seq: 14, detail: "5 frames missing" });
    engine.notify("stream.qc_update", { session_id: "s", tick_ms: 100, flags: ["lead_off", "clipping"] });
    await d
      .getByTestId("dashboard-warnings")
      .getByText("Runtime: Runtime Request Failed · 1 stream gap observed · QC flags: lead_off, clipping")
      .waitFor();
    await d.getByText("Attention needed").waitFor();
    await saveScreen(page, "dashboard-warnings");
    // A dismissed popup no longer counts.
    await popup.getByRole("button", { name: "Dismiss", exact: true }).click();
    await d
      .getByTestId("dashboard-warnings")
      .getByText("1 stream gap observed · QC flags: lead_off, clipping", { exact: true })
      .waitFor();
    const quality = card(page, "Signal Quality");
    await quality.getByText("Review").waitFor();
    await quality.getByText("attention").waitFor();
    await quality.getByText("1 QC updates · 1 gaps").waitFor();
    expect(await quality.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("42");
  });

  it("in rehearsal: the Live Console lists what its scan found and the Dashboard counts it", async () => {
    const { page } = f;
    engine = await startFakeEngine();
    await openShellPage(
      page,
      f.server,
      { preset: "outside-engine", engine: { addr: engine.addr, token: engine.token } },
      () => seedPreferences(page, { presenterTransport: "mock" }),
    );
    await page.getByTestId("studio-shell").and(page.locator('[data-connection-status="connected"]')).waitFor();
    await page.getByRole("tab", { name: "Live Console" }).click();
    const live = page.getByTestId("tool-live");
    await live.getByRole("button", { name: "Scan for devices" }).first().click();
    await page.getByTestId("device-subtitle").getByText("2 devices in range").waitFor();
    expect(await live.getByTestId("device-row").count()).toBe(2);
    await page.getByRole("tab", { name: "Dashboard" }).click();
    const fleet = card(page, "Gateway Fleet");
    expect(await fleet.getByTestId("summary-value").textContent()).toBe("1/2");
    expect(await dashboard(page).getByTestId("fleet-tile").count()).toBe(2);
  });
});
