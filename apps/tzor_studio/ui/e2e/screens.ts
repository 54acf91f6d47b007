// Screenshots of page tests, kept under test-results/screens/ for a reader; tests never assert on
// them.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";

const dir = join(resolve(__dirname, ".."), "test-results", "screens");

export async function saveScreen(page: Page, name: string): Promise<void> {
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}
