import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { startFakeEngine, type FakeEngine } from "./fake-engine";
import { installFakeBridge, launch, serveDist, type StaticServer } from "./harness";

let server: StaticServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let engine: FakeEngine;
let sockets: string[];

beforeAll(async () => {
  server = await serveDist();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(async () => {
  engine = await startFakeEngine();
  context = await browser.newContext();
  page = await context.newPage();
  sockets = [];
  page.on("websocket", (ws) => sockets.push(ws.url()));
});
afterEach(async () => {
  await context?.close();
  await engine?.close();
});

const status = () => page.getByTestId("studio-shell").getAttribute("data-connection-status");
const waitStatus = (word: string) =>
  page.waitForFunction(
    (w) => document.querySelector("[data-testid=studio-shell]")?.getAttribute("data-connection-status") === w,
    word,
    { timeout: 10_000 },
  );
const healthAsks = () => engine.requests.filter((r) => r.method === "engine.health").length;

async function freezeClock(p: Page) {
  await p.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  await p.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
}

describe("engine link against an engine with a token", () => {
  it("opens at the token address and asks engine.health every 5 s while connected", async () => {
    await installFakeBridge(page, {
      label: "main",
      preset: "outside-engine",
      engine: { addr: engine.addr, token: engine.token },
    });
    await freezeClock(page);
    await page.goto(`${server.url}/index.html`);
    await waitStatus("connected");
    expect(engine.connections).toEqual([`/ws?token=${engine.token}`]);
    await expect.poll(healthAsks).toBe(1);
    await page.clock.runFor(5_000);
    await expect.poll(healthAsks).toBe(2);
    await page.clock.runFor(5_000);
    await expect.poll(healthAsks).toBe(3);
  });

  it("refused upgrades walk the reconnect steps to reconnect_exhausted", async () => {
    engine.refuseUpgrades(true);
    await installFakeBridge(page, {
      label: "main",
      preset: "outside-engine",
      engine: { addr: engine.addr, token: engine.token },
    });
    await freezeClock(page);
    await page.goto(`${server.url}/index.html`);
    const delays = [400, 800, 1_600, 3_200, 5_000, 5_000, 5_000, 5_000];
    for (let n = 1; n <= 8; n += 1) {
      await waitStatus(`reconnecting_${n}`);
      const opened = sockets.length;
      await page.clock.runFor(delays[n - 1] - 1);
      expect(sockets.length).toBe(opened);
      await page.clock.runFor(1);
      await expect.poll(() => sockets.length).toBe(opened + 1);
    }
    await waitStatus("reconnect_exhausted");
    await page.clock.runFor(60_000);
    await expect(status()).resolves.toBe("reconnect_exhausted");
    expect(engine.connections).toEqual([]);
  });

  it("a socket the engine closes reconnects by itself", async () => {
    await installFakeBridge(page, {
      label: "main",
      preset: "outside-engine",
      engine: { addr: engine.addr, token: engine.token },
    });
    await page.goto(`${server.url}/index.html`);
    await waitStatus("connected");
    engine.closeSockets();
    await waitStatus("reconnecting_1");
    await waitStatus("connected");
    expect(engine.connections).toHaveLength(2);
  });
});

describe("engine link in the desktop", () => {
  it("stays closed: no socket opens and engine.health is never asked", async () => {
    await installFakeBridge(page, { label: "main" });
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => document.querySelector('[data-boot-phase="ready"]') !== null);
    await page.waitForTimeout(300);
    await expect(status()).resolves.toBe("disconnected");
    expect(sockets).toEqual([]);
  });
});
