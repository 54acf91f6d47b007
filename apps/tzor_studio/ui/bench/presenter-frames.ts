// Frame pacing of the presenter page under live load, in headless chromium at 1920 x 1080: the
// page in desktop mode with the fake bridge, N devices streaming live ECG (32 samples at 500 Hz)
// and one beat a second each, beside a floor page that runs the same generator into plain arrays
// and draws nothing. Both in the same browser, one after the other, per N.
import type { Browser, CDPSession, Page } from "playwright-core";
import { fakeBridgeScript, serveDist, type StaticServer } from "../e2e/harness";

export interface FrameFigures {
  n: number;
  page: "presenter" | "floor";
  p50: number;
  p99: number;
  max: number;
  longTasks: number;
  longestTask: number;
  heap30: number;
  heap60: number;
  performance: string[];
}

// Runs in the page: the snapshot answer and the event generator, started once the page is up.
export function generator(options: { n: number; floor: boolean }) {
  type W = Window & {
    __fakeBridge?: { handlers: Record<string, (a: unknown) => unknown>; emit(e: string, p: unknown): void };
    __bench?: unknown;
  };
  const w = window as W;
  const ids = Array.from({ length: options.n }, (_, k) => 100 + k);
  const device = (id: number, now: number) => ({
    device_id: id,
    alias: null,
    gw_last: 1,
    status: "online_acquiring",
    stale: false,
    last_seen_ms: now,
    acquiring: true,
    battery: 80,
    sd_ok: true,
    finalize_seq: null,
    electrode_detached: false,
    capability_flags: null,
    protocol_version: 2,
    protocol_status_flags: null,
    protocol_status_seen_ms: null,
    protocol_uptime_ms: null,
    time_trust_state: "gateway_trusted",
    gateway_ntp_synced: true,
    gateway_last_sync_ms: null,
    gateway_skew_ms: null,
    quality: 90,
    quality_fail_count: 0,
    seq_rollbacks: 0,
    duplicate_count: 0,
    hr_bpm: 70 + (id % 20),
    rr_ms: 800,
    hr_source: "summary",
    hr_confidence: 90,
    contact_quality: 85,
    hr_valid: true,
    hr_held: false,
    anomaly_pct: 2,
    motion: 20 + (id % 10),
    motion_activity: 15,
    motion_cadence: 90,
    last_imu_seen_ms: null,
    imu_accel_x: null,
    imu_accel_y: null,
    imu_accel_z: null,
    imu_gyro_x: null,
    imu_gyro_y: null,
    imu_gyro_z: null,
    resp_flags: 3,
    resp_source: 3,
    resp_rate_bpm: 14,
    resp_confidence: 80,
    resp_signal_quality: 80,
    resp_invalidation_reason: 0,
    resp_phase_deg: 10,
    resp_age_ms: 200,
    resp_interval_ms: 4300,
    resp_z_sample: 0,
    resp_envelope: 0.5,
    resp_z_signal_quality: 80,
    transport: "ethernet",
  });
  const snapshot = () => ({
    version: "bench",
    api_bind: "127.0.0.1:8787",
    external_api_bind: "127.0.0.1:18080",
    external_api_display_bind: "127.0.0.1:18080",
    api_hostname: null,
    udp_bind: "127.0.0.1:14550",
    live_ecg_bind: "127.0.0.1:14551",
    live_ecg_enabled: true,
    config: { stale_age_ms: 15000 },
    session: { status: "idle" },
    score: { current: 0 },
    presence_summary: {
      live_devices: ids.length,
      remembered_devices: ids.length,
      live_gateways: 1,
      remembered_gateways: 1,
    },
    timeline_summary: { warnings: 0, total: 0 },
    gateways: [],
    devices: ids.map((id) => device(id, Date.now())),
  });
  const history = new Map<number, number[]>(ids.map((id) => [id, []]));
  let index = 0;
  let seq = 1;
  const start = () => {
    const bridge = w.__fakeBridge;
    if (bridge) bridge.handlers.get_snapshot = () => snapshot();
    setInterval(() => {
      const now = Date.now();
      const samples = Array.from({ length: 32 }, (_, i) =>
        Math.round(1800 * Math.exp((-0.5 * (((index + i) % 400) - 200) ** 2) / 16) + 120 * Math.sin((index + i) / 40)),
      );
      for (const id of ids) {
        const frame = {
          kind: "live_ecg",
          ts_ms: now,
          gw_id: 1,
          rssi: -40,
          gateway_rx_ms: now % 2 ** 32,
          device_id: id,
          stream_id: 0,
          flags: 5,
          sample_rate_hz: 500,
          frame_seq: index / 32,
          tick_ms: index * 2,
          first_sample_index: index,
          sample_count: 32,
          samples,
          alt_samples: null,
          sequence_gap: 0,
          sample_gap: 0,
          reordered: false,
        };
        if (options.floor) {
          const h = history.get(id) as number[];
          for (const s of frame.samples) h.push(s);
          if (h.length > 7200) h.splice(0, h.length - 7200);
        } else {
          bridge?.emit("live_ecg/frame", frame);
        }
      }
      index += 32;
    }, 64);
    setInterval(() => {
      const now = Date.now();
      for (const id of ids) {
        const beat = {
          kind: "beat_hr",
          ts_ms: now,
          device_id: id,
          seq,
          beat_sequence: seq,
          flags: 1,
          ecg_source: 2,
          confidence: 95,
          rr_ms: 800,
          beat_tick_ms: seq * 800,
        };
        if (options.floor) (history.get(id) as number[]).push(beat.rr_ms);
        else bridge?.emit("presenter/beat", beat);
      }
      seq = seq >= 65535 ? 1 : seq + 1;
    }, 1000);
  };
  // Frame intervals and long tasks, recorded once measuring starts.
  const frames: number[] = [];
  const longTasks: number[] = [];
  let measuring = false;
  let last = 0;
  const loop = (t: number) => {
    if (measuring && last > 0) frames.push(t - last);
    last = t;
    requestAnimationFrame(loop);
  };
  new PerformanceObserver((list) => {
    if (measuring) for (const e of list.getEntries()) longTasks.push(e.duration);
  }).observe({ type: "longtask", buffered: false });
  w.__bench = {
    measure: () => {
      measuring = true;
    },
    figures: () => ({ frames, longTasks }),
  };
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start);
  requestAnimationFrame(loop);
}

