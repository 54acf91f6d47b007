// Coordinator benchmark: (1) the participants board under a busy stream against a floor page that
// parses the same messages into a plain grid; (2) the Wearer Questionnaires tool's filter and its
// unchanged refresh against a plain DOM table of the same rows. One headless chromium, one run.
//
//   npm run bench:coordinator -- [--seconds 60] [--devices 64] [--dist <built pages>]
//
// --dist serves another build of the pages (e.g. a checkout of main's) to the board's run of the
// same bench, for paired runs; the submissions list always reads this checkout's build.
import { resolve } from "node:path";
import type { Browser, CDPSession, Page } from "playwright-core";
import { BEAT_EVENT, LIVE_ECG_FRAME } from "../test/api-answers";
import { snapshot, type DeviceSpec, type ParticipantSpec } from "../e2e/coordinator-docs";
import { launch, serveDist } from "../e2e/harness";
import { mountTool } from "../e2e/mount-tool";
import { startStubApi, type StubApi } from "../e2e/stub-api";

const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const SECONDS = Number(arg("--seconds", "60"));
const DEVICES = Number(arg("--devices", "64"));
const DIST = arg("--dist", "");
const STAGES = ["preparation", "anticipation", "active", "cooldown", "offboarding"];

const FLOOR_PAGE = `<!doctype html><html><body><div id="grid" style="display:grid;grid-template-columns:repeat(8,1fr);gap:4px"></div><script>
const grid = document.getElementById("grid");
const cells = new Map();
const ws = new WebSocket(location.origin.replace("http", "ws") + "/v1/stream");
ws.onmessage = (ev) => {
  const m = JSON.parse(ev.data);
  if (m.kind !== "ingress.status") return;
  const byId = new Map(m.control.participants.map((p) => [p.device_id, p]));
  for (const d of m.devices) {
    let c = cells.get(d.device_id);
    if (!c) { c = document.createElement("div"); grid.appendChild(c); cells.set(d.device_id, c); }
    const p = byId.get(d.device_id);
    c.textContent = (p ? p.wearer.wearer_name + " " + p.stage : "") + " TZOR-" + String(d.device_id).padStart(3, "0") + " " + d.hr_bpm + " bpm " + d.battery + "% " + d.rssi_dbm + "dBm " + d.recording_status.last_seen_ms;
  }
};
</script></body></html>`;

// Frame intervals and long tasks, recorded in the page from the start.
const PROBE = () => {
  const w = window as unknown as { __frames: number[]; __longest: number; __long: number };
  w.__frames = [];
  w.__longest = 0;
  w.__long = 0;
  const loop = (t: number) => {
    w.__frames.push(t);
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      w.__longest = Math.max(w.__longest, e.duration);
      if (e.duration > 50) w.__long += 1;
    }
  }).observe({ type: "longtask", buffered: false });
};

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

function p99(values: number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))];
}

function fleet(step: number): [DeviceSpec[], ParticipantSpec[]] {
  const now = Date.now();
  const devices: DeviceSpec[] = [];
  const participants: ParticipantSpec[] = [];
  for (let i = 0; i < DEVICES; i += 1) {
    const id = i + 1;
    devices.push({
      id,
      hr: 60 + ((i + step) % 40),
      battery: 20 + ((i * 7 + step) % 80),
      rssi: -40 - ((i + step) % 50),
      lastSeen: now - ((i * 37 + step * 100) % 4000),
      acquiring: i % 3 === 0,
    });
    // One participant moves on per second (device i at second i).
    const stage = STAGES[(i + (Math.floor(step / 10) > i ? 1 : 0)) % STAGES.length];
    participants.push({ id, stage, name: `P${id}` });
  }
  return [devices, participants];
}

async function dragHalfway(page: Page) {
  const card = page.locator("[data-device-id]").first();
  const box = await card.boundingBox();
  const target = await page.getByRole("region", { name: "Cooldown" }).boundingBox();
  if (!box || !target) return;
  await page.mouse.move(box.x + 20, box.y + 10);
  await page.mouse.down();
  for (let i = 1; i <= 10; i += 1)
    await page.mouse.move(
      box.x + 20 + ((target.x + 40 - box.x) * i) / 10,
      box.y + 10 + ((target.y + 60 - box.y) * i) / 10,
    );
  await page.mouse.up();
}

