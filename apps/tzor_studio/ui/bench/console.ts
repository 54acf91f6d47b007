// Live Console, decimation and API traffic benchmark, each measure beside its floor in one run:
//  1. Charts: the built shell with the Live Console showing six charts (five channels and the
//     motion group) against the same shell with no tool mounted, both receiving the fake
//     engine's core frames; p99 of the requestAnimationFrame interval, the longest task and the
//     decimation worker's request-to-draw time.
//  2. Decimation: decimate() over 30,000 points to 3,840 against one min/max pass per bucket.
//  3. API traffic: the Diagnostics traffic tab holding 200 captured entries while 200 events/s
//     arrive, against a plain DOM list of the same rows capped at 200; main-thread task time.
//
//   npm run bench:console -- [--seconds 30] [--rates 500,2000] [--windows 12,60] [--traffic-seconds 60] [--only charts|decimate|traffic]
import type { Browser, CDPSession } from "playwright-core";
import { decimate } from "../src/tools/live-console/decimate";
import { startFakeEngine } from "../e2e/fake-engine";
import { installFakeBridge, launch, serveDist, type StaticServer } from "../e2e/harness";

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const SECONDS = Number(arg("--seconds", "30"));
const RATES = arg("--rates", "500,2000").split(",").map(Number);
const WINDOWS = arg("--windows", "12,60").split(",").map(Number);
const TRAFFIC_SECONDS = Number(arg("--traffic-seconds", "60"));
const ONLY = arg("--only", "");

const CHANNELS = ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", "metric_scl_us", "__motion__"];

const percentile = (values: number[], p: number) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

// Records every animation-frame interval and the longest task from the page's start.
const PROBE = `
  window.__rafGaps = [];
  window.__longest = 0;
  (() => {
    let last = 0;
    const loop = (t) => { if (last) window.__rafGaps.push(t - last); last = t; requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration); }).observe({ type: "longtask", buffered: true });
  })();
`;

async function openShell(
  browser: Browser,
  server: StaticServer,
  engine: { addr: string; token: string },
  windowSec: number,
) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  await installFakeBridge(page, { label: "main", preset: "outside-engine", engine });
  await page.addInitScript(
    ([channels, w]) => {
      localStorage.setItem(
        "tzor-studio-preferences",
        JSON.stringify({ version: 53, state: { liveVisibleChannelsCore: channels, liveChartWindowSec: w } }),
      );
    },
    [CHANNELS, windowSec] as const,
  );
  await page.addInitScript(PROBE);
  await page.goto(`${server.url}/index.html`);
  await page.locator('[data-testid=studio-shell][data-connection-status="connected"]').waitFor();
  await page.getByTestId("boot-overlay").waitFor({ state: "detached" });
  return page;
}

async function measureCharts(
  browser: Browser,
  server: StaticServer,
  rate: number,
  windowSec: number,
  withTool: boolean,
) {
  const engine = await startFakeEngine();
  const page = await openShell(browser, server, { addr: engine.addr, token: engine.token }, windowSec);
  if (withTool) {
    await page.getByRole("tab", { name: "Live Console" }).click();
    await page.getByTestId("tool-live").waitFor();
  } else {
    // The floor: the same shell, no tool mounted.
    for (let i = 0; i < 8 && (await page.getByRole("button", { name: /^Close / }).count()) > 0; i += 1)
      await page
        .getByRole("button", { name: /^Close / })
        .first()
        .click();
    await page.getByTestId("empty-workspace").waitFor();
  }
  engine.streamFrames({ rate, family: "core", batch: Math.max(5, Math.round(rate / 100)) });
  // Warm-up: the charts' series fill their window before the measure starts.
  await page.waitForTimeout(Math.min(windowSec, 12) * 1000);
  await page.evaluate(() => {
    const w = window as unknown as { __rafGaps: number[]; __longest: number; __tzorThinTimes?: number[] };
    w.__rafGaps.length = 0;
    w.__longest = 0;
    if (w.__tzorThinTimes) w.__tzorThinTimes.length = 0;
  });
  await page.waitForTimeout(SECONDS * 1000);
  const result = await page.evaluate(() => {
    const w = window as unknown as { __rafGaps: number[]; __longest: number; __tzorThinTimes?: number[] };
    return { gaps: [...w.__rafGaps], longest: w.__longest, thin: [...(w.__tzorThinTimes ?? [])] };
  });
  const charts = withTool ? await page.getByTestId("live-chart").count() : 0;
  const points = withTool
    ? await page
        .locator("[data-testid=chart-plot]")
        .evaluateAll((els) => els.map((e) => Number(e.getAttribute("data-points"))))
    : [];
  engine.stopFrames();
  await page.context().close();
  await engine.close();
  return {
    p99: percentile(result.gaps, 99),
    longest: result.longest,
    thinP95: percentile(result.thin, 95),
    thinCount: result.thin.length,
    charts,
    points,
  };
}

