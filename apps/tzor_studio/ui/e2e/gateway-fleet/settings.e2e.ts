// The coordinator settings and the central log location of the Gateway Fleet tool, mounted alone
// with the fake bridge's log settings and a frozen clock.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fakeCalls } from "../harness";
import { mountComponent } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import type { FakeStudyBackendOptions } from "../../test/fake-study-backend";
import { screen } from "./screens";

// Line counts are grouped in the page's locale.
const f = pageFixture({ locale: "en-US" });

describe("coordinator settings", () => {
  it("writes each field to its preference at once", async () => {
    await mountComponent(f.page, f.server, {
      module: "src/tools/gateway-fleet/settings/CoordinatorSettings.tsx",
      name: "CoordinatorSettings",
    });
    await f.page
      .getByText("The coordinator is opened externally in a browser on the LAN, not from inside the Studio.", {
        exact: false,
      })
      .waitFor();
    const name = f.page.getByRole("textbox", { name: "This Device Name" });
    expect(await name.getAttribute("placeholder")).toBe("e.g. Jordan Lee");
    await name.fill("Jordan Lee");
    await f.page.getByRole("checkbox", { name: "Auto-launch hosted page on Studio start" }).check();
    const path = f.page.getByRole("textbox", { name: "Static Asset Path (read-only summary)" });
    expect(await path.getAttribute("placeholder")).toBe("Defaults to the running Studio's dist/coordinator");
    await path.fill("/opt/coordinator");
    const stored = await f.page.evaluate(
      () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state,
    );
    expect([stored.coordinatorDeviceName, stored.coordinatorAutoLaunchEnabled, stored.coordinatorStaticPath]).toEqual([
      "Jordan Lee",
      true,
      "/opt/coordinator",
    ]);
    await screen(f.page, "coordinator-settings");
  });
});

const LOGS: FakeStudyBackendOptions = {
  logs: {
    location: "/home/lab/logs",
    tails: { activity: ['{"kind":"start"}', '{"kind":"stop"}'], participant: ['{"op":"create"}'] },
    counts: { activity: 12345, participant: 1, error: 0 },
    bytes: { activity: 1536, participant: 300, error: 0 },
    lastWriteError: { category: "error", ts_ms: Date.UTC(2026, 0, 1, 0, 0, 0, 5), error: "disk full" },
  },
};

async function mountLogs(page: Page, study: FakeStudyBackendOptions = LOGS) {
  await mountComponent(
    page,
    f.server,
    { module: "src/tools/gateway-fleet/settings/CentralLogLocation.tsx", name: "CentralLogLocation" },
    { bridge: { study } },
  );
}

const tails = async (page: Page) => (await fakeCalls(page)).filter((c) => c.cmd === "log_settings_tail");

describe("central log location", () => {
  it("shows every category's tail and counters, the session total and the last failed write", async () => {
    await mountLogs(f.page);
    const activity = f.page.getByRole("group", { name: "activity.jsonl" });
    await activity.getByText("12,345 lines · 1.5 KB", { exact: true }).waitFor();
    await activity.getByText('{"kind":"start"}\n{"kind":"stop"}', { exact: true }).waitFor();
    await f.page.getByRole("group", { name: "command.jsonl" }).getByText("empty", { exact: true }).waitFor();
    await f.page.getByText("Total this session: 12,346 lines · 1.8 KB", { exact: true }).waitFor();
    await f.page.getByText("Last write failure (error)", { exact: true }).waitFor();
    await f.page.getByText("2026-01-01T00:00:00.005Z — disk full", { exact: true }).waitFor();
    expect(await f.page.getByRole("textbox", { name: "Central log location" }).inputValue()).toBe("/home/lab/logs");
    await f.page
      .getByText("One row per category. The last 5 lines are tailed from /home/lab/logs.", { exact: false })
      .waitFor();
    const categories = (await tails(f.page)).map((c) => c.args);
    expect(categories).toEqual(
      ["activity", "command", "error", "participant", "questionnaire", "api", "diagnostics"].map((kind) => ({
        kind,
        n: 5,
      })),
    );
    await screen(f.page, "central-log");
  });

  it("reads every 3 s while visible and not at all while hidden", async () => {
    await mountLogs(f.page);
    await expect.poll(async () => (await tails(f.page)).length).toBe(7);
    await f.page.clock.runFor(3000);
    await expect.poll(async () => (await tails(f.page)).length).toBe(14);
    await f.page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await f.page.clock.runFor(15_000);
    expect((await tails(f.page)).length).toBe(14);
    await f.page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await expect.poll(async () => (await tails(f.page)).length).toBe(21);
  });

  it("saves a new folder, refuses an empty one and says No changes without a call", async () => {
    await mountLogs(f.page);
    const field = f.page.getByRole("textbox", { name: "Central log location" });
    await expect.poll(() => field.inputValue()).toBe("/home/lab/logs");
    const save = f.page.getByRole("button", { name: "Save", exact: true });
    await save.click();
    await f.page.getByRole("status").getByText("No changes", { exact: true }).waitFor();
    await f.page.clock.runFor(1500);
    await f.page.getByRole("status").waitFor({ state: "detached" });
    await field.fill("   ");
    await save.click();
    await f.page.getByText("Path cannot be empty", { exact: true }).waitFor();
    expect((await fakeCalls(f.page)).some((c) => c.cmd === "log_settings_set_central_location")).toBe(false);

    await field.fill(" /srv/studio-logs ");
    const before = (await tails(f.page)).length;
    await save.click();
    await f.page.getByRole("status").getByText("Saved · writers re-initialized", { exact: true }).waitFor();
    expect(
      (await fakeCalls(f.page)).filter((c) => c.cmd === "log_settings_set_central_location").map((c) => c.args),
    ).toEqual([{ path: "/srv/studio-logs" }]);
    expect(await field.inputValue()).toBe("/srv/studio-logs");
    await expect.poll(async () => (await tails(f.page)).length).toBe(before + 7);
    await f.page.clock.runFor(2500);
    await f.page.getByRole("status").waitFor({ state: "detached" });

    await field.fill("/elsewhere");
    await f.page.getByRole("button", { name: "Reset" }).click();
    expect(await field.inputValue()).toBe("/srv/studio-logs");
    await f.page.getByRole("button", { name: "Open in Explorer" }).click();
    await expect
      .poll(async () => (await fakeCalls(f.page)).filter((c) => c.cmd === "open_path_in_explorer").map((c) => c.args))
      .toEqual([{ path: "/srv/studio-logs" }]);
  });

  it("shows a failed folder choice and a failed save as their texts", async () => {
    await mountLogs(f.page);
    await f.page.getByRole("button", { name: "Choose folder…" }).click();
    await f.page.getByText("no folder selected", { exact: true }).waitFor();
    const field = f.page.getByRole("textbox", { name: "Central log location" });
    await field.fill("relative/logs");
    await f.page.getByRole("button", { name: "Save", exact: true }).click();
    await f.page.getByText("path does not exist: relative/logs", { exact: true }).waitFor();
  });

  it("names the default folder and shows a failed read", async () => {
    await mountLogs(f.page, { failing: { log_settings_tail: "read failed" } });
    await f.page
      .getByText("Default folder. Save a new path above to use a custom location.", { exact: true })
      .waitFor();
    await f.page.getByRole("group", { name: "activity.jsonl" }).getByText("empty", { exact: true }).waitFor();
  });
});
