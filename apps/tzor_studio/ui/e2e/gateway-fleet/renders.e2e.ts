// What a snapshot draws in the Gateway Fleet, and its windowed device table: 64 selected devices
// polled on a frozen clock, the renders counted through React's developer tools hook. A snapshot
// that changes one device draws that device's row or card (and the counts that depend on it); one
// that changes nothing draws nothing, though every device's last-seen time moves with each answer.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mountTool } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import { countRenders, settledRenders, type Render } from "../render-count";
import { startStubApi, type StubApi } from "../stub-api";
import { recorded, seedPreferences } from "./fleet-page";

const f = pageFixture();
const IDS = Array.from({ length: 64 }, (_, i) => i + 1);
// The feed reads the live model and the snapshot on every poll and draws nothing itself.
const FEED = "FleetFeed";
const LINK = { interface_name: "eth1", host_ipv4: "192.168.7.10", gateway_ipv4: "192.168.7.1" };

let stub: StubApi;
beforeEach(async () => {
  stub = await startStubApi();
  // No stream socket: the tool polls the snapshot.
  stub.refuseUpgrades(true);
  await f.page.setViewportSize({ width: 1600, height: 1000 });
});
afterEach(async () => {
  await stub.close();
});

type Patch = Record<string, unknown>;

// Every answer is built at the time of the call: each device seen just now, with its patch.
const SNAPSHOT_SCRIPT = (base: unknown) => `
(() => {
  const base = ${JSON.stringify(base)};
  window.__patches = {};
  const answer = () => {
    const now = Date.now();
    const devices = ${JSON.stringify(IDS)}.map((id) => ({ ...base.devices[0], device_id: id, alias: null, transport: "ethernet", status: "online_acquiring", stale: false,
      acquiring: false, battery: 80, hr_bpm: 60 + (id % 20), quality: 90, last_seen_ms: now, ...(window.__patches[id] || {}) }));
    return { ...base, devices };
  };
  const install = () => {
    if (window.__fakeBridge) window.__fakeBridge.handlers.get_snapshot = answer;
    else setTimeout(install, 0);
  };
  install();
})();`;

async function open(tab: "Devices" | "Control") {
  const { page } = f;
  await countRenders(page);
  await seedPreferences(page, {
    presenterTransport: "ethernet",
    usbGatewaySelectedDeviceIdsByPort: { "ethernet:192.168.7.1": IDS },
  });
  await mountTool(page, f.server, "firmware", {
    bridge: { answers: { get_device_aliases: {}, detect_gateway_direct_link: LINK } },
    script: SNAPSHOT_SCRIPT({ ...recorded, api_bind: `127.0.0.1:${stub.port}` }),
  });
  await page.getByTestId("tool-firmware").waitFor();
  await page.getByRole("tab", { name: tab, exact: true }).click();
  // The first-seen ages read "now" for five seconds and then move each second: each test ends
  // before that.
  await page.clock.runFor(1_100);
  if (tab === "Devices") {
    await page.locator("tr[data-device-id='1'] td", { hasText: "61 bpm" }).first().waitFor();
    await page
      .getByRole("group", { name: "Device counts" })
      .getByText("64/64 selected live", { exact: true })
      .waitFor();
  } else await page.getByRole("group", { name: "Unknown-1 · Device 1" }).getByText("80%", { exact: true }).waitFor();
}

const patch = (page: Page, id: number, p: Patch) =>
  page.evaluate(
    ([i, q]) => void ((window as unknown as { __patches: Record<number, Patch> }).__patches[i as number] = q as Patch),
    [id, p] as const,
  );

// Polls for a while (every poller answers at least twice), then takes what was drawn meanwhile.
async function pollsDrawn(page: Page): Promise<Render[]> {
  await settledRenders(page);
  await page.clock.runFor(1_200);
  return (await settledRenders(page)).filter((r) => r.name !== FEED);
}

