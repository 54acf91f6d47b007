// The Gateway Fleet's Show Setup section in the desktop's main window: the gateway control card
// over the snapshot's gateways (and the rehearsal's one), power-off, the summed infrastructure
// counters, and the settings cards that log session events.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fakeCalls, type FakeOptions } from "../harness";
import { FROZEN_AT, mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { recorded, seedPreferences, snapshotDevice, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();
const at = FROZEN_AT.getTime();
const LINK = { interface_name: "enp3s0", host_ipv4: "192.168.7.10", gateway_ipv4: "192.168.7.1" };

const gateway = (id: number, patch: Rec): Rec => ({
  ...recorded.gateways[0],
  gw_id: id,
  last_seen_ms: at - 4_000,
  ...patch,
});

async function open(page: Page, prefs: Rec, bridge: FakeOptions = {}, gateways: Rec[] = []) {
  const snapshot = {
    ...recorded,
    devices: [
      snapshotDevice(101, at, {
        gw_last: 3,
        gateway_ntp_synced: true,
        gateway_skew_ms: -1_250,
        gateway_last_sync_ms: at - 90_000,
      }),
    ],
    gateways,
    timeline_summary: { warnings: 4, total: 9 },
  };
  await page.setViewportSize({ width: 1600, height: 1000 });
  await seedPreferences(page, prefs);
  await mountTool(page, f.server, "firmware", {
    bridge: {
      gateway: {},
      ...bridge,
      answers: { get_snapshot: snapshot, detect_gateway_direct_link: LINK, ...bridge.answers },
    },
  });
  await page.getByTestId("tool-firmware").waitFor();
  await page.clock.runFor(1_100);
  await page.getByRole("tab", { name: "Settings", exact: true }).click();
  await page
    .getByRole("navigation", { name: "Settings sections" })
    .getByRole("button", { name: "Show Setup", exact: true })
    .click();
}

const calls = async (page: Page, cmd: string) =>
  (await fakeCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
const tile = (page: Page, name: string) => page.getByRole("group", { name, exact: true });

describe("gateway cards", () => {
  it("show each gateway's health, counters and time sync, sum them, and power a gateway off", async () => {
    const { page } = f;
    const gateways = [
      gateway(3, {
        relay_forwarded_total: 40,
        queue_high_water: 6,
        ecg_sequence_gap_total: 2,
        ecg_sample_gap_total: 7,
        ecg_bad_magic_total: 1,
        ecg_bad_len_total: 2,
        marker_ack_ok_total: 11,
      }),
      gateway(5, {
        last_seen_ms: at - 30_000,
        relay_forwarded_total: 2,
        queue_high_water: 9,
        dropped_dup: 3,
        gateway_battery_pct: null,
      }),
    ];
    await open(
      page,
      { presenterTransport: "ethernet" },
      { failing: { power_off_gateway_legacy: "gateway 5 unreachable" } },
      gateways,
    );
    const g3 = page.getByRole("region", { name: "Gateway 3" });
    await g3.getByText("connected", { exact: true }).waitFor();
    await g3.getByText("last seen 5s ago | heartbeat 1000 ms", { exact: true }).waitFor();
    await g3
      .getByRole("status", {
        name: "Gateway 3 time sync status Time sync OK (1/1 devices, ±1.3 s, last sync 2 min ago)",
      })
      .waitFor();
    expect(await g3.getByRole("definition").allTextContents()).toContain("11");
    const g5 = page.getByRole("region", { name: "Gateway 5" });
    await g5.getByText("stale", { exact: true }).waitFor();
    await g5
      .getByRole("status", { name: "Gateway 5 time sync status unknown" })
      .getByText("no devices reporting time sync")
      .waitFor();

    expect(await tile(page, "Relay Packets").textContent()).toContain("42");
    expect(await tile(page, "Queue HWM").textContent()).toContain("9");
    expect(await tile(page, "Duplicate Drops").textContent()).toContain("3");
    expect(await tile(page, "Warnings").textContent()).toContain("4");
    expect(await tile(page, "ECG Seq/Sample Gaps").textContent()).toContain("2/7");
    expect(await tile(page, "ECG Bad Frames").textContent()).toContain("3");
    await screen(page, "show-setup-gateways");

    const snapshotsBefore = (await calls(page, "get_snapshot")).length;
    await g3.getByRole("button", { name: "Power Off" }).click();
    await expect.poll(() => calls(page, "power_off_gateway")).toEqual([{ gwId: 3 }]);
    // A power-off that went through refreshes the fleet; a refused one is only logged.
    await expect.poll(async () => (await calls(page, "get_snapshot")).length).toBeGreaterThan(snapshotsBefore);
    await g5.getByRole("button", { name: "Legacy OFF" }).click();
    await expect.poll(() => calls(page, "power_off_gateway_legacy")).toEqual([{ gwId: 5 }]);
    await g5.getByRole("button", { name: "Legacy OFF" }).and(page.locator(":enabled")).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("without a direct link every gateway is disconnected", async () => {
    const { page } = f;
    await open(page, { presenterTransport: "ethernet" }, { answers: { detect_gateway_direct_link: null } }, [
      gateway(3, {}),
    ]);
    await page.getByRole("region", { name: "Gateway 3" }).getByText("disconnected", { exact: true }).waitFor();
  });

  it("in the rehearsal show the rehearsal gateway and only simulate a power-off", async () => {
    const { page } = f;
    await open(page, { presenterTransport: "mock" });
    await page
      .getByText(
        "Infrastructure control is simulated in mock mode; commands acknowledge locally without touching hardware.",
      )
      .waitFor();
    const g1 = page.getByRole("region", { name: "Gateway 1" });
    await g1.getByText("connected", { exact: true }).waitFor();
    await g1.getByRole("button", { name: "Legacy OFF" }).click();
    await page.getByText("Mock Ethernet gateway 1 accepted legacy power-off simulation.").waitFor();
    expect([...(await calls(page, "power_off_gateway")), ...(await calls(page, "power_off_gateway_legacy"))]).toEqual(
      [],
    );
  });

  it("with no gateway packets say so", async () => {
    const { page } = f;
    await open(page, { presenterTransport: "ethernet" });
    await page.getByText("No gateway packets observed yet.").waitFor();
    expect(await tile(page, "Relay Packets").textContent()).toContain("0");
  });
});

describe("setup cards", () => {
  it("edit the local network, the battery plan and the inputs, and log the test start and a source check", async () => {
    const { page } = f;
    await open(page, { presenterTransport: "ethernet" });
    const network = page.getByRole("region", { name: "Local Network" });
    await network
      .getByText("Current runtime API bind: 127.0.0.1:8787. Saved binds apply after restarting Studio/runtime with", {
        exact: false,
      })
      .waitFor();
    await network.getByRole("textbox", { name: "Saved API bind (next restart)" }).fill("0.0.0.0:19090");
    await network.getByText("TZOR_API_BIND=0.0.0.0:19090", { exact: true }).waitFor();
    await network.getByRole("checkbox", { name: "Use local show network" }).check();

    const battery = page.getByRole("region", { name: "Battery Test" });
    await battery.getByRole("combobox", { name: "Transport" }).selectOption("ble");
    await battery.getByRole("textbox", { name: "Label" }).fill("soak-7");
    await battery.getByRole("button", { name: "Log test start" }).click();
    const note = page.getByTestId("setup-note");
    await note.getByText("Battery test logged as event 1798482204409468.", { exact: true }).waitFor();
    const logged = (await calls(page, "record_session_event")).at(-1) as Rec;
    expect(logged).toMatchObject({ kind: "battery_test_start", label: "soak-7", source: "tzor_studio" });
    expect(logged.value).toMatchObject({
      transport: "ble",
      label: "soak-7",
      durationMinutes: 60,
      started_at_ms: expect.any(Number),
    });

    const speech = page.getByRole("group", { name: "Speech" });
    await speech.getByRole("textbox", { name: "Speech source name" }).fill("lav_mic");
    await speech.getByRole("button", { name: "Check" }).click();
    await note.getByText("Speech source check logged as event 1798482204409468.", { exact: true }).waitFor();
    expect((await calls(page, "record_session_event")).at(-1)).toMatchObject({
      kind: "speech_activity",
      label: "Speech source check",
      source: "lav_mic",
      value: { configured: true },
    });

    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state);
    expect(stored.localNetworkConfig).toMatchObject({ enabled: true, apiBind: "0.0.0.0:19090" });
    expect(stored.externalInputConfig.speechSourceName).toBe("lav_mic");
    await screen(page, "show-setup-cards");
  });

  it("say when the event log refuses an entry", async () => {
    const { page } = f;
    await open(page, { presenterTransport: "ethernet" }, { failing: { record_session_event: "no active session" } });
    await page.getByRole("region", { name: "Battery Test" }).getByRole("button", { name: "Log test start" }).click();
    await page
      .getByTestId("setup-note")
      .getByText("Battery test log failed: no active session", { exact: true })
      .waitFor();
    await page.getByRole("group", { name: "Button" }).getByRole("button", { name: "Check" }).click();
    await page.getByTestId("setup-note").getByText("Input check failed: no active session", { exact: true }).waitFor();
  });
});
