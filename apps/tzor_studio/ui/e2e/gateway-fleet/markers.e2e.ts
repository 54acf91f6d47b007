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
  deviceWearerProfiles: {
    "5": { wearerName: "Ann", profileImageDataUrl: "", queuePosition: 1, queueAssignedAtMs: START - 60_000 },
  },
  presenterPhaseAssignments: {
    "5": {
      journeyStartMs: START,
      releasedToMainAtMs: null,
      mainActivatedAtMs: null,
      mainConfirmedAtMs: null,
      forcedCooldownAtMs: null,
      offboardingStartMs: null,
    },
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

const markerCalls = async () =>
  (await fakeCalls(f.page)).filter(
    (c) => c.cmd === "send_marker" || (c.cmd === "record_session_event" && c.args.kind === "marker_command_result"),
  );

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
    expect(calls[1]).toMatchObject({
      cmd: "record_session_event",
      args: { kind: "marker_command_result", deviceId: 5, value: { responseId: 1029210506, responseStatus: "QUEUED" } },
    });
    await screen(page, "fleet-auto-marker");

    await page.reload();
    await page.getByTestId("tool-firmware").waitFor();
    await page.clock.runFor(3_000);
    const again = (await markerCalls()).filter(
      (c) => c.cmd === "send_marker" && c.args.ruleId === "prep_to_anticipation",
    );
    expect(again).toEqual([]);
  });
});

describe("marker answers", () => {
  // An answer of only {marker_id, status} was refused for its missing target count and label,
  // and the automatic flow stalled on it.
  it("takes the marker id and status alone and goes on with the flow", async () => {
    await open(PREFS, { send_marker: { marker_id: 1029210506, status: "QUEUED" } });
    await f.page.clock.runFor(3_000);
    const calls = await markerCalls();
    expect(calls.slice(0, 2)).toMatchObject([
      { cmd: "send_marker", args: { markerId: 1029210506, ruleId: "prep_to_anticipation" } },
      {
        cmd: "record_session_event",
        args: {
          kind: "marker_command_result",
          deviceId: 5,
          value: { responseId: 1029210506, responseStatus: "QUEUED" },
        },
      },
    ]);
    expect(calls.filter((c) => c.cmd === "send_marker" && c.args.ruleId === "prep_to_anticipation")).toHaveLength(1);
  });
});

