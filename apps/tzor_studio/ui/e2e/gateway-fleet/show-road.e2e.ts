// The Gateway Fleet tool on the road of a rehearsal study, mounted whole on a frozen clock: Core
// devices behind a network gateway whose summaries follow the recording commands they receive
// and whose acknowledgements fill the marker ledger (test/fake-gateway-fleet.ts), the stub API
// at the snapshot's API bind for the control requests, and the roster of the study back end.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeGatewayFleetOptions } from "../../test/fake-gateway-fleet";
import type { FakeStudyBackendOptions } from "../../test/fake-study-backend";
import { fakeCalls } from "../harness";
import { FROZEN_AT, mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { startStubApi, type StubApi } from "../stub-api";
import { recorded, seedPreferences, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();
const NOW = FROZEN_AT.getTime();

let stub: StubApi;
beforeEach(async () => {
  stub = await startStubApi();
  await f.page.setViewportSize({ width: 1600, height: 1000 });
});
afterEach(async () => {
  await stub.close();
});

interface OpenOptions {
  fleet?: Partial<FakeGatewayFleetOptions>;
  prefs?: Rec;
  study?: FakeStudyBackendOptions;
  answers?: Record<string, unknown>;
}

async function open(page: Page, options: OpenOptions = {}) {
  const snapshot = { ...recorded, api_bind: `127.0.0.1:${stub.port}` };
  await seedPreferences(page, { presenterTransport: "ethernet", presenterPhaseModeEnabled: true, ...options.prefs });
  await mountTool(page, f.server, "firmware", {
    bridge: {
      fleet: { snapshot, devices: [5], ...options.fleet },
      ...(options.study ? { study: options.study } : {}),
      answers: options.answers,
    },
  });
  await page.getByTestId("tool-firmware").waitFor();
  await page.clock.runFor(1_100);
}

// Lets the page's timers and the answers they wait for run, a step at a time (bounded).
async function advance(page: Page, ms: number, step = 100) {
  for (let t = 0; t < ms; t += step) await page.clock.runFor(step);
}

async function requestsArrived(path: string, method: string, n: number) {
  for (let i = 0; i < 200 && stub.requestsTo(path, method).length < n; i += 1)
    await new Promise((r) => setTimeout(r, 10));
  return stub.requestsTo(path, method);
}

const tab = (page: Page, name: string) => page.getByRole("tab", { name, exact: true });
const lines = async (page: Page) =>
  (await fakeCalls(page)).filter((c) => c.cmd === "send_gateway_command").map((c) => String(c.args.line));
const markerSends = async (page: Page) =>
  (await fakeCalls(page)).filter((c) => c.cmd === "send_marker").map((c) => c.args);
const card = (page: Page, id: number) => page.locator(`[role="group"][data-device-id="${id}"]`);
const START = "GWCORE1 SEND SINGLE 5 0 72";
const STOP = "GWCORE1 SEND SINGLE 5 0 73";

describe("recording from the device's own controls", () => {
  it("the ▶ of a device routes it, sends the recording line and reports the device's summary", async () => {
    const { page } = f;
    await open(page);
    await tab(page, "Devices").click();
    const row = page.getByRole("table", { name: "Connected core devices" }).locator('[data-device-id="5"]');
    expect(await row.textContent()).toContain("Idle");
    await page.getByRole("button", { name: "Start recording on device 5" }).click();
    await advance(page, 2_000);
    await page.getByText("Device 5 is Recording with verified study metadata.").waitFor();
    const sent = await lines(page);
    expect(sent.indexOf("GWCFG1 SET SELECTED_DEVICES 5")).toBeGreaterThanOrEqual(0);
    expect(sent.indexOf(START)).toBeGreaterThan(sent.indexOf("GWCFG1 SET SELECTED_DEVICES 5"));
    await row.getByText("Recording", { exact: true }).waitFor();
    await screen(page, "road-recording-started");
  });

  it("a refused routing acknowledgement is shown beside the ▶ and no recording line goes out", async () => {
    const { page } = f;
    await open(page, {
      fleet: { routingRefusal: { status: "error", message: "device 5 is not paired with this gateway" } },
    });
    await tab(page, "Devices").click();
    await page.getByRole("button", { name: "Start recording on device 5" }).click();
    await advance(page, 500);
    await page
      .getByTestId("device-note-5")
      .getByText("Gateway rejected selected-device routing: device 5 is not paired with this gateway.", { exact: true })
      .waitFor();
    expect(await lines(page)).not.toContain(START);
    await screen(page, "road-routing-refused");
  });
});

describe("markers and recording control", () => {
  // Regression: one marker waiting for its acknowledgement disabled record, stop, time and
  // shutdown on every device, so a recording could not be stopped for minutes.
  it("a marker waiting for its acknowledgement holds back only another marker to its device", async () => {
    const { page } = f;
    await open(page, { fleet: { devices: [5, 6], recording: [5, 6], markerAckMs: null } });
    await tab(page, "Devices").click();
    await page.getByRole("button", { name: "Compose manual marker for Core 5" }).click();
    await page.getByRole("button", { name: "Send marker" }).click();
    await advance(page, 600);
    await page.getByRole("button", { name: "Waiting for ACK…" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await page.getByRole("button", { name: "Compose manual marker for Core 5" }).isDisabled()).toBe(true);
    for (const name of [
      "Compose manual marker for Core 6",
      "Stop recording on device 5",
      "Start recording on device 6",
      "Set time on device 5",
      "Shutdown device 5",
    ]) {
      expect(await page.getByRole("button", { name }).isEnabled(), name).toBe(true);
    }
    await page.getByRole("button", { name: "Stop recording on device 5" }).click();
    await advance(page, 1_000);
    expect(await lines(page)).toContain(STOP);
    expect(await markerSends(page)).toHaveLength(1);
    await screen(page, "road-marker-pending");
  });

  it("the automatic markers go out once: the ledger's marker awaits its acknowledgement, also after leaving and re-opening the tool", async () => {
    const { page } = f;
    const journey = NOW - 5_000;
    await open(page, {
      fleet: {
        recording: [5],
        // "Start anticipation" of this journey went out before the tool opened, under an id the
        // page would not give it today; the device acknowledges it two seconds from now.
        ledger: [
          {
            marker_id: 123,
            device_id: 5,
            marker_code: 4101,
            label: "Start anticipation",
            created_ms: journey + 200,
            ack_status: null,
            ack_after_ms: 2_000,
          },
        ],
      },
      prefs: {
        deviceWearerProfiles: {
          "5": { wearerName: "Ann", profileImageDataUrl: "", queuePosition: 1, queueAssignedAtMs: journey - 60_000 },
        },
        presenterPhaseAssignments: {
          "5": {
            journeyStartMs: NOW - 1_000,
            releasedToMainAtMs: null,
            mainActivatedAtMs: null,
            mainConfirmedAtMs: null,
            forcedCooldownAtMs: null,
            offboardingStartMs: null,
          },
        },
        presenterPhaseAcclimationDurationSec: 30,
      },
    });
    await advance(page, 3_000);
    expect(await markerSends(page)).toEqual([]);
    // Placed through the ledger's acknowledgement: the occurrence is in the sent cache.
    const cache = await page.evaluate(
      () => JSON.parse(localStorage.getItem("tzor.marker.sentCache.v1") ?? "[]") as string[],
    );
    expect(cache.some((e) => e.startsWith(`5:prep_to_anticipation:4101:${NOW - 1_000}|`))).toBe(true);
    await page.evaluate(() => window.__setToolOpen?.(false));
    await page.getByTestId("tool-closed").waitFor();
    await page.evaluate(() => window.__setToolOpen?.(true));
    await page.getByTestId("tool-firmware").waitFor();
    await advance(page, 3_000);
    expect(await markerSends(page)).toEqual([]);
    // The next rule falls due at the end of anticipation and goes out once.
    await advance(page, 27_000, 250);
    const sends = await markerSends(page);
    expect(sends.map((s) => s.markerCode)).toEqual([4102]);
  });
});

describe("the stage board", () => {
  const queued = (position: number) => ({
    wearerName: `Wearer ${position}`,
    profileImageDataUrl: "",
    queuePosition: position,
    queueAssignedAtMs: NOW - 60_000 + position,
  });

  // Regression: the Preparation column listed #2, #3, #1, so its top card started the second.
  it("lists Preparation in queue order and starts the first in the queue", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/7/wearer", { status: 200, body: { ok: true } });
    stub.answer("POST", "/v1/control/command", { status: 200, body: { ok: true } });
    await open(page, {
      fleet: { devices: [5, 6, 7] },
      prefs: { deviceWearerProfiles: { "5": queued(2), "6": queued(3), "7": queued(1) } },
    });
    const column = page.getByRole("region", { name: "Preparation" });
    await column.locator("[data-device-id]").first().waitFor();
    expect(
      await column
        .locator("[role=group][data-device-id]")
        .evaluateAll((els) => els.map((e) => e.getAttribute("data-device-id"))),
    ).toEqual(["7", "5", "6"]);
    await column.getByRole("button", { name: "Start Anticipation" }).first().click();
    const commands = await requestsArrived("/v1/control/command", "POST", 1);
    expect(JSON.parse(commands[0].body)).toMatchObject({ command: "start_anticipation", device_id: 7 });
  });

  it("a refused move is shown on the card whose button asked for it", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/5/wearer", { status: 200, body: { ok: true } });
    stub.answer("POST", "/v1/control/command", { status: 400, body: { error: "invalid_stage_transition" } });
    await open(page, {
      prefs: {
        deviceWearerProfiles: { "5": queued(1) },
        presenterPhaseAssignments: {
          "5": {
            journeyStartMs: NOW - 90_000,
            releasedToMainAtMs: NOW - 60_000,
            mainActivatedAtMs: NOW - 60_000,
            mainConfirmedAtMs: NOW - 59_000,
            forcedCooldownAtMs: NOW - 10_000,
            offboardingStartMs: null,
          },
        },
      },
    });
    await card(page, 5).getByRole("button", { name: "Move to Offboarding" }).click();
    await requestsArrived("/v1/control/command", "POST", 1);
    await card(page, 5)
      .getByRole("alert")
      .getByText('Failed to move device 5 to offboarding: 400 Bad Request: {"error":"invalid_stage_transition"}', {
        exact: true,
      })
      .waitFor();
    await screen(page, "road-move-refused");
  });

  // Regression: every stage move was preceded by a wearer assignment the runtime already held.
  it("moves a wearer the runtime already holds without sending the wearer again", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/command", { status: 200, body: { ok: true } });
    const held = {
      device_id: 5,
      stage: "preparation",
      updated_ms: NOW - 30_000,
      wearer: { wearer_name: "Wearer 1", wearer_id: null, queue_position: 1, assigned_ms: NOW - 30_000 },
    };
    await open(page, {
      prefs: { deviceWearerProfiles: { "5": queued(1) } },
      answers: {
        get_ingress_control_state: {
          participants: { "5": held },
          updated_ms: NOW - 30_000,
          presenter_notes: [],
          presenter_notes_updated_ms: 0,
        },
      },
    });
    await card(page, 5).getByRole("button", { name: "Start Anticipation" }).click();
    await requestsArrived("/v1/control/command", "POST", 1);
    await requestsArrived("/v1/control/status", "GET", 1);
    expect(stub.requestsTo("/v1/control/devices/5/wearer", "POST")).toEqual([]);
  });
});

