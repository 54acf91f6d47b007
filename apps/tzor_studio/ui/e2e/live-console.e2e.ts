// The Live Console in the shell: against the fake engine on the "outside engine" preset (scan,
// list filters, connect, the start flow's retry, markers, stop, the writes and the debug cards,
// the charts), and on the "desktop" preset, where the engine link stays closed.
import { afterEach, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { FAKE_SCAN, FAKE_SURFACE, liveFrames, startFakeEngine, type FakeEngine, type LiveFamily } from "./fake-engine";
import { fakeCalls } from "./harness";
import { FROZEN_AT } from "./mount-tool";
import { pageFixture } from "./page-fixture";
import { saveScreen } from "./screens";
import { openShellPage, openTab } from "./shell-page";

const f = pageFixture({ locale: "en-US", viewport: { width: 1440, height: 1000 } });
let engine: FakeEngine;
afterEach(async () => {
  await engine?.close();
});

async function openConsole(page: Page, prepare?: () => Promise<void>) {
  engine = await startFakeEngine();
  await openShellPage(
    page,
    f.server,
    { preset: "outside-engine", engine: { addr: engine.addr, token: engine.token } },
    prepare,
  );
  await page.getByTestId("studio-shell").and(page.locator('[data-connection-status="connected"]')).waitFor();
  return openTab(page, "Live Console", "live");
}

const requests = (method: string) => engine.requests.filter((r) => r.method === method);
const scanButton = (tool: Locator) => tool.getByRole("button", { name: "Scan for devices" }).first();
const subtitle = (tool: Locator) => tool.getByTestId("device-subtitle");
const rows = (tool: Locator) => tool.getByTestId("device-row");

// The activity log as the Diagnostics tool's Events tab shows it.
async function loggedLines(page: Page): Promise<string[]> {
  const tool = await openTab(page, "Diagnostics", "diagnostics");
  const text = await tool.getByRole("textbox", { name: "Events" }).inputValue();
  return text.split("\n").map((l) => l.replace(/^\S+ \[\w+\] \[\w+\] /, ""));
}

// Frames of `family` at 50 per second from `fromMs`, delivered and drawn; with `buffered`, until
// the console's Stream facts count that many buffered frames.
async function pushFrames(page: Page, family: LiveFamily, fromMs: number, seconds: number, buffered?: number) {
  const count = seconds * 50;
  engine.notify(
    "stream.frames",
    liveFrames(family, "s", fromMs / 20, count, (q) => q * 20),
  );
  await page.clock.runFor(50);
  if (buffered === undefined) return;
  await expect
    .poll(async () => {
      await page.clock.runFor(20);
      return page.getByTestId("stream-frames").textContent();
    })
    .toBe(String(buffered));
}

const plot = (tool: Locator, channel: string) =>
  tool.locator(`[data-testid=live-chart][data-channel="${channel}"] [data-testid=chart-plot]`);
const rangeOf = async (el: Locator, axis: "x" | "y") =>
  (await el.getAttribute(`data-${axis}-range`))!.split(",").map(Number);

describe("Live Console against the fake engine", () => {
  it("scans: the list, its filters, backend chips, the empty and filtered texts, a joined scan", async () => {
    const { page } = f;
    const tool = await openConsole(page);
    await tool.getByText("No scan has been run yet.").waitFor();
    expect(await subtitle(tool).textContent()).toBe("Scan for nearby TZOR gateways to begin acquisition.");
    engine.answer("devices.scan", {
      result: [...FAKE_SCAN, { device_id: "dev-core-14", name: "v3-14", rssi: -71, backend: "mock" }],
    });
    await scanButton(tool).click();
    await subtitle(tool).getByText("3 devices in range").waitFor();
    expect(await rows(tool).allTextContents()).toEqual([
      "QZ-07dev-core-07Available-48 dBmble_windows",
      "TZO-W2dev-wrist-02Available-63 dBmble_windows",
      "v3-14dev-core-14Available-71 dBmmock",
    ]);
    // The first studio device is selected.
    await tool.getByTestId("device-panel").getByRole("heading", { name: "QZ-07" }).waitFor();
    expect(await tool.getByTestId("status-line").textContent()).toBe("Idle · 3 devices available");

    await tool.getByLabel("Search devices").fill("W2");
    await subtitle(tool).getByText("1 of 3 devices match filters").waitFor();
    await tool.getByLabel("Search devices").fill("nothing");
    await tool.getByText("No devices match “nothing” with the current filters.").waitFor();
    await tool.getByRole("button", { name: "Clear search" }).click();
    await tool.getByRole("group", { name: "Backend" }).getByRole("button", { name: "mock" }).click();
    expect(await rows(tool).count()).toBe(1);
    await tool.getByLabel("Filter by state").selectOption({ label: "Error" });
    await tool.getByText("No devices match the current filters.").waitFor();
    await tool.getByText("Clear filters to see the latest scan result.").waitFor();
    await tool.getByRole("button", { name: "Clear filters" }).click();
    await subtitle(tool).getByText("3 devices in range").waitFor();
    await tool.getByLabel("Sort devices").selectOption({ label: "Sort: Signal (strongest first)" });
    expect((await rows(tool).allTextContents()).map((t) => t.slice(0, 5))).toEqual(["QZ-07", "TZO-W", "v3-14"]);
    await saveScreen(page, "live-scan");

    // An empty result, then a failure whose retry joins the scan already running.
    engine.answer("devices.scan", [
      { result: [] },
      { error: { code: -32000, message: "radio busy" } },
      { result: FAKE_SCAN, delayMs: 1_500 },
    ]);
    await scanButton(tool).click();
    await tool.getByText("No devices detected.").waitFor();
    await tool.getByText("Ensure gateways are powered and within range, then scan again.").waitFor();
    await tool.getByRole("button", { name: "Scan again" }).click();
    await tool.getByText("Scan failed.").waitFor();
    await page.getByTestId("runtime-error-popup").getByRole("button", { name: "Dismiss", exact: true }).click();
    expect(await tool.getByTestId("scan-error").textContent()).toBe("[-32000] radio busy");
    const before = requests("devices.scan").length;
    await page.clock.runFor(3_000);
    await expect.poll(() => requests("devices.scan").length).toBe(before + 1);
    await tool.getByRole("button", { name: "Retry scan" }).click();
    await subtitle(tool).getByText("2 devices in range").waitFor();
    expect(requests("devices.scan")).toHaveLength(before + 1);

    const lines = await loggedLines(page);
    expect(lines).toContain("[session] live console opened without a BLE connection; starting automatic scan");
    expect(lines).toContain('devices.scan diagnostics: tzor_detected=2 backends={"ble_windows":2,"mock":1}');
    expect(lines).toContain(
      "devices.scan returned 2/3 visible TZO/core device(s); hidden 1 non-TZO/non-core device(s): QZ-07 [ble_windows] batt=81% acq=off color=blue, TZO-W2 [ble_windows], Chest belt [mock]",
    );
    expect(lines).toContain("devices.scan selection updated: QZ-07 / dev-core-07");
  });

  it("connects, starts through a session.create time-out, injects from both fields, stops, writes and reads the device", async () => {
    const { page } = f;
    const tool = await openConsole(page);
    await scanButton(tool).click();
    await subtitle(tool).getByText("2 devices in range").waitFor();
    const panel = tool.getByTestId("device-panel");
    await panel.getByRole("button", { name: "Connect device" }).click();
    await panel.getByTestId("status-chip").getByText("Connected").waitFor();
    expect(requests("devices.connect").map((r) => r.params)).toEqual([{ device_id: "dev-core-07" }]);
    expect(await tool.getByTestId("status-line").textContent()).toBe("Connected · 2 devices available");
    await expect.poll(() => requests("ble.read_surface").length).toBe(1);
    expect(await panel.getByTestId("stream-detail").textContent()).toBe("connected dev-core-07");

    // The first session.create answers only after its 45 s time-out: the whole flow runs again.
    engine.answer("session.create", [
      { result: { session_id: "late" }, delayMs: 1_500 },
      { result: { session_id: "ok" } },
    ]);
    await panel.getByRole("button", { name: "Start acquisition" }).click();
    await expect.poll(() => requests("session.create").length).toBe(1);
    await page.clock.runFor(45_000);
    await panel.getByTestId("status-chip").getByText("Recording").waitFor();
    await page.getByTestId("runtime-error-popup").getByRole("button", { name: "Dismiss", exact: true }).click();
    const session = `session_${Math.floor(FROZEN_AT.getTime() / 1000)}`;
    expect(
      engine.requests
        .filter((r) => r.method.startsWith("session.") || r.method === "stream.subscribe")
        .map((r) => [r.method, r.params]),
    ).toEqual([
      ["session.create", { session_id: session, device_family: "core", expected_sps: 25, metadata: {} }],
      ["session.create", { session_id: session, device_family: "core", expected_sps: 25, metadata: {} }],
      [
        "stream.subscribe",
        {
          session_id: session,
          channels: ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us"],
          downsample_hint: 1,
        },
      ],
      ["session.start", { session_id: session }],
    ]);
    expect(await panel.getByLabel("Session ID").isDisabled()).toBe(true);
    await panel.getByText("Session ID is locked while recording.").waitFor();

    await panel.getByLabel("Text").fill("blink");
    await panel.getByRole("button", { name: "Inject" }).click();
    await expect
      .poll(() => requests("session.inject_marker").map((r) => r.params))
      .toEqual([{ session_id: session, text: "blink", source: "operator" }]);
    const toolsMarker = tool.getByLabel("Marker", { exact: true });
    expect(await toolsMarker.inputValue()).toBe("blink");
    await toolsMarker.fill("tools-mark");
    await tool.getByRole("region", { name: "Recording Tools" }).getByRole("button", { name: "Inject" }).click();
    await expect.poll(() => requests("session.inject_marker").length).toBe(2);
    expect(requests("session.inject_marker")[1].params).toEqual({
      session_id: session,
      text: "tools-mark",
      source: "operator",
    });

    await panel.getByRole("button", { name: "Stop acquisition" }).click();
    await panel.getByTestId("status-chip").getByText("Connected").waitFor();
    expect(requests("session.stop").map((r) => r.params)).toEqual([{ session_id: session }]);
    await panel.getByText("Markers can only be injected while a session is recording.").waitFor();
    await saveScreen(page, "live-session");

    // The writes send what the panels show; each success reads the surface again.
    const setup = tool.getByRole("region", { name: "Acquisition Setup" });
    await setup.getByRole("button", { name: "Acquisition Setup: Hidden" }).click();
    await setup.getByText("Block select writes immediately when you toggle it.").waitFor();
    await setup.getByLabel("G: Magnetometer").check();
    await expect
      .poll(() => requests("ble.write_block_select").map((r) => r.params))
      .toEqual([{ ads: true, motion: true, magnetometer: true, pressure: false }]);
    await setup.getByRole("button", { name: "Write Auto Flags" }).click();
    await expect
      .poll(() => requests("ble.write_auto_flags").map((r) => r.params))
      .toEqual([{ autostart_enabled: false, autostop_enabled: true }]);
    await setup.getByLabel("Auto Stop Time").fill("00:45:00");
    await setup.getByRole("button", { name: "Write Auto Stop Time" }).click();
    await expect.poll(() => requests("ble.write_auto_stop_time").map((r) => r.params)).toEqual([{ value: "00:45:00" }]);
    const meta = tool.getByRole("region", { name: "Metadata And Notes" });
    await meta.getByRole("button", { name: "Metadata And Notes: Hidden" }).click();
    expect(await meta.getByLabel("Study ID").inputValue()).toBe("study-x");
    await meta.getByLabel("Subject ID").fill("P-014");
    await meta.getByRole("button", { name: "Write Config Fields" }).click();
    await expect
      .poll(() => requests("ble.write_config_fields").map((r) => r.params))
      .toEqual([
        {
          subject_id: "P-014",
          study_id: "study-x",
          session_id: "sess-x",
          user_id: "user-x",
          comment: "from device",
          respiration_phase: "inhale",
          electrode_distance: "12 cm",
        },
      ]);
    // Refresh Values reads the device again (once the write's own read is done: it waits while a
    // read runs); an unsent edit gives way to what the device now holds.
    await meta.getByRole("button", { name: "Write Config Fields" }).waitFor();
    const reads = requests("ble.read_surface").length;
    // The device as the writes left it, its user id changed since.
    const kept = {
      block_magnetometer_enabled: true,
      block_select_text: "ADS / Motion / Magnetometer",
      auto_stop_time: "00:45:00",
      subject_id: "P-014",
    };
    engine.answer("ble.read_surface", { result: { ...FAKE_SURFACE, ...kept, user_id: "user-y" } });
    await meta.getByLabel("User ID").fill("not written");
    await meta.getByRole("button", { name: "Refresh Values" }).click();
    await expect.poll(() => meta.getByLabel("User ID").inputValue()).toBe("user-y");
    expect(requests("ble.read_surface").length).toBeGreaterThan(reads);
    expect(await meta.getByLabel("Subject ID").inputValue()).toBe("P-014");
    await setup.getByText("Current selector: ADS / Motion / Magnetometer").waitFor();
    const snapshot = tool.getByRole("region", { name: "Device Snapshot" });
    await snapshot.getByRole("button", { name: "Device Snapshot: Hidden" }).click();
    await snapshot.getByRole("button", { name: "Sync Current Time" }).click();
    await expect.poll(() => requests("ble.write_current_time_now").map((r) => r.params)).toEqual([{}]);
    await snapshot.getByText("Broadcast snapshot: 81% • blue • idle • sd-ok • AA:BB:CC:DD:EE:07").waitFor();
    expect(requests("ble.read_surface").length).toBeGreaterThanOrEqual(6);

    const debug = tool.getByRole("region", { name: "Diagnostics And Debug" });
    await debug.getByRole("button", { name: "Diagnostics And Debug: Hidden" }).click();
    await debug.getByTestId("advertising-summary").getByText("81% • blue • idle • sd-ok • AA:BB:CC:DD:EE:07").waitFor();
    expect(await debug.getByRole("region", { name: "Advertising Snapshot" }).locator("dl").textContent()).toBe(
      "Battery81%AcquisitionNoSD Card HealthyYesColorblueSnapshot Version2Company ID0xA1BLast Peer KnownYesLast PeerAA:BB:CC:DD:EE:07",
    );
    const gatt = await debug.getByRole("region", { name: "Standard GATT" }).locator("dl").textContent();
    expect(gatt).toContain("ManufacturerTZORModelCore 3");
    expect(gatt).toContain("Tx Power4 dBm");
    const ble = await debug.getByTestId("ble-diagnostics").locator("p").allTextContents();
    expect(ble.slice(0, 3)).toEqual([
      "BLE Debug: core / connected / ble_windows",
      "Device: QZ-07 / dev-core-07",
      "Session: - / subscribed=-",
    ]);
    expect(ble).toContain("Recovery: phase=connected reconnect_attempt=0 known_peer=dev-core-07");
    await saveScreen(page, "live-device");

    const lines = await loggedLines(page);
    for (const line of [
      "[session] connect requested",
      "[session] connect using selected device=QZ-07 / dev-core-07",
      "devices.connect ok: connected dev-core-07",
      "[session] connected; Start is now enabled for recording",
      "[session] start flow step 1/3 begin device=dev-core-07 backend=ble_windows",
      `[session] start flow step 2/3 session.create session=${session} family=core`,
      `[session] start flow first attempt failed device=dev-core-07 backend=ble_windows: RPC timeout for session.create`,
      "[session] start flow retrying once due to transient transport error",
      `[session] start flow step 3/3 stream.subscribe session=${session} channels=ecg_primary_raw,ecg_alt_raw,eda_raw,v_source_raw,metric_scl_us`,
      `[session] start flow record session.start session=${session}`,
      "[session] start ok: recording",
      "[session] marker injected: blink",
      "[session] stop ok: stopped by operator",
      "[ble] block selection updated: block select written",
      "[ble] auto flags updated: auto flags written",
      "[ble] auto stop time updated: auto stop time written",
      "[ble] configuration fields updated: config fields written",
      "[ble] current time synchronized: fake engine",
      "[ble] surface snapshot refreshed",
    ])
      expect(lines).toContain(line);
  });
});

describe("Live Console charts", () => {
  it("shows six charts at most, follows frames, zooms and pans with auto scale off, breaks at a pause", async () => {
    const { page } = f;
    const tool = await openConsole(page);
    await scanButton(tool).click();
    await subtitle(tool).getByText("2 devices in range").waitFor();
    await tool.getByText("Visible signals: ECG Primary, ECG Alt, EDA, V Source Raw, SCL").waitFor();
    expect(await tool.getByTestId("live-chart").count()).toBe(5);
    await tool.getByText("Waiting for signal frames").first().waitFor();
    await pushFrames(page, "core", 0, 10, 500);
    await tool.getByText("Built-in renderer live signal view").first().waitFor();

    await tool.getByRole("button", { name: /^Channels/ }).click();
    const picker = page.getByRole("dialog", { name: "Visible channels" });
    await picker.getByText("Select up to 6 live signals.").waitFor();
    await picker.getByLabel("Motion").check();
    await tool.getByText("6/6 visible").waitFor();
    expect(await picker.getByLabel("Gyro").isDisabled()).toBe(true);
    expect(await picker.getByLabel("Frequency").isDisabled()).toBe(true);
    await tool.getByText("Visible signals: ECG Primary, ECG Alt, EDA, V Source Raw, SCL, Motion").waitFor();
    await picker.getByRole("button", { name: "Reset" }).click();
    await tool.getByText("5/6 visible").waitFor();
    await picker.getByLabel("Motion").check();
    await tool.getByText("6/6 visible").waitFor();
    await saveScreen(page, "live-picker");
    await page.keyboard.press("Escape");
    const motion = plot(tool, "__motion__");
    await expect.poll(() => motion.getAttribute("data-points")).not.toBe("0");

    // Auto scale on: the view follows; wheel does nothing.
    const eda = plot(tool, "eda_raw");
    await eda.scrollIntoViewIfNeeded();
    expect(await eda.getAttribute("data-view")).toBe("auto");
    expect(await eda.getAttribute("data-x-range")).toBe("0.000,9.980");
    await tool
      .getByText("Auto scale is enabled. Disable it to zoom with the wheel, drag to pan, and inspect a fixed view.")
      .waitFor();
    await tool.getByLabel("Auto Scale Graphs").uncheck();
    await expect.poll(() => eda.getAttribute("data-view")).toBe("follow");
    await eda.scrollIntoViewIfNeeded();
    const box = (await eda.boundingBox())!;
    const [yLo, yHi] = await rangeOf(eda, "y");
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await expect.poll(() => eda.getAttribute("data-view")).toBe("manual");
    const [x0, x1] = await rangeOf(eda, "x");
    expect(x1 - x0).toBeCloseTo(9.98 * 0.88, 2);
    expect(await rangeOf(eda, "y")).toEqual([yLo, yHi]);
    await tool.getByText("Manual view. Wheel/drag to adjust. Ctrl = X-axis, Shift = Y-axis.").first().waitFor();
    await page.keyboard.down("Shift");
    await page.mouse.wheel(0, 100);
    await page.keyboard.up("Shift");
    await expect
      .poll(async () => (await rangeOf(eda, "y"))[1] - (await rangeOf(eda, "y"))[0])
      .toBeGreaterThan(yHi - yLo);
    expect(await rangeOf(eda, "x")).toEqual([x0, x1]);
    // Dragging right moves the view toward earlier data.
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 80, box.y + 100, { steps: 4 });
    await page.mouse.up();
    await expect.poll(async () => (await rangeOf(eda, "x"))[0]).toBeLessThan(x0);
    await eda.dblclick();
    await expect.poll(() => eda.getAttribute("data-view")).toBe("follow");
    expect(await eda.getAttribute("data-x-range")).toBe("0.000,9.980");

    // A pause in frames breaks the line.
    expect(await eda.getAttribute("data-breaks")).toBe("0");
    await pushFrames(page, "core", 11_000, 2, 600);
    await expect.poll(() => eda.getAttribute("data-breaks")).toBe("1");
    // One break in each of its three series.
    await expect.poll(() => motion.getAttribute("data-breaks")).toBe("3");
    await saveScreen(page, "live-charts");
  });

  it("cuts a stored list of eight keys to six and writes it back; wrist frames with accelerometer keys offer no Motion", async () => {
    const { page } = f;
    const eight = [
      "ecg_primary_raw",
      "ecg_alt_raw",
      "eda_raw",
      "v_source_raw",
      "metric_scl_us",
      "metric_quality",
      "__gyro__",
      "metric_freq_hz",
    ];
    engine = await startFakeEngine();
    await openShellPage(
      page,
      f.server,
      { preset: "outside-engine", engine: { addr: engine.addr, token: engine.token } },
      () =>
        page.addInitScript((list) => {
          if (!localStorage.getItem("tzor-studio-preferences"))
            localStorage.setItem(
              "tzor-studio-preferences",
              JSON.stringify({ version: 53, state: { liveVisibleChannelsCore: list } }),
            );
        }, eight),
    );
    await page.getByTestId("studio-shell").and(page.locator('[data-connection-status="connected"]')).waitFor();
    // Frames buffered before the console opens: the gyro group is there to keep.
    await pushFrames(page, "core", 0, 2);
    const frames = page
      .getByTestId("tool-dashboard")
      .locator("dt", { hasText: "Frames" })
      .locator("xpath=following-sibling::dd");
    await expect
      .poll(async () => {
        await page.clock.runFor(20);
        return frames.textContent();
      })
      .toBe("100");
    const tool = await openTab(page, "Live Console", "live");
    const stored = () =>
      page.evaluate(
        () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state.liveVisibleChannelsCore,
      );
    await expect
      .poll(stored)
      .toEqual(["__gyro__", "ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us"]);
    expect(await tool.getByTestId("live-chart").count()).toBe(6);

    // The wrist device's frames, then the wrist device chosen.
    await scanButton(tool).click();
    await tool.getByTestId("device-panel").waitFor();
    await pushFrames(page, "wrist", 3_000, 2, 200);
    await rows(tool).filter({ hasText: "TZO-W2" }).click();
    await tool.getByRole("button", { name: /^Channels/ }).click();
    const picker = page.getByRole("dialog", { name: "Visible channels" });
    await picker.getByLabel("Gyro").waitFor();
    await expect(picker.getByLabel("Motion").count()).resolves.toBe(0);
    await expect(picker.getByText("accel_x").count()).resolves.toBe(0);
    await tool.getByText("Visible signals: EDA, Signal Raw, Reference Raw, SCL, Conductance").waitFor();
  });
});

