// Device rows, stage cards, the marker composer and the wearer editors of the Gateway Fleet tool,
// each mounted alone in chromium with a frozen clock.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FROZEN_AT, mountComponent } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import type { CardFixtureProps, RowFixtureProps } from "./fixtures";
import { screen } from "./screens";

const f = pageFixture();
const NOW = FROZEN_AT.getTime();
const FIXTURES = "e2e/gateway-fleet/fixtures.tsx";

const device = (patch: Record<string, unknown> = {}) => ({
  deviceId: 7,
  alias: "Core 7",
  transport: "ethernet",
  flags: 12,
  lastSeenMs: NOW - 1000,
  lastSummarySeenMs: NOW - 1000,
  firstSeenMs: NOW - 90_000,
  quality: 87.6,
  hrBpm: 72.4,
  hrValid: true,
  hrHeld: false,
  hrConfidence: 0.9,
  hrSource: "beat",
  contactQuality: 3,
  anomalyPct: 2,
  electrodeDetached: false,
  timeTrustState: "gateway_trusted",
  gatewayNtpSynced: true,
  gatewaySkewMs: 4,
  ...patch,
});

async function mountRows(page: Page, props: Partial<RowFixtureProps> = {}) {
  await mountComponent(page, f.server, {
    module: FIXTURES,
    name: "DeviceRowsFixture",
    props: { devices: [device()], now: NOW, ...props },
  });
}

const calls = (page: Page) => page.evaluate(() => window.__fleetCalls ?? []);

describe("device table row", () => {
  it("shows the device's cells and hands every action its device id", async () => {
    await mountRows(f.page, { originalName: "Core-A", wearerName: "Ann", studyVerificationState: "mismatch" });
    const row = f.page.locator("tr[data-device-id='7']");
    await row.getByText("Core-A / Ann", { exact: true }).waitFor();
    for (const text of [
      "Connected",
      "Idle",
      "now",
      "88%",
      "72 bpm",
      "Live HR",
      "Off",
      "Preview disabled",
      "Reject 2%",
      "Contact 3",
    ]) {
      await row.getByText(text, { exact: true }).first().waitFor();
    }
    const badge = row.getByText("Study mismatch", { exact: true });
    expect(await badge.getAttribute("title")).toMatch(/^Study mismatch — device-side study fingerprint differs/);
    expect(await row.getByRole("img", { name: "Trust: Gateway (best)" }).count()).toBe(1);
    expect(await row.getByRole("group", { name: "ECG off" }).count()).toBe(1);

    await row.getByText("Core 7", { exact: true }).click();
    await row.getByRole("checkbox", { name: "Select core device 7" }).click();
    for (const name of [
      "Start recording on device 7",
      "Stop recording on device 7",
      "Enable live ECG on device 7",
      "Set time on device 7",
      "Shutdown device 7",
    ]) {
      await row.getByRole("button", { name }).click();
    }
    expect(await calls(f.page)).toEqual([
      ["focusDevice", 7],
      ["toggleSelected", 7],
      ["sendStart", 7],
      ["sendStop", 7],
      ["toggleLiveEcg", 7],
      ["sendTimeSet", 7],
      ["sendShutdown", 7],
    ]);

    await row.getByRole("button", { name: "Expand debug details for device 7" }).click();
    await row.getByText("NTP 4ms", { exact: true }).waitFor();
    await row.getByText("trust gateway trusted", { exact: true }).waitFor();
    await row
      .getByText("state valid · det no · valid yes · held no · conf 0.9 · src beat · q 3 · rej 2", { exact: true })
      .waitFor();
    await row.getByRole("button", { name: "Collapse debug details for device 7" }).waitFor();
    await screen(f.page, "device-row");
  });

  it("disables every action while a gateway command runs", async () => {
    await mountRows(f.page, { commandPending: true, liveEcgState: "live" });
    const buttons = f.page.locator("tr[data-device-id='7'] td:nth-child(10) button");
    expect(await buttons.count()).toBe(6);
    for (let i = 0; i < 6; i++) expect(await buttons.nth(i).isDisabled()).toBe(true);
  });

  it.each([
    [
      "unavailable with a reason",
      { liveEcgState: "unavailable", liveEcgUnavailableReason: "Live ECG needs firmware 4.2" },
      "Live ECG needs firmware 4.2",
      true,
      "false",
      "ECG unavailable",
      "Not ready",
    ],
    [
      "live with a reason known",
      { liveEcgState: "live", liveEcgUnavailableReason: "Live ECG needs firmware 4.2", liveEcgRemainingSeconds: 42 },
      "Disable live ECG on device 7",
      false,
      "true",
      "ECG live, 42 seconds remaining",
      "Lease 42s",
    ],
    [
      "renewing",
      { liveEcgState: "renewing", liveEcgRemainingSeconds: 3 },
      "Disable live ECG on device 7",
      true,
      "true",
      "ECG renewing",
      "Lease 3s",
    ],
    [
      "starting",
      { liveEcgState: "starting" },
      "Enable live ECG on device 7",
      true,
      "false",
      "ECG starting",
      "Awaiting device",
    ],
    [
      "in error",
      { liveEcgState: "error" },
      "Enable live ECG on device 7",
      false,
      "false",
      "ECG error",
      "Check command",
    ],
  ])("the live ECG toggle %s", async (_name, props, label, disabled, pressed, tileName, tileDetail) => {
    await mountRows(f.page, props as Partial<RowFixtureProps>);
    const toggle = f.page.getByRole("button", { name: label, exact: true });
    expect(await toggle.isDisabled()).toBe(disabled);
    expect(await toggle.getAttribute("aria-pressed")).toBe(pressed);
    await f.page.getByRole("group", { name: tileName, exact: true }).getByText(tileDetail, { exact: true }).waitFor();
  });
});