describe("one participant on both boards", () => {
  const roster: FakeStudyBackendOptions = {
    defaults: { default_study: "S1", default_session: "1" },
    participants: [
      { participant_id: "P001", display_name: "Ann" },
      { participant_id: "P002", display_name: "Bo" },
      { participant_id: "P003", display_name: "Bo" },
    ],
  };

  it.each([
    ["a rostered display name", "Ann", "P001"],
    ["a participant id", "P003", "P003"],
    ["a display name two participants share", "Bo", undefined],
    ["a name no participant has", "Dana", undefined],
  ])("a wearer typed on the Control board as %s", async (_name, typed, participant) => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/5/wearer", { status: 200, body: { ok: true } });
    await open(page, {
      study: roster,
      prefs: {
        deviceWearerProfiles: {
          "5": { wearerName: "", profileImageDataUrl: "", queuePosition: null, queueAssignedAtMs: null },
        },
      },
    });
    const name = page.getByRole("textbox", { name: "Participant name for device 5" });
    await name.fill(typed);
    await name.press("Enter");
    await advance(page, 500);
    const posts = await requestsArrived("/v1/control/devices/5/wearer", "POST", 1);
    expect(JSON.parse(posts[0].body).participant_id).toBe(participant);
  });

  it("a participant paired with a device in the Participants tab stands on that device on the Control board", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/5/wearer", { status: 200, body: { ok: true } });
    await open(page, { study: roster });
    await tab(page, "Participants").click();
    await page
      .getByRole("article", { name: "Participant P001" })
      .getByRole("button", { name: "Apparaat koppelen" })
      .click();
    await page.getByRole("dialog", { name: "Apparaat koppelen" }).getByRole("button", { name: /#5/ }).click();
    const posts = await requestsArrived("/v1/control/devices/5/wearer", "POST", 1);
    expect(JSON.parse(posts[0].body)).toMatchObject({ wearer_name: "Ann", participant_id: "P001" });
    await tab(page, "Control").click();
    await card(page, 5).getByRole("heading", { name: "Ann" }).waitFor();
    expect(await page.getByRole("region", { name: "Preparation" }).locator('[data-device-id="5"]').count()).toBe(1);
    await screen(page, "road-participant-paired");
  });
});

describe("the timer window", () => {
  // Regression: no page of the main window opened the timer window.
  it("opens from the Control tab's cockpit, and a refusal shows beside the button", async () => {
    const { page } = f;
    await open(page);
    await page.getByRole("button", { name: "Open Timer" }).click();
    await expect.poll(async () => (await fakeCalls(page)).filter((c) => c.cmd === "timer_window_open").length).toBe(1);
    await page.evaluate(() => {
      (
        window as unknown as { __fakeBridge: { handlers: Record<string, () => unknown> } }
      ).__fakeBridge.handlers.timer_window_open = () => {
        throw new Error("failed to show timer window: no display");
      };
    });
    await page.getByRole("button", { name: "Open Timer" }).click();
    await page.getByRole("alert").getByText("failed to show timer window: no display", { exact: true }).waitFor();
  });
});
