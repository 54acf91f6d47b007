// The Gateway Fleet's presenter display settings in the whole tool (fake bridge, stub API at the
// snapshot's API bind, frozen clock): the Presenter section's controls over the stored record,
// the auto-scale write-back from the rehearsal's live samples, and the compact phase form on the
// Control tab with its clear-all-staged action.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FROZEN_AT, mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { startStubApi, type StubApi } from "../stub-api";
import { recorded, seedPreferences, snapshotDevice, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();
const NOW = FROZEN_AT.getTime();

let stub: StubApi;
beforeEach(async () => {
  stub = await startStubApi();
  await f.page.setViewportSize({ width: 1600, height: 1200 });
});
afterEach(async () => {
  await stub.close();
});

async function open(prefs: Rec, devices: Rec[] = []) {
  const { page } = f;
  await seedPreferences(page, prefs);
  await mountTool(page, f.server, "firmware", {
    bridge: {
      gateway: {},
      answers: { get_snapshot: { ...recorded, devices, api_bind: `127.0.0.1:${stub.port}` }, get_device_aliases: {} },
    },
  });
  await page.getByTestId("tool-firmware").waitFor();
  await page.clock.runFor(1_100);
}

async function presenterSection(page: Page) {
  await page.getByRole("tab", { name: "Settings", exact: true }).click();
  await page
    .getByRole("navigation", { name: "Settings sections" })
    .getByRole("button", { name: "Presenter", exact: true })
    .click();
  await page
    .getByText("Visible cards, render cadence, graph tuning, and on-screen presenter options.", { exact: true })
    .waitFor();
}

const stored = (page: Page) =>
  page.evaluate(
    () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state as Record<string, unknown>,
  );
const graph = (page: Page, title: string) => page.getByRole("group", { name: title });

describe("presenter section", () => {
  it("edits the display preferences: window group, wearer column, graph data and the picture overlays", async () => {
    const { page } = f;
    await open({
      presenterTransport: "mock",
      presenterPhaseModeEnabled: false,
      presenterShowHrGraph: false,
      presenterPrimaryGraphAutoScale: false,
    });
    await presenterSection(page);
    const window = page.getByRole("group", { name: "Window & Capacity" });
    await window
      .getByText("Mock mode · Launch the dedicated presenter window with the current display settings.", {
        exact: true,
      })
      .waitFor();
    await window.getByText("Mock Ethernet gateway streaming from 192.168.7.1", { exact: true }).waitFor();
    await window
      .getByText("Presenter shortcuts: F11 toggles fullscreen. Esc exits fullscreen.", { exact: true })
      .waitFor();
    await window.getByRole("spinbutton", { name: "Mock device quantity" }).fill("5");
    await window.getByRole("spinbutton", { name: "Visible device cards" }).fill("90");

    await page.getByRole("checkbox", { name: /^Show wearer container/ }).uncheck();
    expect(await page.getByRole("slider", { name: "Wearer info width" }).isDisabled()).toBe(true);

    // Choosing the data of a hidden graph shows it; with auto scale off Min and Max are editable.
    const top = graph(page, "Top graph style");
    await top.getByRole("combobox", { name: "Top graph data" }).selectOption("rr_ms");
    expect(await top.getByRole("checkbox", { name: "Show top graph" }).isChecked()).toBe(true);
    expect(await top.getByRole("slider", { name: "Min" }).isDisabled()).toBe(false);
    expect(await top.getByRole("checkbox", { name: "Lock scale across devices" }).count()).toBe(0);
    const bottomOptions = await graph(page, "Bottom graph style")
      .getByRole("combobox", { name: "Bottom graph data" })
      .locator("option")
      .allTextContents();
    expect(bottomOptions.slice(0, 2)).toEqual(["Motion pair (up/down + side/side)", "Motion magnitude (g)"]);
    expect(
      await top.getByRole("combobox", { name: "Top graph data" }).locator("option").allTextContents(),
    ).not.toContain("Motion pair (up/down + side/side)");

    // The corner overlays are offered only for a picture first widget.
    const overlays = page.getByRole("group", { name: "Picture widget — overlay configuration" });
    expect(await overlays.count()).toBe(0);
    await page.getByRole("group", { name: "Widget 1" }).getByRole("combobox").selectOption("presenter_picture");
    await overlays.waitFor();
    const topRight = overlays.getByRole("group", { name: "Top-right" });
    await topRight.getByRole("checkbox", { name: "Show" }).uncheck();
    expect(await topRight.getByRole("combobox", { name: "Top-right metric" }).isDisabled()).toBe(true);
    await overlays
      .getByRole("group", { name: "Bottom-left" })
      .getByRole("combobox", { name: "Bottom-left metric" })
      .selectOption("battery");

    await page
      .getByRole("group", { name: "Widget 3" })
      .getByRole("combobox", { name: "Widget type" })
      .selectOption("ecg");
    await page
      .getByRole("group", { name: "Widget 3" })
      .getByText("Uses the shared ECG timing, filtering, scaling, and debug controls above.", { exact: true })
      .waitFor();

    const s = await stored(page);
    expect(s).toMatchObject({
      presenterMockDeviceCount: 5,
      presenterDeviceLimit: 64,
      presenterShowWearerInfo: false,
      presenterPrimaryGraphMetric: "rr_ms",
      presenterShowHrGraph: true,
      presenterFirstWidgetType: "presenter_picture",
      presenterThirdWidgetType: "ecg",
    });
    expect(s.presenterPictureOverlayConfig).toMatchObject({
      topRight: { enabled: false },
      bottomLeft: { metric: "battery", enabled: true },
    });
    await screen(page, "fleet-presenter-section");
  });

  it("fits the top and bottom graphs to the rehearsal's samples while shown, and stops when auto scale is off", async () => {
    const { page } = f;
    const wide = {
      presenterPrimaryGraphScaleMin: -200,
      presenterPrimaryGraphScaleMax: 300,
      presenterSecondaryGraphScaleMin: -50,
      presenterSecondaryGraphScaleMax: 50,
    };
    await open({ presenterTransport: "mock", presenterEcgTrendScaleMin: -7, presenterEcgTrendScaleMax: 7, ...wide });
    await page.clock.runFor(5_000);
    // Not shown: nothing is fitted.
    expect(await stored(page)).toMatchObject(wide);

    await presenterSection(page);
    // In the phase mode the section carries the full phase form.
    await page.getByText("Fixed phased presenter stack:", { exact: true }).waitFor();
    await page.clock.runFor(5_000);
    const fitted = await stored(page);
    const top = [fitted.presenterPrimaryGraphScaleMin, fitted.presenterPrimaryGraphScaleMax] as number[];
    const bottom = [fitted.presenterSecondaryGraphScaleMin, fitted.presenterSecondaryGraphScaleMax] as number[];
    // Rehearsal heart rates sit well inside the old range; motion in g is a small span around 0.
    expect(top[0]).toBeGreaterThan(20);
    expect(top[1]).toBeLessThan(200);
    expect(bottom[1] - bottom[0]).toBeLessThan(20);
    expect([fitted.presenterEcgTrendScaleMin, fitted.presenterEcgTrendScaleMax]).toEqual([-7, 7]);

    const topGraph = graph(page, "Top graph style");
    expect(await topGraph.getByRole("slider", { name: "Max" }).isDisabled()).toBe(true);
    await topGraph.getByRole("checkbox", { name: "Auto scale" }).uncheck();
    expect(await topGraph.getByRole("slider", { name: "Max" }).isDisabled()).toBe(false);
    const kept = await stored(page);
    await page.clock.runFor(5_000);
    const after = await stored(page);
    expect([after.presenterPrimaryGraphScaleMin, after.presenterPrimaryGraphScaleMax]).toEqual([
      kept.presenterPrimaryGraphScaleMin,
      kept.presenterPrimaryGraphScaleMax,
    ]);
    await screen(page, "fleet-presenter-auto-scale");
  });
});

describe("compact phase settings on the Control tab", () => {
  it("offers the row count in Simple mode and clears every staged participant back to Preparation", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/5/wearer", { status: 200, body: { ok: true } });
    stub.answer("POST", "/v1/control/devices/7/wearer", { status: 200, body: { ok: true } });
    stub.answer("POST", "/v1/control/command", { status: 200, body: { ok: true } });
    const profile = (name: string, q: number) => ({
      wearerName: name,
      profileImageDataUrl: "",
      queuePosition: q,
      queueAssignedAtMs: NOW - 60_000,
    });
    const phase = {
      journeyStartMs: NOW - 30_000,
      releasedToMainAtMs: null,
      mainActivatedAtMs: null,
      mainConfirmedAtMs: null,
      forcedCooldownAtMs: null,
      offboardingStartMs: null,
    };
    await open(
      {
        presenterTransport: "ethernet",
        presenterPhaseModeEnabled: false,
        deviceWearerProfiles: { "5": profile("Ann", 1), "7": profile("Bo", 2) },
        presenterPhaseAssignments: { "5": phase },
      },
      [snapshotDevice(5, NOW), snapshotDevice(7, NOW)],
    );
    await page.getByRole("button", { name: "Advanced settings" }).click();
    await page.getByRole("spinbutton", { name: "Visible presenter rows" }).fill("2");
    expect((await stored(page)).presenterDeviceLimit).toBe(2);

    await page.getByRole("button", { name: "Three-Phase", exact: true }).click();
    await page.getByRole("button", { name: "Clear all staged participants" }).click();
    await page.clock.runFor(500);
    for (let i = 0; i < 200 && stub.requestsTo("/v1/control/command", "POST").length < 1; i += 1)
      await new Promise((r) => setTimeout(r, 10));
    const commands = stub.requestsTo("/v1/control/command", "POST").map((r) => JSON.parse(r.body));
    // Only the staged device moves; Bo waits in Preparation already.
    expect(commands.map((c) => [c.command, c.device_id])).toEqual([["clear_stage", 5]]);
    await screen(page, "fleet-compact-phase-settings");
  });
});
