// The presenter page served by the real headless studio to chromium, fed by the fake gateway
// over loopback: devices, heart rates and live ECG as the studio publishes them.
import type { ChildProcess } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "../harness";
import {
  FAKE_GATEWAY,
  STUDIO_APP,
  startFakeGateway,
  startHeadlessStudio,
  stop,
  stopHeadlessStudio,
  type HeadlessStudio,
} from "./headless-studio";

const PREFS = {
  state: {
    presenterTransport: "ethernet",
    presenterPhaseModeEnabled: false,
    presenterMinimalMode: false,
    presenterDeviceLimit: 4,
    presenterFirstWidgetType: "beat",
    presenterSecondWidgetType: "resp",
    presenterThirdWidgetType: "ecg",
    presenterThirdEcgSource: "raw",
  },
  version: 53,
};

describe.skipIf(STUDIO_APP === "" || FAKE_GATEWAY === "")("presenter in a browser against the headless studio", () => {
  let studio: HeadlessStudio | null = null;
  let gateway: ChildProcess | null = null;
  let browser: Browser;
  let page: Page;
  let api = 0;

  beforeAll(async () => {
    studio = await startHeadlessStudio("tzor-presenter-studio-");
    api = studio.api;
    gateway = startFakeGateway(studio, 7, 3, 120_000);
    browser = await launch();
    const context = await browser.newContext({ viewport: { width: 1600, height: 960 } });
    await context.addInitScript((prefs) => {
      if (sessionStorage.getItem("seeded") === null) {
        localStorage.setItem("tzor-studio-preferences", JSON.stringify(prefs));
        sessionStorage.setItem("seeded", "1");
      }
    }, PREFS);
    page = await context.newPage();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await stop(gateway);
    expect(await stopHeadlessStudio(studio)).toBe(0);
  });

  const status = async () => {
    const r = await fetch(`http://127.0.0.1:${api}/v1/control/status`);
    const doc = (await r.json()) as { devices: { device_id: number; hr_bpm: number | null }[] };
    return new Map(doc.devices.map((d) => [d.device_id, d.hr_bpm]));
  };

  it("shows the three devices with their heart rates and live raw ECG", async () => {
    await page.goto(`http://127.0.0.1:${api}/presenter`);
    for (const id of [7, 8, 9]) await page.locator(`[data-device-id="${id}"]`).waitFor({ timeout: 20_000 });
    await page.getByText("3 discovered via Ethernet gateway").waitFor({ timeout: 10_000 });
    const caption = "ECG (raw stream) - 10.0s window - live sample trace";
    await page.waitForFunction(
      (text) => {
        const rows = Array.from(document.querySelectorAll("[data-device-id]"));
        return (
          rows.length === 3 && rows.every((r) => r.querySelector('[data-testid="ecg-caption"]')?.textContent === text)
        );
      },
      caption,
      { timeout: 20_000 },
    );
    // Rows follow each device's first report, which the fake's send order decides.
    const ids = await page
      .locator('[data-testid="presenter-row"]')
      .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-device-id")));
    expect(ids.sort()).toEqual(["7", "8", "9"]);

    // The fake changes each rate every second: a tile shows one of the rates the studio reported
    // around the moment it was read. A read that straddles a change is taken again.
    // Rows appear with the first beat or ECG frame; a device's first summary (its rate) can come
    // later on a loaded machine, so wait, bounded, until the studio reports a rate for each.
    for (let poll = 0; poll < 80; poll += 1) {
      const rates = await status();
      if ([7, 8, 9].every((id) => typeof rates.get(id) === "number")) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    let matched = false;
    const seen: string[] = [];
    // The page polls every 500 ms, so a tile can trail the studio by one poll: read again a
    // little later, bounded, until the tiles and the studio agree.
    for (let attempt = 0; attempt < 40 && !matched; attempt += 1) {
      if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, 200));
      const before = await status();
      const shown = await page
        .locator('[data-testid="presenter-row"]')
        .evaluateAll((rows) =>
          rows.map((r) => [
            Number(r.getAttribute("data-device-id")),
            Number(r.querySelector('[data-testid="beat-value"]')?.textContent),
          ]),
        );
      const after = await status();
      seen.push(JSON.stringify({ before: [...before], shown, after: [...after] }));
      matched = shown.every(([id, hr]) => hr === before.get(id) || hr === after.get(id));
    }
    expect(matched, seen.slice(-5).join("\n")).toBe(true);
    await page.screenshot({ path: join(__dirname, "..", "..", "test-results", "screens", "presenter-studio.png") });
  }, 90_000);
});
