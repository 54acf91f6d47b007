// The built documentation page served by the real headless studio: it starts under "/docs/" and
// "/docs", lists the operations of the studio's own OpenAPI document, sends a request to the
// studio and watches its /v1/stream.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "../harness";
import { saveScreen } from "../screens";
import { startHeadlessStudio, stopHeadlessStudio, STUDIO_APP, type HeadlessStudio } from "./headless-studio";

describe.skipIf(STUDIO_APP === "")("documentation page on the headless studio", () => {
  let studio: HeadlessStudio | null = null;
  let url = "";
  let browser: Browser;

  beforeAll(async () => {
    studio = await startHeadlessStudio("tzor-docs-studio-");
    url = `http://127.0.0.1:${studio.api}`;
    browser = await launch();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    const code = await stopHeadlessStudio(studio);
    expect(code).toBe(0);
  });

  async function page(): Promise<Page> {
    const context = await browser.newContext({ locale: "en-US" });
    const p = await context.newPage();
    p.setDefaultTimeout(15_000);
    return p;
  }

  // Regression: under "/docs/" the page's relative assets resolved below /docs, where the studio
  // answers with the page itself, and the module never ran.
  it.each(["/docs/", "/docs"])("starts under %s and lists the studio's own operations", async (path) => {
    const p = await page();
    await p.goto(`${url}${path}`);
    await p.getByRole("heading", { name: "TZO Studio External App API" }).waitFor();
    await p.getByText("v1.0.0 · OpenAPI 3.1.0").waitFor();
    expect(await p.title()).toBe("TZO Studio — API Docs");
    // The page used to keep "Loading spec…": the studio served no document.
    const served = (await (await fetch(`${url}/openapi.json`)).json()) as {
      paths: Record<string, Record<string, unknown>>;
      servers: { url: string }[];
    };
    expect(served.servers).toEqual([{ url }]);
    const operations = Object.values(served.paths).reduce((n, item) => n + Object.keys(item).length, 0);
    const entries = p.getByRole("navigation", { name: "Endpoints" }).getByRole("button");
    await expect.poll(() => entries.count()).toBe(operations);
    for (const route of ["/v1/control/devices/{id}/wearer", "/v1/gateways/{gw_id}/time", "/v1/stream", "/health"])
      await p.getByRole("navigation", { name: "Endpoints" }).getByText(route, { exact: true }).first().waitFor();
    expect(await p.getByTestId("loading").count()).toBe(0);
    await p.context().close();
  });

  it("sends GET /health to the studio and watches its stream", async () => {
    const p = await page();
    await p.goto(`${url}/docs/`);
    await p.getByRole("textbox", { name: "Studio base URL" }).fill(url);
    await p
      .getByRole("navigation", { name: "Endpoints" })
      .getByRole("button")
      .filter({ hasText: /^GET\s*\/health$/ })
      .click();
    await p.getByRole("heading", { name: "GET Health check" }).waitFor();
    await p.getByRole("button", { name: "Send" }).click();
    const badge = p.getByTestId("response-badge");
    await expect.poll(() => badge.textContent()).toBe("200 OK");
    expect(await badge.getAttribute("class")).toBe("badge ok");
    expect(await p.getByTestId("response-body").textContent()).toBe('{\n  "ok": true\n}');

    await p.getByRole("button", { name: "Connect" }).click();
    const lines = p.getByTestId("stream-log").locator("pre");
    await expect.poll(() => p.getByTestId("stream-status").textContent()).toBe("connected");
    await expect
      .poll(async () => (await lines.allTextContents()).slice(0, 2).map((l) => l.slice(10)), { timeout: 15_000 })
      .toEqual(["WebSocket connected", expect.stringMatching(/^\{\n {2}"[\s\S]*"kind": "ingress\.status"/)]);
    await saveScreen(p, "docs-studio");
    await p.getByRole("button", { name: "Disconnect" }).click();
    await p.context().close();
  });
});