describe("manual marker composer", () => {
  const recording = { devices: [device({ flags: 13 })] };

  it("sends with Ctrl+Enter, waits for the acknowledgement and closes", async () => {
    await mountRows(f.page, { ...recording, markerCode: 4101, markerLabel: "Stage start" });
    await f.page.getByRole("button", { name: "Compose manual marker for Core 7" }).click();
    const dialog = f.page.getByRole("dialog", { name: "Manual marker · Core 7" });
    await dialog.getByText("Recording", { exact: true }).waitFor();
    expect(await dialog.getByLabel("Marker code").inputValue()).toBe("4101");
    const label = dialog.getByLabel(/Marker label/);
    expect(await label.inputValue()).toBe("Stage start");
    await label.fill("  Cough   heard ");
    await dialog.getByText("16/32", { exact: true }).waitFor();
    await label.press("Control+Enter");
    await dialog.getByRole("button", { name: "Waiting for ACK…" }).waitFor();
    expect(await calls(f.page)).toEqual([["sendMarker", 7, { markerCode: 4101, label: "Cough heard" }]]);
    await screen(f.page, "marker-composer-sending");
    await f.page.evaluate(() => window.__fleetMarkerAnswer?.("ok"));
    await dialog.waitFor({ state: "detached" });
  });

  it("shows a failed send and keeps the composer open", async () => {
    await mountRows(f.page, recording);
    await f.page.getByRole("button", { name: "Compose manual marker for Core 7" }).click();
    const dialog = f.page.getByRole("dialog", { name: "Manual marker · Core 7" });
    expect(await dialog.getByLabel(/Marker label/).inputValue()).toBe("Manual note");
    await dialog.getByRole("button", { name: "Send marker" }).click();
    await f.page.evaluate(() => window.__fleetMarkerAnswer?.("Device 7 did not acknowledge marker 1."));
    await dialog.getByRole("alert").getByText("Device 7 did not acknowledge marker 1.", { exact: true }).waitFor();
    expect(await dialog.getByRole("button", { name: "Send marker" }).isEnabled()).toBe(true);
  });

  it("refuses a blank label and a device that is not recording", async () => {
    await mountRows(f.page);
    await f.page.getByRole("button", { name: "Compose manual marker for Core 7" }).click();
    const dialog = f.page.getByRole("dialog", { name: "Manual marker · Core 7" });
    await dialog.getByText("Recording required", { exact: true }).waitFor();
    expect(await dialog.getByRole("button", { name: "Send marker" }).isDisabled()).toBe(true);
    await dialog.getByLabel(/Marker label/).press("Control+Enter");
    await dialog.getByText("Start recording on this Core before sending a marker.", { exact: true }).waitFor();
    await dialog.getByLabel(/Marker label/).fill("   ");
    await dialog.getByLabel(/Marker label/).press("Control+Enter");
    await dialog.getByText("Type a marker label before sending.", { exact: true }).waitFor();
    expect(await calls(f.page)).toEqual([]);
  });

  it("closes on Escape and on a press outside it", async () => {
    await mountRows(f.page, recording);
    const open = f.page.getByRole("button", { name: "Compose manual marker for Core 7" });
    const dialog = f.page.getByRole("dialog", { name: "Manual marker · Core 7" });
    await open.click();
    await dialog.getByLabel("Marker code").press("Escape");
    await dialog.waitFor({ state: "detached" });
    await open.click();
    await f.page.mouse.click(5, 700);
    await dialog.waitFor({ state: "detached" });
    expect(await calls(f.page)).toEqual([]);
  });

  it.each([
    ["near the top it opens below the button", 0, "below"],
    ["at the window's bottom edge it opens above, inside the window", 640, "above"],
  ])("%s", async (_name, padTop, placement) => {
    await f.page.setViewportSize({ width: 1280, height: 720 });
    await mountRows(f.page, { ...recording, rowsPadTop: padTop });
    const open = f.page.getByRole("button", { name: "Compose manual marker for Core 7" });
    await open.click();
    const dialog = f.page.getByRole("dialog", { name: "Manual marker · Core 7" });
    expect(await dialog.getAttribute("data-placement")).toBe(placement);
    const box = await dialog.boundingBox();
    const button = await open.boundingBox();
    expect(box && button).toBeTruthy();
    if (!box || !button) return;
    expect(box.width).toBe(420);
    expect(Math.round(box.x + box.width)).toBe(Math.round(button.x + button.width));
    expect(box.y).toBeGreaterThanOrEqual(12);
    if (placement === "below") expect(box.y).toBeGreaterThanOrEqual(button.y + button.height);
    else expect(box.y + box.height).toBeLessThanOrEqual(button.y);
    await screen(f.page, `marker-composer-${placement}`);
  });

  it("saves a marker once, reuses it and removes it", async () => {
    await mountRows(f.page, recording);
    await f.page.getByRole("button", { name: "Compose manual marker for Core 7" }).click();
    const dialog = f.page.getByRole("dialog", { name: "Manual marker · Core 7" });
    await dialog.getByLabel("Marker code").fill("5");
    await dialog.getByLabel(/Marker label/).fill("Break");
    await dialog.getByRole("button", { name: "Save to list" }).click();
    await dialog.getByLabel(/Marker label/).fill("break");
    expect(await dialog.getByRole("button", { name: "Save to list" }).isDisabled()).toBe(true);
    const select = dialog.getByLabel("Saved marker list");
    const own = select.locator("optgroup[label='Your markers'] option");
    expect(await own.allTextContents()).toEqual(["Break · code 5"]);
    await select.selectOption({ label: "Break · code 5" });
    await dialog.getByRole("button", { name: "Remove from saved list" }).click();
    expect(await select.locator("optgroup[label='Your markers']").count()).toBe(0);
  });
});

