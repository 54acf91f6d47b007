// Opens the built main page with the fake bridge and the page's clock frozen, past its start-up
// (the overlay leaves 340 ms after it), the way the tools' page tests begin.
import type { Page } from "playwright-core";
import { installFakeBridge, type FakeOptions, type StaticServer } from "./harness";
import { FROZEN_AT } from "./mount-tool";

export async function openShellPage(
  page: Page,
  server: StaticServer,
  bridge: FakeOptions = {},
  prepare?: () => Promise<void>,
) {
  page.setDefaultTimeout(10_000);
  await installFakeBridge(page, { label: "main", ...bridge });
  if (prepare) await prepare();
  // Installed a little earlier, so that pausing never has to go back in time.
  await page.clock.install({ time: new Date(FROZEN_AT.getTime() - 1_000) });
  await page.clock.pauseAt(FROZEN_AT);
  await page.goto(`${server.url}/index.html`);
  await page
    .locator(
      '[data-testid=studio-shell][data-boot-phase="ready"], [data-testid=studio-shell][data-boot-phase="degraded"]',
    )
    .waitFor();
  await page.clock.runFor(400);
  await page.getByTestId("boot-overlay").waitFor({ state: "detached" });
}

export async function openTab(page: Page, title: string, key: string) {
  await page.getByRole("tab", { name: title }).click();
  const tool = page.getByTestId(`tool-${key}`);
  await tool.waitFor();
  return tool;
}

export const emitEvent = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) => (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge.emit(e, p),
    [event, payload] as const,
  );
