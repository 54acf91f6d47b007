// Each page scenario leaves a screenshot for a person to look at; tests assert on the DOM only.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";

const dir = resolve(__dirname, "..", "..", "test-results", "screens");

export async function screen(page: Page, name: string): Promise<void> {
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `gateway-fleet-${name}.png`), fullPage: true });
}
