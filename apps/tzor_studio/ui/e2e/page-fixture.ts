import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import type { Browser, BrowserContext, BrowserContextOptions, Page } from "playwright-core";
import { launch, serveDist, type StaticServer } from "./harness";

// The usual fixture of a page test file: the built pages served and one browser for the file, a
// fresh context and page for each test (with the given context options, such as a locale).
export function pageFixture(contextOptions: BrowserContextOptions = {}) {
  const f = {} as { server: StaticServer; browser: Browser; context: BrowserContext; page: Page };
  beforeAll(async () => {
    f.server = await serveDist();
    f.browser = await launch();
  });
  afterAll(async () => {
    await f.browser?.close();
    await f.server?.close();
  });
  beforeEach(async () => {
    f.context = await f.browser.newContext(contextOptions);
    f.page = await f.context.newPage();
  });
  afterEach(async () => {
    await f.context?.close();
  });
  return f;
}
