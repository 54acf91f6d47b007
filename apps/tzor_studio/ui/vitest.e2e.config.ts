import { defineConfig } from "vitest/config";

// Page tests in a real headless chromium: one file at a time, one browser per file.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // A poll waits as a page's own wait would on a loaded machine, not vitest's one second.
    expect: { poll: { timeout: 8_000 } },
  },
});
