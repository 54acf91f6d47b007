// Gateway Fleet benchmark. 1: the whole tool mounted with the fake bridge in Ethernet, 64 selected
// devices, the gateway reporting a 100 ms rate (so the snapshot is polled every 100 ms, each
// answer with new heart rates, qualities and last-seen times) and the stream socket refused;
// SECONDS on the Devices tab, then SECONDS on the Control tab (64 stage cards). Floor: a page
// polling the same fake command every 100 ms and writing a plain 64-row table. 2: the marker id
// resolver's priming of 64 devices × 6 rules against a plain digest loop over the same texts.
// 3: typing in the Devices tab's marker label while the 64 devices stream, against the same page
// with the stream stopped (every answer the same as the last): key-to-paint p99, blocks of
// KEYS keys alternating between the two. Both sides of each measure run in the same headless
// chromium.
//
//   npm run bench:gateway-fleet -- [--seconds 60] [--rounds 20] [--keys 100]
import { join, resolve } from "node:path";
import { build } from "esbuild";
import type { CDPSession, Page } from "playwright-core";
import { DESKTOP_ANSWERS } from "../test/desktop-answers";
import { installFakeBridge, launch, serveDist, type StaticServer } from "../e2e/harness";
import { mountTool } from "../e2e/mount-tool";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const SECONDS = Number(arg("--seconds", "60"));
const ROUNDS = Number(arg("--rounds", "20"));
const KEYS = Number(arg("--keys", "100"));
const DEVICES = 64;
const RATE_LINE = "!ESPNOW_RATE_MS;";
const SCORE_POINTS = 3600;

// Installed in both pages: the snapshot answer that changes on every call (counted), the frame
// interval recorder and the long task observer.
const pageSetup = (snapshot: unknown) => `
(() => {
  const base = ${JSON.stringify(snapshot)};
  const first = base.devices[0];
  let n = 0;
  window.__snapshots = 0;
  let last = null;
  window.__streamStopped = false;
  const answer = () => {
    if (window.__streamStopped && last) return copy(last);
    n += 1;
    window.__snapshots += 1;
    const now = Date.now();
    const devices = [];
    for (let i = 0; i < ${DEVICES}; i++) {
      devices.push({ ...first, device_id: i + 1, alias: null, transport: "ethernet", status: "online_acquiring", stale: false,
        acquiring: false, battery: 80, hr_bpm: 60 + ((n + i) % 40), quality: 50 + ((n * 3 + i) % 50), last_seen_ms: now - (i % 5) * 100 });
    }
    // The studio sends its whole score history with every snapshot: one point per summary, the
    // newest ${SCORE_POINTS} kept, full after a minute at 64 devices.
    const points = [];
    for (let i = 0; i < ${SCORE_POINTS}; i++) points.push({ ts_ms: now - (${SCORE_POINTS} - i) * 16, value: (n + i) % 7 });
    const score = { current: points[points.length - 1].value, active_devices: ${DEVICES}, last_updated_ms: now, points };
    // Nothing listens at this API bind: the stream socket is refused.
    last = { ...base, api_bind: "127.0.0.1:1", devices, score };
    return copy(last);
  };
  // The desktop hands every answer over as a new copy, as it arrives from the back end.
  const copy = (value) => JSON.parse(JSON.stringify(value));
  window.__snapshotAnswer = answer;
  const install = () => {
    if (window.__fakeBridge) window.__fakeBridge.handlers.get_snapshot = answer;
    else setTimeout(install, 0);
  };
  install();
  window.__frames = [];
  window.__longest = 0;
  window.__longCount = 0;
  const loop = (t) => { window.__frames.push(t); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__longest = Math.max(window.__longest, e.duration);
      if (e.duration > 50) window.__longCount += 1;
    }
  }).observe({ type: "longtask", buffered: true });
  // Key to paint: from the key's event time to the first task after the next frame's paint.
  window.__keyToPaint = [];
  document.addEventListener("keydown", (e) => {
    const at = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.__keyToPaint.push(performance.now() - at), 0));
  }, true);
})();`;

const FLOOR_PAGE = `<!doctype html><html><head><meta charset="UTF-8" /></head><body><table><tbody id="rows"></tbody></table><script>
const body = document.getElementById("rows");
const cells = [];
for (let i = 0; i < ${DEVICES}; i++) {
  const tr = document.createElement("tr");
  const row = [];
  for (let c = 0; c < 5; c++) { const td = document.createElement("td"); tr.appendChild(td); row.push(td); }
  body.appendChild(tr);
  cells.push(row);
}
setInterval(async () => {
  const snap = await window.__tzorBridge.invoke("get_snapshot", {});
  const now = Date.now();
  snap.devices.forEach((d, i) => {
    const row = cells[i];
    if (!row) return;
    row[0].textContent = "Device " + d.device_id;
    row[1].textContent = Math.round(d.hr_bpm) + " bpm";
    row[2].textContent = "Q " + Math.round(d.quality);
    row[3].textContent = Math.max(0, Math.round((now - d.last_seen_ms) / 1000)) + " s ago";
    row[4].textContent = d.status;
  });
}, 100);
document.documentElement.dataset.mounted = "true";
</script></body></html>`;

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

