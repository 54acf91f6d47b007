// The API documentation page in chromium, served by the stub API under "/docs/": the fallback
// document, a fixture document (sections, path parameters, saved bodies, headers, the 1 MiB cut,
// a network error) and the stream panel's retries.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launch } from "./harness";
import { saveScreen } from "./screens";
import { startStubApi, type StubApi } from "./stub-api";

let browser: Browser;
let context: BrowserContext;
let page: Page;
let api: StubApi;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  api = await startStubApi();
  context = await browser.newContext({ locale: "en-US" });
  page = await context.newPage();
  page.setDefaultTimeout(10_000);
});
afterEach(async () => {
  await context?.close();
  await api?.close();
});

const DOCUMENT = {
  openapi: "3.0.3",
  info: { title: "Fixture", version: "2.7.1" },
  tags: [{ name: "System" }, { name: "Control" }, { name: "Other" }],
  paths: {
    "/health": {
      get: { tags: ["System"], summary: "Health check", operationId: "health", description: "Answers ok." },
    },
    "/big": {
      get: {
        tags: ["System"],
        summary: "A large answer",
        requestBody: {
          content: { "application/json": { schema: { type: "object", properties: { unused: { type: "string" } } } } },
        },
      },
    },
    "/v1/control/devices/{id}/wearer": {
      post: {
        tags: ["Control"],
        summary: "Assign a wearer",
        operationId: "assignWearer",
        parameters: [
          {
            name: "id",
            in: "path",
            required: true,
            description: "Device id",
            schema: { type: "integer", minimum: 0, maximum: 65535 },
          },
        ],
        requestBody: {
          required: true,
          content: { "application/json": { schema: { $ref: "#/components/schemas/Wearer" } } },
        },
      },
    },
    "/v1/notes/{id}": {
      delete: {
        tags: ["Control"],
        summary: "Delete a note",
        parameters: [{ name: "id", in: "path", schema: { type: "string" } }],
      },
    },
    "/v1/internal": { get: { tags: ["Internal"], summary: "Not listed" } },
    "/v1/untagged": { put: { summary: "Untagged" } },
  },
  components: {
    schemas: {
      Wearer: {
        type: "object",
        required: ["wearer_name"],
        properties: {
          wearer_name: { $ref: "#/components/schemas/Name" },
          queue_position: { type: "integer", minimum: 1, description: "Place in the queue" },
        },
      },
      Name: { type: "string", example: "Ada" },
    },
  },
};
const EXAMPLE = '{\n  "wearer_name": "Ada",\n  "queue_position": 1\n}';

async function open(path = "/docs/", document: unknown = DOCUMENT) {
  await page.route("**/openapi.json", (route) =>
    document === null
      ? route.fulfill({ status: 404, body: "no" })
      : route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(document) }),
  );
  await page.goto(`${api.url}${path}`);
  await page.getByRole("heading", { name: "TZO Studio External App API" }).waitFor();
  await page.getByRole("textbox", { name: "Studio base URL" }).fill(api.url);
}

const entry = (name: string) => page.getByRole("navigation", { name: "Endpoints" }).getByRole("button", { name });
const badge = () => page.getByTestId("response-badge");

