import { defineConfig } from "vitest/config";

// Page tests against the real headless studio (its program and the fake gateway are named by
// TZOR_STUDIO_APP and TZOR_FAKE_GATEWAY): one file at a time.
export default defineConfig({
  test: {
    include: ["e2e/studio/**/*.studio.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // The studio answers on a loaded machine's time: a poll waits as long as the pages' own waits
    // (20 s), not vitest's one second.
    expect: { poll: { timeout: 20_000 } },
  },
});
