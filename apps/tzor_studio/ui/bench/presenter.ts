// Presenter benchmark: HRV per beat in Node, then (with a built UI) frame pacing of the presenter
// page under live load in headless chromium.
//
//   node scripts/bench-presenter.mjs [--only hrv|frames] [--seconds 60] [--warmup 10] [--devices 8,24,60]
import { runHrvBench } from "./presenter-hrv";

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};

async function main() {
  const only = arg("--only", "");
  if (only === "" || only === "hrv") {
    const r = runHrvBench();
    console.log(`HRV per beat: computeLiveHrv over ${r.points} points (${r.beats} beats)`);
    console.log(`  model ${r.modelMs.toFixed(3)} ms  floor ${r.floorMs.toFixed(3)} ms  ratio ${r.ratio.toFixed(2)}  (goal: ratio <= 2, <= 1 ms)`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
