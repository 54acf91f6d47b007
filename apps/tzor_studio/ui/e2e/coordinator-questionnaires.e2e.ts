// The stage questionnaires of the coordinator page against the stub API, and the Wearer
// Questionnaires tool in the main shell with the fake bridge.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { ack, snapshot, type DeviceSpec, type ParticipantSpec } from "./coordinator-docs";
import { installFakeBridge, launch, serveDist, type StaticServer } from "./harness";
import { startStubApi, type StubApi } from "./stub-api";

const SCREENS = join(__dirname, "..", "test-results", "screens");
mkdirSync(SCREENS, { recursive: true });
const T0 = new Date("2026-01-01T00:00:00Z").getTime();

let browser: Browser;
let stub: StubApi | null = null;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async (ctx) => {
  await page
    ?.screenshot({
      path: join(SCREENS, `questionnaires-${ctx.task.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 80)}.png`),
    })
    .catch(() => undefined);
  await context?.close();
  await stub?.close();
  stub = null;
});

async function openRunner(hash: string, devices: DeviceSpec[], participants: ParticipantSpec[]) {
  stub = await startStubApi();
  context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
  context.setDefaultTimeout(10_000);
  page = await context.newPage();
  await page.clock.install({ time: T0 - 60_000 });
  await page.clock.pauseAt(T0);
  await page.goto(`${stub.url}/coordinator`);
  await stub.waitForSockets(1);
  stub.push(snapshot(devices, participants, T0));
  await page.locator(`[data-device-id="${devices[0].id}"]`).first().waitFor();
  await page.evaluate((h) => (location.hash = h), hash);
}

const posts = (path: string) =>
  stub ? stub.requestsTo(path, "POST").map((r) => JSON.parse(r.body) as Record<string, unknown>) : [];
const dialog = () => page.getByRole("dialog");
const next = () => dialog().getByRole("button", { name: "Next →" }).click();

