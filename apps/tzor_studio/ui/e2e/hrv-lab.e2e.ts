import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mountTool } from "./mount-tool";
import { offlineFixture, shot } from "./offline-fixture";

const f = offlineFixture();

const tile = (page: Page, name: string) =>
  page.getByRole("group", { name, exact: true }).locator("p").nth(1).textContent();
const preset = (page: Page, name: string) => page.getByRole("button", { name: new RegExp(`^${name}`) });

describe("HRV Lab", () => {
  it("previews the defaults, follows presets and edits, and keeps named profiles", async () => {
    const page = f.page;
    await mountTool(page, f.server, "hrvLab");
    expect([
      await tile(page, "RMSSD"),
      await tile(page, "SDNN"),
      await tile(page, "pNN50"),
      await tile(page, "Stress score"),
    ]).toEqual(["11.1ms", "26.9ms", "0.0%", "94/100"]);
    await page.getByRole("group", { name: "Preview data coverage" }).getByText("100%").waitFor();
    expect(await preset(page, "Live research · 60 s").getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByRole("img", { name: "Active preset" }).count()).toBe(1);

    await page.getByRole("spinbutton", { name: "Coverage gate value" }).fill("81");
    await expect.poll(() => preset(page, "Live research · 60 s").getAttribute("aria-pressed")).toBe("false");
    expect(await page.getByRole("img", { name: "Active preset" }).count()).toBe(0);
    await preset(page, "Live research · 60 s").click();
    await expect.poll(() => preset(page, "Live research · 60 s").getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByRole("spinbutton", { name: "Coverage gate value" }).inputValue()).toBe("80");

    await page.getByRole("spinbutton", { name: "Maximum RR value" }).fill("700");
    await expect.poll(() => tile(page, "RMSSD")).toBe("-ms");
    await preset(page, "Conservative · 120 s").click();
    await expect.poll(() => page.getByRole("spinbutton", { name: "Analysis window value" }).inputValue()).toBe("120");

    await page
      .getByText("No custom profiles yet. The four validated starting points remain available above.")
      .waitFor();
    const name = page.getByRole("textbox", { name: "Profile name" });
    expect(await page.getByRole("button", { name: "Save current setup" }).isDisabled()).toBe(true);
    await name.fill("Main stage · calm-to-stress");
    await page.getByRole("button", { name: "Save current setup" }).click();
    expect(await name.inputValue()).toBe("");
    await page.getByText("120s window · 90% coverage").waitFor();
    await preset(page, "Live research · 60 s").click();
    await page.getByRole("button", { name: /^Main stage · calm-to-stress/ }).click();
    await expect.poll(() => page.getByRole("spinbutton", { name: "Analysis window value" }).inputValue()).toBe("120");
    await page.getByRole("button", { name: "Delete Main stage · calm-to-stress" }).click();
    await page
      .getByText("No custom profiles yet. The four validated starting points remain available above.")
      .waitFor();
    await shot(page, "hrv-lab-profiles");
  });

  it("the stress tab in reference mode, then Copy JSON and Export give the same text", async () => {
    const page = f.page;
    await mountTool(page, f.server, "hrvLab");
    await page.getByRole("tab", { name: "Stress score" }).click();
    expect([
      await page.getByRole("listitem", { name: "High HRV" }).textContent(),
      await page.getByRole("listitem", { name: "Low HRV" }).textContent(),
    ]).toEqual(["High HRV72 ms / 62 bpm34/100", "Low HRV18 ms / 94 bpm66/100"]);
    await page.getByRole("group", { name: "Baseline capture" }).waitFor();
    await page.getByRole("button", { name: /^Reference values/ }).click();
    await page.getByRole("group", { name: "Reference RMSSD" }).waitFor();
    expect(await page.getByRole("group", { name: "Baseline capture" }).count()).toBe(0);
    await page.getByRole("spinbutton", { name: "Reference RMSSD value" }).fill("11");
    await page.getByRole("spinbutton", { name: "Reference HR value" }).fill("75");
    // Against a reference equal to the preview's own figures the score sits near the middle.
    await expect.poll(async () => Number((await tile(page, "Stress score"))?.replace("/100", ""))).toBeLessThan(60);
    await page.getByRole("slider", { name: "HRV contribution slider" }).fill("100");
    expect(await page.getByRole("spinbutton", { name: "HRV contribution value" }).inputValue()).toBe("100");
    await shot(page, "hrv-lab-stress");

    await page.getByRole("button", { name: "Copy JSON" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const record = JSON.parse(copied) as Record<string, unknown>;
    expect(record).toMatchObject({
      baselineMode: "reference",
      referenceRmssdMs: 11,
      referenceHeartRateBpm: 75,
      stressHrvWeight: 1,
      stressHrWeight: 0,
    });
    expect(copied).toBe(JSON.stringify(record, null, 2));
    await page.clock.runFor(1_399);
    expect(await page.getByRole("button", { name: "Copied" }).count()).toBe(1);
    await page.clock.runFor(1);
    await page.getByRole("button", { name: "Copy JSON" }).waitFor();

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe("tzor-hrv-research-config.json");
    expect(readFileSync(await download.path(), "utf8")).toBe(copied);

    await page.getByRole("button", { name: "Reset" }).click();
    await page.getByRole("tab", { name: "HRV & RMSSD" }).click();
    await expect.poll(() => tile(page, "Stress score")).toBe("94/100");
  });
});
