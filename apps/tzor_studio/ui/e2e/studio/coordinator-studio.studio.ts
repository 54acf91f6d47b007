// The coordinator page served by the real headless studio to chromium, fed by the fake gateway
// (devices 7 to 9, recording) and by one idle device of the test's own over loopback: the live
// link, the board, an assignment, a stage move and the shared timer as the studio runs them.
import type { ChildProcess } from "node:child_process";
import { createSocket, type Socket } from "node:dgram";
import { mkdirSync } from "node:fs";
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

const SCREENS = join(__dirname, "..", "..", "test-results", "screens");

// A 23-byte core summary: device id at 0, sequence at 2, flags 0x0c at 12 (SD healthy, heart
// rate valid, not recording).
function idleSummary(device: number, seq: number): Buffer {
  const b = Buffer.alloc(23);
  b.writeUInt16LE(device, 0);
  b.writeUInt16LE(seq & 0xffff, 2);
  b[12] = 0x0c;
  return b;
}

describe.skipIf(STUDIO_APP === "" || FAKE_GATEWAY === "")("coordinator against the headless studio", () => {
  let studio: HeadlessStudio | null = null;
  let gateway: ChildProcess | null = null;
  let idle: Socket | null = null;
  let idleTimer: ReturnType<typeof setInterval> | null = null;
  let browser: Browser;
  let page: Page;
  let api = 0;
  const base = () => `http://127.0.0.1:${api}`;

  beforeAll(async () => {
    mkdirSync(SCREENS, { recursive: true });
    studio = await startHeadlessStudio("tzor-coordinator-studio-");
    api = studio.api;
    gateway = startFakeGateway(studio, 7, 3, 180_000);
    idle = createSocket("udp4");
    let seq = 0;
    const udp = studio.udp;
    idleTimer = setInterval(() => idle?.send(idleSummary(30, seq++), udp, "127.0.0.1"), 500);
    browser = await launch();
    const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    context.setDefaultTimeout(20_000);
    page = await context.newPage();
  });

  afterAll(async () => {
    if (idleTimer) clearInterval(idleTimer);
    idle?.close();
    await browser?.close();
    await stop(gateway);
    expect(await stopHeadlessStudio(studio)).toBe(0);
  });

  const status = async () =>
    (await (await fetch(`${base()}/v1/control/status`)).json()) as {
      control: {
        participants: { device_id: number; stage: string; wearer: { wearer_name: string; study_id: string } | null }[];
      };
    };

  it("runs the live board, an assignment, a stage move and the timer", async () => {
    await page.goto(`${base()}/coordinator`);
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/participants");
    const unassigned = page.getByRole("region", { name: "Unassigned" });
    for (const id of ["TZOR-007", "TZOR-008", "TZOR-009", "TZOR-030"]) await unassigned.getByText(id).waitFor();
    await page.getByTestId("devices-online").getByText("4", { exact: true }).waitFor();
    // Ten seconds of the studio's ordinary traffic (snapshots, live ECG, beats) keep the link live.
    const started = Date.now();
    for (let i = 0; i < 20 && Date.now() - started < 10_000; i += 1) {
      expect(await page.getByTestId("connection-badge").textContent()).toMatch(/^ws · \d+ms$/);
      expect(await page.getByText("Connection error").count()).toBe(0);
      await page.waitForTimeout(500);
    }

    await page.getByRole("tab", { name: "New Participant" }).click();
    const list = page.getByRole("listbox", { name: "Available devices" });
    await list.getByText("Device 30").waitFor();
    expect(await list.getByRole("option").allTextContents()).toEqual([expect.stringContaining("Device 30")]);
    await list.getByText("Device 30").click();
    await page.getByLabel("Participant name").fill("Ann");
    await page.getByLabel("PPID").fill("PP-30");
    await page.getByRole("button", { name: "Assign participant" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/questionnaire/30/q0");
    await expect
      .poll(async () => (await status()).control.participants.find((p) => p.device_id === 30)?.wearer)
      .toMatchObject({ wearer_name: "Ann", study_id: "PP-30" });

    await page.getByRole("button", { name: "Close questionnaire" }).click();
    await page.getByRole("region", { name: "Intake" }).locator('[data-device-id="30"]').waitFor();
    await page.getByRole("button", { name: "Begin device 30 to anticipation stage" }).click();
    await expect
      .poll(async () => (await status()).control.participants.find((p) => p.device_id === 30)?.stage)
      .toBe("anticipation");
    await page.getByRole("region", { name: "Baseline" }).locator('[data-device-id="30"]').waitFor();
    await page.screenshot({ path: join(SCREENS, "coordinator-studio-board.png") });

    const answer = await fetch(`${base()}/v1/timer/start`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ duration_ms: 90_000 }),
    });
    expect(answer.status).toBe(200);
    await page.getByRole("button", { name: "Open Timer" }).click();
    // Counting down from the minute and a half it was started with: a loaded machine can take a
    // few seconds from the start to the page's first draw of the timer, so not only 1:30 or 1:29.
    await page
      .getByTestId("timer-digits")
      .getByText(/^1:([0-2]\d|30)$/)
      .waitFor();
    await page.getByText("Running", { exact: true }).waitFor();
    await page.screenshot({ path: join(SCREENS, "coordinator-studio-timer.png") });
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await expect
      .poll(
        async () => ((await (await fetch(`${base()}/v1/timer/state`)).json()) as { is_running: boolean }).is_running,
      )
      .toBe(false);
  });

  it("loads under /coordinator/ as well", async () => {
    await page.goto(`${base()}/coordinator/`);
    await page.getByText("Operations Console").waitFor();
    await page.getByRole("region", { name: "Baseline" }).locator('[data-device-id="30"]').waitFor();
  });
});
