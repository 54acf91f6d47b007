// Runs one UI suite (vitest unit tests, the chromium page tests, or the page tests against the
// real headless studio) and ends with one plain "N passed, N failed" line; the exit code is
// vitest's. `lint` runs `npm run lint` (ESLint, no warning allowed, and Prettier's check) and counts it as one case.
// `studio` needs TZOR_STUDIO_APP and TZOR_FAKE_GATEWAY (the programs it drives). Test files given
// after the suite's name narrow the run to them, with a report of their own.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const suite = ["e2e", "lint", "studio"].includes(process.argv[2]) ? process.argv[2] : "vitest";
const out = join(ui, "test-results");
mkdirSync(out, { recursive: true });
const files = process.argv.slice(3);
const report = join(out, `${[suite, ...files.map((f) => basename(f).split(".")[0])].join("-")}.json`);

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

if (suite === "studio" && !(process.env.TZOR_STUDIO_APP && process.env.TZOR_FAKE_GATEWAY)) {
  console.log("TZOR_STUDIO_APP and TZOR_FAKE_GATEWAY are not set; skipping");
  console.log("0 passed, 0 failed");
  process.exit(77);
}

if ((suite === "e2e" || suite === "studio") && !existsSync(join(ui, "dist", "index.html"))) {
  const b = spawnSync("npm", ["run", "--silent", "build"], { cwd: ui, stdio: "inherit" });
  if (b.status !== 0) process.exit(b.status ?? 1);
}

const vitest = join(ui, "node_modules", "vitest", "vitest.mjs");
const args = [vitest, "run", "--reporter=default", "--reporter=json", `--outputFile=${report}`];
if (suite === "e2e") args.push("--config", "vitest.e2e.config.ts");
if (suite === "studio") args.push("--config", "vitest.studio.config.ts");
args.push(...files);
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