describe("questionnaire runner", () => {
  async function fillIntake(consent: "Yes" | "No") {
    const d = dialog();
    await d.getByText("Question 1 of 6").waitFor();
    await d.getByLabel("Device identifier assigned to this participant").fill("7");
    await next();
    await d.getByLabel("Participant ID (per Corvandel registration)").fill("PP-7");
    await next();
    await d.getByLabel("What nickname would you like to be addressed by?").fill("Annie");
    await next();
    await d.locator('input[type="range"]').fill("22");
    await next();
    await d.getByRole("radio", { name: consent }).check();
    await next();
  }

  it("q0 with consent No leaves out the camera item; with Yes it shows, and q0 can still be submitted", async () => {
    await openRunner("#/questionnaire/7/q0", [{ id: 7 }], [{ id: 7, stage: "preparation", name: "Ann" }]);
    stub!.answer("POST", "/v1/control/devices/7/questionnaire", { body: ack("questionnaire", 7) });
    await dialog().getByText("Q0 Intake — new participant").waitFor();
    await fillIntake("No");
    await dialog().getByLabel("Pick an emoji that captures how you feel right now.").waitFor();
    await dialog().getByText("Question 6 of 6").waitFor();
    await dialog().getByLabel("Pick an emoji that captures how you feel right now.").fill("🙂");
    await dialog().getByText("6 required fields complete · all required fields complete").waitFor();
    // Back to the consent: Yes brings the camera item, which does not count.
    await page.keyboard.press("ArrowUp");
    await dialog().getByRole("radio", { name: "Yes" }).check();
    await page.keyboard.press("ArrowDown");
    await dialog()
      .getByRole("button", { name: "Take photo (camera capture not supported in browser — choose emoji instead)" })
      .waitFor();
    expect(
      await dialog()
        .getByRole("button", { name: /Take photo/ })
        .isDisabled(),
    ).toBe(true);
    await dialog().getByText("6 required fields complete · all required fields complete").waitFor();
    await next();
    await dialog().getByRole("button", { name: "Save & submit" }).click();
    await dialog().getByText("Submitted!").waitFor();
    const submit = posts("/v1/control/devices/7/questionnaire").at(-1)!;
    expect(submit).toMatchObject({ questionnaire_id: "q0", status: "completed", answer_fields: {} });
    expect(submit.questionnaire).toEqual({
      q0: {
        intake_device: "7",
        intake_participant_id: "PP-7",
        intake_nickname: "Annie",
        intake_electrode_distance_cm: 22,
        intake_photo_consent: "Yes",
        intake_emoji_choice: "🙂",
      },
    });
    await page.clock.runFor(1500);
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/participants");
  });

  it("q3: Student expands into the employment fields; four failed saves keep a local copy", async () => {
    await openRunner("#/questionnaire/7/q3", [{ id: 7 }], [{ id: 7, stage: "cooldown", name: "Ann" }]);
    stub!.answer("POST", "/v1/control/devices/7/questionnaire", { status: 500, body: { error: "store down" } });
    await dialog()
      .getByText(/^Question 1 of \d+$/)
      .waitFor();
    for (let i = 0; i < 15; i += 1) await page.keyboard.press("ArrowDown");
    await dialog().getByText("What’s your current employment status? (multiple answers possible)").waitFor();
    await dialog().getByRole("checkbox", { name: "Student" }).check();
    await page.clock.runFor(1500);
    await expect.poll(() => posts("/v1/control/devices/7/questionnaire").length).toBe(1);
    const first = posts("/v1/control/devices/7/questionnaire")[0];
    expect(first.questionnaire).toEqual({
      q3: expect.objectContaining({
        employment_employed: 0,
        employment_student: 1,
        employment_unemployed: 0,
        employment_not_on_market: 0,
      }),
    });
    expect(Object.keys((first.questionnaire as { q3: object }).q3)).not.toContain("demog_employment");
    expect(first.answer_fields).toMatchObject({ demog_employment: { Student: "employment_student" } });
    expect(first).not.toHaveProperty("status");
    await dialog().getByRole("button", { name: "Save failed — tap to retry" }).waitFor();
    for (let n = 2; n <= 4; n += 1) {
      await page.clock.runFor(5000);
      await expect.poll(() => posts("/v1/control/devices/7/questionnaire").length).toBe(n);
    }
    await expect.poll(() => page.evaluate(() => localStorage.getItem("questionnaire:unsaved:7:q3"))).not.toBeNull();
    const copy = JSON.parse((await page.evaluate(() => localStorage.getItem("questionnaire:unsaved:7:q3")))!);
    expect(copy).toEqual({
      deviceId: 7,
      slot: "q3",
      payload: { demog_employment: ["Student"] },
      savedAtMs: expect.any(Number),
    });
    await page.clock.runFor(20_000);
    expect(posts("/v1/control/devices/7/questionnaire")).toHaveLength(4);
  });

  it("submitting q2 in cooldown moves to active, and no save follows the submit", async () => {
    await openRunner("#/questionnaire/7/q2", [{ id: 7 }], [{ id: 7, stage: "cooldown", name: "Ann" }]);
    stub!.answer("POST", "/v1/control/devices/7/questionnaire", { body: ack("questionnaire", 7) });
    stub!.answer("POST", "/v1/control/command", { body: ack("move_active", 7) });
    await dialog().locator('input[type="range"]').fill("2");
    await next();
    await dialog().locator('input[type="range"]').fill("-3");
    // The save scheduled by this last change is still pending when the submit goes out.
    await page.clock.runFor(500);
    await dialog().getByRole("button", { name: "Save & submit" }).click();
    await dialog().getByText("Submitted!").waitFor();
    await page.clock.runFor(10_000);
    const saves = posts("/v1/control/devices/7/questionnaire");
    expect(saves).toEqual([
      expect.objectContaining({
        questionnaire: { q2: { mq_stress: 2, mq_arousal: -3 } },
        questionnaire_id: "q2",
        status: "completed",
      }),
    ]);
    expect(posts("/v1/control/command")).toEqual([expect.objectContaining({ command: "move_active", device_id: 7 })]);
    const order = stub!.requests.filter((r) => r.method === "POST").map((r) => r.path);
    expect(order).toEqual(["/v1/control/devices/7/questionnaire", "/v1/control/command"]);
  });

  it("a slot that is none of q0 to q3 is taken from the stage and the address rewritten", async () => {
    await openRunner("#/questionnaire/7/next", [{ id: 7 }], [{ id: 7, stage: "active", name: "Ann" }]);
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/questionnaire/7/q2");
    await dialog().getByText("Q2 Mood scale — per session").waitFor();
    await dialog().getByRole("button", { name: "Close questionnaire" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/participants");
  });
});

const SUBMISSIONS = [
  {
    submission_id: 3,
    session_id: 1,
    device_id: 12,
    created_ms: 1767225600000,
    source: "api",
    wearer_name: null,
    queue_position: null,
    assigned_ms: 1767225000000,
    participant_id: null,
    participant_uid: null,
    questionnaire_id: "q0",
    status: "completed",
    completed_ms: 1767225600000,
    payload: { intake_nickname: '=HYPERLINK("x")', intake_photo_consent: "Yes", score: -3, tags: ["a", "b"] },
  },
  {
    submission_id: 2,
    session_id: 1,
    device_id: 7,
    created_ms: 1767225500000,
    source: "api",
    wearer_name: "Ann",
    queue_position: 2,
    assigned_ms: null,
    participant_id: null,
    participant_uid: null,
    questionnaire_id: null,
    status: null,
    completed_ms: null,
    payload: { note: "said YES, then no" },
  },
  {
    submission_id: 1,
    session_id: 1,
    device_id: 7,
    created_ms: 1767225400000,
    source: "api",
    wearer_name: "Ann",
    queue_position: 2,
    assigned_ms: null,
    participant_id: null,
    participant_uid: null,
    questionnaire_id: null,
    status: null,
    completed_ms: null,
    payload: { older: true },
  },
];
const CONTROL = {
  participants: {
    "12": {
      device_id: 12,
      stage: "preparation",
      updated_ms: 1,
      wearer: { wearer_name: "Cy", queue_position: 4, assigned_ms: 1767225000000 },
    },
  },
  updated_ms: 1,
  presenter_notes: [],
  presenter_notes_updated_ms: 0,
};

describe("Wearer Questionnaires tool", () => {
  let server: StaticServer;
  beforeAll(async () => {
    server = await serveDist();
  });
  afterAll(async () => {
    await server?.close();
  });

  async function openTool() {
    context = await browser.newContext({ viewport: { width: 1500, height: 1000 }, acceptDownloads: true });
    context.setDefaultTimeout(10_000);
    page = await context.newPage();
    await installFakeBridge(page, { label: "main" });
    await page.addInitScript(
      ([subs, control]) => {
        const w = window as unknown as { __fakeBridge: { handlers: Record<string, () => unknown> } };
        w.__fakeBridge.handlers.list_questionnaire_submissions = () => subs;
        w.__fakeBridge.handlers.get_ingress_control_state = () => control;
      },
      [SUBMISSIONS, CONTROL] as const,
    );
    // A stored layout whose one tab is this tool.
    await page.addInitScript(() => {
      if (localStorage.getItem("tzor-studio-shell")) return;
      const ws = {
        id: "workspace_aaaaaaaa",
        name: "Study",
        profileId: "research_ops",
        tabs: [{ id: "tab_aaaaaaaa", tool: "questionnaires", title: "Wearer Questionnaires" }],
        activeTabId: "tab_aaaaaaaa",
      };
      localStorage.setItem(
        "tzor-studio-shell",
        JSON.stringify({
          state: { activeWorkspaceId: ws.id, selectedProfileId: "research_ops", workspaces: [ws] },
          version: 2,
        }),
      );
    });
    await page.clock.install({ time: T0 - 60_000 });
    await page.goto(`${server.url}/index.html`);
    await page.getByTestId("studio-shell").waitFor();
    await page.getByTestId("boot-overlay").waitFor({ state: "detached" });
    await page.clock.pauseAt(T0);
    await page.getByTestId("tool-questionnaires").getByText("3 total").waitFor();
  }

  async function downloaded(button: string): Promise<[string, string]> {
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: button }).click(),
    ]);
    return [download.suggestedFilename(), readFileSync(await download.path()).toString("utf8")];
  }

  it("lists newest first with the control state filled in, and exports CSV and JSON as the golden files", async () => {
    await openTool();
    const tool = page.getByTestId("tool-questionnaires");
    expect(await tool.getByRole("button", { name: /^(Cy|Ann|Device)/ }).allTextContents()).toHaveLength(3);
    await tool.getByText("device 12 · queue #4 · api").waitFor();
    await tool.getByRole("heading", { name: "Cy · questionnaire payload" }).waitFor();
    const [csvName, csv] = await downloaded("Export CSV");
    expect(csvName).toBe("questionnaires-2026-01-01T00-00-00-000Z.csv");
    expect(csv).toBe(readFileSync(join(__dirname, "golden", "questionnaires.csv"), "utf8"));
    const [jsonName, json] = await downloaded("Export JSON");
    expect(jsonName).toBe("questionnaires-2026-01-01T00-00-00-000Z.json");
    expect(json).toBe(readFileSync(join(__dirname, "golden", "questionnaires.json"), "utf8"));
    const [oneName, one] = await downloaded("Download");
    expect(oneName).toBe("questionnaire-device-12-2025-12-31T23-50-00-000Z.json");
    expect(one).toBe(JSON.stringify(SUBMISSIONS[0].payload, null, 2));
  });

  it("the detail shows a device's newest payload; the filter reads payload text in any case", async () => {
    await openTool();
    const tool = page.getByTestId("tool-questionnaires");
    await tool.getByRole("button", { name: /^Ann/ }).last().click();
    await tool.getByRole("heading", { name: "Ann · questionnaire payload" }).waitFor();
    expect(await tool.getByTestId("payload-json").textContent()).toBe(
      JSON.stringify({ note: "said YES, then no" }, null, 2),
    );
    await tool.getByPlaceholder("Filter by device id, wearer name, or answer text").fill("yes");
    await tool.getByText("2 shown").waitFor();
    await tool.getByPlaceholder("Filter by device id, wearer name, or answer text").fill("OLDER");
    await tool.getByText("1 shown").waitFor();
    await tool.getByPlaceholder("Filter by device id, wearer name, or answer text").fill("nothing like it");
    await tool.getByText("0 shown").waitFor();
    expect(await tool.getByRole("button", { name: "Export CSV" }).isDisabled()).toBe(true);
  });

  it("a failed listing keeps the rows and says why", async () => {
    await openTool();
    await page.evaluate(() => {
      const w = window as unknown as { __fakeBridge: { handlers: Record<string, () => unknown> } };
      w.__fakeBridge.handlers.list_questionnaire_submissions = () => {
        throw new Error("store is locked");
      };
    });
    await page.clock.runFor(5000);
    const tool = page.getByTestId("tool-questionnaires");
    await tool.getByText("Failed to read runtime state: store is locked").waitFor();
    await tool.getByText("3 total").waitFor();
  });
});