async function runStream(browser: Browser, stub: StubApi, path: string, drag: boolean) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.addInitScript(PROBE);
  await page.goto(`${stub.url}${path}`);
  await stub.waitForSockets(1);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  stub.push(snapshot(...fleet(0)));
  await page.waitForTimeout(1000);
  // Frames and long tasks count from here: the page's load and first drawing are not the stream.
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __longest: number; __long: number };
    w.__frames = [];
    w.__longest = 0;
    w.__long = 0;
  });
  const before = await taskSeconds(cdp);
  const total = SECONDS * 10;
  let sent = 0;
  const started = Date.now();
  let dragged = false;
  const ecg = JSON.stringify(LIVE_ECG_FRAME);
  const beat = JSON.stringify(BEAT_EVENT);
  await new Promise<void>((done) => {
    const tick = async () => {
      const due = Math.min(total, Math.floor((Date.now() - started) / 100) + 1);
      while (sent < due) {
        sent += 1;
        stub.push(snapshot(...fleet(sent)));
        // The live ECG (16 per device and second) and beats between snapshots.
        for (let i = 0; i < Math.round((DEVICES * 16) / 10); i += 1) stub.push(ecg);
        for (let i = 0; i < Math.round(DEVICES / 10); i += 1) stub.push(beat);
      }
      if (drag && !dragged && sent >= total / 2) {
        dragged = true;
        await dragHalfway(page);
      }
      if (sent >= total) return done();
      setTimeout(() => void tick(), 20);
    };
    void tick();
  });
  await page.waitForTimeout(500);
  const task = (await taskSeconds(cdp)) - before;
  const probe = await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __longest: number; __long: number };
    const gaps = w.__frames.slice(1).map((t, i) => t - w.__frames[i]);
    return { gaps, longest: w.__longest, long: w.__long };
  });
  await context.close();
  return {
    perSnapshotMs: (task * 1000) / total,
    p99FrameMs: p99(probe.gaps),
    longest: probe.longest,
    long: probe.long,
  };
}

function submissions(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    submission_id: i + 1,
    session_id: 1,
    device_id: i % 300,
    created_ms: 1767225600000 - i * 1000,
    source: "api",
    wearer_name: `Wearer ${i}`,
    queue_position: (i % 12) + 1,
    assigned_ms: 1767225000000,
    questionnaire_id: "q3",
    status: "completed",
    completed_ms: 1767225600000,
    payload: Object.fromEntries(
      Array.from({ length: 80 }, (_, k) => [`item_${k}`, k % 3 === 0 ? `answer ${i}-${k}` : k]),
    ),
  }));
}

const TYPE_PROBE = () => {
  const w = window as unknown as { __keys: number[] };
  w.__keys = [];
  window.addEventListener(
    "keydown",
    (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => w.__keys.push(performance.now() - start), 0));
    },
    true,
  );
};

const FILTER = "answer 1";

