// Offline and device tools benchmark: the workbench's batch results (and the Serial Monitor at
// the back end's line cap) in headless chromium, each measure beside its floor in the same run.
// Prints one JSON document.
//
//   npm run bench:offline -- [--rounds 5] [--entries 1000] [--polls 20] [--only batch|serial]
import { createServer } from "node:http";
import { build } from "esbuild";
import { join, resolve } from "node:path";
import type { Browser, CDPSession, Page } from "playwright-core";
import { launch } from "../e2e/harness";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const ROUNDS = Number(arg("--rounds", "5"));
const ENTRIES = Number(arg("--entries", "1000"));
const POLLS = Number(arg("--polls", "20"));
const ONLY = arg("--only", "");

async function pageScript(): Promise<string> {
  const out = await build({
    entryPoints: [join(ui, "bench", "offline-pages.tsx")],
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    loader: { ".png": "dataurl", ".webp": "dataurl", ".svg": "dataurl" },
    minify: true,
  });
  return out.outputFiles[0].text;
}

async function serve(script: string) {
  const server = createServer((req, res) => {
    if (req.url === "/bench.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" }).end(script);
      return;
    }
    res
      .writeHead(200, { "Content-Type": "text/html" })
      .end('<!doctype html><html><body><script src="/bench.js"></script></body></html>');
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise<void>((r) => server.close(() => r())) };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? 0 : s[Math.floor(s.length / 2)];
};
const round = (x: number) => Math.round(x * 100) / 100;

async function batchResults(browser: Browser, url: string) {
  const tool: {
    answerToTableMs: number;
    answerToDocumentMs: number;
    sortMs: number;
    longestTaskMs: number;
    history: number;
  }[] = [];
  const floor: { answerToTableMs: number; sortMs: number }[] = [];
  // One warm-up round of each side, then alternating rounds.
  for (let i = 0; i <= ROUNDS; i += 1) {
    for (const side of ["workbenchBatch", "floorBatch"] as const) {
      const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
      await page.goto(url);
      const r = await page.evaluate(([s, n]) => (window.__bench[s] as (n: number) => Promise<never>)(n), [
        side,
        ENTRIES,
      ] as const);
      await page.close();
      if (i === 0) continue;
      if (side === "workbenchBatch") tool.push(r);
      else floor.push(r);
    }
  }
  const t = { answerToTableMs: median(tool.map((r) => r.answerToTableMs)), sortMs: median(tool.map((r) => r.sortMs)) };
  const f = {
    answerToTableMs: median(floor.map((r) => r.answerToTableMs)),
    sortMs: median(floor.map((r) => r.sortMs)),
  };
  // Each round's tool beside the floor measured next to it, for the spread.
  const ratios = (k: "answerToTableMs" | "sortMs") => {
    const r = tool.map((x, i) => x[k] / floor[i][k]).sort((a, b) => a - b);
    return [round(r[0]), round(r[r.length - 1])];
  };
  return {
    entries: ENTRIES,
    rounds: ROUNDS,
    answerToTable: {
      toolMs: round(t.answerToTableMs),
      floorMs: round(f.answerToTableMs),
      ratio: round(t.answerToTableMs / f.answerToTableMs),
      roundRatios: ratios("answerToTableMs"),
      goal: "<= 2.0",
    },
    // The tool's rows in the document (before their frame), for the page's own share of the above.
    answerToDocumentMs: round(median(tool.map((r) => r.answerToDocumentMs))),
    sortChange: {
      toolMs: round(t.sortMs),
      floorMs: round(f.sortMs),
      ratio: round(t.sortMs / f.sortMs),
      roundRatios: ratios("sortMs"),
      goal: "<= 2.0",
    },
    longestTaskMs: round(Math.max(...tool.map((r) => r.longestTaskMs))),
    historyKept: tool[0]?.history ?? 0,
  };
}

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

// Main-thread task time per poll over POLLS polls in one mode, and the longest task meanwhile.
async function pollCost(page: Page, cdp: CDPSession, mode: "changed" | "same") {
  await page.evaluate((m) => (window.__bench.setSerialMode as (m: string) => void)(m), mode);
  const before = await taskSeconds(cdp);
  await page.waitForFunction((n) => (window.__bench.serialPolls as () => number)() >= n, POLLS, {
    timeout: POLLS * 2_000 + 10_000,
    polling: 100,
  });
  const after = await taskSeconds(cdp);
  const longest = await page.evaluate(() => window.__longest);
  return { msPerPoll: ((after - before) * 1_000) / POLLS, longestTaskMs: longest };
}

async function serialMonitor(browser: Browser, url: string) {
  const sides = {
    tool: [] as { changed: number; same: number; longest: number }[],
    floor: [] as { changed: number; same: number; longest: number }[],
  };
  for (let i = 0; i < ROUNDS; i += 1) {
    for (const side of ["tool", "floor"] as const) {
      const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
      await page.goto(url);
      await page.evaluate(([s, n]) => (window.__bench[s] as (n: number) => Promise<void>)(n), [
        side === "tool" ? "mountSerial" : "mountSerialFloor",
        POLLS,
      ] as const);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      const changed = await pollCost(page, cdp, "changed");
      const same = await pollCost(page, cdp, "same");
      await page.close();
      sides[side].push({
        changed: changed.msPerPoll,
        same: same.msPerPoll,
        longest: Math.max(changed.longestTaskMs, same.longestTaskMs),
      });
    }
  }
  const med = (xs: { changed: number; same: number }[], k: "changed" | "same") => median(xs.map((x) => x[k]));
  const tool = { changed: med(sides.tool, "changed"), same: med(sides.tool, "same") };
  const floor = { changed: med(sides.floor, "changed"), same: med(sides.floor, "same") };
  return {
    retainedLines: 4_096,
    newLinesPerPoll: 20,
    polls: POLLS,
    rounds: ROUNDS,
    changedPoll: {
      toolMs: round(tool.changed),
      floorMs: round(floor.changed),
      ratio: round(tool.changed / floor.changed),
      goal: "<= 1.5",
    },
    unchangedPoll: { toolMs: round(tool.same), shareOfChanged: round(tool.same / tool.changed), goal: "<= 0.10" },
    longestTaskMs: {
      tool: round(Math.max(...sides.tool.map((x) => x.longest))),
      floor: round(Math.max(...sides.floor.map((x) => x.longest))),
      goal: "none over 50 (0 = no task of 50 ms or more)",
    },
  };
}

async function main() {
  const server = await serve(await pageScript());
  const browser = await launch();
  try {
    const report: Record<string, unknown> = { benchmark: "ui_offline_tools" };
    if (ONLY !== "batch") report.serialMonitor = await serialMonitor(browser, server.url);
    if (ONLY !== "serial") report.batchResults = await batchResults(browser, server.url);
    console.log(JSON.stringify(report, null, 2));
  } finally {
    await browser.close();
    await server.close();
  }
}

void main().catch((error) => {
  console.error(error);
  process.exit(1);
});