describe("Live Console charts before the stream", () => {
  // Regression: written back against the default list (no frames yet), the stored choice lost its
  // motion group every time the console opened before the stream started.
  it("keeps a stored motion group until frames show what is there", async () => {
    const { page } = f;
    const tool = await openConsole(page, () =>
      page.addInitScript(() => {
        if (!localStorage.getItem("tzor-studio-preferences"))
          localStorage.setItem(
            "tzor-studio-preferences",
            JSON.stringify({ version: 53, state: { liveVisibleChannelsCore: ["__motion__", "eda_raw"] } }),
          );
      }),
    );
    const stored = () =>
      page.evaluate(
        () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "{}").state.liveVisibleChannelsCore,
      );
    await tool.getByText("Visible signals: EDA", { exact: true }).waitFor();
    await page.clock.runFor(1_000);
    expect(await stored()).toEqual(["__motion__", "eda_raw"]);
    await scanButton(tool).click();
    await pushFrames(page, "core", 0, 2, 100);
    await tool.getByText("Visible signals: EDA, Motion", { exact: true }).waitFor();
    expect(await stored()).toEqual(["__motion__", "eda_raw"]);
  });
});

describe("Live Console in the desktop", () => {
  it("the automatic scan waits out the engine bootstrap, fails as transport unavailable and is armed again 3 s later", async () => {
    const { page } = f;
    await openShellPage(page, f.server, {});
    const tool = await openTab(page, "Live Console", "live");
    const infos = async () => (await fakeCalls(page)).filter((c) => c.cmd === "engine_get_connection_info").length;
    const atOpen = await infos();
    await page.clock.runFor(2_999);
    expect(await infos()).toBe(atOpen);
    await page.clock.runFor(1);
    await tool.getByRole("button", { name: "Scanning…" }).waitFor();
    // The scan began at 3 s; the bootstrap's 30 rounds of 1 s end 30 s later.
    await page.clock.runFor(30_500);
    const popup = page.getByTestId("runtime-error-popup");
    await popup.getByText("RPC Transport Unavailable", { exact: true }).first().waitFor();
    const text =
      "RPC transport unavailable for devices.scan: engine bootstrap timed out (log_path=/tmp/tzor-store/logs/engine.log)";
    await popup.getByText(text).waitFor();
    await tool.getByText("Scan failed.").waitFor();
    expect(await tool.getByTestId("scan-error").textContent()).toBe(text);
    await saveScreen(page, "live-desktop");
    await popup.getByRole("button", { name: "Dismiss", exact: true }).click();
    const afterFirst = await infos();
    expect(afterFirst - atOpen).toBeGreaterThanOrEqual(30);
    // The next automatic scan comes 3 s after the failure (at 33 s past the first).
    await page.clock.runFor(2_400);
    expect(await infos()).toBe(afterFirst);
    await page.clock.runFor(700);
    await expect.poll(infos).toBeGreaterThan(afterFirst);

    const lines = await loggedLines(page);
    expect(lines).toContain("[session] live console opened without a BLE connection; starting automatic scan");
    expect(lines).toContain(`[rpc] <- devices.scan failed: ${text}`);
    expect(lines).toContain(`devices.scan failed: ${text}`);
    expect(
      lines.filter((l) => l === "[session] live console opened without a BLE connection; starting automatic scan"),
    ).toHaveLength(2);
  });
});
