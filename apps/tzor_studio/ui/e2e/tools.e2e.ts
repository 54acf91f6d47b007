import { describe, expect, it } from "vitest";
import { TOOLS } from "../src/shell/registry";
import { startFakeEngine } from "./fake-engine";
import { fakeCalls } from "./harness";
import { pageFixture } from "./page-fixture";
import { mountComponent, mountTool } from "./mount-tool";

const f = pageFixture();

const STAND_IN = "This tool is not available in this build yet.";

describe("a tool mounted alone", () => {
  it.each(TOOLS.map((t) => [t.key, t.title, t.description] as const))("%s mounts under its root without the shell; a stand-in shows its card", async (key, title, description) => {
    await mountTool(f.page, f.server, key);
    const card = f.page.getByTestId(`tool-${key}`);
    await card.waitFor();
    await expect(f.page.getByTestId("studio-shell").count()).resolves.toBe(0);
    // A built tool has page tests of its own.
    if ((await card.getByText(STAND_IN).count()) === 0) return;
    await expect(card.getByRole("heading").textContent()).resolves.toBe(title);
    await card.getByText(description, { exact: true }).waitFor();
    expect(await fakeCalls(f.page)).toEqual([]);
  });

  it("with its context panel, a tool reads the engine record through its hooks", async () => {
    await mountTool(f.page, f.server, "diagnostics", { withContext: true });
    const panel = f.page.getByTestId("context-panel");
    await panel.getByText("Diagnostics Context").waitFor();
    await panel.getByText("Profile: Research Ops").waitFor();
    await panel.getByRole("button", { name: "Refresh Runtime" }).click();
    await panel.getByText("Engine Log: /tmp/tzor-store/logs/engine.log").waitFor();
    expect((await fakeCalls(f.page)).filter((c) => c.cmd.startsWith("engine_")).map((c) => c.cmd)).toEqual(["engine_get_connection_info"]);
  });

  it("with the fake engine, its hooks open the engine link the bridge reports", async () => {
    const engine = await startFakeEngine();
    try {
      await mountTool(f.page, f.server, "diagnostics", { withContext: true, engine });
      await f.page.getByRole("button", { name: "Refresh Runtime" }).click();
      await expect.poll(() => engine.connections).toEqual([`/ws?token=${engine.token}`]);
    } finally {
      await engine.close();
    }
  });
});

describe("a component mounted alone", () => {
  it("renders with the props given", async () => {
    const tool = { key: "reports", title: "Session Reports", shortTitle: "R", category: "Analysis", description: "Given by the test.", folder: "reports" };
    await mountComponent(f.page, f.server, { module: "src/shared/tool-stand-in/ToolStandIn.tsx", name: "ToolStandIn", props: { tool } });
    await f.page.getByRole("heading", { name: "Session Reports" }).waitFor();
    await f.page.getByText("Given by the test.").waitFor();
  });
});