interface Window {
  msPerSnapshot: number;
  snapshotsPerSecond: number;
  p99FrameMs: number;
  longestTaskMs: number;
  longTasksOver50: number;
}

// One measured window on the page as it stands.
async function measure(page: Page, cdp: CDPSession): Promise<Window> {
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __longest: number; __longCount: number; __mark: number };
    w.__frames = [];
    w.__longest = 0;
    w.__longCount = 0;
    w.__mark = (window as unknown as { __snapshots: number }).__snapshots;
  });
  const before = await taskSeconds(cdp);
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const after = await taskSeconds(cdp);
  const r = await page.evaluate(() => {
    const w = window as unknown as {
      __frames: number[];
      __longest: number;
      __longCount: number;
      __mark: number;
      __snapshots: number;
    };
    const gaps = w.__frames
      .slice(1)
      .map((t, i) => t - w.__frames[i])
      .sort((a, b) => a - b);
    return {
      snapshots: w.__snapshots - w.__mark,
      p99: gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.99))] : 0,
      longest: w.__longest,
      count: w.__longCount,
    };
  });
  return {
    msPerSnapshot: ((after - before) * 1000) / Math.max(1, r.snapshots),
    snapshotsPerSecond: r.snapshots / SECONDS,
    p99FrameMs: r.p99,
    longestTaskMs: r.longest,
    longTasksOver50: r.count,
  };
}

async function floorRun(server: StaticServer, page: Page): Promise<Window> {
  server.add("/__bench/floor.html", "text/html", FLOOR_PAGE);
  await installFakeBridge(page, { label: "main" });
  await page.addInitScript(pageSetup(DESKTOP_ANSWERS.get_snapshot));
  await page.goto(`${server.url}/__bench/floor.html`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await new Promise((r) => setTimeout(r, 2000));
  return measure(page, cdp);
}

async function toolRun(server: StaticServer, page: Page): Promise<{ devices: Window; control: Window }> {
  const ids = Array.from({ length: DEVICES }, (_, i) => i + 1);
  await page.addInitScript((selected) => {
    localStorage.setItem(
      "tzor-studio-preferences",
      JSON.stringify({
        state: { presenterTransport: "ethernet", usbGatewaySelectedDeviceIdsByPort: { ethernet: selected } },
        version: 53,
      }),
    );
  }, ids);
  await mountTool(page, server, "firmware", {
    clock: null,
    bridge: {
      gateway: { replies: { [RATE_LINE]: "ESPNOW_RATE_MS=100:OVERRIDE" } },
      answers: { get_device_aliases: {} },
    },
    script: pageSetup(DESKTOP_ANSWERS.get_snapshot),
  });
  await page.getByTestId("tool-firmware").waitFor();
  // The rate status comes back from the gateway as a command result.
  await page.getByRole("tab", { name: "Settings", exact: true }).click();
  await page.getByRole("button", { name: "Commands", exact: true }).click();
  await page.getByRole("combobox", { name: "Device" }).selectOption("1");
  await page.getByRole("textbox", { name: "Raw command" }).fill(RATE_LINE);
  await page.getByRole("button", { name: "Send Raw" }).click();
  await page.getByRole("button", { name: "Status", exact: true }).click();
  await page.getByText("ESPNOW_RATE_MS=100:OVERRIDE", { exact: false }).first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.getByRole("tab", { name: "Devices", exact: true }).click();
  await page.getByRole("table", { name: "Connected core devices" }).waitFor();
  await new Promise((r) => setTimeout(r, 2000));
  const devices = await measure(page, cdp);
  await page.getByRole("tab", { name: "Control", exact: true }).click();
  await new Promise((r) => setTimeout(r, 2000));
  const control = await measure(page, cdp);
  return { devices, control };
}

interface Typing {
  streamingP99: number;
  streamingMedian: number;
  stoppedP99: number;
  stoppedMedian: number;
}

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : 0;
};

