import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { fakeCalls, installFakeBridge, launch, serveDist, type StaticServer } from "./harness";

let server: StaticServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  server = await serveDist();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(async () => {
  context = await browser.newContext();
  page = await context.newPage();
});
afterEach(async () => {
  await context?.close();
});

const STALLED = "Still starting Studio";

// Time stands still until a test moves it.
async function freezeClock(p: Page) {
  await p.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  await p.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
}
const STALLED_HINT = "If this keeps showing, the frontend or webview startup path is stalled.";

describe("index.html loading card", () => {
  it("shows the stall hint at 8 s when the start-up module never runs", async () => {
    await freezeClock(page);
    await page.route("**/assets/*.js", (route) => route.abort());
    await page.goto(`${server.url}/index.html`);
    await expect(page.locator("#boot-status-text").textContent()).resolves.toBe("Preparing Studio");
    await expect(page.locator("#boot-hint-text").textContent()).resolves.toBe("Loading the frontend shell.");
    await expect(page.locator(".boot-emblem").getAttribute("alt")).resolves.toBe("TZO Studio icon");
    await page.clock.runFor(7_999);
    await expect(page.locator("#boot-status-text").textContent()).resolves.toBe("Preparing Studio");
    await page.clock.runFor(1);
    await expect(page.locator("#boot-status-text").textContent()).resolves.toBe(STALLED);
    await expect(page.locator("#boot-hint-text").textContent()).resolves.toBe(STALLED_HINT);
    await page.clock.runFor(60_000);
    await expect(page.locator("#boot-status-text").textContent()).resolves.toBe(STALLED);
  });

  it("a start-up that mounts in time never shows the stall hint, and reports to the back end", async () => {
    await installFakeBridge(page, { label: "main" });
    await freezeClock(page);
    await page.goto(`${server.url}/index.html`);
    await page.getByTestId("studio-shell").waitFor();
    await page.clock.runFor(10_000);
    await expect(page.getByText(STALLED).count()).resolves.toBe(0);
    await expect(page.locator("#boot-status-text").count()).resolves.toBe(0);
    await expect(page.evaluate(() => document.documentElement.dataset.platform)).resolves.toBe("linux");
    const calls = await fakeCalls(page);
    expect(calls).toContainEqual({ cmd: "studio_shell_mounted", args: {} });
    expect(calls).toContainEqual({
      cmd: "studio_bootstrap_complete",
      args: { phase: "ready", detail: "Connected to an existing runtime." },
    });
  });

  it("in a browser, without the bridge, the main shell mounts after the label retries", async () => {
    await freezeClock(page);
    await page.goto(`${server.url}/index.html`);
    await page.clock.runFor(900);
    await expect(page.getByTestId("studio-shell").count()).resolves.toBe(0);
    await page.clock.runFor(200);
    await page.getByTestId("studio-shell").waitFor();
  });

  it.each([
    ["?mode=presenter", "presenter-dashboard"],
    ["#presenter", "presenter-dashboard"],
  ])("the address %s opens the presenter screen", async (suffix, testId) => {
    await installFakeBridge(page, { label: "main" });
    await page.goto(`${server.url}/index.html${suffix}`);
    await page.getByTestId(testId).waitFor();
  });

  it("a screen module that fails to load gives the failure card and a crash report", async () => {
    await installFakeBridge(page, { label: "main" });
    await page.route("**/assets/App-*.js", (route) => route.abort());
    await page.goto(`${server.url}/index.html`);
    await page.getByRole("heading", { name: "Studio frontend failed" }).waitFor();
    const detail = await page.locator(".boot-detail").textContent();
    expect(detail).toContain("--- startup diagnostics ---");
    expect(detail?.trim().endsWith("kind=main")).toBe(true);
    const crash = (await fakeCalls(page)).find((c) => c.cmd === "app_log_frontend_crash");
    expect(crash?.args).toMatchObject({
      kind: "root_mount_failed",
      source: "startup_root_mount",
      windowLabel: "main",
      href: `${server.url}/index.html`,
    });
  });
});

describe("splash pages", () => {
  it.each([
    {
      page: "/splashscreen.html",
      allowed: ["/splashscreen.html", "/in_app_logo.png"],
      texts: [
        "TZO Studio",
        "Initializing acquisition, firmware operations, and analysis workspace.",
        "Preparing runtime and shell",
      ],
      title: "TZO Studio",
    },
    {
      page: "/presenter_splashscreen_icon_only.html",
      allowed: ["/presenter_splashscreen_icon_only.html"],
      texts: [
        "Preparing Presenter",
        "Presenter mode",
        "Visualization workspace",
        "Booting renderer",
        "Preparing panels",
        "Waiting to attach",
        "Opening presenter view",
      ],
      title: "TZO Studio Presenter",
    },
  ])("$page renders with only its own files", async ({ page: path, allowed, texts, title }) => {
    const requested: string[] = [];
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      requested.push(url.pathname);
      return allowed.includes(url.pathname) ? route.continue() : route.abort();
    });
    await page.goto(`${server.url}${path}`);
    await page.waitForLoadState("load");
    expect(new Set(requested)).toEqual(new Set(allowed));
    for (const text of texts) await page.getByText(text).first().waitFor({ timeout: 5_000 });
    await expect(page.title()).resolves.toBe(title);
    const logoLoaded = await page.evaluate(() => {
      const img = document.querySelector("img");
      return !!img && img.complete && img.naturalWidth === 1024;
    });
    expect(logoLoaded).toBe(true);
  });
});

describe("windows of one browser context", () => {
  it("share local storage and see each other's storage events", async () => {
    const other = await context.newPage();
    await Promise.all([page.goto(`${server.url}/index.html`), other.goto(`${server.url}/presenter.html`)]);
    // The main page's own start-up writes (its storage probe) are behind it before the listening starts.
    await page.getByTestId("studio-shell").waitFor();
    await other.evaluate(() => {
      (window as unknown as { seen: string[] }).seen = [];
      window.addEventListener("storage", (e) =>
        (window as unknown as { seen: string[] }).seen.push(`${e.key}=${e.newValue}`),
      );
    });
    await page.evaluate(() => localStorage.setItem("tzor-studio-preferences", '{"version":1}'));
    await other.waitForFunction(() => (window as unknown as { seen: string[] }).seen.length > 0);
    await expect(other.evaluate(() => (window as unknown as { seen: string[] }).seen)).resolves.toEqual([
      'tzor-studio-preferences={"version":1}',
    ]);
  });
});