describe("stage device card", () => {
  const card = (patch: Partial<CardFixtureProps> = {}): CardFixtureProps => ({
    deviceId: 7,
    alias: "Core 7",
    wearerName: "Ann",
    controlStageLabel: "Preparation",
    queuePosition: 2,
    originalName: "Core-A",
    statusLabel: "Online",
    statusVariant: "default",
    battery: 81.6,
    sourceLabel: "Ethernet",
    stage: "preparation",
    timeTrustState: "untrusted",
    ...patch,
  });

  it("shows its wearer, badges, the phase action and its detail, and the unassign button", async () => {
    await mountComponent(f.page, f.server, {
      module: FIXTURES,
      name: "StageCardFixture",
      props: card({
        phaseAction: {
          label: "Start Anticipation",
          disabled: true,
          detail: "Anticipation is occupied. Use Go / Rotate to advance the queue.",
        },
        unassign: true,
        electrodeDetached: true,
      }),
    });
    const c = f.page.getByRole("group", { name: "Ann · Device 7" });
    await c.getByRole("heading", { name: "Ann" }).waitFor();
    for (const text of [
      "Core-A · Device 7 · Ethernet · Queue #2",
      "Preparation",
      "Online",
      "Queue #2",
      "82%",
      "Electrode detached",
      "Anticipation is occupied. Use Go / Rotate to advance the queue.",
    ]) {
      await c.getByText(text, { exact: true }).waitFor();
    }
    expect(await c.getByRole("img", { name: "Trust: Untrusted" }).count()).toBe(1);
    expect(await c.getByRole("button", { name: "Start Anticipation" }).isDisabled()).toBe(true);
    await c.getByRole("button", { name: "Take profile picture for device 7" }).click();
    await c.getByRole("button", { name: "Unassign device 7" }).click();
    expect(await calls(f.page)).toEqual([
      ["captureProfileImage", 7],
      ["unassign", 7],
    ]);
    await screen(f.page, "stage-card");
  });

  it.each([
    ["idle", {}, false, true, "Idle"],
    ["recording", { isRecording: true }, true, false, "Recording"],
    ["finalizing", { isFinalizing: true, isRecording: true }, true, true, "Finalizing"],
    ["idle while a command runs", { isCommandPending: true }, true, true, "Idle"],
  ])("recording actions of a card %s", async (_name, patch, startDisabled, stopDisabled, state) => {
    await mountComponent(f.page, f.server, {
      module: FIXTURES,
      name: "StageCardFixture",
      props: card({ stage: "active", recordingHandlers: true, ...patch }),
    });
    expect(await f.page.getByRole("button", { name: "Start recording on this device" }).isDisabled()).toBe(
      startDisabled,
    );
    expect(await f.page.getByRole("button", { name: "Stop recording on this device" }).isDisabled()).toBe(stopDisabled);
    await f.page.getByText(state, { exact: true }).waitFor();
    // Only the preparation stage shows the queue badge.
    expect(await f.page.getByText("Queue #2", { exact: true }).count()).toBe(0);
  });

  it("saves a name edit once on leaving the field and keeps the typed text against outside updates", async () => {
    await mountComponent(f.page, f.server, {
      module: FIXTURES,
      name: "StageCardFixture",
      props: card({
        showProfileEditor: true,
        commitProfileOnBlur: true,
        phaseAction: { label: "Start Anticipation", disabled: false },
      }),
    });
    const input = f.page.getByRole("textbox", { name: "Participant name for device 7" });
    await f.page.getByText("Click the round profile picture to take a webcam photo.", { exact: true }).waitFor();
    await input.fill("Anne ");
    // An outside rename while the field has focus leaves the typed text alone.
    await f.page.getByRole("button", { name: "Rename from outside" }).dispatchEvent("click");
    expect(await input.inputValue()).toBe("Anne ");
    await input.press("Enter");
    await f.page.getByRole("button", { name: "Start Anticipation" }).click();
    expect(await calls(f.page)).toEqual([
      ["wearerProfileChange", 7, { wearerName: "Anne" }],
      ["phaseAction", 7],
    ]);
  });

  it("starts a drag from the card body but not from its controls", async () => {
    await mountComponent(f.page, f.server, {
      module: FIXTURES,
      name: "StageCardFixture",
      props: card({ recordingHandlers: true }),
    });
    await f.page.getByRole("heading", { name: "Ann" }).dispatchEvent("pointerdown", { button: 0 });
    await f.page
      .getByRole("button", { name: "Compose manual marker for Core 7" })
      .dispatchEvent("pointerdown", { button: 0 });
    await f.page
      .getByRole("button", { name: "Start recording on this device" })
      .dispatchEvent("pointerdown", { button: 0 });
    expect(await calls(f.page)).toEqual([["pointerDragStart", 7]]);
  });
});

