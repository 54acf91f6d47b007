// The built documentation page served by the real headless studio: it starts under "/docs/" and
// "/docs", falls back to its built-in document (the studio serves none), sends a request to the
// studio and watches its /v1/stream.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "../harness";
import { saveScreen } from "../screens";
import { startHeadlessStudio, stopHeadlessStudio, STUDIO_APP, type HeadlessStudio } from "./headless-studio";

const HEALTH_ONLY = {
  openapi: "3.1.0",
  info: { title: "Health", version: "0.0.1" },
  tags: [{ name: "System" }],
  paths: { "/health": { get: { tags: ["System"], summary: "Health check", operationId: "health" } } },
};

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
  it.each(["/docs/", "/docs"])("starts under %s and shows the built-in document", async (path) => {
    const p = await page();
    await p.goto(`${url}${path}`);
    await p.getByRole("heading", { name: "TZO Studio External App API" }).waitFor();
    await p.getByText("v1.0.0 · OpenAPI 3.1.0").waitFor();
    await p.getByText("Loading spec…").waitFor();
    expect(await p.title()).toBe("TZO Studio — API Docs");
    await p.context().close();
  });

  it("sends GET /health to the studio and watches its stream", async () => {
    const p = await page();
    await p.route("**/openapi.json", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(HEALTH_ONLY) }));
    await p.goto(`${url}/docs/`);
    await p.getByRole("textbox", { name: "Studio base URL" }).fill(url);
    await p.getByRole("heading", { name: "GET Health check" }).waitFor();
    await p.getByRole("button", { name: "Send" }).click();
    const badge = p.getByTestId("response-badge");
    await expect.poll(() => badge.textContent()).toBe("200 OK");
    expect(await badge.getAttribute("class")).toBe("badge ok");
    expect(await p.getByTestId("response-body").textContent()).toBe('{\n  "ok": true\n}');

    await p.getByRole("button", { name: "Connect" }).click();
    const lines = p.getByTestId("stream-log").locator("pre");
    await expect.poll(() => p.getByTestId("stream-status").textContent()).toBe("connected");
    await expect.poll(async () => (await lines.allTextContents()).slice(0, 2).map((l) => l.slice(10)), { timeout: 15_000 }).toEqual([
      "WebSocket connected",
      expect.stringMatching(/^\{\n {2}"[\s\S]*"kind": "ingress\.status"/),
    ]);
    await saveScreen(p, "docs-studio");
    await p.getByRole("button", { name: "Disconnect" }).click();
    await p.context().close();
  });
});
