import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Download } from "playwright-core";
import { DESKTOP_ANSWERS } from "../test/desktop-answers";
import { mountTool } from "./mount-tool";
import { callsOf, logLines, offlineFixture, pageScript, shot } from "./offline-fixture";

const f = offlineFixture();
const PDF = DESKTOP_ANSWERS.export_participant_pdf as number[];

type Win = { __fakeBridge: { handlers: Record<string, (a: Record<string, unknown>) => unknown> } };

// Participants of report sessions 3 and 9 (ids as the back end sends them: integers), one with
// no report session; the PDF of `failDevice` fails.
function participantsScript(s: { pdf: number[]; empty: boolean; failDevice?: string }) {
  const h = (window as unknown as Win).__fakeBridge.handlers;
  const person = (device_id: number, name: string | null, report: number | null, sessions: number) => ({
    assigned_ms: 1_767_225_000_000,
    device_id,
    last_session_id: report,
    participant_uid: name ? `uid-${name}-0001-aaaa` : null,
    phases: report ? [{ avg_hr: 72.5, avg_motion: 1.2, avg_rr: 828, count: 4, stage: "intro" }] : [],
    report_session_id: report,
    session_count: sessions,
    stage: "main",
    updated_ms: null,
    wearer_name: name,
  });
  h.list_past_participants = () =>
    s.empty
      ? [person(14, null, null, 0)]
      : [person(11, "Ann", 3, 1), person(12, null, 9, 2), person(13, "Cas", 9, 0), person(14, null, null, 0)];
  h.export_participant_pdf = (a) => {
    if (a.deviceId === s.failDevice) throw new Error(`no stage data for device ${a.deviceId}`);
    return JSON.parse(JSON.stringify(s.pdf));
  };
}

async function saved(download: Download) {
  return { name: download.suggestedFilename(), bytes: [...readFileSync((await download.path()) as string)] };
}

describe("Reports", () => {
  it("rows, selection, the PDF download with the back end's bytes, and a failure that stays", async () => {
    const page = f.page;
    await mountTool(page, f.server, "reports", {
      script: pageScript(participantsScript, { pdf: PDF, empty: false, failDevice: "12" }),
    });
    const ann = page.getByRole("button", { name: "Participant Ann" });
    await ann.waitFor();
    await ann.getByText("#11 uid-Ann-").waitFor();
    await ann.getByText("1 session", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Participant device 12" }).getByText("2 sessions").waitFor();
    await page.getByRole("button", { name: "Participant Cas" }).getByText("0 sessions").waitFor();
    expect((await callsOf(page, "list_past_participants")).map((c) => c.args)).toEqual([{ limit: 100 }]);

    await ann.click();
    expect(await ann.getAttribute("aria-expanded")).toBe("true");
    const detail = page.getByRole("region", { name: "Summary of Ann" });
    expect(await detail.getByRole("group", { name: "Last Session" }).textContent()).toContain("3");
    expect(await detail.getByRole("group", { name: "Updated" }).textContent()).toContain("—");
    // The stage averages of the row's phases, under the chart's caption.
    await detail.getByRole("img", { name: "Stage averages" }).getByText("Intro: 73 bpm").waitFor({ state: "attached" });
    await detail.getByText("Recorded stage-end snapshots. Each signal uses its own scale.").waitFor();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      detail.getByRole("button", { name: "Download participant summary" }).click(),
    ]);
    expect(await saved(download)).toEqual({ name: "participant-summary_3_11.pdf", bytes: PDF });
    expect((await callsOf(page, "export_participant_pdf")).map((c) => c.args)).toEqual([
      { sessionId: "3", deviceId: "11" },
    ]);

    await page.getByRole("button", { name: "Participant device 12" }).click();
    await page.getByRole("button", { name: "Download participant summary" }).click();
    const alert = page.getByText("Could not prepare the participant summary: no stage data for device 12");
    await alert.waitFor();
    await ann.click();
    await alert.waitFor();
    await shot(page, "reports-failure");
    // A second click on the open row closes it; a participant without a report has no button.
    await ann.click();
    expect(await ann.getAttribute("aria-expanded")).toBe("false");
    await page.getByRole("button", { name: "Participant device 14" }).click();
    await page
      .getByText("A participant summary becomes available after a session has stopped and recorded phase data.")
      .waitFor();
    await page.getByText("No phase data available.").waitFor();
    expect(await page.getByRole("button", { name: "Download participant summary" }).count()).toBe(0);
  });

  // Upcoming participants were listed as past.
  it("leaves out the wearers the roster still has as upcoming", async () => {
    const page = f.page;
    await mountTool(page, f.server, "reports", {
      script:
        pageScript(participantsScript, { pdf: PDF, empty: false }) +
        pageScript(() => {
          const h = (window as unknown as Win).__fakeBridge.handlers;
          const member = (participant_id: string, status: string, uid: string | null, device: number) => ({
            participant_id,
            participant_uid: uid,
            display_name: participant_id,
            status,
            assigned_device_id: device,
            phase_status: "starting",
            created_ms: 1,
            updated_ms: 1,
          });
          h.participants_action = () => [
            member("P-ann", "done", "uid-Ann-0001-aaaa", 11),
            member("P-cas", "registered", "uid-Cas-0001-aaaa", 13),
            member("P-14", "registered", null, 14),
          ];
        }, null),
    });
    await page.getByRole("button", { name: "Participant Ann" }).waitFor();
    await page.getByRole("button", { name: "Participant device 12" }).waitFor();
    expect(await page.getByRole("button", { name: /^Participant / }).count()).toBe(2);
    expect((await callsOf(page, "participants_action")).map((c) => c.args)).toEqual([{ input: { op: "list" } }]);
  });

  it("a failed listing says so", async () => {
    const page = f.page;
    await mountTool(page, f.server, "reports", {
      bridge: { failing: { list_past_participants: "database is locked" } },
    });
    await page.clock.runFor(2_000);
    await page.getByText("Failed to load participants: database is locked").waitFor();
  });
});