// The devices a list of renders drew in (numeric keys are device ids), and the components drawn
// outside every device.
const devicesOf = (renders: Render[]) => [...new Set(renders.flatMap((r) => r.keys.filter((k) => /^\d+$/.test(k))))];
const outside = (renders: Render[]) =>
  [...new Set(renders.filter((r) => !r.keys.some((k) => /^\d+$/.test(k))).map((r) => r.name))].sort();

describe("renders per snapshot", () => {
  it("Devices tab: nothing while nothing shown changes, one row for one device, the counts as well when its link changes", async () => {
    const { page } = f;
    await open("Devices");
    expect(await pollsDrawn(page)).toEqual([]);

    await patch(page, 7, { hr_bpm: 131 });
    const one = await pollsDrawn(page);
    await page.locator("tr[data-device-id='7']").getByText("131 bpm", { exact: true }).waitFor();
    expect(devicesOf(one)).toEqual(["7"]);
    expect(one.map((r) => r.name)).toContain("DeviceRow");
    expect(outside(one)).toEqual([]);

    // Seen 20 s ago: the row reads Stale and the live count drops.
    await page.evaluate(
      () =>
        void ((window as unknown as { __patches: Record<number, Patch> }).__patches[4] = {
          last_seen_ms: Date.now() - 20_000,
        }),
    );
    const stale = await pollsDrawn(page);
    await page.locator("tr[data-device-id='4']").getByText("Stale", { exact: true }).waitFor();
    expect(devicesOf(stale)).toEqual(["4"]);
    expect(outside(stale)).toContain("DevicesTab");
    await page
      .getByRole("group", { name: "Device counts" })
      .getByText("63/64 selected live", { exact: true })
      .waitFor();
  });

  it("Control tab: a heart rate no card shows draws nothing; a battery draws its one card", async () => {
    const { page } = f;
    await open("Control");
    expect(await pollsDrawn(page)).toEqual([]);

    await patch(page, 7, { hr_bpm: 131 });
    expect(await pollsDrawn(page)).toEqual([]);

    await patch(page, 12, { battery: 55 });
    const one = await pollsDrawn(page);
    await page.getByRole("group", { name: "Unknown-12 · Device 12" }).getByText("55%", { exact: true }).waitFor();
    expect(devicesOf(one)).toEqual(["12"]);
    expect(one.map((r) => r.name)).toContain("StageCard");
    expect(outside(one)).toEqual([]);
  });
});

describe("the windowed device table", () => {
  const drawn = (page: Page) =>
    page.locator("tr[data-device-id]").evaluateAll((rows) => rows.map((r) => Number(r.getAttribute("data-device-id"))));
  // The page's clock is paused, and the table reads a scroll in the next frame.
  const scrollTo = async (page: Page, y: number) => {
    await page.evaluate((to) => window.scrollTo(0, to), y);
    await page.clock.runFor(50);
  };

  it("draws the rows near the view, keeps the page's length, and keeps the focused row and its keys through a scroll", async () => {
    const { page } = f;
    await open("Devices");
    const top = await drawn(page);
    expect(top[0]).toBe(1);
    expect(top.length).toBeLessThan(40);
    const length = await page.evaluate(() => document.documentElement.scrollHeight);

    const box = page.getByRole("checkbox", { name: "Select core device 2" });
    await box.focus();
    await scrollTo(page, length);
    await page.locator("tr[data-device-id='64']").waitFor();
    const bottom = await drawn(page);
    expect(bottom).toContain(2);
    expect(bottom).not.toContain(10);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Select core device 2");
    await page.keyboard.press("Space");
    await expect.poll(() => box.isChecked()).toBe(false);
    // The space kept for the rows not drawn holds the length within a row's height.
    expect(Math.abs((await page.evaluate(() => document.documentElement.scrollHeight)) - length)).toBeLessThan(200);

    await scrollTo(page, 0);
    await page.locator("tr[data-device-id='1']").waitFor();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
  });
});
