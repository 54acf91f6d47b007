import { describe, expect, it } from "vitest";
import { startFakeEngine } from "./fake-engine";
import { mountTool } from "./mount-tool";
import { callsOf, logLines, offlineFixture, pageScript, shot } from "./offline-fixture";

const f = offlineFixture();

function pickers() {
  const h = (window as unknown as { __fakeBridge: { handlers: Record<string, () => unknown> } }).__fakeBridge.handlers;
  h.dialog_pick_file = () => "/data/rec/s1.kvd";
}

describe("Offline Pipeline", () => {
  it("sends each step to the engine with its own parameters and shows the answers", async () => {
    const engine = await startFakeEngine();
    try {
      const page = f.page;
      await mountTool(page, f.server, "offline", { engine, script: pageScript(pickers, null) });
      // Without a session path nothing is sent.
      await page.getByRole("button", { name: "Validate" }).click();
      await page.getByRole("button", { name: "Choose File" }).first().click();
      await expect
        .poll(() => page.getByRole("textbox", { name: "Session Data" }).inputValue())
        .toBe("/data/rec/s1.kvd");
      expect((await callsOf(page, "dialog_pick_file"))[0].args).toEqual({
        title: "Choose Session Data",
        directory: null,
        filters: [{ name: "TZOR Session", extensions: ["kvd"] }],
      });
      await page.getByRole("button", { name: "Validate" }).click();
      await page.getByRole("button", { name: "Decode" }).click();
      await page.getByRole("button", { name: "Features" }).click();
      await expect
        .poll(() => page.getByRole("textbox", { name: "Features Result" }).inputValue())
        .toContain('"rows": 12');
      expect(JSON.parse(await page.getByRole("textbox", { name: "Validate Result" }).inputValue()).pass).toBe(true);
      expect(JSON.parse(await page.getByRole("textbox", { name: "Decode Result" }).inputValue()).sqlite_path).toBe(
        "./.tzor_store/session.sqlite",
      );
      const sent = engine.requests.filter((r) => r.method.startsWith("offline.")).map((r) => [r.method, r.params]);
      expect(sent).toEqual([
        [
          "offline.validate",
          { session_data_path: "/data/rec/s1.kvd", session_sidecar_json: "", device_family_hint: null },
        ],
        [
          "offline.decode",
          {
            session_data_path: "/data/rec/s1.kvd",
            session_sidecar_json: null,
            output_dir: "./.tzor_store",
            device_family_hint: null,
          },
        ],
        ["offline.features", { decoded_dir: "./.tzor_store", profile: "mvp_eda" }],
      ]);
      // With the output folder cleared none of the three sends anything.
      await page.getByRole("button", { name: "Clear" }).nth(2).click();
      for (const name of ["Validate", "Decode", "Features"])
        await page.getByRole("button", { name, exact: true }).click();
      expect(engine.requests.filter((r) => r.method.startsWith("offline.")).length).toBe(3);
      await shot(page, "offline-pipeline");
    } finally {
      await engine.close();
    }
  });

  it("in the desktop, with no engine link, each step shows the link's failure in its view", async () => {
    const page = f.page;
    await mountTool(page, f.server, "offline", { script: pageScript(pickers, null) });
    await page.getByRole("button", { name: "Choose File" }).first().click();
    await expect.poll(() => page.getByRole("textbox", { name: "Session Data" }).inputValue()).toBe("/data/rec/s1.kvd");
    await page.getByRole("button", { name: "Validate" }).click();
    const view = page.getByRole("textbox", { name: "Validate Result" });
    for (let i = 0; i < 40 && (await view.inputValue()) === "-"; i += 1) await page.clock.runFor(1_000);
    expect(await view.inputValue()).toMatch(/^RPC transport unavailable for offline\.validate: /);
    expect(await page.getByRole("textbox", { name: "Decode Result" }).inputValue()).toBe("-");
  });
});

describe("Testing Lab", () => {
  it("each button sets the status and logs its line; a remount starts over", async () => {
    const page = f.page;
    await mountTool(page, f.server, "testing", { withLog: true });
    await page.getByText("status Idle").waitFor();
    await page.getByRole("button", { name: /ESC\/ICG\/EDA simulator connector/ }).click();
    await page.getByRole("heading", { name: "ESC/ICG/EDA simulator connector" }).waitFor();
    await page.getByRole("button", { name: "Start Setup" }).click();
    await page.getByRole("button", { name: "Start Setup" }).click();
    await page.getByRole("button", { name: "Stop Setup" }).click();
    await page.getByRole("textbox", { name: "Channels" }).fill("");
    await page.getByRole("button", { name: "Prepare Compare" }).click();
    await page.getByText("status Prepared simulator comparison for", { exact: true }).waitFor();
    expect(await logLines(page)).toEqual([
      "info [testing] Started ESC/ICG/EDA simulator connector",
      "info [testing] Started ESC/ICG/EDA simulator connector",
      "info [testing] Stopped ESC/ICG/EDA simulator connector",
      "info [testing] Prepared simulator comparison for ",
    ]);
    await shot(page, "testing-lab");
    await page.reload();
    await page.getByText("status Idle").waitFor();
    expect(await page.getByRole("textbox", { name: "Channels" }).inputValue()).toBe("ESC,ICG,EDA");
    expect(await page.getByRole("textbox", { name: "Endpoint" }).inputValue()).toBe("ws://127.0.0.1:9901/sim");
    expect(await page.getByRole("button", { name: /Bluetooth stability burn-in/ }).getAttribute("aria-pressed")).toBe(
      "true",
    );
  });
});
