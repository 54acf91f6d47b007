// Fleet rows benchmark: the Devices table's rows (build, sort, render) against a plain DOM table
// fed precomputed cell texts, 64 and 256 devices changing at 10 Hz; and the study readiness and
// proof writes at their caps against plain JSON writes of the same objects. Both sides of each
// measure run in the same headless chromium; figures are main-thread time and its ratio.
//
//   npm run bench:fleet-rows -- [--seconds 20] [--sizes 64,256]
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "esbuild";
import type { Browser, CDPSession, Page } from "playwright-core";
import { launch } from "../e2e/harness";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const SECONDS = Number(arg("--seconds", "20"));
const SIZES = arg("--sizes", "64,256").split(",").map(Number);
const UPDATES = Math.max(10, Math.round(SECONDS * 10));
// Updates run before the measured ones, so the first update's compiling of the update path is
// not counted as a steady update's work.
const WARM_UPS = 5;

async function pageScript(): Promise<string> {
  const out = await build({
    entryPoints: [join(ui, "bench", "fleet-rows-page.tsx")],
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

// The built pages' style sheet, so rows are laid out as in the tool; both sides get it.
function stylesheet(): { href: string; text: string } | null {
  const index = join(ui, "dist", "index.html");
  if (!existsSync(index)) return null;
  const link = /<link rel="stylesheet"[^>]*href="\.?\/?(assets\/[^"]+\.css)"/.exec(readFileSync(index, "utf8"));
  return link ? { href: `/${link[1]}`, text: readFileSync(join(ui, "dist", link[1]), "utf8") } : null;
}

async function serve(script: string) {
  const css = stylesheet();
  const server = createServer((req, res) => {
    if (req.url === "/bench.js") return void res.writeHead(200, { "Content-Type": "text/javascript" }).end(script);
    if (css && req.url === css.href) return void res.writeHead(200, { "Content-Type": "text/css" }).end(css.text);
    const link = css ? `<link rel="stylesheet" href="${css.href}" />` : "";
    res
      .writeHead(200, { "Content-Type": "text/html" })
      .end(
        `<!doctype html><html><head>${link}</head><body><div id="root"></div><script src="/bench.js"></script></body></html>`,
      );
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise<void>((r) => server.close(() => r())) };
}

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

interface Run {
  msPerUpdate: number;
  p99FrameMs: number;
  longestTaskMs: number;
}

async function runTable(browser: Browser, url: string, kind: "openRows" | "openFloor", size: number): Promise<Run> {
  const page: Page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(url);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.evaluate(
    ([k, n, steps]) =>
      k === "openRows"
        ? (window.__bench[k] as (n: number) => void)(n)
        : (window.__bench[k] as (n: number, s: number) => void)(n, steps),
    [kind, size, UPDATES + WARM_UPS] as const,
  );
  // The first layout and paint of the opened table are the mount's, not an update's, and the warm-up
  // updates are not measured either: let two frames pass after each so no figure counts them.
  const twoFrames = () =>
    page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
  await twoFrames();
  await page.evaluate((count) => (window.__bench.warmUp as (c: number) => void)(count), WARM_UPS);
  await twoFrames();
  const before = await taskSeconds(cdp);
  const result = await page.evaluate(
    (count) =>
      (window.__bench.runUpdates as (c: number) => Promise<{ p99FrameMs: number; longestTaskMs: number }>)(count),
    UPDATES,
  );
  const after = await taskSeconds(cdp);
  await page.close();
  return { msPerUpdate: ((after - before) * 1000) / UPDATES, ...result };
}

const fmt = (n: number, d = 3) => n.toFixed(d);

async function main() {
  const server = await serve(await pageScript());
  const browser = await launch();
  try {
    console.log(
      `Device table: ${UPDATES} updates at 10 Hz per side, main-thread task time per update (CDP TaskDuration)`,
    );
    console.log(
      "devices | rows ms/update | floor ms/update | ratio | rows p99 frame ms | floor p99 frame ms | rows longest task ms | floor longest task ms",
    );
    for (const size of SIZES) {
      // Floor, rows, floor, rows: the machine's drift falls on both sides.
      const floor1 = await runTable(browser, server.url, "openFloor", size);
      const rows1 = await runTable(browser, server.url, "openRows", size);
      const floor2 = await runTable(browser, server.url, "openFloor", size);
      const rows2 = await runTable(browser, server.url, "openRows", size);
      const rows = (rows1.msPerUpdate + rows2.msPerUpdate) / 2;
      const floor = (floor1.msPerUpdate + floor2.msPerUpdate) / 2;
      console.log(
        [
          size,
          fmt(rows),
          fmt(floor),
          fmt(rows / floor, 2),
          fmt(Math.max(rows1.p99FrameMs, rows2.p99FrameMs), 1),
          fmt(Math.max(floor1.p99FrameMs, floor2.p99FrameMs), 1),
          fmt(Math.max(rows1.longestTaskMs, rows2.longestTaskMs), 0),
          fmt(Math.max(floor1.longestTaskMs, floor2.longestTaskMs), 0),
        ].join(" | "),
      );
    }
    const page = await browser.newPage();
    await page.goto(server.url);
    const w = await page.evaluate(() =>
      (window.__bench.readinessWrites as (p: number) => { toolMsPerWrite: number; floorMsPerWrite: number })(5),
    );
    await page.close();
    console.log("");
    console.log(
      "Readiness writes at the caps (16 scopes x 256 drafts and verified entries, 128 proofs), ms per scope write",
    );
    console.log("replaceReadiness + proof write | localStorage.setItem(JSON.stringify) | ratio");
    console.log(
      [fmt(w.toolMsPerWrite), fmt(w.floorMsPerWrite), fmt(w.toolMsPerWrite / w.floorMsPerWrite, 2)].join(" | "),
    );
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