async function heap(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
}

function quantile(values: number[], q: number): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
}

async function measure(page: Page, cdp: CDPSession, warmupS: number, seconds: number) {
  await page.waitForTimeout(warmupS * 1000);
  await page.evaluate(() => (window as unknown as { __bench: { measure(): void } }).__bench.measure());
  await page.waitForTimeout((seconds / 2) * 1000);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap30 = await heap(cdp);
  await page.waitForTimeout((seconds / 2) * 1000);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap60 = await heap(cdp);
  const f = await page.evaluate(() =>
    (window as unknown as { __bench: { figures(): { frames: number[]; longTasks: number[] } } }).__bench.figures(),
  );
  return { f, heap30, heap60 };
}

// One measured page in a context of its own: the presenter under the generator, or the floor.
export async function openBenchPage(
  browser: Browser,
  server: StaticServer,
  bridge: string,
  n: number,
  kind: "presenter" | "floor",
) {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const page = await context.newPage();
  const lines: string[] = [];
  await page.exposeFunction("__benchLine", (line: string) => lines.push(line));
  if (kind === "presenter") {
    await page.addInitScript(`window.__fakeBridgeOptions = ${JSON.stringify({ label: "presenter" })};`);
    await page.addInitScript(bridge);
    await page.addInitScript(() => {
      const fake = (
        window as unknown as { __fakeBridge: { handlers: Record<string, (a: Record<string, unknown>) => unknown> } }
      ).__fakeBridge;
      fake.handlers.get_device_aliases = () => ({});
      fake.handlers.serial_monitor_list_ports = () => [];
      fake.handlers.presenter_log_stage = (a) => {
        if (a.stage === "presenter-performance")
          (window as unknown as { __benchLine(l: string): void }).__benchLine(String(a.detail));
        return null;
      };
    });
    await page.addInitScript((count) => {
      localStorage.setItem(
        "tzor-studio-preferences",
        JSON.stringify({
          version: 53,
          state: {
            presenterTransport: "ethernet",
            presenterPhaseModeEnabled: false,
            presenterMinimalMode: false,
            presenterDeviceLimit: count,
            presenterFirstWidgetType: "beat",
            presenterSecondWidgetType: "resp",
            presenterThirdWidgetType: "ecg",
            presenterThirdEcgSource: "raw",
            presenterShowHrGraph: true,
            presenterPrimaryGraphMetric: "hr_bpm",
            presenterShowSecondaryGraph: true,
            presenterSecondaryGraphMetric: "motion_pair",
          },
        }),
      );
    }, n);
  }
  await page.addInitScript(generator, { n, floor: kind === "floor" });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.goto(kind === "presenter" ? `${server.url}/presenter.html` : `${server.url}/blank`);
  return { context, page, cdp, lines };
}

export async function runFrames(
  browser: Browser,
  ns: number[],
  warmupS: number,
  seconds: number,
): Promise<FrameFigures[]> {
  const server: StaticServer = await serveDist();
  const bridge = await fakeBridgeScript();
  const out: FrameFigures[] = [];
  try {
    for (const n of ns) {
      for (const kind of ["floor", "presenter"] as const) {
        const { context, page, cdp, lines } = await openBenchPage(browser, server, bridge, n, kind);
        const { f, heap30, heap60 } = await measure(page, cdp, warmupS, seconds);
        out.push({
          n,
          page: kind,
          p50: quantile(f.frames, 0.5),
          p99: quantile(f.frames, 0.99),
          max: Math.max(0, ...f.frames),
          longTasks: f.longTasks.length,
          longestTask: Math.max(0, ...f.longTasks),
          heap30,
          heap60,
          performance: lines,
        });
        await context.close();
      }
    }
  } finally {
    await server.close();
  }
  return out;
}
