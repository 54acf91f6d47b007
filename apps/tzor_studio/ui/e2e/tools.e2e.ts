import { describe, expect, it } from "vitest";
import { startFakeEngine } from "./fake-engine";
import { fakeCalls } from "./harness";
import { pageFixture } from "./page-fixture";
import { mountComponent, mountTool } from "./mount-tool";

const f = pageFixture();

describe("a tool mounted alone", () => {
  it("with its context panel, a tool reads the engine record through its hooks", async () => {
    await mountTool(f.page, f.server, "diagnostics", { withContext: true });
    const panel = f.page.getByTestId("context-panel");
    await panel.getByText("Diagnostics Context").waitFor();
    await panel.getByText("Profile: Research Ops").waitFor();
    await panel.getByRole("button", { name: "Refresh Runtime" }).click();
    await panel.getByText("Engine Log: /tmp/tzor-store/logs/engine.log").waitFor();
    expect((await fakeCalls(f.page)).filter((c) => c.cmd.startsWith("engine_")).map((c) => c.cmd)).toEqual([
      "engine_get_connection_info",
    ]);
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

describe("a built tool mounted alone", () => {
  it("the Wearer Questionnaires tool lists what the desktop answers", async () => {
    await mountTool(f.page, f.server, "questionnaires");
    const tool = f.page.getByTestId("tool-questionnaires");
    await tool.getByText("2 total").waitFor();
    await tool.getByRole("heading", { name: "Ann · questionnaire payload" }).waitFor();
    expect((await fakeCalls(f.page)).map((c) => [c.cmd, c.args]).slice(0, 2)).toEqual([
      ["list_questionnaire_submissions", { deviceId: null, limit: 500 }],
      ["get_ingress_control_state", {}],
    ]);
  });
});

describe("a component mounted alone", () => {
  it("renders with the props given", async () => {
    await mountComponent(f.page, f.server, {
      module: "src/main/FailureCard.tsx",
      name: "FailureCard",
      props: { title: "Session Reports", line: "Given by the test.", detail: "detail" },
    });
    await f.page.getByRole("heading", { name: "Session Reports" }).waitFor();
    await f.page.getByText("Given by the test.").waitFor();
  });
});
