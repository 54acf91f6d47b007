import { defineConfig } from "vitest/config";

// Page tests in a real headless chromium: one file at a time, one browser per file.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