function benchDecimate() {
  const n = 30_000;
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    x[i] = i / 500;
    y[i] = Math.sin(i / 40) * 100 + (i % 1013 === 0 ? 400 : 0) + ((i * 7919) % 13) / 13;
  }
  const maxPoints = 3840;
  const buckets = Math.floor(maxPoints / 4);
  const size = Math.ceil(n / buckets);
  let sink = 0;
  // The floor: one pass finding each bucket's lowest and highest value.
  const floor = () => {
    const lo = new Float64Array(buckets);
    const hi = new Float64Array(buckets);
    for (let b = 0, start = 0; start < n; b += 1, start += size) {
      let mn = Infinity;
      let mx = -Infinity;
      const end = Math.min(start + size, n);
      for (let i = start; i < end; i += 1) {
        const v = y[i];
        if (v < mn) mn = v;
        if (v > mx) mx = v;
      }
      lo[b] = mn;
      hi[b] = mx;
    }
    sink += lo[0] + hi[buckets - 1];
  };
  const ours = () => {
    const out = decimate(x, y, maxPoints);
    sink += out.x.length;
  };
  const time = (fn: () => void, rounds: number) => {
    const t = process.hrtime.bigint();
    for (let i = 0; i < rounds; i += 1) fn();
    return Number(process.hrtime.bigint() - t) / 1e6 / rounds;
  };
  for (let i = 0; i < 200; i += 1) {
    ours();
    floor();
  }
  const samples: [number, number][] = [];
  for (let round = 0; round < 10; round += 1) samples.push([time(ours, 200), time(floor, 200)]);
  const oursMs = percentile(
    samples.map((s) => s[0]),
    50,
  );
  const floorMs = percentile(
    samples.map((s) => s[1]),
    50,
  );
  return { oursMs, floorMs, sink };
}

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

// One captured request, as the API servers report it, numbered.
const EVENT = `(i) => ({ ts_ms: Date.now(), transport: i % 10 === 0 ? "ws" : "http", scope: i % 3 === 0 ? "external" : "internal", method: i % 2 ? "get" : "post",
  path: "/v1/control/devices/" + (i % 64) + "/wearer", query: i % 4 === 0 ? "verbose=1" : "", status: i % 17 === 0 ? 404 : 200, latency_ms: i % 40,
  remote: "127.0.0.1:" + (40000 + (i % 1000)), event: i % 10 === 0 ? "open" : "request", req_content_type: "application/json",
  resp_content_type: "application/json", req_body: '{"wearer_name":"P-' + i + '"}', resp_body: '{"ok":true}' })`;

