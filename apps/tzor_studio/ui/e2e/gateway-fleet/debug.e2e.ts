// The Gateway Fleet's USB Serial Debug section in the desktop's main window: the port and baud,
// connecting the serial monitor, its recent lines and what they reveal, and debug snapshots.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DESKTOP_ANSWERS } from "../../test/desktop-answers";
import { fakeCalls, type FakeOptions } from "../harness";
import { mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { recorded, seedPreferences, type Rec } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture();
const opened = DESKTOP_ANSWERS.serial_monitor_open as Rec;
const line = (seq: number, text: string) => ({ seq, hostArrivalMs: 0, text });
const LINES = [
  line(1, "GWECG1 boot ok"),
  line(2, "relay kind=unknown magic=0x4543 len=44"),
  line(3, '{"kind":"gateway_status","mode":"ethernet"}'),
  line(4, '{"kind":"gateway_telemetry","rx":10}'),
];

async function open(page: Page, bridge: FakeOptions = {}) {
  await page.setViewportSize({ width: 1600, height: 1000 });
  await seedPreferences(page, { presenterTransport: "ethernet", presenterSerialPort: "" });
  await mountTool(page, f.server, "firmware", {
    bridge: {
      gateway: {},
      ...bridge,
      answers: {
        get_snapshot: { ...recorded, devices: [] },
        serial_monitor_list_ports: [
          {
            ...(DESKTOP_ANSWERS.serial_monitor_list_ports as Rec[])[0],
            portName: "/dev/ttyUSB0",
            displayName: "Gateway USB (ttyUSB0)",
          },
        ],
        ...bridge.answers,
      },
    },
  });
  await page.getByTestId("tool-firmware").waitFor();
  await page.clock.runFor(1_100);
  await page.getByRole("tab", { name: "Settings", exact: true }).click();
  await page
    .getByRole("navigation", { name: "Settings sections" })
    .getByRole("button", { name: "Debug", exact: true })
    .click();
  return page.getByRole("region", { name: "USB Serial Debug" });
}

const calls = async (page: Page, cmd: string) =>
  (await fakeCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);

describe("USB serial debug", () => {
  it("connects the first listed port at the saved baud", async () => {
    const { page } = f;
    const card = await open(page);
    await card.getByRole("group", { name: "Connection" }).getByText("idle", { exact: true }).waitFor();
    await card.getByText("USB disconnected", { exact: true }).waitFor();
    await card.getByText("No recent USB gateway lines.", { exact: true }).waitFor();
    await card.getByText("Log path will appear after the serial monitor connects.", { exact: true }).waitFor();
    expect(await card.getByRole("button", { name: "Save Debug Snapshot" }).isDisabled()).toBe(true);
    expect(await card.getByRole("combobox", { name: "Serial port" }).inputValue()).toBe("/dev/ttyUSB0");
    await card.getByRole("spinbutton", { name: "Baud" }).fill("921600");
    await card.getByRole("button", { name: "Connect", exact: true }).click();
    await expect
      .poll(() => calls(page, "serial_monitor_open"))
      .toEqual([{ portName: "/dev/ttyUSB0", baudRate: 921600 }]);
  });

  it("reads the recent lines of a connected monitor and saves a debug snapshot", async () => {
    const { page } = f;
    const connected = { ...opened, lineCount: 4, lines: LINES };
    const card = await open(page, {
      answers: {
        serial_monitor_get_snapshot: connected,
        serial_monitor_get_lines_since: { ...connected, oldestSeq: 1, newestSeq: 4, droppedBeforeAfterSeq: false },
      },
    });
    await card.getByText("USB connected", { exact: true }).waitFor();
    await card.getByRole("group", { name: "Connection" }).getByText("Port /dev/ttyUSB0", { exact: true }).waitFor();
    await card
      .getByRole("group", { name: "Buffered lines" })
      .getByText("Telemetry detected", { exact: true })
      .waitFor();
    await card.getByText("status seen", { exact: true }).waitFor();
    await card.getByText("Gateway log shows direct core ECG frames (", { exact: false }).waitFor();
    expect(
      await card.getByRole("list", { name: "Recent serial lines" }).getByRole("listitem").allTextContents(),
    ).toContain("4 " + LINES[3].text);
    await card.getByText(String(opened.logPath), { exact: true }).waitFor();
    await card.getByRole("button", { name: "Open Serial Log" }).click();
    await expect.poll(() => calls(page, "open_path_in_explorer")).toEqual([{ path: opened.logPath }]);
    await card.getByRole("button", { name: "Save Debug Snapshot" }).click();
    await page
      .getByTestId("serial-snapshot-note")
      .getByText(`Saved 0 lines to ${(DESKTOP_ANSWERS.serial_monitor_save_debug_snapshot as Rec).latestPath}`, {
        exact: true,
      })
      .waitFor();
    await screen(page, "fleet-serial-debug");
  });

  it("says when a debug snapshot could not be saved", async () => {
    const { page } = f;
    const connected = { ...opened, lineCount: 1, lines: LINES.slice(0, 1) };
    const card = await open(page, {
      answers: { serial_monitor_get_snapshot: connected },
      failing: { serial_monitor_save_debug_snapshot: "disk full" },
    });
    await card.getByRole("button", { name: "Save Debug Snapshot" }).click();
    await page
      .getByTestId("serial-snapshot-note")
      .getByText("Failed to save debug snapshot: disk full", { exact: true })
      .waitFor();
  });
});
