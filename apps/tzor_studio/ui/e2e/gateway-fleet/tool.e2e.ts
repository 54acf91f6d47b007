// The Gateway Fleet tool mounted whole in the desktop shell's main window (the fake bridge, a
// scripted network gateway behind `send_gateway_command`, the stub API at the snapshot's API bind
// for the control requests) on a frozen clock: the tabs per transport, names and aliases, the
// command console's lines, and the stage moves of the show.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeGatewayLinesOptions } from "../../test/fake-gateway-lines";
import { fakeCalls, type FakeOptions } from "../harness";
import { FROZEN_AT, mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { emitEvent, openShellPage } from "../shell-page";
import { startStubApi, type StubApi } from "../stub-api";
import { recorded, seedPreferences, snapshotDevice, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();
const NOW = FROZEN_AT.getTime();

// A snapshot device seen just now.
const device = (id: number, patch: Rec = {}): Rec => snapshotDevice(id, NOW, patch);

let stub: StubApi;
beforeEach(async () => {
  stub = await startStubApi();
  await f.page.setViewportSize({ width: 1600, height: 1000 });
});
afterEach(async () => {
  await stub.close();
});

interface OpenOptions {
  devices?: Rec[];
  prefs?: Rec;
  aliases?: Record<string, string>;
  gateway?: FakeGatewayLinesOptions;
  bridge?: FakeOptions;
}

async function open(options: OpenOptions = {}) {
  const { page } = f;
  const snapshot = { ...recorded, devices: options.devices ?? [device(12)], api_bind: `127.0.0.1:${stub.port}` };
  await seedPreferences(page, { presenterTransport: "ethernet", ...options.prefs });
  await mountTool(page, f.server, "firmware", {
    bridge: {
      ...options.bridge,
      gateway: options.gateway ?? {},
      answers: { get_snapshot: snapshot, get_device_aliases: options.aliases ?? {}, ...options.bridge?.answers },
    },
  });
  await page.getByTestId("tool-firmware").waitFor();
  // The live model's first snapshot arrives.
  await page.clock.runFor(1_100);
}

// Replaces one command's answer on the running page.
const answerWith = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(
    ([c, v]) => {
      (window as unknown as { __fakeBridge: { handlers: Record<string, () => unknown> } }).__fakeBridge.handlers[
        c as string
      ] = () => v;
    },
    [cmd, value] as const,
  );

// Requests reach the stub over real sockets: wait (bounded) until `n` of them have arrived.
async function requestsArrived(path: string, method: string, n: number) {
  for (let i = 0; i < 200 && stub.requestsTo(path, method).length < n; i += 1)
    await new Promise((r) => setTimeout(r, 10));
  return stub.requestsTo(path, method);
}

const tab = (page: Page, name: string) => page.getByRole("tab", { name, exact: true });
const tabNames = (page: Page) => page.getByRole("tab").allTextContents();
const gatewayLines = async (page: Page) =>
  (await fakeCalls(page)).filter((c) => c.cmd === "send_gateway_command").map((c) => c.args);

describe("frame", () => {
  it("offers the tabs of each transport and returns to each transport's last tab", async () => {
    const { page } = f;
    await open();
    expect(await tabNames(page)).toEqual(["Control", "Devices", "Participants", "Study Info", "Settings"]);
    expect(await tab(page, "Control").getAttribute("aria-selected")).toBe("true");
    await tab(page, "Devices").click();
    await page.getByRole("table", { name: "Connected core devices" }).waitFor();

    await page.getByRole("button", { name: "Transport Ethernet" }).click();
    await tab(page, "Rehearsal").waitFor();
    expect(await tabNames(page)).toEqual(["Control", "Devices", "Participants", "Study Info", "Settings", "Rehearsal"]);
    expect(await tab(page, "Control").getAttribute("aria-selected")).toBe("true");
    await tab(page, "Rehearsal").click();
    // The tab ends with its note below the sliders.
    const rehearsal = page.getByRole("tabpanel", { name: "Rehearsal" });
    await rehearsal.getByRole("slider", { name: "Mock device quantity" }).waitFor();
    await rehearsal
      .getByText(
        "ECG widgets can now render reconstructed or raw live samples. For deterministic A/B checks, enable the clean repeating ECG pattern.",
        { exact: true },
      )
      .waitFor();

    await page.getByRole("button", { name: "Transport Mock" }).click();
    await tab(page, "Rehearsal").waitFor({ state: "detached" });
    expect(await tab(page, "Devices").getAttribute("aria-selected")).toBe("true");
    await page.getByRole("button", { name: "Transport Ethernet" }).click();
    await tab(page, "Rehearsal").waitFor();
    expect(await tab(page, "Rehearsal").getAttribute("aria-selected")).toBe("true");
    await screen(page, "fleet-tabs-mock");
  });

  it("bulk-edits mixed aliases and clears one alias with null", async () => {
    const { page } = f;
    await open({
      devices: [device(1), device(2), device(3)],
      aliases: { "1": "A", "2": "A", "3": "B" },
      prefs: { usbGatewaySelectedDeviceIdsByPort: { ethernet: [1, 2, 3] } },
    });
    await tab(page, "Settings").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Devices", exact: true })
      .click();
    const bulk = page.getByRole("textbox", { name: "Bulk alias for selected devices" });
    await bulk.waitFor();
    expect(await bulk.inputValue()).toBe("");
    expect(await bulk.getAttribute("placeholder")).toBe("Mixed aliases — type to replace all");
    await bulk.fill("C");
    await bulk.press("Enter");
    await page.clock.runFor(1_000);
    const writes = (await fakeCalls(page)).filter((c) => c.cmd === "set_device_alias").map((c) => c.args);
    expect(writes).toEqual([
      { deviceId: 1, alias: "C" },
      { deviceId: 2, alias: "C" },
      { deviceId: 3, alias: "C" },
    ]);
    await screen(page, "fleet-bulk-alias");

    // One device focused: "Clear" writes null, and the field falls back to the reported name.
    await page.getByRole("table", { name: "Connected core devices" }).getByRole("checkbox").first().click();
    await page.getByRole("table", { name: "Connected core devices" }).getByRole("checkbox").nth(1).click();
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await page.clock.runFor(100);
    const last = (await fakeCalls(page)).filter((c) => c.cmd === "set_device_alias").at(-1)?.args;
    expect(last).toEqual({ deviceId: 3, alias: null });
  });

  it("keeps a selection per gateway link: it leaves with the link and returns with it", async () => {
    const { page } = f;
    const link = (gateway: string) => ({ interface_name: "eth1", host_ipv4: "192.168.7.10", gateway_ipv4: gateway });
    await open({
      devices: [device(12)],
      prefs: { usbGatewaySelectedDeviceIdsByPort: { "ethernet:192.168.7.1": [12] } },
      bridge: { answers: { detect_gateway_direct_link: link("192.168.7.1") } },
    });
    await tab(page, "Devices").click();
    await page.clock.runFor(2_000);
    const box = page.getByRole("checkbox", { name: "Select core device 12" });
    expect(await box.isChecked()).toBe(true);
    await answerWith(page, "detect_gateway_direct_link", link("192.168.7.2"));
    await page.clock.runFor(2_000);
    expect(await box.isChecked()).toBe(false);
    await answerWith(page, "detect_gateway_direct_link", link("192.168.7.1"));
    await page.clock.runFor(2_000);
    expect(await box.isChecked()).toBe(true);
    await screen(page, "fleet-selection-per-link");
  });

  it("clears only the chosen local caches", async () => {
    const { page } = f;
    await open();
    await page.evaluate(() => {
      localStorage.setItem("reports/session-1", "{}");
      localStorage.setItem("tzor-studio-ingress-log", "[]");
    });
    await tab(page, "Settings").click();
    await page.getByRole("button", { name: "Logging", exact: true }).click();
    await page.getByRole("checkbox", { name: "Reports cache" }).uncheck();
    await page.getByRole("button", { name: "Clear selected" }).click();
    await page.getByText(/^Cleared at /).waitFor();
    const left = await page.evaluate(() => [
      localStorage.getItem("reports/session-1"),
      localStorage.getItem("tzor-studio-ingress-log"),
    ]);
    expect(left).toEqual(["{}", null]);
  });
});

describe("profile photo dialog", () => {
  it("says the webcam is opening until the camera answers, then takes the picture", async () => {
    const { page } = f;
    // A camera that answers 500 ms after it is asked, with a plain green frame.
    await page.addInitScript(() => {
      const media = {
        enumerateDevices: async () => [],
        getUserMedia: () =>
          new Promise<MediaStream>((resolve) =>
            setTimeout(() => {
              const canvas = document.createElement("canvas");
              canvas.width = 64;
              canvas.height = 48;
              const g = canvas.getContext("2d")!;
              g.fillStyle = "#0a0";
              g.fillRect(0, 0, 64, 48);
              resolve(canvas.captureStream(5));
            }, 500),
          ),
      };
      Object.defineProperty(navigator, "mediaDevices", { value: media, configurable: true });
    });
    await open({ prefs: { usbGatewaySelectedDeviceIdsByPort: { ethernet: [12] } } });
    await page.getByRole("button", { name: "Take profile picture for device 12" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Take profile picture" });
    await dialog.getByRole("status").getByText("Opening webcam...", { exact: true }).waitFor();
    expect(await dialog.getByRole("button", { name: "Capture Photo" }).isDisabled()).toBe(true);
    await page.clock.runFor(499);
    expect(await dialog.getByText("Opening webcam...").count()).toBe(1);
    await page.clock.runFor(1);
    await dialog.getByText("Opening webcam...").waitFor({ state: "detached" });
    expect(await dialog.getByRole("button", { name: "Capture Photo" }).isDisabled()).toBe(false);
  });
});

describe("gateway routing", () => {
  it("routes exactly the selection and reports an acknowledgement that differs", async () => {
    const { page } = f;
    await open({ devices: [device(3), device(7)], gateway: { routingEcho: "3" } });
    await tab(page, "Devices").click();
    await page.getByRole("checkbox", { name: "Select core device 7" }).click();
    await page.getByRole("checkbox", { name: "Select core device 3" }).click();
    await page.clock.runFor(100);
    const lines = (await gatewayLines(page)).map((a) => a.line);
    // Other sends to a device (the study status checks) force the same routing again on their
    // own; the selection's routing goes out in order, ending with the whole selection.
    expect(lines[0]).toBe("GWCFG1 CLEAR SELECTED_DEVICES");
    expect(lines.indexOf("GWCFG1 SET SELECTED_DEVICES 7")).toBeGreaterThan(0);
    expect(lines.indexOf("GWCFG1 SET SELECTED_DEVICES 3,7")).toBeGreaterThan(
      lines.indexOf("GWCFG1 SET SELECTED_DEVICES 7"),
    );
    expect(lines.at(-1)).toBe("GWCFG1 SET SELECTED_DEVICES 3,7");
    expect(new Set(lines)).toEqual(
      new Set(["GWCFG1 CLEAR SELECTED_DEVICES", "GWCFG1 SET SELECTED_DEVICES 7", "GWCFG1 SET SELECTED_DEVICES 3,7"]),
    );
    await page
      .getByTestId("devices-status-line")
      .getByText(
        "Failed to sync selected devices to gateway: Gateway selected-device routing mismatch: expected 3,7, observed 3.",
      )
      .waitFor();
    await screen(page, "fleet-routing-mismatch");
  });
});

describe("gateway command answers", () => {
  // An answer whose controller was null read "send_gateway_command: controller_id: expected
  // string" where the page owed its own texts.
  it("takes an answer of only statuses and replies, with no controller, and says what it means", async () => {
    const { page } = f;
    await open({
      devices: [device(3)],
      bridge: { answers: { send_gateway_command: { statuses: [], responses: [], controller_id: null } } },
    });
    await tab(page, "Devices").click();
    await page.getByRole("checkbox", { name: "Select core device 3" }).click();
    await page.clock.runFor(100);
    await page
      .getByTestId("devices-status-line")
      .getByText("Failed to sync selected devices to gateway: Gateway did not acknowledge selected-device routing.")
      .waitFor();
    expect(await page.getByText(/expected string/).count()).toBe(0);
  });
});

describe("gateway section", () => {
  it("offers 750 ms for three selected devices and sends that rate over the control lane", async () => {
    const { page } = f;
    await open({
      devices: [device(3), device(4), device(5)],
      prefs: { usbGatewaySelectedDeviceIdsByPort: { ethernet: [3, 4, 5] } },
    });
    await tab(page, "Settings").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Gateway", exact: true })
      .click();
    await page.getByText("recommended 750 ms").waitFor();
    await page.getByText("~1.3 Hz / device", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Use Recommended Rate" }).click();
    await page.clock.runFor(100);
    expect((await gatewayLines(page)).at(-1)).toEqual(
      expect.objectContaining({ line: "GWCFG1 SET ESPNOW_RATE_MS 750", waitTimeoutMs: 3000 }),
    );
    await screen(page, "fleet-gateway-section");
  });

  // The tile used to show "ethernet" and "wifi,ethernet,dual" that no gateway had said.
  it("shows the gateway mode only once a backhaul answer carried it", async () => {
    const { page } = f;
    await open();
    await tab(page, "Settings").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Gateway", exact: true })
      .click();
    const tile = page.getByRole("group", { name: "Gateway mode" });
    await tile.getByText("unknown", { exact: true }).waitFor();
    await tile.getByText("unknown until the gateway answers a mode query", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Set Dual" }).click();
    await page.clock.runFor(100);
    await tile.getByText("dual", { exact: true }).waitFor();
    await tile.getByText("wifi,ethernet,dual", { exact: true }).waitFor();
  });

  it("runs the speed test over the direct link, showing the sweep's progress and then its trials", async () => {
    const { page } = f;
    const link = { interface_name: "enp3s0", host_ipv4: "192.168.7.10", gateway_ipv4: "192.168.7.1" };
    await open({
      bridge: { answers: { detect_gateway_direct_link: link }, delays: { speed_test_gateway_direct_link: 3_000 } },
    });
    await tab(page, "Settings").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Gateway", exact: true })
      .click();
    await page.getByRole("button", { name: "Speed test" }).click();
    const progress = page.getByRole("group", { name: "Speed test progress" });
    await progress.getByText("Starting gateway speed-test setup sweep...").waitFor();
    expect(await page.getByRole("button", { name: "Ping gateway" }).isDisabled()).toBe(true);
    await page.evaluate(() =>
      (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge.emit(
        "gateway/speed-test-progress",
        {
          stage: "running",
          setup_label: "512 B",
          current_index: 2,
          total: 4,
          packet_size_bytes: 512,
          summary: "Trying 512 B",
          trial: {
            setup_label: "512 B",
            download_mbps: 9.876,
            received_packets: 99,
            sent_packets: 100,
            loss_percent: 1,
            stable: false,
          },
        },
      ),
    );
    await progress.getByText("2/4", { exact: true }).waitFor();
    await progress.getByText("9.88 Mbps", { exact: true }).waitFor();
    await progress.getByText("loss 1.0%", { exact: true }).waitFor();
    await page.clock.runFor(3_100);
    const result = page.getByRole("group", { name: "Speed test result" });
    await result.getByText("gateway→app 1.84 Mbps · gateway sent - Mbps", { exact: true }).waitFor();
    await result.getByText("best 64 B · stable", { exact: true }).waitFor();
    expect(await result.getByRole("table", { name: "Setup sweep" }).getByRole("row").allTextContents()).toEqual([
      "SetupMbpsPacketsLossStable",
      "64 B1.84360/3600.0%yes",
    ]);
    await page.getByText("Gateway speed test: UDP stream 64 B: 1.84 Mbit/s, 0.0 % loss").first().waitFor();
    await page.getByRole("button", { name: "Speed test" }).and(page.locator(":enabled")).waitFor();
  });

  it("reads the rehearsal gateway's health in mock mode", async () => {
    const { page } = f;
    await open({ prefs: { presenterTransport: "mock" } });
    await tab(page, "Settings").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Gateway", exact: true })
      .click();
    const health = page.getByText("Gateway health", { exact: true }).locator("..");
    await health.getByText("connected", { exact: true }).waitFor();
    await health.getByText("gateway 1 · last seen now", { exact: true }).waitFor();
  });

  it("reports a failed speed test and keeps no result", async () => {
    const { page } = f;
    const link = { interface_name: "enp3s0", host_ipv4: "192.168.7.10", gateway_ipv4: "192.168.7.1" };
    await open({
      bridge: {
        answers: { detect_gateway_direct_link: link },
        failing: { speed_test_gateway_direct_link: "gateway did not answer" },
      },
    });
    await tab(page, "Settings").click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Gateway", exact: true })
      .click();
    await page.getByRole("button", { name: "Speed test" }).click();
    await page.getByRole("alert").getByText("Gateway speed test failed: gateway did not answer").waitFor();
    expect(await page.getByRole("group", { name: "Speed test result" }).count()).toBe(0);
  });
});

describe("auto-orchestrator", () => {
  it("spreads the devices over gateways 10 and 20 and routes gateway 10's devices", async () => {
    const { page } = f;
    const gateways = recorded.gateways as Rec[];
    await open({
      devices: [
        device(1, { gw_last: 10 }),
        device(2, { gw_last: 10 }),
        device(3, { gw_last: 10 }),
        device(4, { gw_last: 20 }),
      ],
      prefs: { gatewayAutoOrchestratorEnabled: true, gatewayAutoOrchestratorMaxDevicesPerGateway: 2 },
      bridge: {
        answers: {
          get_snapshot: {
            ...recorded,
            api_bind: `127.0.0.1:${stub.port}`,
            devices: [
              device(1, { gw_last: 10 }),
              device(2, { gw_last: 10 }),
              device(3, { gw_last: 10 }),
              device(4, { gw_last: 20 }),
            ],
            gateways: [
              { ...gateways[0], gw_id: 10, last_seen_ms: NOW },
              { ...gateways[0], gw_id: 20, last_seen_ms: NOW },
            ],
          },
        },
      },
    });
    await page.clock.runFor(200);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state);
    expect(stored.deviceGroupAssignments).toEqual({ "1": 10, "2": 10, "3": 20, "4": 20 });
    expect(stored.usbGatewaySelectedDeviceIdsByPort.ethernet).toEqual([1, 2]);
    expect((await gatewayLines(page)).map((a) => a.line)).toContain("GWCFG1 SET SELECTED_DEVICES 1,2");
    await page.getByText("Auto-orchestrator routed 2 devices to gateway 10.").waitFor();
  });
});

describe("command console", () => {
  it("routes the device, then sends its core line with the standard wait", async () => {
    const { page } = f;
    await open({ devices: [device(12)] });
    await tab(page, "Settings").click();
    await page.getByRole("button", { name: "Commands", exact: true }).click();
    await page.getByRole("combobox", { name: "Device" }).selectOption("12");
    await page.getByRole("textbox", { name: "Raw command" }).fill("!FEATURES;");
    // With nothing selected the gateway was told to route no selection when the tool opened.
    expect(await gatewayLines(page)).toEqual([
      expect.objectContaining({ line: "GWCFG1 CLEAR SELECTED_DEVICES", waitTimeoutMs: 3000 }),
    ]);
    await page.getByRole("button", { name: "Send Raw" }).click();
    await page.clock.runFor(200);
    expect((await gatewayLines(page)).slice(1)).toEqual([
      expect.objectContaining({ line: "GWCFG1 SET SELECTED_DEVICES 12", waitTimeoutMs: 3000 }),
      expect.objectContaining({
        line: "GWCORE1 SEND SINGLE 12 0 2146454154555245533B",
        waitTimeoutMs: 3000,
        expectedDeviceIds: [12],
      }),
    ]);
    await page.getByRole("button", { name: "Status", exact: true }).click();
    await page.getByText("phase result", { exact: false }).first().waitFor();

    // 113 bytes are refused before anything goes out.
    await page.getByRole("button", { name: "Commands", exact: true }).click();
    await page.getByRole("textbox", { name: "Raw command" }).fill("!" + "X".repeat(112));
    await page.getByRole("button", { name: "Send Raw" }).click();
    await page.getByRole("button", { name: "Status", exact: true }).click();
    await page.getByText("Core commands are limited to 112 UTF-8 bytes.").waitFor();
    expect((await gatewayLines(page)).length).toBe(3);
    await screen(page, "fleet-command-limit");
  });

  it("loads the live presets from the rehearsal gateway without a network line", async () => {
    const { page } = f;
    await open({ prefs: { presenterTransport: "mock" } });
    await tab(page, "Settings").click();
    await page.getByRole("button", { name: "Commands", exact: true }).click();
    await page.getByRole("button", { name: "Refresh Presets" }).click();
    await page.clock.runFor(200);
    await page.getByText("Loaded 25 live command presets from !FEATURES;").waitFor();
    expect(await gatewayLines(page)).toEqual([]);
  });
});

const ann = { "5": { wearerName: "Ann", profileImageDataUrl: "", queuePosition: 1, queueAssignedAtMs: NOW - 60_000 } };

describe("show control", () => {
  it("moves a wearer to anticipation: wearer, status, command, status, in that order", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/5/wearer", { status: 200, body: { ok: true } });
    stub.answer("POST", "/v1/control/command", { status: 200, body: { ok: true } });
    await open({ devices: [device(5)], prefs: { deviceWearerProfiles: ann, presenterPhaseModeEnabled: true } });
    await page.getByRole("button", { name: "Start Anticipation" }).click();
    await page.clock.runFor(500);
    await requestsArrived("/v1/control/status", "GET", 2);
    const control = stub.requests.filter((r) => r.method !== "OPTIONS" && r.path.startsWith("/v1/control"));
    expect(control.map((r) => `${r.method} ${r.path}`)).toEqual([
      "POST /v1/control/devices/5/wearer",
      "GET /v1/control/status",
      "POST /v1/control/command",
      "GET /v1/control/status",
    ]);
    const wearer = JSON.parse(control[0].body);
    expect(wearer).toMatchObject({
      wearer_name: "Ann",
      queue_position: 1,
      client: {
        client_id: "studio-control-board",
        client_name: "Studio Control Board",
        client_role: "operator",
        client_platform: "studio",
      },
    });
    expect(wearer.idempotency_key).toMatch(/^studio-5-stage-acclimation-.+-wearer$/);
    const command = JSON.parse(control[2].body);
    expect(command).toMatchObject({ command: "start_anticipation", device_id: 5 });
    expect(command.idempotency_key).toMatch(/^studio-5-stage-acclimation-.+-stage$/);
    await screen(page, "fleet-start-anticipation");
  });

  it("reports a control request that never answers after 8 s", async () => {
    const { page } = f;
    stub.delay("/v1/control/devices/5/wearer", 60_000);
    await open({ devices: [device(5)], prefs: { deviceWearerProfiles: ann, presenterPhaseModeEnabled: true } });
    await page.getByRole("button", { name: "Start Anticipation" }).click();
    await page.clock.runFor(8_100);
    // Beside the card's own button, and in the tool's note.
    const text = "Failed to move device 5 to acclimation: Runtime control request timed out after 8s";
    await page.getByTestId("device-note-5").getByText(text).waitFor();
    expect(await page.getByText(text).count()).toBe(2);
    expect(stub.requestsTo("/v1/control/command")).toEqual([]);
  });

  it("sends one wearer update 320 ms after the last key", async () => {
    const { page } = f;
    stub.answer("POST", "/v1/control/devices/5/wearer", { status: 200, body: { ok: true } });
    await open({ devices: [device(5)], prefs: { deviceWearerProfiles: ann, presenterPhaseModeEnabled: true } });
    const name = page.getByRole("textbox", { name: "Participant name for device 5" });
    await name.fill("Anna");
    await page.clock.runFor(200);
    await name.fill("Annabel");
    await page.clock.runFor(300);
    expect(stub.requestsTo("/v1/control/devices/5/wearer", "POST")).toEqual([]);
    await page.clock.runFor(100);
    const posts = await requestsArrived("/v1/control/devices/5/wearer", "POST", 1);
    expect(posts.map((r) => JSON.parse(r.body).wearer_name)).toEqual(["Annabel"]);
    expect(JSON.parse(posts[0].body).idempotency_key).toMatch(/^studio-5-wearer-sync-\d+-.+$/);
  });

  it("shuts every device down with its own Q line after the confirmation", async () => {
    const { page } = f;
    await open({ devices: [device(3), device(4)] });
    await tab(page, "Devices").click();
    await page.getByRole("button", { name: "Shutdown All" }).click();
    const dialog = page.getByRole("dialog", { name: "Confirm device shutdown" });
    await dialog.getByRole("button", { name: "Shutdown devices" }).click();
    await page.getByText("Shutdown command submitted to 2 devices.").waitFor();
    const core = (await gatewayLines(page)).map((a) => a.line).filter((l) => String(l).startsWith("GWCORE1"));
    expect(core).toEqual(["GWCORE1 SEND SINGLE 3 0 51", "GWCORE1 SEND SINGLE 4 0 51"]);
  });

  // The wearer boxes of the Control board had neither a label nor a placeholder.
  it("labels every field of the Control tab, visibly", async () => {
    const { page } = f;
    await open({
      devices: [device(5), device(6)],
      prefs: { presenterPhaseModeEnabled: true, usbGatewaySelectedDeviceIdsByPort: { ethernet: [5, 6] } },
    });
    await page.getByRole("textbox", { name: "Participant name for device 5" }).waitFor();
    const unlabelled = await page.getByTestId("tool-firmware").evaluate((root) =>
      [...root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>("input, textarea, select")]
        .filter(
          (el) =>
            el.getClientRects().length > 0 &&
            !["checkbox", "radio", "file", "range", "hidden"].includes((el as HTMLInputElement).type),
        )
        .filter((el) => {
          const shownLabel = [...(el.labels ?? [])].some((l) => (l.textContent ?? "").trim() !== "");
          const placeholder = (el as HTMLInputElement).placeholder?.trim() ?? "";
          return el.tagName === "SELECT"
            ? !shownLabel && !el.getAttribute("aria-label")
            : !shownLabel && placeholder === "";
        })
        .map((el) => el.getAttribute("aria-label") ?? el.outerHTML.slice(0, 80)),
    );
    expect(unlabelled).toEqual([]);
    await page.getByText("Participant name", { exact: true }).first().waitFor();
  });

  it("reads the readiness badges as ready for the ready items", async () => {
    const { page } = f;
    await open({ devices: [device(5)], prefs: { presenterPhaseModeEnabled: false } });
    await page.getByRole("button", { name: "Advanced settings" }).click();
    const list = page.getByRole("list", { name: "Show readiness" });
    const devices = list.getByRole("listitem").filter({ hasText: "Devices" });
    expect(await devices.textContent()).toContain("ready");
    expect(await devices.textContent()).not.toContain("check");
    await screen(page, "fleet-readiness");
  });
});

describe("presenter window in the shell", () => {
  // Show Readiness read "Presenter Not opened" while the window was open: the tool only knew of a
  // window it had opened itself since its tab was last shown.
  it("reads the presenter window's state from the desktop, across tab switches", async () => {
    const { page } = f;
    await page.addInitScript(() => {
      if (localStorage.getItem("tzor-studio-shell")) return;
      const tabs = [
        { id: "tab_aaaaaaaa", tool: "firmware", title: "Gateway Fleet" },
        { id: "tab_bbbbbbbb", tool: "dashboard", title: "Dashboard" },
      ];
      const ws = {
        id: "workspace_aaaaaaaa",
        name: "Show",
        profileId: "firmware_lab",
        tabs,
        activeTabId: "tab_aaaaaaaa",
      };
      localStorage.setItem(
        "tzor-studio-shell",
        JSON.stringify({
          state: { activeWorkspaceId: ws.id, selectedProfileId: "firmware_lab", workspaces: [ws] },
          version: 3,
        }),
      );
    });
    await openShellPage(page, f.server, { label: "main" });
    const fleet = page.getByTestId("tool-firmware");
    const presenterItem = async () => {
      if ((await fleet.getByRole("button", { name: "Advanced settings" }).count()) > 0)
        await fleet.getByRole("button", { name: "Advanced settings" }).click();
      return fleet.getByRole("list", { name: "Show readiness" }).getByRole("listitem").filter({ hasText: "Presenter" });
    };
    await (await presenterItem()).getByText("Not opened").waitFor();
    await fleet.getByRole("button", { name: "Open Presenter", exact: true }).click();
    await (await presenterItem()).getByText("Windowed").waitFor();

    await page.getByTestId("tool-tab").filter({ hasText: "Dashboard" }).click();
    await page.getByTestId("tool-dashboard").waitFor();
    await page.getByTestId("tool-tab").filter({ hasText: "Gateway Fleet" }).click();
    await (await presenterItem()).getByText("Windowed").waitFor();
    await fleet.getByRole("button", { name: "Presenter Open" }).waitFor();

    await emitEvent(page, "presenter/visibility", false);
    await (await presenterItem()).getByText("Not opened").waitFor();
    await emitEvent(page, "presenter/visibility", true);
    await (await presenterItem()).getByText("Windowed").waitFor();
  });
});