describe("markers section", () => {
  const history = [
    {
      ...(DESKTOP_ANSWERS.get_marker_history as Rec[])[0],
      marker_id: 1029210506,
      label: "Start anticipation",
      marker_code: 4101,
      status: "complete",
      created_ms: START,
    },
  ];
  const loads = async () => (await fakeCalls(f.page)).filter((c) => c.cmd === "get_marker_history");

  it("polls the history every 5 s only while shown, and a complete flow marker reads Delivered", async () => {
    const { page } = f;
    await open({ presenterTransport: "ethernet", presenterPhaseModeEnabled: false }, { get_marker_history: history });
    await page.clock.runFor(10_000);
    expect(await loads()).toEqual([]);
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Markers", exact: true })
      .click();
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

describe("automation and delivery audit", () => {
  const row = (id: number, label: string, code: number, status: string, at: number): Rec => ({
    ...(DESKTOP_ANSWERS.get_marker_history as Rec[])[0],
    marker_id: id,
    label,
    marker_code: code,
    status,
    created_ms: at,
  });
  const history = [
    row(77, "Manual marker", 1, "pending", START + 2_000),
    row(1029210506, "Start anticipation", 4101, "complete", START),
  ];
  const delivery = (markerId: number): Rec[] => [
    {
      marker_id: markerId,
      device_id: 5,
      gw_id: 3,
      first_sent_ms: START,
      last_sent_ms: START + 500,
      retry_count: 1,
      ack_ms: START + 640,
      ack_status: 1,
    },
    {
      marker_id: markerId,
      device_id: 6,
      gw_id: 3,
      first_sent_ms: START,
      last_sent_ms: START,
      retry_count: 0,
      ack_ms: START + 90,
      ack_status: 5,
    },
    {
      marker_id: markerId,
      device_id: 7,
      gw_id: 3,
      first_sent_ms: START,
      last_sent_ms: START,
      retry_count: 2,
      ack_ms: null,
      ack_status: null,
    },
  ];

  async function markers(prefs: Rec, answers: Rec) {
    const { page } = f;
    await open(prefs, { get_marker_history: history, get_marker_delivery: delivery(1029210506), ...answers });
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Markers", exact: true })
      .click();
    await page.clock.runFor(100);
  }

  it("arms the six locked rules only in three-phase mode and stores the timers the operator types", async () => {
    const { page } = f;
    await markers({ ...PREFS, presenterPhaseModeEnabled: false }, {});
    const card = page.getByRole("region", { name: "Presenter Marker Automation" });
    await card.getByText("Enable three-phase presenter mode to arm automation", { exact: true }).waitFor();
    await card.getByRole("group", { name: "Phase readiness" }).getByText("Active assignments 1").waitFor();
    const rules = card.getByRole("list", { name: "Marker flow rows" }).getByRole("listitem");
    expect(await rules.count()).toBe(6);
    await rules.nth(0).getByText("Sent", { exact: true }).waitFor();
    await rules.nth(1).getByText("Waiting", { exact: true }).waitFor();
    await rules.nth(1).getByText("End of anticipation", { exact: true }).waitFor();
    await rules.nth(1).getByText("Fires at anchor.", { exact: true }).waitFor();
    await card.getByRole("spinbutton", { name: "Retry count" }).fill("5");
    await card.getByRole("spinbutton", { name: "Retry delay (ms)" }).fill("");
    const stored = await page.evaluate(
      () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state.presenterMarkerAutomationConfig,
    );
    expect([stored.retryCount, stored.retryDelayMs, stored.rules.length]).toEqual([5, 100, 6]);
  });

  it("shows the first flow marker's per-device acknowledgements and follows the operator's choice", async () => {
    const { page } = f;
    await markers(PREFS, {});
    const audit = page.getByRole("region", { name: "Delivery Audit" });
    const selected = audit.getByRole("group", { name: "Selected marker" });
    await selected.getByText("Start anticipation", { exact: true }).waitFor();
    await selected.getByText("1 accepted", { exact: true }).waitFor();
    await selected.getByText("1 still pending", { exact: true }).waitFor();
    await selected.getByText("1 rejected", { exact: true }).waitFor();
    const rows = audit.getByRole("list", { name: "Delivery rows" }).getByRole("listitem");
    await rows.nth(0).getByText("Accepted by device", { exact: true }).first().waitFor();
    await rows.nth(0).getByText("640 ms to ACK", { exact: true }).waitFor();
    await rows.nth(0).getByText("1 retry", { exact: true }).waitFor();
    await rows.nth(1).getByText("Rejected: queue full", { exact: true }).first().waitFor();
    await rows.nth(2).getByText("not acknowledged yet", { exact: true }).waitFor();
    await rows.nth(2).getByText("Not yet acknowledged", { exact: true }).waitFor();
    await screen(page, "fleet-delivery-audit");

    // Expanding the history offers the manual marker too; choosing it reads its own delivery.
    await page.getByRole("button", { name: "Show all history (2)" }).click();
    await audit.getByRole("combobox", { name: "Select marker" }).selectOption({ index: 0 });
    await selected.getByText("Manual marker", { exact: true }).waitFor();
    await expect
      .poll(async () =>
        (await fakeCalls(page)).filter((c) => c.cmd === "get_marker_delivery").map((c) => c.args.markerId),
      )
      .toContain(77);
  });

  it.each([
    // Without fleet rows the typed device stays as it is.
    [
      "refuses a device that is no number",
      { markerDevice: "x" },
      { get_snapshot: { ...recorded, devices: [] } },
      "Choose the finalized Core device before auditing its .kvd file.",
    ],
    ["reports the first mismatch", {}, {}, "Durable marker audit failed at index 2: ledger 2, .kvd 3."],
    [
      "reports a passed audit",
      {},
      {
        audit_marker_storage: {
          ...(DESKTOP_ANSWERS.audit_marker_storage as Rec),
          ok: true,
          actual: ["MK:1:a"],
          expected: ["MK:1:a"],
          first_mismatch_index: null,
        },
      },
      "Durable marker audit passed: 1 ordered marker in .kvd.",
    ],
  ])("audits the finalized recording file: %s", async (_name, ui, answers, note) => {
    const { page } = f;
    await markers(PREFS, answers);
    if ("markerDevice" in ui) {
      await page.getByRole("textbox", { name: "Device ID" }).fill(ui.markerDevice);
    }
    await page.getByRole("button", { name: "Audit finalized .kvd" }).click();
    await page.getByTestId("audit-note").getByText(note, { exact: true }).waitFor();
    const audits = (await fakeCalls(page)).filter((c) => c.cmd === "audit_marker_storage").map((c) => c.args);
    expect(audits).toEqual("markerDevice" in ui ? [] : [{ deviceId: 5, sessionId: null, filePath: null }]);
  });
});
