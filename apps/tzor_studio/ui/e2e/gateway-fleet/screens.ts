// Each page scenario leaves a screenshot for a person to look at; tests assert on the DOM only.
// Downloads are read as the files the browser would save.
import { mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";

const dir = resolve(__dirname, "..", "..", "test-results", "screens");

export async function screen(page: Page, name: string): Promise<void> {
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `gateway-fleet-${name}.png`), fullPage: true });
}

// The file a button hands to the browser as a download: its suggested name and its text.
export async function downloadOf(page: Page, button: Locator): Promise<{ name: string; bytes: string }> {
  const [d] = await Promise.all([page.waitForEvent("download"), button.click()]);
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()).toString("utf8") };
}
