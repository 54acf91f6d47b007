import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { TOOLS } from "../src/shell/registry";
import { fakeCalls, launch, serveDist, type StaticServer } from "./harness";
import { mountComponent, mountTool } from "./mount-tool";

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

describe("a tool mounted alone", () => {
  it.each(TOOLS.map((t) => [t.key, t.title, t.description] as const))("%s shows its stand-in card without the shell", async (key, title, description) => {
    await mountTool(page, server, key);
    const card = page.getByTestId(`tool-${key}`);
    await card.waitFor();
    await expect(card.getByRole("heading").textContent()).resolves.toBe(title);
    await card.getByText(description, { exact: true }).waitFor();
    await card.getByText("This tool is not available in this build yet.").waitFor();
    await expect(page.getByTestId("studio-shell").count()).resolves.toBe(0);
    expect(await fakeCalls(page)).toEqual([]);
  });

  it("with its context panel, a tool reads the engine record through its hooks", async () => {
    await mountTool(page, server, "diagnostics", { withContext: true });
    const panel = page.getByTestId("context-panel");
    await panel.getByText("Diagnostics Context").waitFor();
    await panel.getByText("Profile: Research Ops").waitFor();
    await panel.getByRole("button", { name: "Refresh Runtime" }).click();
    await panel.getByText("Engine Log: /tmp/tzor-store/logs/engine.log").waitFor();
    expect((await fakeCalls(page)).map((c) => c.cmd)).toEqual(["engine_get_connection_info"]);
  });
});

describe("a component mounted alone", () => {
  it("renders with the props given", async () => {
    const tool = { key: "reports", title: "Session Reports", shortTitle: "R", category: "Analysis", description: "Given by the test.", folder: "reports" };
    await mountComponent(page, server, { module: "src/shared/tool-stand-in/ToolStandIn.tsx", name: "ToolStandIn", props: { tool } });
    await page.getByRole("heading", { name: "Session Reports" }).waitFor();
    await page.getByText("Given by the test.").waitFor();
  });
});