async function measureTraffic(browser: Browser, server: StaticServer, floor: boolean) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  if (floor) {
    server.add("/__traffic-floor.html", "text/html", "<!doctype html><html><body><ul id=list></ul></body></html>");
    await page.goto(`${server.url}/__traffic-floor.html`);
  } else {
    await installFakeBridge(page, { label: "main" });
    await page.goto(`${server.url}/index.html`);
    await page.getByTestId("boot-overlay").waitFor({ state: "detached" });
    await page.getByRole("tab", { name: "Diagnostics" }).click();
    await page.getByRole("tab", { name: "API traffic" }).click();
  }
  // The same rows both sides: time, method, path and query, status, latency.
  const start = `(() => {
    const make = ${EVENT};
    let i = 0;
    const floor = ${floor};
    const list = document.getElementById("list");
    const add = () => {
      const e = make(i++);
      if (!floor) { window.__fakeBridge.emit("ingress/request-log", e); return; }
      const li = document.createElement("li");
      const row = [new Date(e.ts_ms).toISOString().slice(11, 23), e.transport === "ws" ? "WS" : e.method.toUpperCase(), e.query ? e.path + "?" + e.query : e.path, e.transport === "ws" ? e.event : String(e.status), e.latency_ms + " ms"];
      for (const text of row) { const s = document.createElement("span"); s.textContent = text; li.appendChild(s); }
      list.appendChild(li);
      if (list.children.length > 200) list.firstChild.remove();
    };
    for (let k = 0; k < 200; k += 1) add();
    window.__trafficTimer = setInterval(add, 5);
  })()`;
  await page.evaluate(start);
  await page.waitForTimeout(2_000);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const before = await taskSeconds(cdp);
  await page.waitForTimeout(TRAFFIC_SECONDS * 1000);
  const after = await taskSeconds(cdp);
  const rows = floor ? await page.locator("#list li").count() : await page.getByTestId("traffic-row").count();
  await page.evaluate(() => clearInterval((window as unknown as { __trafficTimer: number }).__trafficTimer));
  await context.close();
  return { ms: (after - before) * 1000, rows };
}

async function main() {
  const server = await serveDist();
  const browser = await launch();
  const f2 = (v: number) => (Number.isFinite(v) ? v.toFixed(2) : "-");
  try {
    if (ONLY === "" || ONLY === "charts") {
      console.log(`Charts: ${SECONDS} s per run, page 1280 px wide, charts ${CHANNELS.join(", ")}`);
      console.log(
        "rate/s  window  p99 rAF console ms  floor ms  ratio  longest task console/floor ms  worker p95 ms (answers)  points per chart",
      );
      for (const windowSec of WINDOWS) {
        for (const rate of RATES) {
          const tool = await measureCharts(browser, server, rate, windowSec, true);
          const bare = await measureCharts(browser, server, rate, windowSec, false);
          console.log(
            `${String(rate).padEnd(7)} ${`${windowSec}s`.padEnd(7)} ${f2(tool.p99).padStart(15)}  ${f2(bare.p99).padStart(8)}  ${f2(tool.p99 / bare.p99).padStart(5)}  ${`${tool.longest.toFixed(0)}/${bare.longest.toFixed(0)}`.padStart(31)}  ${`${f2(tool.thinP95)} (${tool.thinCount})`.padStart(23)}  ${tool.charts} charts: ${tool.points.join(",")}`,
          );
        }
      }
    }
    if (ONLY === "" || ONLY === "decimate") {
      const d = benchDecimate();
      console.log("\nDecimation: 30,000 points to 3,840, median of 10 rounds of 200");
      console.log(
        `decimate ${d.oursMs.toFixed(3)} ms  floor (min/max per bucket) ${d.floorMs.toFixed(3)} ms  ratio ${(d.oursMs / d.floorMs).toFixed(2)}`,
      );
    }
    if (ONLY === "" || ONLY === "traffic") {
      console.log(`\nAPI traffic: 200 captured entries, 200 events/s for ${TRAFFIC_SECONDS} s, main-thread task time`);
      const tool = await measureTraffic(browser, server, false);
      const floor = await measureTraffic(browser, server, true);
      console.log(
        `traffic tab ${tool.ms.toFixed(0)} ms (${tool.rows} rows)  floor list ${floor.ms.toFixed(0)} ms (${floor.rows} rows)  ratio ${(tool.ms / floor.ms).toFixed(2)}`,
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
