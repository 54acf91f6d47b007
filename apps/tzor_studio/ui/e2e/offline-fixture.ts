// What the offline and device tools' page tests share: a browser context pinned to en-US and
// UTC with downloads and the clipboard allowed, scripts that replace fake-bridge answers before a
// tool loads, the call log, the shared log's lines and a screenshot per scenario.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { fakeCalls, launch, serveDist, type StaticServer } from "./harness";

const screens = resolve(__dirname, "..", "test-results", "screens");

export function offlineFixture() {
  const f = {} as { server: StaticServer; browser: Browser; context: BrowserContext; page: Page };
  beforeAll(async () => {
    f.server = await serveDist();
    f.browser = await launch();
    mkdirSync(screens, { recursive: true });
  });
  afterAll(async () => {
    await f.browser?.close();
    await f.server?.close();
  });
  beforeEach(async () => {
    f.context = await f.browser.newContext({
      locale: "en-US",
      timezoneId: "UTC",
      acceptDownloads: true,
      viewport: { width: 1400, height: 1000 },
    });
    await f.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: f.server.url });
    f.page = await f.context.newPage();
    // A wait that cannot end fails with its locator well inside the test time-out.
    f.page.setDefaultTimeout(8_000);
  });
  afterEach(async () => {
    await f.context?.close();
  });
  return f;
}

// A function run in the page with its argument; it must close over nothing of the test file.
export function pageScript<A>(fn: (arg: A) => void, arg: A): string {
  return `(${fn.toString()})(${JSON.stringify(arg)});`;
}

export async function callsOf(page: Page, cmd: string) {
  return (await fakeCalls(page)).filter((c) => c.cmd === cmd);
}

export async function logLines(page: Page): Promise<string[]> {
  return page.getByTestId("mount-log").locator("li").allTextContents();
}

export async function shot(page: Page, name: string) {
  await page.screenshot({ path: join(screens, `${name}.png`), fullPage: true });
}
