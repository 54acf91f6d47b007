// The study screens through the Gateway Fleet tool's own tabs, mounted whole on a frozen clock in
// rehearsal: the rehearsal gateway answers the devices in the page, the fake bridge plays the
// back end's roster, defaults and provisioning records.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeStudyBackendOptions } from "../../test/fake-study-backend";
import { fakeCalls } from "../harness";
import { mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { downloadOf, screen } from "./screens";

const f = pageFixture({ locale: "en-US" });
const SCOPE = "mock:ethernet-gateway-1";

const STUDY: FakeStudyBackendOptions = {
  defaults: { default_study: "S1", default_session: "1", automatic_when_ready: false },
  participants: [
    {
      participant_id: "P001",
      display_name: "Ann",
      assigned_device_id: 101,
      study_info: { comment: "", electrode_distance: "200" },
    },
  ],
};

async function open(page: Page, study: FakeStudyBackendOptions = STUDY) {
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.addInitScript(
    (prefs) => {
      if (sessionStorage.getItem("seeded") !== null) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("tzor-studio-preferences", JSON.stringify({ state: prefs, version: 53 }));
    },
    { presenterTransport: "mock", usbGatewaySelectedDeviceIdsByPort: { [SCOPE]: [101] } },
  );
  await mountTool(page, f.server, "firmware", { bridge: { study } });
  await page.getByTestId("tool-firmware").waitFor();
  // The rehearsal devices come up.
  await page.clock.runFor(1_100);
}

const tab = (page: Page, name: string) => page.getByRole("tab", { name, exact: true });
const panel = (page: Page) => page.getByTestId("study-info-panel");
const row = (page: Page, id: number) => panel(page).locator(`tr[data-device-id='${id}']`);
const bar = (page: Page) => page.getByTestId("study-info-bar");

describe("study info in the tool", () => {
  it("sends from the board, shows the proof on the Study Info tab, rechecks, rolls the session over and exports", async () => {
    const { page } = f;
    await open(page);
    await bar(page).getByText("Ready 1", { exact: true }).waitFor();
    await tab(page, "Participants").click();
    const card = page.getByRole("article", { name: "Participant P001" });
    await card.getByRole("button", { name: "Send & verify" }).click();
    await page
      .getByTestId("participant-board")
      .getByText("Verified study info on device 101.", { exact: true })
      .waitFor();
    await bar(page).getByText("Verified 1", { exact: true }).waitFor();
    const persisted = (await fakeCalls(page))
      .filter((c) => c.cmd === "persist_study_provisioning_proof")
      .map((c) => c.args);
    expect(persisted).toMatchObject([
      {
        gatewayScope: SCOPE,
        participantId: "P001",
        deviceId: 101,
        proof: { expectedFingerprint: "00555f86", protocol: "v2", controllerId: "mock:gateway-1" },
      },
    ]);

    // The bar opens the Study Info tab, which shows the stored proof of the scope.
    await bar(page).getByRole("button", { name: "Open Study Info" }).click();
    expect(await tab(page, "Study Info").getAttribute("aria-selected")).toBe("true");
    await row(page, 101).getByText("Verified - matches current draft", { exact: true }).waitFor();
    await row(page, 101)
      .getByText(/^Current draft matches the last device verification: generation 1, session 1, checked at /)
      .waitFor();
    await panel(page).getByRole("button", { name: "Recheck all" }).click();
    await panel(page)
      .getByText("Every selected device still matches its expected fingerprint.", { exact: true })
      .waitFor();

    // A new default session: "Session changed", then one send rolls it over.
    await panel(page).getByRole("textbox", { name: "Default Session" }).fill("2");
    await panel(page).getByRole("button", { name: "Save defaults" }).click();
    await row(page, 101).getByText("Session changed", { exact: true }).waitFor();
    await panel(page).getByRole("button", { name: "Send study info & verify" }).click();
    await panel(page).getByText("Verified study metadata on 1 device(s).", { exact: true }).waitFor();
    await row(page, 101).getByText("Verified - matches current draft", { exact: true }).waitFor();
    await screen(page, "tool-study-info");

    // The finished operation is still shown after a tab switch: it lives beside the page.
    await tab(page, "Devices").click();
    await tab(page, "Study Info").click();
    await panel(page).getByText("Verified study metadata on 1 device(s).", { exact: true }).waitFor();

    const download = (name: string) => downloadOf(page, panel(page).getByRole("button", { name }));
    expect(await download("Export assignment CSV")).toEqual({
      name: "study-assignments-mock_ethernet-gateway-1.csv",
      bytes: "device_id,subject,study,session,comment,distance\r\n101,P001,S1,2,,200\r\n",
    });
    const verification = await download("Export verification CSV");
    expect(verification.name).toBe("study-verification-mock_ethernet-gateway-1.csv");
    expect(verification.bytes).toMatch(
      /\nmock:ethernet-gateway-1,101,\d+,00555f86,00555f86,2,v2,mock:gateway-1,true,\d+$/,
    );
  });

  it("marks the device row verified once its proof is current", async () => {
    const { page } = f;
    await open(page);
    await tab(page, "Devices").click();
    const deviceRow = page.locator("tr[data-device-id='101']");
    await deviceRow.getByText("Study required", { exact: true }).waitFor();
    await tab(page, "Participants").click();
    await page
      .getByRole("article", { name: "Participant P001" })
      .getByRole("button", { name: "Send & verify" })
      .click();
    await page
      .getByTestId("participant-board")
      .getByText("Verified study info on device 101.", { exact: true })
      .waitFor();
    await tab(page, "Devices").click();
    await deviceRow.getByText("Study verified", { exact: true }).waitFor();
  });

  // Regression: the validation message appeared far below "Save defaults".
  it("shows the shared values' refusal beside Save defaults", async () => {
    const { page } = f;
    await open(page);
    await tab(page, "Study Info").click();
    await panel(page).getByRole("textbox", { name: "Default Session" }).fill("0");
    const save = panel(page).getByRole("button", { name: "Save defaults" });
    await save.click();
    const note = panel(page).getByTestId("defaults-note");
    await note
      .getByText("Session must be a positive decimal number for recording rollover.", { exact: true })
      .waitFor();
    const [button, text] = [await save.boundingBox(), await note.boundingBox()];
    expect(text!.y - (button!.y + button!.height)).toBeLessThan(60);
  });

  // Regression: typed but unsaved fields were lost on a switch to another tab.
  it("keeps the typed shared values and manual drafts across a tab switch", async () => {
    const { page } = f;
    await open(page, { defaults: STUDY.defaults, participants: [] });
    await tab(page, "Study Info").click();
    await panel(page).getByRole("textbox", { name: "Default Session" }).fill("3");
    await row(page, 101).getByRole("textbox", { name: "Subject for device 101" }).fill("P077");
    await tab(page, "Control").click();
    await tab(page, "Study Info").click();
    expect(await panel(page).getByRole("textbox", { name: "Default Session" }).inputValue()).toBe("3");
    expect(await row(page, 101).getByRole("textbox", { name: "Subject for device 101" }).inputValue()).toBe("P077");
    // A save makes the saved values the fields' values.
    await panel(page).getByRole("button", { name: "Save defaults" }).click();
    await panel(page)
      .getByTestId("defaults-note")
      .getByText("Saved Study Info defaults. Assigned participants now refresh against the new revision.", {
        exact: true,
      })
      .waitFor();
    await tab(page, "Control").click();
    await tab(page, "Study Info").click();
    expect(await panel(page).getByRole("textbox", { name: "Default Session" }).inputValue()).toBe("3");
  });

  // Regression: the electrode distance could be entered nowhere in the main window, so no
  // participant was ever complete and "Send & verify" stayed disabled.
  it("takes the electrode distance in the add dialog and in a participant's Study Info row", async () => {
    const { page } = f;
    await open(page, {
      defaults: STUDY.defaults,
      participants: [{ participant_id: "P001", display_name: "Ann", assigned_device_id: 101 }],
    });
    await tab(page, "Participants").click();
    const ann = page.getByRole("article", { name: "Participant P001" });
    await ann.getByText("Missing: Electrode distance", { exact: true }).waitFor();
    expect(await ann.getByRole("button", { name: "Send & verify" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Deelnemer toevoegen" }).click();
    const dialog = page.getByRole("dialog", { name: "Participant toevoegen" });
    await dialog.getByRole("textbox", { name: "PPID" }).fill("P002");
    await dialog.getByRole("textbox", { name: "Weergavenaam" }).fill("Bo");
    await dialog.getByRole("textbox", { name: "Electrode distance" }).fill("0210");
    await dialog.getByRole("alert").waitFor();
    expect(await dialog.getByRole("button", { name: "Toevoegen" }).isDisabled()).toBe(true);
    await dialog.getByRole("textbox", { name: "Electrode distance" }).fill("210");
    await dialog.getByRole("button", { name: "Toevoegen" }).click();
    await dialog.waitFor({ state: "detached" });
    await page
      .getByRole("article", { name: "Participant P002" })
      .getByText("Complete · unassigned", { exact: true })
      .waitFor();

    await tab(page, "Study Info").click();
    const distance = row(page, 101).getByRole("textbox", { name: "Distance for device 101" });
    await distance.fill("200");
    await distance.press("Enter");
    await row(page, 101).getByText("Electrode distance: 200", { exact: true }).waitFor();
    expect(await row(page, 101).getByText("Missing: Electrode distance").count()).toBe(0);
    const updates = (await fakeCalls(page))
      .filter(
        (c) => c.cmd === "participants_action" && ["create", "update"].includes((c.args.input as { op: string }).op),
      )
      .map((c) => c.args.input);
    expect(updates).toEqual([
      { op: "create", participant_id: "P002", display_name: "Bo", study_info: { electrode_distance: "210" } },
      { op: "update", participant_id: "P001", display_name: "Ann", study_info: { electrode_distance: "200" } },
    ]);
    await tab(page, "Participants").click();
    await ann.getByText("Ready to send", { exact: true }).waitFor();
    expect(await ann.getByRole("button", { name: "Send & verify" }).isEnabled()).toBe(true);
    await screen(page, "tool-study-distance");
  });

  it("counts the roster in the header and follows its changes", async () => {
    const { page } = f;
    await open(page, {
      ...STUDY,
      participants: [
        { participant_id: "P001", display_name: "Ann", status: "registered" },
        { participant_id: "P002", display_name: "Bo", status: "registered" },
        { participant_id: "P003", display_name: "Cy", status: "active" },
      ],
    });
    const badge = page.getByTitle("Participants by lifecycle status (Upcoming / Active / Done)");
    await badge.getByText("Participants: 3 total (2/1/0)", { exact: true }).waitFor();
    // A change made elsewhere (another window, the open API) reaches the header through the
    // back end's participants/updated event, with no board shown.
    await page.evaluate(() =>
      (
        window as unknown as { __fakeBridge: { handlers: Record<string, (a: unknown) => unknown> } }
      ).__fakeBridge.handlers.participants_action({
        input: { op: "set_status", participant_id: "P003", status: "done", phase_status: "done" },
      }),
    );
    await badge.getByText("Participants: 3 total (2/0/1)", { exact: true }).waitFor();
  });
});
