// The presenter's phase and widget settings panels over the page's preferences, in chromium.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mountComponent } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import type { PanelsFixtureProps } from "./panel-fixtures";
import { screen } from "./screens";

const f = pageFixture();

async function mount(page: Page, props: PanelsFixtureProps) {
  await mountComponent(
    page,
    f.server,
    {
      module: "e2e/gateway-fleet/panel-fixtures.tsx",
      name: "PanelsFixture",
      props: props as unknown as Record<string, unknown>,
    },
    { bridge: null },
  );
  await page.getByTestId("stored").waitFor();
}

const stored = async (page: Page) =>
  Object.fromEntries(((await page.getByTestId("stored").textContent()) ?? "").split(" ").map((kv) => kv.split("=")));
const widget = (page: Page, n: number) => page.getByRole("group", { name: `Widget ${n}` });

// Puts a value into an input as one edit would, firing React's change.
async function setValue(page: Page, role: "slider" | "spinbutton", name: string, value: number | string) {
  await page
    .getByRole(role, { name })
    .first()
    .evaluate((el, v) => {
      const input = el as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, String(v));
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }, value);
}
const setRange = (page: Page, name: string, value: number) => setValue(page, "slider", name, value);

describe("phase settings", () => {
  it.each([
    [60, "70"],
    [8, "18"],
  ])("with Line 1 at %i the Line 2 slider starts at %s", async (line1, min) => {
    await mount(f.page, { phased: true, prefs: { presenterPhaseAcclimationBoundaryPct: line1 } });
    expect(await f.page.getByRole("slider", { name: "Cooldown boundary" }).getAttribute("min")).toBe(min);
    expect(await f.page.getByRole("slider", { name: "Acclimation boundary" }).getAttribute("min")).toBe("8");
    await f.page.getByText(`${line1}%`, { exact: true }).waitFor();
  });

  it("writes durations at once, an empty field as 0 (the setter's default), and moves Line 2 with Line 1", async () => {
    await mount(f.page, {
      phased: true,
      prefs: { presenterPhaseAcclimationBoundaryPct: 24, presenterPhaseCooldownBoundaryPct: 40 },
    });
    await f.page.getByText("Fixed phased presenter stack:", { exact: true }).waitFor();
    await f.page
      .getByText("These values only change graph-line speed; phase and buffer borders stay fixed.", { exact: true })
      .waitFor();
    await f.page.getByRole("spinbutton", { name: "Main seconds" }).fill("1200");
    expect((await stored(f.page)).presenterPhaseMainDurationSec).toBe("1200");
    await setValue(f.page, "spinbutton", "Main seconds", "");
    expect((await stored(f.page)).presenterPhaseMainDurationSec).toBe("120");
    await setRange(f.page, "Acclimation boundary", 50);
    expect(await stored(f.page)).toMatchObject({
      presenterPhaseAcclimationBoundaryPct: "50",
      presenterPhaseCooldownBoundaryPct: "60",
    });
    expect(await f.page.getByRole("slider", { name: "Cooldown boundary" }).getAttribute("min")).toBe("60");
    await screen(f.page, "presenter-phase-settings");
  });

  it.each([
    ["without a staged participant", false, true, 0],
    ["with a staged participant", true, false, 1],
  ])("the compact form's clear button %s", async (_name, staged, disabled, cleared) => {
    await mount(f.page, { phased: true, minimal: true, staged });
    await f.page
      .getByText(
        "Phased presenter mode is fixed to three live participants: cooldown on top, active in the larger middle slot, and anticipation on the bottom.",
        { exact: true },
      )
      .waitFor();
    const clear = f.page.getByRole("button", { name: "Clear all staged participants" });
    expect(await clear.isDisabled()).toBe(disabled);
    if (!disabled) await clear.click();
    expect(await f.page.evaluate(() => window.__clearedStaged ?? 0)).toBe(cleared);
  });

  it.each([
    [false, "Visible device cards", null],
    [
      true,
      "Visible presenter rows",
      "Simple mode shows the configured row count. Three-Phase mode always renders exactly three live slots and uses Unassigned + Preparation queues on this Control tab.",
    ],
  ])("without the phase mode (compact %s) it edits the row count", async (minimal, label, note) => {
    await mount(f.page, { phased: false, minimal });
    await f.page.getByRole("spinbutton", { name: label }).fill("80");
    expect((await stored(f.page)).presenterDeviceLimit).toBe("64");
    if (note) await f.page.getByText(note, { exact: true }).waitFor();
    expect(await f.page.getByRole("slider", { name: "Acclimation boundary" }).count()).toBe(0);
  });
});

describe("widget settings", () => {
  it("keeps each widget's ECG source its own while the gain is shared", async () => {
    await mount(f.page, {
      phased: false,
      prefs: { presenterFirstWidgetType: "ecg", presenterSecondWidgetType: "ecg" },
    });
    await widget(f.page, 2)
      .getByRole("combobox", { name: "ECG data source" })
      .selectOption({ label: "Alt filtered ECG" });
    expect(await stored(f.page)).toMatchObject({
      presenterFirstEcgSource: "reconstructed",
      presenterSecondEcgSource: "alt_filtered",
    });
    await setRange(f.page, "ECG gain", 1.75);
    expect((await stored(f.page)).presenterEcgAmplitude).toBe("1.75");
    for (const n of [1, 2]) await widget(f.page, n).getByText("1.75x", { exact: true }).waitFor();
    // Options that depend on a checkbox follow it.
    const w1 = widget(f.page, 1);
    expect(await w1.getByRole("slider", { name: "Locked ECG BPM" }).isDisabled()).toBe(true);
    await w1.getByRole("checkbox", { name: /Lock ECG render clock/ }).check();
    expect(await w1.getByRole("slider", { name: "Locked ECG BPM" }).isEnabled()).toBe(true);
    await screen(f.page, "presenter-widget-settings");
  });

  it.each([
    ["motion", "Motion scale", null],
    ["hr_number", null, "Heart rate number widget uses the latest interpolated BPM and has no extra settings."],
    ["presenter_picture", null, null],
  ])("type %s shows its own controls and hint", async (type, control, hint) => {
    await mount(f.page, { phased: false, prefs: { presenterFirstWidgetType: type } });
    const w1 = widget(f.page, 1);
    expect(await w1.getByRole("slider", { name: "Motion scale" }).count()).toBe(control ? 1 : 0);
    if (control)
      await w1
        .getByText("±1.5 g", { exact: true })
        .or(w1.getByText(/^±\d\.\d g$/))
        .first()
        .waitFor();
    if (hint) await w1.getByText(hint, { exact: true }).waitFor();
    expect(await w1.getByRole("combobox", { name: "ECG data source" }).count()).toBe(0);
  });

  it("says twice that no widget is selected for the empty type", async () => {
    await mount(f.page, { phased: false, prefs: { presenterSecondWidgetType: "none" } });
    await expect.poll(() => widget(f.page, 2).getByText("No widget selected.", { exact: true }).count()).toBe(2);
  });
});
