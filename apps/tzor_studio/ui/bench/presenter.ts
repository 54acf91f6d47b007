// Presenter benchmark: HRV per beat in Node, then frame pacing of the presenter page under live
// load in headless chromium (the built UI in dist/), each beside its floor in the same run.
//
//   node scripts/bench-presenter.mjs [--only hrv|frames] [--seconds 60] [--warmup 10] [--devices 8,24,60]
import { launch } from "../e2e/harness";
import { runFrames } from "./presenter-frames";
import { runHrvBench } from "./presenter-hrv";

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};

const mb = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);

async function main() {
  const only = arg("--only", "");
  if (only === "" || only === "hrv") {
    const r = runHrvBench();
    console.log(`HRV per beat: computeLiveHrv over ${r.points} points (${r.beats} beats)`);
    console.log(
      `  model ${r.modelMs.toFixed(3)} ms  floor ${r.floorMs.toFixed(3)} ms  ratio ${r.ratio.toFixed(2)}  (goal: ratio <= 2, <= 1 ms)`,
    );
  }
  if (only === "" || only === "frames") {
    const ns = arg("--devices", "8,24,60").split(",").map(Number);
    const seconds = Number(arg("--seconds", "60"));
    const warmup = Number(arg("--warmup", "10"));
    const browser = await launch();
    try {
      const figures = await runFrames(browser, ns, warmup, seconds);
      console.log(`Frame pacing, ${seconds} s after ${warmup} s of warm-up, 1920 x 1080 (rAF intervals in ms)`);
      console.log("  N   page       p50    p99    max   long>50ms  longest  heap30MB heap60MB growth");
      for (const f of figures) {
        const growth = f.heap30 > 0 ? ((f.heap60 - f.heap30) / f.heap30) * 100 : 0;
        console.log(
          `  ${String(f.n).padEnd(3)} ${f.page.padEnd(10)} ${f.p50.toFixed(1).padStart(5)} ${f.p99.toFixed(1).padStart(6)} ${f.max.toFixed(1).padStart(6)} ${String(f.longTasks).padStart(9)} ${f.longestTask.toFixed(0).padStart(8)} ${mb(f.heap30).padStart(8)} ${mb(f.heap60).padStart(8)} ${growth.toFixed(1).padStart(5)}%`,
        );
      }
      for (const n of ns) {
        const p = figures.find((f) => f.n === n && f.page === "presenter");
        const fl = figures.find((f) => f.n === n && f.page === "floor");
        if (!p || !fl) continue;
        const last = p.performance[p.performance.length - 1] ?? "(no presenter-performance line)";
        console.log(`  N=${n}: p99 ratio ${(p.p99 / Math.max(1, fl.p99)).toFixed(2)}; last stage line: ${last}`);
      }
    } finally {
      await browser.close();
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
