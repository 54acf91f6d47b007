// Offline and device tools benchmark: the workbench's batch results (and the Serial Monitor at
// the back end's line cap) in headless chromium, each measure beside its floor in the same run.
// Prints one JSON document.
//
//   npm run bench:offline -- [--rounds 5] [--entries 1000]
import { createServer } from "node:http";
import { build } from "esbuild";
import { join, resolve } from "node:path";
import type { Browser } from "playwright-core";
import { launch } from "../e2e/harness";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const ROUNDS = Number(arg("--rounds", "5"));
const ENTRIES = Number(arg("--entries", "1000"));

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
    res.writeHead(200, { "Content-Type": "text/html" }).end('<!doctype html><html><body><script src="/bench.js"></script></body></html>');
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
  const tool: { answerToTableMs: number; sortMs: number; longestTaskMs: number; history: number }[] = [];
  const floor: { answerToTableMs: number; sortMs: number }[] = [];
  // One warm-up round of each side, then alternating rounds.
  for (let i = 0; i <= ROUNDS; i += 1) {
    for (const side of ["workbenchBatch", "floorBatch"] as const) {
      const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
      await page.goto(url);
      const r = await page.evaluate(([s, n]) => (window.__bench[s] as (n: number) => Promise<never>)(n), [side, ENTRIES] as const);
      await page.close();
      if (i === 0) continue;
      if (side === "workbenchBatch") tool.push(r);
      else floor.push(r);
    }
  }
  const t = { answerToTableMs: median(tool.map((r) => r.answerToTableMs)), sortMs: median(tool.map((r) => r.sortMs)) };
  const f = { answerToTableMs: median(floor.map((r) => r.answerToTableMs)), sortMs: median(floor.map((r) => r.sortMs)) };
  return {
    entries: ENTRIES,
    rounds: ROUNDS,
    answerToTable: { toolMs: round(t.answerToTableMs), floorMs: round(f.answerToTableMs), ratio: round(t.answerToTableMs / f.answerToTableMs), goal: "<= 2.0" },
    sortChange: { toolMs: round(t.sortMs), floorMs: round(f.sortMs), ratio: round(t.sortMs / f.sortMs), goal: "<= 2.0" },
    longestTaskMs: round(Math.max(...tool.map((r) => r.longestTaskMs))),
    historyKept: tool[0]?.history ?? 0,
  };
}

async function main() {
  const server = await serve(await pageScript());
  const browser = await launch();
  try {
    const report: Record<string, unknown> = { benchmark: "ui_offline_tools" };
    report.batchResults = await batchResults(browser, server.url);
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
