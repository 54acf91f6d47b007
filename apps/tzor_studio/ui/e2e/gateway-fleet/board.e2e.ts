// The participant board with the fake bridge's stateful roster, mounted alone in chromium.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeStudyBackendOptions } from "../../test/fake-study-backend";
import { fakeCalls } from "../harness";
import { mountComponent } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import type { StudyFixtureProps } from "./study-fixtures";
import { screen } from "./screens";

const f = pageFixture({ locale: "en-US" });
const MOCK_SCOPE = "mock:ethernet-gateway-1";

const ROSTER: FakeStudyBackendOptions = {
  defaults: { default_study: "S1", default_session: "1" },
  participants: [
    {
      participant_id: "P001",
      display_name: "Ann",
      assigned_device_id: 101,
      study_info: { comment: "", electrode_distance: "200" },
    },
    {
      participant_id: "P002",
      display_name: "Bob",
      status: "active",
      assigned_device_id: 102,
      phase_status: "busy",
      study_info: { comment: "", electrode_distance: "210" },
    },
    { participant_id: "P003", display_name: "Cleo", study_info: { electrode_distance: "190" } },
  ],
};

async function mountBoard(page: Page, study: FakeStudyBackendOptions = ROSTER, props: Partial<StudyFixtureProps> = {}) {
  const fixture: StudyFixtureProps = {
    mode: "mock",
    scope: MOCK_SCOPE,
    show: ["board"],
    devices: [
      { deviceId: 101, alias: "Core 101" },
      { deviceId: 102, alias: "Core 102" },
      { deviceId: 103, alias: "Core 103" },
    ],
    ...props,
  };
  await mountComponent(
    page,
    f.server,
    {
      module: "e2e/gateway-fleet/study-fixtures.tsx",
      name: "StudyFixture",
      props: fixture as unknown as Record<string, unknown>,
    },
    { bridge: { study } },
  );
  await page.getByRole("heading", { name: "Participant Board" }).waitFor();
}

const card = (page: Page, id: string) => page.getByRole("article", { name: `Participant ${id}` });
const actions = async (page: Page) =>
  (await fakeCalls(page))
    .filter((c) => c.cmd === "participants_action" && (c.args.input as { op: string }).op !== "list")
    .map((c) => c.args.input);

