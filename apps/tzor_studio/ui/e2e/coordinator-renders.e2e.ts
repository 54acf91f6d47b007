// What a snapshot draws on the coordinator board: 64 devices streamed to the page on a paused
// clock, the renders counted through React's developer tools hook. A snapshot that only moves the
// devices' last-seen times (their age texts stay) draws no card; one that changes one device's
// heart rate draws that device's card alone. A long column draws only the cards near the view and
// keeps focus, scrolling and dragging working.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { ack, snapshot, type DeviceSpec, type ParticipantSpec } from "./coordinator-docs";
import { launch } from "./harness";
import { countRenders, serveCountedCoordinator, settledRenders, type Render } from "./render-count";
import { startStubApi, type StubApi } from "./stub-api";

const T0 = new Date("2026-01-01T00:00:00Z").getTime();
const IDS = Array.from({ length: 64 }, (_, i) => i + 1);
const STAGES = ["preparation", "anticipation", "active", "cooldown", "offboarding"];
// Three in four devices carry a participant, spread over the stages; the rest stand unassigned.
const PARTICIPANTS: ParticipantSpec[] = IDS.filter((id) => id % 4 !== 0).map((id) => ({
  id,
  stage: STAGES[id % STAGES.length],
  name: `P${id}`,
}));

let browser: Browser;
let stub: StubApi;
let context: BrowserContext;
let page: Page;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  stub = await startStubApi();
});
afterEach(async () => {
  await context?.close();
  await stub.close();
});

const devices = (seenAgo: number, patch: Record<number, Partial<DeviceSpec>> = {}): DeviceSpec[] =>
  IDS.map((id) => ({ id, hr: 60 + (id % 30), battery: 80, rssi: -50, lastSeen: T0 - seenAgo, ...patch[id] }));
const cardsDrawn = (renders: Render[]) => [
  ...new Set(renders.filter((r) => r.name === "ParticipantCard").map((r) => r.keys[r.keys.length - 1])),
];

describe("coordinator board renders per snapshot", () => {
  // Pins a fault: the board made new drag sensor options on each render, which gave every card a
  // new drag context, so every card drew on every snapshot.
  it("draws no card when only last-seen times move, and one card when one device changes", async () => {
    context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    context.setDefaultTimeout(10_000);
    page = await context.newPage();
    await countRenders(page);
    await page.clock.install({ time: T0 - 60_000 });
    await page.clock.pauseAt(T0);
    await page.goto(await serveCountedCoordinator(stub));
    await stub.waitForSockets(1);
    stub.push(snapshot(devices(2_400), PARTICIPANTS, T0));
    await page.locator('[data-device-id="64"]').waitFor();
    await page.locator('[data-device-id="7"]').getByText("2s ago", { exact: true }).waitFor();
    await settledRenders(page);

    // A snapshot that changes nothing shown, then one that changes device 12: the page takes them
    // in order, so what both drew is in hand once the second is shown.
    stub.push(snapshot(devices(2_100), PARTICIPANTS, T0));
    stub.push(snapshot(devices(2_000, { 12: { hr: 131 } }), PARTICIPANTS, T0));
    await page.locator('[data-device-id="12"]').getByText("131 bpm").waitFor();
    expect(cardsDrawn(await settledRenders(page))).toEqual(["12"]);

    stub.push(snapshot(devices(2_000, { 12: { hr: 131 }, 30: { battery: 55 } }), PARTICIPANTS, T0));
    await page.locator('[data-device-id="30"]').getByText("55%").waitFor();
    expect(cardsDrawn(await settledRenders(page))).toEqual(["30"]);
  });
});

describe("a long board column", () => {
  const LONG = Array.from({ length: 30 }, (_, i) => i + 1);
  const drawn = () =>
    page
      .getByRole("region", { name: "Intake" })
      .locator("[data-device-id]")
      .evaluateAll((els) => els.map((e) => Number(e.getAttribute("data-device-id"))));

  it("draws the cards near the view, keeps the focused card through a scroll, and a card dragged from it lands", async () => {
    context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    context.setDefaultTimeout(10_000);
    page = await context.newPage();
    // Dragging needs animation frames: the clock flows.
    await page.clock.install({ time: T0 });
    await page.goto(`${stub.url}/coordinator`);
    await stub.waitForSockets(1);
    stub.push(
      snapshot(
        LONG.map((id) => ({ id, lastSeen: T0 })),
        LONG.map((id) => ({ id, stage: "preparation", name: `P${id}` })),
        T0,
      ),
    );
    const intake = page.getByRole("region", { name: "Intake" });
    await intake.locator('[data-device-id="1"]').waitFor();
    await expect.poll(async () => (await drawn()).length).toBeLessThan(LONG.length);
    expect(await intake.getByLabel("30 participants").count()).toBe(1);

    await intake.locator('[data-device-id="2"]').focus();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await intake.locator('[data-device-id="30"]').waitFor();
    await expect.poll(async () => (await drawn()).includes(2)).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-device-id"))).toBe("2");

    await page.evaluate(() => window.scrollTo(0, 0));
    await intake.locator('[data-device-id="1"]').waitFor();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);

    stub.answer("POST", "/v1/control/command", { body: ack("move_active", 1) });
    const card = intake.locator('[data-device-id="1"]');
    const a = (await card.boundingBox())!;
    const b = (await page.getByRole("region", { name: "Task" }).boundingBox())!;
    await page.mouse.move(a.x + 20, a.y + 12);
    await page.mouse.down();
    for (let i = 1; i <= 12; i += 1)
      await page.mouse.move(
        a.x + 20 + ((b.x + b.width / 2 - a.x - 20) * i) / 12,
        a.y + 12 + ((b.y + 60 - a.y - 12) * i) / 12,
      );
    await page.mouse.up();
    await page.getByRole("region", { name: "Task" }).locator('[data-device-id="1"]').waitFor();
    await expect
      .poll(() =>
        stub
          .requestsTo("/v1/control/command", "POST")
          .map((r) => (JSON.parse(r.body) as { command: string; device_id: number }).device_id),
      )
      .toEqual([1]);
  });
});