describe("wearer editors", () => {
  it("hands on names, a square JPEG of a chosen picture, its removal and a debounced alias", async () => {
    await mountComponent(f.page, f.server, { module: FIXTURES, name: "EditorsFixture", props: { deviceId: 7 } });
    await f.page.getByRole("textbox", { name: "Wearer name for device 7" }).fill("Anne");
    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGP4z8DwHwQZGBgAJvoE/MsqGzgAAAAASUVORK5CYII=",
      "base64",
    );
    await f.page
      .getByLabel("Choose profile picture for device 7")
      .setInputFiles({ name: "p.png", mimeType: "image/png", buffer: png });
    await f.page.getByRole("button", { name: "Clear Pic" }).click();
    const alias = f.page.getByRole("textbox", { name: "Alias" });
    await alias.fill("Core 7b ");
    await f.page.clock.runFor(249);
    expect((await calls(f.page)).filter((c) => c[0] === "persist")).toEqual([]);
    await f.page.clock.runFor(1);
    await expect
      .poll(async () => (await calls(f.page)).filter((c) => c[0] !== "nameChange"))
      .toEqual([
        ["imageChange", 7, "data:image/jpeg;base64,"],
        ["imageChange", 7, ""],
        ["persist", "Core 7b"],
      ]);
    expect((await calls(f.page)).find((c) => c[0] === "nameChange")?.slice(0, 2)).toEqual(["nameChange", 7]);
  });
});
