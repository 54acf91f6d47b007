import { defineConfig } from "vitest/config";

// Page tests against the real headless studio (ctest passes the programs): one file at a time.
export default defineConfig({
  test: {
    include: ["e2e/studio/**/*.studio.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
