// Bundles one UI benchmark (bench/<name>.ts) for Node and runs it with the given arguments.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const [name, ...rest] = process.argv.slice(2);
const outDir = join(ui, "test-results");
mkdirSync(outDir, { recursive: true });
const outfile = join(outDir, `bench-${name}.cjs`);
await build({
  entryPoints: [join(ui, "bench", `${name}.ts`)],
  bundle: true,
  platform: "node",
  format: "cjs",
  target: "node18",
  outfile,
  external: ["esbuild", "playwright-core", "ws"],
});
const run = spawnSync(process.execPath, [outfile, ...rest], { cwd: ui, stdio: "inherit" });
process.exit(run.status ?? 1);
