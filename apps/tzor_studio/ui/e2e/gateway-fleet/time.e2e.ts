// Setting a device's clock from the Gateway Fleet's device table, on a computer in Amsterdam: the
// field starts at the local time with its offset, a bad text is refused, and the request carries
// the instant in whole seconds with this computer's offset at that instant.
import { describe, expect, it } from "vitest";
import { fakeCalls } from "../harness";
import { mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { recorded, seedPreferences, snapshotDevice } from "./fleet-page";
import { screen } from "./screens";

const f = pageFixture({ timezoneId: "Europe/Amsterdam" });
const NOW = Date.parse("2026-07-06T13:30:00Z");

describe("device time", () => {
  it("sends 13:30 UTC with offset 120 for 15:30 local summer time", async () => {
    const { page } = f;
    await page.setViewportSize({ width: 1600, height: 1000 });
    const device = snapshotDevice(9, NOW);
    await mountTool(page, f.server, "firmware", {
      clock: new Date(NOW),
      bridge: { gateway: {}, answers: { get_snapshot: { ...recorded, devices: [device] } } },
    });
    await page.getByTestId("tool-firmware").waitFor();
    await page.clock.runFor(1_100);
    await page.getByRole("tab", { name: "Devices", exact: true }).click();
    await page.getByRole("button", { name: "Set time on device 9" }).click();
    const dialog = page.getByRole("dialog", { name: "Set device time" });
    const field = dialog.getByRole("textbox", { name: "Current time (ISO 8601)" });
    expect(await field.inputValue()).toBe("2026-07-06T15:30:01+02:00");
    expect(await dialog.getByRole("button", { name: "Continue" }).isDisabled()).toBe(true);
    await dialog.getByRole("checkbox").check();
    await field.fill("2026-07-06 15:30");
    await dialog.getByRole("button", { name: "Continue" }).click();
    await dialog.getByText("Invalid ISO 8601 format. Use e.g. 2026-07-06T15:30:00+02:00").waitFor();
    await field.fill("2026-07-06T15:30:00+02:00");
    await dialog.getByRole("button", { name: "Continue" }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm time set" });
    await confirm
      .getByText(
        "You're about to set device 9 time to 2026-07-06T15:30:00+02:00. This will overwrite the device's RTC. Continue?",
      )
      .waitFor();
    await screen(page, "fleet-device-time");
    await confirm.getByRole("button", { name: "Send" }).click();
    await confirm.waitFor({ state: "detached" });
    const sent = (await fakeCalls(page)).filter((c) => c.cmd === "device_time_set").map((c) => c.args);
    expect(sent).toEqual([{ deviceId: 9, request: { epoch: NOW / 1000, tz_offset_minutes: 120, confirm: true } }]);
  });
});

describe("gateway time", () => {
  // In rehearsal the dialogs named "gateway ?".
  it("names the rehearsal gateway in rehearsal and sends its time to it", async () => {
    const { page } = f;
    await page.setViewportSize({ width: 1600, height: 1000 });
    await seedPreferences(page, { presenterTransport: "mock" });
    await mountTool(page, f.server, "firmware", { clock: new Date(NOW), bridge: { gateway: {} } });
    await page.getByTestId("tool-firmware").waitFor();
    await page.clock.runFor(1_100);
    await page.getByRole("tab", { name: "Settings", exact: true }).click();
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Show Setup", exact: true })
      .click();
    await page.getByRole("button", { name: "Set Time", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Set Gateway Time" });
    await dialog
      .getByText(
        "Use this only when NTP is unavailable. Setting a wrong time will desync all currently live devices on gateway 1.",
        { exact: true },
      )
      .waitFor();
    await dialog.getByRole("checkbox").check();
    await dialog.getByRole("button", { name: "Set Time" }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm Gateway Time" });
    await confirm
      .getByText("You're about to fan out 2026-07-06T15:30:01+02:00 to all currently live devices on gateway 1.", {
        exact: true,
      })
      .waitFor();
    await confirm.getByRole("button", { name: "Confirm" }).click();
    await confirm.waitFor({ state: "detached" });
    const sent = (await fakeCalls(page)).filter((c) => c.cmd === "gateway_time_set").map((c) => c.args);
    expect(sent).toEqual([{ gatewayId: 1, request: { epoch: NOW / 1000 + 1, tz_offset_minutes: 120, confirm: true } }]);
  });
});