describe("Participant Report", () => {
  it("with the page's own session id it shows the newest report session and saves its PDF", async () => {
    const page = f.page;
    await mountTool(page, f.server, "participantReport", {
      withLog: true,
      script: pageScript(participantsScript, { pdf: PDF, empty: false }),
    });
    await page.getByText("Session: 9").waitFor();
    await page.getByText("Device: 12").waitFor();
    await page.getByRole("region", { name: "Report" }).getByRole("img", { name: "Stage averages" }).waitFor();
    await page.getByText("Query key: reports").waitFor();
    expect((await callsOf(page, "list_past_participants")).map((c) => c.args)).toEqual([{ limit: 500 }]);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export participant PDF" }).click(),
    ]);
    expect(await saved(download)).toEqual({ name: "9_12.pdf", bytes: PDF });
    await expect.poll(() => logLines(page)).toEqual(["info reports: export 9/12"]);
    await page.getByText("Last attempt: 12:00:00 AM", { exact: true }).waitFor();
    // The export marks the report stale: it is read again.
    await expect.poll(async () => (await callsOf(page, "list_past_participants")).length).toBe(2);
    await shot(page, "participant-report");
  });

  it("with no report session anywhere it says there are no sessions yet", async () => {
    const page = f.page;
    await mountTool(page, f.server, "participantReport", {
      script: pageScript(participantsScript, { pdf: PDF, empty: true }),
    });
    await page.getByText("Nog geen sessies · Start een sessie").waitFor();
    const button = page.getByRole("button", { name: "Export participant PDF" });
    expect(await button.isDisabled()).toBe(true);
    expect(await button.getAttribute("title")).toBe("Wait for the participant report to load");
  });

  it("a whole-number active session is shown as it is; a failed export is logged and summarised", async () => {
    const page = f.page;
    await mountTool(page, f.server, "participantReport", {
      withLog: true,
      activeSessionId: "3",
      script: pageScript(participantsScript, { pdf: PDF, empty: false, failDevice: "11" }),
    });
    await page.getByText("Session: 3").waitFor();
    await page.getByText("Device: 11").waitFor();
    await page.getByRole("button", { name: "Export participant PDF" }).click();
    await page.getByText("Last attempt: 12:00:00 AM · failed (no stage data for device 11)").waitFor();
    await expect.poll(() => logLines(page)).toEqual(["warn reports: export failed 3/11 (no stage data for device 11)"]);
  });
});
