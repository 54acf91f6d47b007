// UI foundation benchmark: live frames through the page's link, feed and store against a bare
// WebSocket floor, and preference writes through a setter against a plain JSON write. Both run
// in the same headless chromium; figures are main-thread task time and their ratio to the floor.
//
//   npm run bench:foundation -- [--seconds 30] [--rates 1000,5000,20000]
import { createServer } from "node:http";
import { build } from "esbuild";
import { join, resolve } from "node:path";
import type { CDPSession, Page } from "playwright-core";
import { frameBatch, startFakeEngine } from "../e2e/fake-engine";
import { launch } from "../e2e/harness";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const SECONDS = Number(arg("--seconds", "30"));
const RATES = arg("--rates", "1000,5000,20000").split(",").map(Number);
const BATCH = 50;

async function pageScript(): Promise<string> {
  const out = await build({
    entryPoints: [join(ui, "bench", "pages.ts")],
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    define: { "process.env.NODE_ENV": '"production"' },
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

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

async function longestTask(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __longest: number }).__longest ?? 0);
}

async function runFrames(page: Page, cdp: CDPSession, kind: "openStore" | "openFloor", rate: number) {
  const engine = await startFakeEngine();
  await page.evaluate(() => {
    const w = window as unknown as { __longest: number };
    w.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__longest = Math.max(w.__longest, e.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  await page.evaluate(
    ([k, addr, token]) =>
      (window.__bench[k] as (a: string, t: string) => Promise<unknown>)(addr, token).then(
        (c) => ((window as unknown as { __counters: unknown }).__counters = c),
      ),
    [kind, engine.addr, engine.token] as const,
  );
  const before = await taskSeconds(cdp);
  const intervalMs = (BATCH / rate) * 1000;
  const total = Math.round(rate * SECONDS);
  let sent = 0;
  const started = Date.now();
  // Send on schedule, catching up in bursts when the timer runs late.
  await new Promise<void>((done) => {
    const tick = () => {
      const due = Math.min(total, Math.floor((((Date.now() - started) / 1000) * rate) / BATCH) * BATCH + BATCH);
      while (sent < due) {
        engine.notify(
          "stream.frames",
          frameBatch("bench", sent, BATCH, (s) => Math.round((s / rate) * 1000) + 60_000),
        );
        sent += BATCH;
      }
      if (sent >= total) done();
      else setTimeout(tick, Math.max(1, intervalMs));
    };
    tick();
  });
  await new Promise((r) => setTimeout(r, 500));
  const after = await taskSeconds(cdp);
  const counters = await page.evaluate(() => (window as unknown as { __counters: { received: number } }).__counters);
  const longest = await longestTask(page);
  await engine.close();
  return {
    msPer1000: ((after - before) * 1000 * 1000) / sent,
    dropped: sent - counters.received,
    longestMs: longest,
    sent,
  };
}

async function main() {
  const server = await serve(await pageScript());
  const browser = await launch();
  try {
    console.log(`UI foundation benchmark (${SECONDS} s per rate, ${BATCH}-frame notifications of 12 channels)`);
    console.log("\nLive frames: main-thread task time per 1,000 frames");
    console.log("rate/s   store ms  floor ms  ratio  dropped(store/floor)  longest task ms (store/floor)");
    for (const rate of RATES) {
      const results = [];
      for (const kind of ["openStore", "openFloor"] as const) {
        const page = await browser.newPage();
        await page.goto(server.url);
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("Performance.enable");
        results.push(await runFrames(page, cdp, kind, rate));
        await page.close();
      }
      const [s, f] = results;
      console.log(
        `${String(rate).padEnd(8)} ${s.msPer1000.toFixed(3).padStart(8)}  ${f.msPer1000.toFixed(3).padStart(8)}  ${(s.msPer1000 / f.msPer1000).toFixed(2).padStart(5)}  ${`${s.dropped}/${f.dropped}`.padStart(20)}  ${`${s.longestMs.toFixed(0)}/${f.longestMs.toFixed(0)}`.padStart(12)}`,
      );
    }
    console.log("\nPreference writes: 200 writes, pictures of 10,000 characters");
    console.log("profiles  setter ms  floor ms  ratio");
    const page = await browser.newPage();
    await page.goto(server.url);
    for (const profiles of [4, 16, 64]) {
      // One warm-up round so both sides run compiled code.
      await page.evaluate(
        (n) => (window.__bench.preferenceWrites as (p: number, w: number) => unknown)(n, 50),
        profiles,
      );
      const r = await page.evaluate(
        (n) =>
          (window.__bench.preferenceWrites as (p: number, w: number) => { setterMs: number; floorMs: number })(n, 200),
        profiles,
      );
      console.log(
        `${String(profiles).padEnd(9)} ${r.setterMs.toFixed(2).padStart(9)}  ${r.floorMs.toFixed(2).padStart(8)}  ${(r.setterMs / r.floorMs).toFixed(2).padStart(5)}`,
      );
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

void main().catch((error) => {
  console.error(error);
  process.exit(1);
});
