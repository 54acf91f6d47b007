// The automatic flow markers of the Gateway Fleet tool in the desktop's main window: a recording
// device in anticipation gets its first phase marker with the stable id by itself, the result is
// recorded, and a reload does not send it again.
import { beforeEach, describe, expect, it } from "vitest";
import { DESKTOP_ANSWERS } from "../../test/desktop-answers";
import { fakeCalls } from "../harness";
import { mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { recorded, seedPreferences, snapshotDevice, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();
const START = 1_700_000_000_000;
const NOW = START + 5_000;

const recording = (id: number): Rec => snapshotDevice(id, NOW, { acquiring: true, sd_ok: true });

const PREFS = {
  presenterTransport: "ethernet",
  presenterPhaseModeEnabled: true,
  deviceWearerProfiles: { "5": { wearerName: "Ann", profileImageDataUrl: "", queuePosition: 1, queueAssignedAtMs: START - 60_000 } },
  presenterPhaseAssignments: {
    "5": { journeyStartMs: START, releasedToMainAtMs: null, mainActivatedAtMs: null, mainConfirmedAtMs: null, forcedCooldownAtMs: null, offboardingStartMs: null },
  },
};

beforeEach(async () => {
  await f.page.setViewportSize({ width: 1600, height: 1000 });
});

async function open(prefs: Rec = PREFS, answers: Rec = {}) {
  const { page } = f;
  await seedPreferences(page, prefs);
  await mountTool(page, f.server, "firmware", {
    clock: new Date(NOW),
    bridge: {
      gateway: {},
      answers: {
        get_snapshot: { ...recorded, devices: [recording(5)] },
        get_marker_history: [],
        send_marker: { ...(DESKTOP_ANSWERS.send_marker as Rec), marker_id: 1029210506, status: "QUEUED" },
        ...answers,
      },
    },
  });
  await page.getByTestId("tool-firmware").waitFor();
}

const markerCalls = async () => (await fakeCalls(f.page)).filter((c) => c.cmd === "send_marker" || (c.cmd === "record_session_event" && c.args.kind === "marker_command_result"));

describe("automatic flow markers", () => {
  it("sends the first phase marker with its stable id once the device records, and not again after a reload", async () => {
    const { page } = f;
    await open();
    await page.clock.runFor(3_000);
    const calls = await markerCalls();
    expect(calls[0]).toEqual({
      cmd: "send_marker",
      args: expect.objectContaining({
        targetMode: "single",
        deviceIds: [5],
        markerCode: 4101,
        label: "Start anticipation",
        sentBy: "tzor_studio",
        markerId: 1029210506,
        ruleId: "prep_to_anticipation",
        dueMs: START,
      }),
    });
    expect(calls[1]).toMatchObject({ cmd: "record_session_event", args: { kind: "marker_command_result", deviceId: 5, value: { responseId: 1029210506, responseStatus: "QUEUED" } } });
    await screen(page, "fleet-auto-marker");

    await page.reload();
    await page.getByTestId("tool-firmware").waitFor();
    await page.clock.runFor(3_000);
    const again = (await markerCalls()).filter((c) => c.cmd === "send_marker" && c.args.ruleId === "prep_to_anticipation");
    expect(again).toEqual([]);
  });
});

describe("markers section", () => {
  const history = [{ ...(DESKTOP_ANSWERS.get_marker_history as Rec[])[0], marker_id: 1029210506, label: "Start anticipation", marker_code: 4101, status: "complete", created_ms: START }];
  const loads = async () => (await fakeCalls(f.page)).filter((c) => c.cmd === "get_marker_history");

  it("polls the history every 5 s only while shown, and a complete flow marker reads Delivered", async () => {
    const { page } = f;
    await open({ presenterTransport: "ethernet", presenterPhaseModeEnabled: false }, { get_marker_history: history });
    await page.clock.runFor(10_000);
    expect(await loads()).toEqual([]);
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Markers", exact: true }).click();
    await page.clock.runFor(100);
    expect((await loads()).map((c) => c.args)).toEqual([{ sessionId: null }]);
    await page.clock.runFor(5_000);
    expect(await loads()).toHaveLength(2);
    const flow = page.getByRole("list", { name: "Flow markers" }).getByRole("listitem").first();
    await flow.getByText("Delivered", { exact: true }).waitFor();
    await page.getByText("1 flow delivered").waitFor();
    await screen(page, "fleet-markers-section");

    await page.getByRole("tab", { name: "Devices", exact: true }).click();
    await page.clock.runFor(10_000);
    expect(await loads()).toHaveLength(2);
  });
});
