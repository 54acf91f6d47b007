// Bundles the presenter benchmark for Node and runs it with the given arguments.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = join(ui, "test-results");
mkdirSync(outDir, { recursive: true });
const outfile = join(outDir, "bench-presenter.cjs");
await build({
  entryPoints: [join(ui, "bench", "presenter.ts")],
  bundle: true,
  platform: "node",
  format: "cjs",
  target: "node18",
  outfile,
  define: { "process.env.NODE_ENV": '"production"' },
  external: ["esbuild", "playwright-core", "ws"],
});
const run = spawnSync(process.execPath, [outfile, ...process.argv.slice(2)], { cwd: ui, stdio: "inherit" });
process.exit(run.status ?? 1);