describe("participant board", () => {
  it("shows each column's Dutch empty text and offers adding only in Upcoming", async () => {
    await mountBoard(f.page, { defaults: null, participants: [] });
    for (const [column, text] of [
      ["Upcoming", "Niemand in de wachtrij"],
      ["Active", "Geen actieve deelnemers"],
      ["Done", "Nog niemand afgerond"],
    ]) {
      await f.page.getByRole("region", { name: column }).getByText(text, { exact: true }).waitFor();
    }
    expect(await f.page.getByRole("button", { name: "Participant toevoegen" }).count()).toBe(1);
    expect(
      await f.page
        .getByRole("region", { name: "Upcoming" })
        .getByRole("button", { name: "Participant toevoegen" })
        .count(),
    ).toBe(1);
    await f.page.getByText("Default Study: missing", { exact: true }).waitFor();
    await f.page.getByText("0 rostered", { exact: true }).waitFor();
    await screen(f.page, "board-empty");
  });

  it("shows each participant's study box, readiness and chips", async () => {
    await mountBoard(f.page);
    const ann = card(f.page, "P001");
    await ann.getByText("Apparaat 101", { exact: true }).waitFor();
    await ann.getByText("Ready to send", { exact: true }).waitFor();
    expect(await ann.locator("[data-participant-id-chip='outline']").textContent()).toBe("P001");
    expect(await ann.locator("[data-participant-id-chip]").getAttribute("title")).toMatch(/^uid: /);
    const cleo = card(f.page, "P003");
    await cleo.getByText("Geen apparaat toegewezen", { exact: true }).waitFor();
    await cleo.getByText("Complete · unassigned", { exact: true }).waitFor();
    expect(await cleo.getByRole("button", { name: "Send & verify" }).getAttribute("title")).toBe(
      "Assign a device before sending study info.",
    );
    expect(await cleo.getByRole("button", { name: "Apparaat koppelen" }).getAttribute("title")).toBe(
      "Koppel aan Core 101, Core 102, Core 103",
    );
    await f.page.getByRole("region", { name: "Active" }).getByText("Bob", { exact: true }).waitFor();
    await f.page.getByText("3 rostered", { exact: true }).waitFor();
    await screen(f.page, "board");
  });

  it.each([
    ["a PPID with a blank", "PPID 1", "Ann", false],
    ["a PPID with é", "PPIDé", "Ann", false],
    ["a name of 129 characters", "PPID-1", "n".repeat(129), false],
    ["a name of 128 characters", "PPID-1", "n".repeat(128), true],
  ])("Toevoegen with %s", async (_name, ppid, name, enabled) => {
    await mountBoard(f.page);
    await f.page.getByRole("button", { name: "Deelnemer toevoegen" }).click();
    const dialog = f.page.getByRole("dialog", { name: "Participant toevoegen" });
    await dialog
      .getByText("Voer de PPID en een herkenbare weergavenaam in. Je kunt meteen handmatig een apparaat koppelen.", {
        exact: true,
      })
      .waitFor();
    await dialog.getByRole("textbox", { name: "PPID" }).fill(ppid);
    await dialog.getByRole("textbox", { name: "Weergavenaam" }).fill(name);
    expect(await dialog.getByRole("button", { name: "Toevoegen" }).isEnabled()).toBe(enabled);
  });

  it("reopens pairing when the device of a new participant cannot be assigned", async () => {
    await mountBoard(f.page);
    await f.page.getByRole("button", { name: "Deelnemer toevoegen" }).click();
    const dialog = f.page.getByRole("dialog", { name: "Participant toevoegen" });
    await dialog.getByRole("textbox", { name: "PPID" }).fill(" P010 ");
    await dialog.getByRole("textbox", { name: "Weergavenaam" }).fill("Dana");
    await dialog.getByRole("combobox", { name: "Apparaat koppelen" }).selectOption({ label: "Core 101 (#101)" });
    await dialog.getByRole("button", { name: "Toevoegen" }).click();
    const pair = f.page.getByRole("dialog", { name: "Apparaat koppelen" });
    await pair
      .getByText(
        "Participant P010 was created, but the device could not be assigned: 409 Conflict: assign: device 101 is already wearing P001",
        { exact: true },
      )
      .waitFor();
    // The new participant stays on the roster unpaired (behind the modal, so not by its role).
    await f.page
      .locator("article[aria-label='Participant P010']")
      .getByText("Geen apparaat toegewezen", { exact: true })
      .waitFor();
    await pair.getByRole("button", { name: /Core 103/ }).click();
    await pair.waitFor({ state: "detached" });
    await card(f.page, "P010").getByText("Apparaat 103", { exact: true }).waitFor();
    expect(await actions(f.page)).toEqual([
      { op: "create", participant_id: "P010", display_name: "Dana" },
      { op: "assign", participant_id: "P010", assigned_device_id: 101 },
      { op: "assign", participant_id: "P010", assigned_device_id: 103 },
    ]);
    // Each successful action is logged and written as a session event.
    const log = f.page.getByTestId("page-log");
    await log.getByText("info participants: create Dana", { exact: true }).waitFor();
    await log.getByText("info participants: assign P010 -> device 103", { exact: true }).waitFor();
    const events = (await fakeCalls(f.page)).filter((c) => c.cmd === "record_session_event").map((c) => c.args);
    expect(events).toEqual([
      {
        kind: "participant_action",
        label: "Dana",
        source: "gateway-fleet.participants-tab",
        value: { action: "create", participant_id: "P010" },
      },
      {
        kind: "participant_action",
        label: "P010 -> device 103",
        source: "gateway-fleet.participants-tab",
        value: { action: "assign", participant_id: "P010", assigned_device_id: 103 },
      },
    ]);
  });

  it("asks twice before a delete, the second time in red, and archives", async () => {
    await mountBoard(f.page);
    await card(f.page, "P003").getByRole("button", { name: "Verwijder deelnemer" }).click();
    const first = f.page.getByRole("dialog", { name: "Archive Cleo first?" });
    await first
      .getByText("Click Continue to delete to proceed, or Cancel to back out without changes.", { exact: true })
      .waitFor();
    await first.getByRole("button", { name: "Continue to delete" }).click();
    const second = f.page.getByRole("dialog", { name: "Delete Cleo now?" });
    expect(await second.getByRole("button", { name: "Delete" }).getAttribute("data-variant")).toBe("destructive");
    await screen(f.page, "board-delete-final");
    await second.getByRole("button", { name: "Delete" }).click();
    await card(f.page, "P003").waitFor({ state: "detached" });
    expect(await actions(f.page)).toEqual([{ op: "delete", participant_id: "P003", archive: true }]);
    expect(await f.page.evaluate(() => window.__fakeStudy?.archived.map((r) => r.participant_id))).toEqual(["P003"]);
  });

  it("overrides the status without asking: Upcoming sends registered and starting", async () => {
    await mountBoard(f.page);
    await card(f.page, "P002").getByRole("combobox", { name: "Status overschrijven" }).selectOption("upcoming");
    await f.page.getByRole("region", { name: "Upcoming" }).getByText("Bob", { exact: true }).waitFor();
    expect(await actions(f.page)).toEqual([
      { op: "set_status", participant_id: "P002", status: "registered", phase_status: "starting" },
    ]);
    await f.page
      .getByTestId("page-log")
      .getByText("info participants: set_status P002 -> registered", { exact: true })
      .waitFor();
  });

  it("rewords a refusal while the device is in an active stage", async () => {
    await mountBoard(f.page, { ...ROSTER, activeStages: { 101: "acclimation" } });
    await card(f.page, "P001").getByRole("button", { name: "Ontkoppel" }).click();
    await f.page
      .getByRole("dialog", { name: "Unassign from device?" })
      .getByRole("button", { name: "Unassign" })
      .click();
    await f.page
      .getByRole("alert")
      .getByText("This slot is occupied; reassignment blocked while the device is active.", { exact: true })
      .waitFor();
    await card(f.page, "P001").getByText("Apparaat 101", { exact: true }).waitFor();
  });

  it("renames, refusing an empty name", async () => {
    await mountBoard(f.page);
    const ann = card(f.page, "P001");
    await ann.getByRole("button", { name: "Rename" }).click();
    await ann.getByRole("textbox", { name: "Rename P001" }).fill("   ");
    await ann.getByRole("textbox", { name: "Rename P001" }).press("Enter");
    await ann.getByText("Nickname can't be empty.", { exact: true }).waitFor();
    await ann.getByRole("textbox", { name: "Rename P001" }).fill("Anna");
    await ann.getByRole("button", { name: "Save" }).click();
    await card(f.page, "P001").getByText("Anna", { exact: true }).waitFor();
    expect(await actions(f.page)).toEqual([{ op: "update", participant_id: "P001", display_name: "Anna" }]);
  });

  it("sends and verifies on the rehearsal gateway, then offers a recheck", async () => {
    await mountBoard(f.page);
    await card(f.page, "P001").getByRole("button", { name: "Send & verify" }).click();
    await f.page.getByRole("status").getByText("Verified study info on device 101.", { exact: true }).waitFor();
    expect(await f.page.getByRole("status").getAttribute("data-result")).toBe("ok");
    await card(f.page, "P001").getByRole("button", { name: "Recheck" }).waitFor();
    await card(f.page, "P001").getByText("Verified", { exact: true }).waitFor();
    const sent = await f.page.evaluate(() => window.__studySent ?? []);
    expect(sent.map((s) => s.replace(/=\d+([|;])/, "=<tx>$1"))).toEqual([
      "101:!STUDY_STATUS_V2;",
      "101:!STUDY_BEGIN=<tx>;",
      "101:!STUDY_IDS=<tx>|P001|S1|1;",
      "101:!STUDY_CONTEXT=<tx>|200|;",
      "101:!STUDY_COMMIT=<tx>;",
      "101:!STUDY_STATUS_V2;",
    ]);
    await screen(f.page, "board-verified");
  });

  it("refuses a send while another Study Info send holds the scope", async () => {
    await mountBoard(f.page);
    await f.page.getByRole("button", { name: "Hold the scope" }).click();
    await card(f.page, "P001").getByRole("button", { name: "Send & verify" }).click();
    await f.page
      .getByRole("status")
      .getByText("Another Study Info send is already in progress.", { exact: true })
      .waitFor();
    expect(await f.page.evaluate(() => window.__studySent ?? [])).toEqual([]);
  });

  it("refuses the device while it records in rehearsal, and sends again once it stopped", async () => {
    await mountBoard(f.page);
    await f.page.getByRole("button", { name: "Send R to the first device" }).click();
    await f.page.clock.runFor(500);
    const send = card(f.page, "P001").getByRole("button", { name: "Send & verify" });
    await expect.poll(() => send.getAttribute("title")).toBe("Device is recording.");
    expect(await send.isDisabled()).toBe(true);
    await f.page.getByRole("button", { name: "Send S to the first device" }).click();
    await f.page.clock.runFor(500);
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();
    await f.page.getByRole("status").getByText("Verified study info on device 101.", { exact: true }).waitFor();
  });
});
