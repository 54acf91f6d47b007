// Runs one UI suite (vitest unit tests, or the chromium page tests) and ends with one plain
// "N passed, N failed" line; the exit code is vitest's. `lint` runs `npm run lint` (ESLint, no
// warning allowed) and counts it as one case.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const suite = ["e2e", "lint", "studio"].includes(process.argv[2]) ? process.argv[2] : "vitest";
// The studio suite takes the files to run after its name.
const files = suite === "studio" ? process.argv.slice(3) : [];
const out = join(ui, "test-results");
mkdirSync(out, { recursive: true });
// A report of its own per studio file, so that runs side by side never share one.
const report = join(out, `${[suite, ...files.map((f) => basename(f))].join("-")}.json`);

if (!existsSync(join(ui, "node_modules", "vitest"))) {
  console.log("UI packages are not installed (run scripts/setup); skipping");
  console.log("0 passed, 0 failed");
  process.exit(77);
}

if (suite === "lint") {
  if (!existsSync(join(ui, "node_modules", "eslint"))) {
    console.log("UI packages are not installed (run scripts/setup); skipping");
    console.log("0 passed, 0 failed");
    process.exit(77);
  }
  const lint = spawnSync("npm", ["run", "--silent", "lint"], { cwd: ui, stdio: "inherit" });
  const ok = lint.status === 0;
  console.log(ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
  process.exit(ok ? 0 : 1);
}

if ((suite === "e2e" || suite === "studio") && !existsSync(join(ui, "dist", "index.html"))) {
  const b = spawnSync("npm", ["run", "--silent", "build"], { cwd: ui, stdio: "inherit" });
  if (b.status !== 0) process.exit(b.status ?? 1);
}

const vitest = join(ui, "node_modules", "vitest", "vitest.mjs");
const args = [vitest, "run", "--reporter=default", "--reporter=json", `--outputFile=${report}`];
if (suite === "e2e") args.push("--config", "vitest.e2e.config.ts");
if (suite === "studio") args.push("--config", "vitest.studio.config.ts", ...files);
const run = spawnSync(process.execPath, args, { cwd: ui, stdio: "inherit" });

let passed = 0;
let failed = 0;
try {
  const r = JSON.parse(readFileSync(report, "utf8"));
  passed = r.numPassedTests ?? 0;
  failed = r.numFailedTests ?? 0;
  if (run.status !== 0 && failed === 0) failed = 1;
} catch {
  failed = 1;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(run.status ?? 1);