describe("API documentation page", () => {
  it("falls back to its built-in document when none is served", async () => {
    await open("/docs/", null);
    await page.getByText("v1.0.0 · OpenAPI 3.1.0").waitFor();
    expect(await page.title()).toBe("TZO Studio — API Docs");
    await page.getByTestId("loading").getByText("Loading spec…").waitFor();
    await expect(page.getByRole("navigation", { name: "Endpoints" }).getByRole("button").count()).resolves.toBe(0);
    expect(api.requestsTo("/openapi.local.json", "GET")).toHaveLength(1);
    expect(await page.getByRole("link", { name: "View raw spec" }).getAttribute("href")).toBe("/openapi.json");
  });

  it("lists the document's tagged operations and sends a form's request with its parameters, body and headers", async () => {
    await open();
    await page.getByText("v2.7.1 · OpenAPI 3.0.3").waitFor();
    const nav = page.getByRole("navigation", { name: "Endpoints" });
    expect(await nav.locator("h2").allTextContents()).toEqual(["System", "Control", "Other"]);
    expect(await nav.getByRole("button").allTextContents()).toEqual([
      "GET/health",
      "GET/big",
      "POST/v1/control/devices/{id}/wearer",
      "DELETE/v1/notes/{id}",
      "PUT/v1/untagged",
    ]);
    // The first entry is shown.
    await page.getByRole("heading", { name: "GET Health check" }).waitFor();
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => badge().textContent()).toBe("200 OK");
    expect(await badge().getAttribute("class")).toContain("ok");
    expect(await page.getByTestId("response-body").textContent()).toBe('{\n  "ok": true\n}');
    expect(await page.getByTestId("response-headers").textContent()).toContain("content-type: application/json");

    await entry("POST /v1/control/devices/{id}/wearer").click();
    const id = page.getByRole("spinbutton", { name: "id" });
    expect(await id.getAttribute("placeholder")).toBe("integer min: 0, max: 65535");
    await page.getByText("Device id").waitFor();
    await page.getByText("wearer_name *required — string").waitFor();
    await page.getByText("queue_position — integer, ≥ 1 — Place in the queue").waitFor();
    const body = page.getByRole("textbox", { name: "Request body" });
    expect(await body.inputValue()).toBe(EXAMPLE);
    await id.fill("7");
    await page.getByRole("textbox", { name: "Idempotency-Key" }).fill("key-0001");
    api.answer("POST", "/v1/control/devices/7/wearer", {
      status: 400,
      body: { ok: false, error: "wearer_name_too_long" },
    });
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => badge().textContent()).toBe("400 Bad Request");
    expect(await badge().getAttribute("class")).toContain("fail");
    const [sent] = api.requestsTo("/v1/control/devices/7/wearer", "POST");
    expect(sent.body).toBe(EXAMPLE);
    expect(sent.headers).toMatchObject({
      accept: "application/json",
      "content-type": "application/json",
      "idempotency-key": "key-0001",
    });
    await saveScreen(page, "docs-post");

    // A GET with a body schema shows the body but never sends it; DELETE sends none either.
    await entry("GET /big").click();
    await page.getByRole("textbox", { name: "Request body" }).waitFor();
    api.answer("GET", "/big", { status: 200, body: "x".repeat(3_000_000) });
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => badge().textContent()).toBe("200 OK");
    expect((await page.getByTestId("response-body").textContent())?.length).toBe(1_048_576);
    expect(api.requestsTo("/big", "GET")[0].body).toBe("");
    await entry("DELETE /v1/notes/{id}").click();
    await page.getByRole("textbox", { name: "id" }).fill("a/b");
    await page.getByRole("textbox", { name: "Request body" }).fill('{"x":1}');
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => api.requestsTo("/v1/notes/a%2Fb", "DELETE").length).toBe(1);
    expect(api.requestsTo("/v1/notes/a%2Fb", "DELETE")[0].headers["content-type"]).toBeUndefined();

    // No answer at all.
    await page.getByRole("textbox", { name: "Studio base URL" }).fill("http://127.0.0.1:1");
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => badge().textContent()).toBe("ERR");
    expect(await page.getByTestId("response-body").textContent()).toBe("Failed to fetch");
  });

  it("keeps an edited body over reloads until Reset to default", async () => {
    await open("/DOCS/wearers/");
    await entry("POST /v1/control/devices/{id}/wearer").click();
    const body = page.getByRole("textbox", { name: "Request body" });
    await body.fill('{"wearer_name":"Grace"}');
    await page.reload();
    await page.getByRole("textbox", { name: "Studio base URL" }).fill(api.url);
    await entry("POST /v1/control/devices/{id}/wearer").click();
    expect(await body.inputValue()).toBe('{"wearer_name":"Grace"}');
    expect(await page.evaluate(() => localStorage.getItem("docs_op_assignWearer"))).toBe('{"wearer_name":"Grace"}');
    await page.getByRole("button", { name: "Reset to default" }).click();
    expect(await body.inputValue()).toBe(EXAMPLE);
    expect(await page.evaluate(() => localStorage.getItem("docs_op_assignWearer"))).toBeNull();
  });

  it("watches /v1/stream, retries at 1, 2 and 4 s after the socket drops, and stops on Disconnect", async () => {
    await page.clock.install({ time: new Date("2026-01-01T08:59:59Z") });
    await page.clock.pauseAt(new Date("2026-01-01T09:00:00Z"));
    await open();
    await page.getByRole("button", { name: "Connect" }).click();
    await api.waitForSockets(1);
    const status = page.getByTestId("stream-status");
    await expect.poll(() => status.textContent()).toBe("connected");
    api.push({ kind: "ingress.status", devices: [] });
    const log = page.getByTestId("stream-log");
    await expect
      .poll(() => log.locator("pre").allTextContents())
      .toEqual([
        expect.stringMatching(/^\d\d:\d\d:\d\d {2}WebSocket connected$/),
        expect.stringMatching(/^\d\d:\d\d:\d\d {2}\{\n {2}"kind": "ingress.status",\n {2}"devices": \[\]\n\}$/),
      ]);
    api.refuseUpgrades(true);
    api.dropSockets();
    await expect.poll(() => status.textContent()).toBe("reconnecting (retry 1)");
    await log.getByText("WebSocket closed (code=1006)").first().waitFor();
    for (const [n, wait] of [
      [1, 1000],
      [2, 2000],
      [3, 4000],
    ]) {
      const upgrades = api.upgradeCount();
      await page.clock.runFor(wait - 1);
      expect(api.upgradeCount()).toBe(upgrades);
      await page.clock.runFor(1);
      await expect.poll(() => api.upgradeCount()).toBe(upgrades + 1);
      await expect.poll(() => status.textContent()).toBe(`reconnecting (retry ${n + 1})`);
    }
    await saveScreen(page, "docs-stream");
    await page.getByRole("button", { name: "Disconnect" }).click();
    await expect.poll(() => status.textContent()).toBe("disconnected");
    const upgrades = api.upgradeCount();
    await page.clock.runFor(60_000);
    expect(api.upgradeCount()).toBe(upgrades);
    await page.getByRole("button", { name: "Clear" }).click();
    await expect(log.locator("pre").count()).resolves.toBe(0);
  });
});