async function runTool(browser: Browser) {
  const rows = submissions(500);
  const server = await serveDist();
  const context = await browser.newContext({ viewport: { width: 1500, height: 1000 } });
  const page = await context.newPage();
  await page.addInitScript((list) => {
    const w = window as unknown as { __fakeBridge?: { handlers: Record<string, () => unknown> } };
    const install = () => {
      if (!w.__fakeBridge) return setTimeout(install, 0);
      w.__fakeBridge.handlers.list_questionnaire_submissions = () => list;
    };
    install();
  }, rows);
  await page.addInitScript(TYPE_PROBE);
  await mountTool(page, server, "questionnaires", { clock: null });
  await page.getByText("500 total").waitFor({ timeout: 30_000 });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  // An unchanged refresh: the task time of a 5 s window holding exactly one.
  const before = await taskSeconds(cdp);
  await page.waitForTimeout(5000);
  const refreshMs = ((await taskSeconds(cdp)) - before) * 1000;
  const input = page.getByPlaceholder("Filter by device id, wearer name, or answer text");
  await input.click();
  for (const ch of FILTER) await page.keyboard.type(ch, { delay: 60 });
  await page.waitForTimeout(300);
  const toolKeys = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys);
  await context.close();

  // The floor: a plain table of the same rows, each key filtering with the same test.
  const floor = await browser.newContext({ viewport: { width: 1500, height: 1000 } });
  const fp = await floor.newPage();
  await fp.setContent('<input id="f" /><table><tbody id="t"></tbody></table>');
  await fp.evaluate(TYPE_PROBE);
  const fullMs = await fp.evaluate((list) => {
    const w = window as unknown as { __render: (q: string) => void };
    const lower = list.map((r) => JSON.stringify(r.payload).toLowerCase());
    const body = document.getElementById("t") as HTMLElement;
    w.__render = (q: string) => {
      const html: string[] = [];
      list.forEach((r, i) => {
        if (
          q !== "" &&
          !String(r.device_id).includes(q) &&
          !r.wearer_name.toLowerCase().includes(q) &&
          !lower[i].includes(q)
        )
          return;
        html.push(
          `<tr><td>${r.wearer_name}</td><td>device ${r.device_id} · queue #${r.queue_position} · ${r.source}</td><td>${new Date(r.created_ms).toLocaleString()}</td><td>${Object.keys(r.payload).length} fields</td></tr>`,
        );
      });
      body.innerHTML = html.join("");
    };
    w.__render("");
    const input = document.getElementById("f") as HTMLInputElement;
    input.addEventListener("input", () => w.__render(input.value.trim().toLowerCase()));
    const t0 = performance.now();
    for (let i = 0; i < 5; i += 1) {
      w.__render("");
      void body.offsetHeight;
    }
    return (performance.now() - t0) / 5;
  }, rows);
  await fp.click("#f");
  for (const ch of FILTER) await fp.keyboard.type(ch, { delay: 60 });
  await fp.waitForTimeout(300);
  const floorKeys = await fp.evaluate(() => (window as unknown as { __keys: number[] }).__keys);
  await floor.close();
  await server.close();
  return { toolP99: p99(toolKeys), floorP99: p99(floorKeys), refreshMs, fullMs };
}

async function main() {
  const browser = await launch();
  const stub = await startStubApi(DIST === "" ? {} : { dist: resolve(DIST) });
  stub.answer("GET", "/floor.html", { body: FLOOR_PAGE, headers: { "Content-Type": "text/html" } });
  try {
    const board = await runStream(browser, stub, "/coordinator", !process.argv.includes("--no-drag"));
    stub.dropSockets();
    const floor = await runStream(browser, stub, "/floor.html", false);
    const f = (n: number) => n.toFixed(2);
    console.log(`Board under a busy stream (${DEVICES} devices, snapshot every 100 ms, ${SECONDS} s, drag halfway)`);
    console.log("| measure | board | floor | ratio | goal |");
    console.log("|---|---|---|---|---|");
    console.log(
      `| task ms per snapshot | ${f(board.perSnapshotMs)} | ${f(floor.perSnapshotMs)} | ${f(board.perSnapshotMs / floor.perSnapshotMs)} | ≤ 2 |`,
    );
    console.log(
      `| p99 frame interval ms | ${f(board.p99FrameMs)} | ${f(floor.p99FrameMs)} | ${f(board.p99FrameMs / floor.p99FrameMs)} | ≤ 1.5 |`,
    );
    console.log(
      `| long tasks > 50 ms (longest ms) | ${board.long} (${f(board.longest)}) | ${floor.long} (${f(floor.longest)}) | | none |`,
    );
    const tool = await runTool(browser);
    console.log("");
    console.log("Submissions list (500 submissions of 80 keys, filter typed a key at a time)");
    console.log("| measure | tool | floor | ratio | goal |");
    console.log("|---|---|---|---|---|");
    console.log(
      `| p99 key press to next paint ms | ${f(tool.toolP99)} | ${f(tool.floorP99)} | ${f(tool.toolP99 / tool.floorP99)} | ≤ 2 |`,
    );
    console.log(
      `| unchanged refresh ms vs full re-render ms | ${f(tool.refreshMs)} | ${f(tool.fullMs)} | ${f(tool.refreshMs / tool.fullMs)} | ≤ 0.5 |`,
    );
  } finally {
    await stub.close();
    await browser.close();
  }
}

void main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