// On the Devices tab as toolRun left the page: the first row's marker label, typed in blocks.
async function typingRun(page: Page): Promise<Typing> {
  await page.getByRole("tab", { name: "Devices", exact: true }).click();
  await page
    .getByRole("button", { name: /^Compose manual marker for Core \d+$/ })
    .first()
    .click();
  const field = page.getByPlaceholder("Describe the observed event");
  await field.waitFor();
  const samples: Record<"streaming" | "stopped", number[]> = { streaming: [], stopped: [] };
  for (let block = 0; block < 4; block += 1) {
    const side = block % 2 === 0 ? "streaming" : "stopped";
    await page.evaluate(
      (stopped) => void ((window as unknown as { __streamStopped: boolean }).__streamStopped = stopped),
      side === "stopped",
    );
    await field.fill("");
    await new Promise((r) => setTimeout(r, 1000));
    await page.evaluate(() => void ((window as unknown as { __keyToPaint: number[] }).__keyToPaint = []));
    for (let k = 0; k < KEYS; k += 1) {
      if (k % 40 === 39) await field.fill("");
      await page.keyboard.press(String.fromCharCode(97 + (k % 26)));
      await new Promise((r) => setTimeout(r, 40));
    }
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    samples[side].push(...(await page.evaluate(() => (window as unknown as { __keyToPaint: number[] }).__keyToPaint)));
  }
  await page.evaluate(() => void ((window as unknown as { __streamStopped: boolean }).__streamStopped = false));
  return {
    streamingP99: quantile(samples.streaming, 0.99),
    streamingMedian: quantile(samples.streaming, 0.5),
    stoppedP99: quantile(samples.stopped, 0.99),
    stoppedMedian: quantile(samples.stopped, 0.5),
  };
}

async function primeScript(): Promise<string> {
  const out = await build({
    entryPoints: [join(ui, "bench", "gateway-fleet-page.ts")],
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    minify: true,
  });
  return out.outputFiles[0].text;
}

const fmt = (n: number, d = 2) => n.toFixed(d);

async function main() {
  const server = await serveDist();
  const browser = await launch();
  try {
    const open = async () => (await browser.newContext({ viewport: { width: 1600, height: 1000 } })).newPage();
    const floorPage = await open();
    const floor = await floorRun(server, floorPage);
    await floorPage.context().close();
    const toolPage = await open();
    const tool = await toolRun(server, toolPage);
    const typing = await typingRun(toolPage);
    await toolPage.context().close();

    console.log(
      `Polling at 100 ms, ${DEVICES} devices, ${SECONDS} s per window (CDP TaskDuration, rAF intervals, long tasks)`,
    );
    console.log(
      "window | snapshots/s | ms per snapshot | ratio to floor | p99 frame ms | frame ratio | longest task ms | tasks > 50 ms",
    );
    const row = (name: string, w: Window) =>
      console.log(
        [
          name,
          fmt(w.snapshotsPerSecond, 1),
          fmt(w.msPerSnapshot, 3),
          fmt(w.msPerSnapshot / floor.msPerSnapshot),
          fmt(w.p99FrameMs, 1),
          fmt(w.p99FrameMs / floor.p99FrameMs),
          fmt(w.longestTaskMs, 0),
          w.longTasksOver50,
        ].join(" | "),
      );
    row("floor (plain table)", floor);
    row("Devices tab", tool.devices);
    row("Control tab", tool.control);

    console.log("");
    console.log(
      `Typing in the Devices tab's marker label, ${KEYS * 2} keys per side in alternating blocks (key to paint)`,
    );
    console.log("streaming p99 ms | streaming median ms | stopped p99 ms | stopped median ms | p99 ratio");
    console.log(
      [
        fmt(typing.streamingP99, 1),
        fmt(typing.streamingMedian, 1),
        fmt(typing.stoppedP99, 1),
        fmt(typing.stoppedMedian, 1),
        fmt(typing.streamingP99 / typing.stoppedP99),
      ].join(" | "),
    );

    const page = await open();
    server.add("/__bench/prime.js", "text/javascript", await primeScript());
    server.add(
      "/__bench/prime.html",
      "text/html",
      `<!doctype html><html><body><script src="/__bench/prime.js"></script></body></html>`,
    );
    await page.goto(`${server.url}/__bench/prime.html`);
    const p = await page.evaluate(
      (n) =>
        (
          window as unknown as { __bench: { primeRounds: (n: number) => Promise<{ toolMs: number; floorMs: number }> } }
        ).__bench.primeRounds(n),
      ROUNDS,
    );
    await page.context().close();
    console.log("");
    console.log(`Marker priming, ${DEVICES} devices x 6 rules (384 ids), mean of ${ROUNDS} rounds`);
    console.log("resolver prime ms | digest loop ms | ratio");
    console.log([fmt(p.toolMs, 3), fmt(p.floorMs, 3), fmt(p.toolMs / p.floorMs)].join(" | "));
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
