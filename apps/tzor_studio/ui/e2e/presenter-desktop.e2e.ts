// The presenter window in the desktop, with the fake bridge: scripted command answers, the four
// events, the window's own visibility, its stages and keys, the serial source.
import { beforeEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import { DESKTOP_ANSWERS } from "../test/desktop-answers";
import { fakeCalls, installFakeBridge, type FakeOptions } from "./harness";
import { mountComponent } from "./mount-tool";
import { pageFixture } from "./page-fixture";

const f = pageFixture();
const SCREENS = join(__dirname, "..", "test-results", "screens");
const T0 = new Date("2026-01-01T09:00:00Z");
const T1 = T0.getTime() + 1000;

beforeEach(async () => {
  await f.page.setViewportSize({ width: 1600, height: 960 });
});

type Rec = Record<string, unknown>;
const recorded = DESKTOP_ANSWERS.get_snapshot as Rec & { devices: Rec[] };
// A snapshot device as the desktop writes it, online on the wired gateway.
const device = (id: number, patch: Rec = {}): Rec => ({
  ...recorded.devices[0],
  device_id: id,
  transport: "ethernet",
  status: "online_acquiring",
  stale: false,
  acquiring: true,
  last_seen_ms: T1,
  ...patch,
});
const snapshot = (devices: Rec[]) => ({ ...recorded, devices });

const PREFS = {
  presenterTransport: "ethernet",
  presenterPhaseModeEnabled: false,
  presenterMinimalMode: false,
  presenterFirstWidgetType: "beat",
  presenterSecondWidgetType: "hr_number",
  presenterThirdWidgetType: "ecg",
  presenterThirdEcgSource: "raw",
};

async function open(options: { prefs?: Rec; bridge?: FakeOptions; devices?: Rec[] } = {}) {
  const { page } = f;
  await installFakeBridge(page, {
    label: "presenter",
    ...options.bridge,
    answers: { get_snapshot: snapshot(options.devices ?? [device(7)]), ...options.bridge?.answers },
  });
  await page.addInitScript(
    (prefs) => {
      if (sessionStorage.getItem("seeded") !== null) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("tzor-studio-preferences", JSON.stringify({ state: prefs, version: 53 }));
    },
    { ...PREFS, ...options.prefs },
  );
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(new Date(T1));
  await page.goto(`${f.server.url}/presenter.html`);
  await page.getByTestId("presenter-dashboard").waitFor();
}

const emit = (event: string, payload: unknown) =>
  f.page.evaluate(
    ([e, p]) => (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge.emit(e, p),
    [event, payload] as const,
  );
const answer = (cmd: string, value: unknown) =>
  f.page.evaluate(
    ([c, v]) => {
      (window as unknown as { __fakeBridge: { handlers: Record<string, () => unknown> } }).__fakeBridge.handlers[
        c as string
      ] = () => v;
    },
    [cmd, value] as const,
  );
const calls = async (cmd: string) => (await fakeCalls(f.page)).filter((c) => c.cmd === cmd);
const run = (ms: number) => f.page.clock.runFor(ms);
const text = (testId: string) => f.page.getByTestId(testId).first().textContent();
const shot = (name: string) => f.page.screenshot({ path: join(SCREENS, `${name}.png`) });
const beat = (seq: number, patch: Rec = {}) => ({
  kind: "beat_hr",
  ts_ms: T1,
  device_id: 7,
  seq,
  beat_sequence: seq,
  flags: 1,
  ecg_source: 2,
  confidence: 95,
  rr_ms: 800,
  beat_tick_ms: seq * 800,
  ...patch,
});
const frame = (first: number, count: number, ts: number) => ({
  kind: "live_ecg",
  ts_ms: ts,
  device_id: 7,
  stream_id: 0,
  flags: 5,
  sample_rate_hz: 500,
  first_sample_index: first,
  sample_count: count,
  samples: Array.from({ length: count }, (_, i) => 100 + first + i),
  alt_samples: null,
  sequence_gap: 0,
  sample_gap: 0,
  reordered: false,
});

describe("desktop, Ethernet", () => {
  it("shows a device's summary rate, keeps it over an implausible one and reads an unknown battery as a dash", async () => {
    await open({ devices: [device(7, { hr_bpm: 72, battery: 255 })] });
    await run(600);
    await expect.poll(() => text("beat-value")).toBe("72");
    expect(await f.page.locator('[data-device-id="7"]').getByText("Batt —").count()).toBe(1);
    await answer("get_snapshot", snapshot([device(7, { hr_bpm: 250, battery: 255, last_seen_ms: T1 + 500 })]));
    await run(1000);
    await expect
      .poll(() => f.page.locator('[data-device-id="7"] [data-testid="wearer-column"]').textContent())
      .toContain("seen");
    expect(await text("beat-value")).toBe("72");
    await shot("presenter-desktop");
  });

  it("takes beats in order only: 0 after 65535 is refused, 1 is taken", async () => {
    await open();
    await run(600);
    await emit("presenter/beat", beat(65535));
    await run(20);
    await expect.poll(() => f.page.getByText("beat seq 65535").count()).toBe(1);
    await emit("presenter/beat", beat(0));
    await run(20);
    expect(await f.page.getByText("beat seq 65535").count()).toBe(1);
    await emit("presenter/beat", beat(1));
    await run(20);
    await expect.poll(() => f.page.getByText("beat seq 1", { exact: true }).count()).toBe(1);
  });

  it("adds only the samples of a live ECG frame that were not applied before", async () => {
    await open({ prefs: { debugBadgesEnabled: true, presenterEcgShowDebug: true } });
    await run(600);
    await emit("live_ecg/frame", frame(0, 32, T1 + 600));
    await run(200);
    await expect
      .poll(() => f.page.getByTestId("ecg-caption").textContent())
      .toBe("ECG (raw stream) - 10.0s window - live sample trace");
    await expect
      .poll(async () => (await f.page.locator('[data-testid="ecg-tile"]').innerText()).match(/n=(\d+)/)?.[1])
      .toBe("32");
    // Half of it again, then 16 new samples.
    await emit("live_ecg/frame", frame(16, 32, T1 + 800));
    await run(200);
    await expect
      .poll(async () => (await f.page.locator('[data-testid="ecg-tile"]').innerText()).match(/n=(\d+)/)?.[1])
      .toBe("48");
  });

  it("drops a device 121 s after its last report and takes it back with the next", async () => {
    await open();
    await run(600);
    await f.page.locator('[data-device-id="7"]').waitFor();
    await f.page.clock.fastForward(121_000);
    await run(600);
    await f.page.locator('[data-device-id="7"]').waitFor({ state: "detached" });
    const now = await f.page.evaluate(() => Date.now());
    await answer("get_snapshot", snapshot([device(7, { last_seen_ms: now })]));
    await run(600);
    await f.page.locator('[data-device-id="7"]').waitFor();
  });

  it("asks nothing and applies no live ECG while the window is hidden", async () => {
    await open({ prefs: { debugBadgesEnabled: true, presenterEcgShowDebug: true } });
    await run(2500);
    await emit("presenter/visibility", false);
    await run(50);
    const before = (await fakeCalls(f.page)).length;
    await emit("live_ecg/frame", frame(0, 32, T1 + 2600));
    await run(5000);
    const during = (await fakeCalls(f.page)).slice(before).map((c) => c.cmd);
    expect(
      during.filter((c) => ["get_snapshot", "get_ingress_control_state", "get_device_aliases"].includes(c)),
    ).toEqual([]);
    await emit("presenter/visibility", true);
    await run(600);
    expect((await calls("get_snapshot")).length).toBeGreaterThan(0);
    // The frame that came while hidden was dropped: the tile still waits for samples.
    expect(await f.page.getByTestId("ecg-caption").textContent()).toBe(
      "ECG (QRS reconstructed fallback) - waiting for live raw samples",
    );
  });
});

describe("desktop page start", () => {
  it("logs its stages, the performance every 10 s, and a late error without leaving the view", async () => {
    await open();
    await run(100);
    const stages = async () =>
      (await calls("presenter_log_stage")).map((c) => c.args as { stage: string; detail: string | null });
    expect((await stages()).map((s) => s.stage).slice(0, 2)).toEqual(["root-found", "presenter-screen-mounted"]);
    expect((await stages()).find((s) => s.stage === "presenter-screen-mounted")?.detail).toBe("transport=ethernet");
    await run(10_000);
    const perf = (await stages()).filter((s) => s.stage === "presenter-performance");
    expect(perf).toHaveLength(1);
    expect((perf[0].detail as string).split(" ").map((item) => item.split("=")[0])).toEqual([
      "transport",
      "visible",
      "poll_ms",
      "tick_ms",
      "model_ms",
      "frame_gap_ms",
      "lines",
      "recoveries",
      "skipped",
      "live_applied",
      "live_dropped",
      "live_hwm",
      "live_batch_ms",
    ]);
    expect(perf[0].detail).toMatch(/^transport=ethernet visible=1 poll_ms=500 /);
    await f.page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = 'throw new Error("late failure")';
      document.body.appendChild(script);
    });
    await expect
      .poll(async () => (await stages()).find((s) => s.stage === "window-error")?.detail)
      .toBe("late failure");
    expect(await f.page.getByTestId("presenter-dashboard").count()).toBe(1);
  });

  it("toggles the window's full screen with F11 and leaves it with Escape", async () => {
    await open();
    await f.page.keyboard.press("F11");
    await f.page.keyboard.press("Escape");
    await expect
      .poll(async () => (await calls("presenter_window_set_fullscreen")).map((c) => c.args))
      .toEqual([{ fullscreen: false }]);
    expect(await calls("presenter_window_toggle_fullscreen")).toHaveLength(1);
  });

  it("takes a preference written by another page 50 ms later, and while hidden only once shown", async () => {
    await open();
    await run(600);
    const write = async (minimal: boolean) => {
      const other = await f.context.newPage();
      await other.goto(`${f.server.url}/presenter.html#writer`);
      await other.evaluate((m) => {
        const rec = JSON.parse(localStorage.getItem("tzor-studio-preferences") as string);
        rec.state.presenterMinimalMode = m;
        localStorage.setItem("tzor-studio-preferences", JSON.stringify(rec));
      }, minimal);
      await other.close();
      await f.page.waitForFunction(
        (m) => JSON.parse(localStorage.getItem("tzor-studio-preferences") as string).state.presenterMinimalMode === m,
        minimal,
      );
    };
    await write(true);
    await run(40);
    expect(await f.page.getByText("Gateway Presenter").count()).toBe(1);
    await run(20);
    await f.page.getByText("Gateway Presenter").waitFor({ state: "detached" });
    await emit("presenter/visibility", false);
    await write(false);
    await run(500);
    expect(await f.page.getByText("Gateway Presenter").count()).toBe(0);
    await emit("presenter/visibility", true);
    await run(60);
    await f.page.getByText("Gateway Presenter").waitFor();
  });
});

describe("dashboard tiles", () => {
  it("beats at the wearer's rate and shows no number on the HR tile while not recording", async () => {
    await open({ devices: [device(7, { hr_bpm: 50, acquiring: false })] });
    await run(600);
    await expect.poll(() => text("beat-value")).toBe("50");
    expect(await text("hr-number-value")).toBe("—");
    const beatTile = f.page.locator('.presenter-tile:has([data-testid="beat-value"])');
    expect(
      await beatTile.evaluate((t) => [
        t.classList.contains("tzor-heartbeat-tile--active"),
        (t as HTMLElement).style.animationDuration,
      ]),
    ).toEqual([true, "1200ms"]);
    const hrTile = f.page.locator('.presenter-tile:has([data-testid="hr-number-value"])');
    expect(await hrTile.evaluate((t) => t.classList.contains("tzor-heartbeat-tile--active"))).toBe(false);
  });

  // A pulse is held still only where its row clips it away: a hold on a tile that shows would
  // stop its heartbeat on screen, and one missing ticks every hidden pulse on every frame.
  it.each([
    ["one wearer, whose tiles show", 1, "running"],
    ["sixty wearers, whose rows are too low to show their tiles", 60, "paused"],
  ])("holds the heartbeat still only where it cannot show: %s", async (_, n, state) => {
    const wearers = Array.from({ length: n }, (_, i) => device(i + 1, { hr_bpm: 60 }));
    await open({ prefs: { presenterDeviceLimit: 64 }, devices: wearers });
    await run(600);
    const pulsing = f.page.locator(
      ".tzor-heartbeat-tile--active, .tzor-heartbeat-icon--active, .tzor-heartbeat-value--active",
    );
    const states = () => pulsing.evaluateAll((els) => els.map((e) => getComputedStyle(e).animationPlayState));
    await expect.poll(async () => new Set(await states())).toEqual(new Set([state]));
    // The watch reports after a layout: once an observer of our own has had its first report,
    // the page's watch has had its own, and nothing has moved.
    await pulsing
      .first()
      .evaluate((e) => new Promise((r) => new IntersectionObserver((_, o) => (o.disconnect(), r(null))).observe(e)));
    expect(new Set(await states())).toEqual(new Set([state]));
    expect(await pulsing.count()).toBeGreaterThanOrEqual(n * 2);
  });

  it.each([
    [
      "a reading 5 s old without a reason",
      { resp_age_ms: 5000, resp_flags: 3, resp_rate_bpm: 15, resp_interval_ms: 4000 },
      "15",
      false,
      "stale",
    ],
    ["a rate of 90", { resp_age_ms: 100, resp_flags: 3, resp_rate_bpm: 90, resp_interval_ms: null }, "--", false, null],
    [
      "an interval of 12,000 ms",
      { resp_age_ms: 100, resp_flags: 3, resp_rate_bpm: 5, resp_interval_ms: 12000 },
      "5",
      true,
      "8500ms",
    ],
    [
      "an interval of 1,000 ms",
      { resp_age_ms: 100, resp_flags: 3, resp_rate_bpm: 60, resp_interval_ms: 1000 },
      "60",
      true,
      "1600ms",
    ],
  ])("breathes right for %s", async (_name, patch, value, breathing, extra) => {
    await open({ prefs: { presenterSecondWidgetType: "resp" }, devices: [device(7, patch)] });
    await run(600);
    await expect.poll(() => text("resp-value")).toBe(value);
    expect(await f.page.getByTestId("resp-tile").getAttribute("data-breathing")).toBe(String(breathing));
    if (breathing) {
      const duration = await f.page
        .locator(".tzor-resp-tile--active")
        .evaluate((t) => (t as HTMLElement).style.getPropertyValue("--tzor-resp-duration"));
      expect(duration).toBe(extra);
    } else if (extra) {
      expect(await f.page.locator(".presenter-tile:has([data-testid=resp-tile])").innerText()).toContain(extra);
    }
  });

  it.each([
    [{ presenterThirdEcgSource: "reconstructed" }, "ECG (QRS reconstructed) - R-peak + RR - 10.0s window - data-timed"],
    [{ presenterThirdEcgSource: "raw" }, "ECG (QRS reconstructed fallback) - waiting for live raw samples"],
    [
      { presenterThirdEcgSource: "reconstructed", presenterEcgLockRenderClock: true, presenterEcgLockedBpm: 75 },
      "ECG (QRS reconstructed) - R-peak + RR - 10.0s window - locked 75 bpm",
    ],
  ])("captions the ECG tile for %j", async (prefs, caption) => {
    await open({ prefs });
    await run(600);
    await expect.poll(() => text("ecg-caption")).toBe(caption);
  });

  it("shows the first device-limit devices and no row animation on Linux", async () => {
    await open({ prefs: { presenterDeviceLimit: 2 }, devices: [device(7), device(8), device(9)] });
    await run(600);
    await expect.poll(() => f.page.locator('[data-testid="presenter-row"]').count()).toBe(2);
    expect(await f.page.evaluate(() => document.documentElement.getAttribute("data-platform"))).toBe("linux");
    // Device 6 reported earlier: it takes the first row, moving the others.
    await answer("get_snapshot", snapshot([device(6, { last_seen_ms: T1 - 5000 }), device(7), device(8), device(9)]));
    await run(600);
    await expect
      .poll(() =>
        f.page
          .locator('[data-testid="presenter-row"]')
          .evaluateAll((r) => r.map((x) => x.getAttribute("data-device-id"))),
      )
      .toEqual(["6", "7"]);
    const rowAnimations = await f.page.evaluate(
      () =>
        document
          .getAnimations()
          .filter((a) => ((a.effect as KeyframeEffect | null)?.target as Element | null)?.matches("[data-row-key]"))
          .length,
    );
    expect(rowAnimations).toBe(0);
  });
});

describe("phase mode layout", () => {
  // Regression: the heart and breathing tiles of a stage row reached over its journey graph.
  it("keeps each row's tiles square and left of its journey graph at 1440 x 900", async () => {
    await f.page.setViewportSize({ width: 1440, height: 900 });
    const wearer = { wearerName: "Ann", profileImageDataUrl: "", queuePosition: 1, queueAssignedAtMs: T1 - 60_000 };
    const main = {
      journeyStartMs: T1 - 40_000,
      releasedToMainAtMs: T1 - 10_000,
      mainActivatedAtMs: T1 - 10_000,
      mainConfirmedAtMs: T1 - 9_000,
      forcedCooldownAtMs: null,
      offboardingStartMs: null,
    };
    await open({
      prefs: {
        presenterPhaseModeEnabled: true,
        presenterFirstWidgetType: "hr_number",
        presenterSecondWidgetType: "resp",
        presenterThirdWidgetType: "beat",
        deviceWearerProfiles: { "7": wearer },
        presenterPhaseAssignments: { "7": main },
      },
    });
    await run(600);
    await expect.poll(() => text("hr-number-value")).toBe("72");
    const rows = f.page.locator('[data-testid="presenter-row"]:has([data-testid="graph-area"])');
    expect(await rows.count()).toBeGreaterThan(0);
    for (const box of await rows.evaluateAll((els) =>
      els.map((row) => ({
        graph: row.querySelector('[data-testid="graph-area"]')!.getBoundingClientRect().left,
        tiles: Array.from(row.querySelectorAll('[data-testid="tile-square"]')).map((t) => {
          const r = t.getBoundingClientRect();
          return { right: r.right, width: r.width, height: r.height };
        }),
      })),
    )) {
      for (const t of box.tiles) {
        expect(t.right).toBeLessThanOrEqual(box.graph + 0.5);
        expect(Math.abs(t.width - t.height)).toBeLessThan(1);
      }
    }
    await shot("presenter-phase-layout");
  });
});

describe("ECG trend graph", () => {
  const frame = () => f.page.getByTestId("ecg-trend-frame");
  it("draws in a 3:1 box as high as the row allows", async () => {
    await mountComponent(f.page, f.server, {
      module: "e2e/presenter-fixtures.tsx",
      name: "EcgTrendFixture",
      props: { width: 1200, height: 240 },
    });
    await frame().getByRole("img", { name: "Raw ECG Trend" }).waitFor();
    expect(await frame().evaluate((e) => [e.clientWidth, e.clientHeight])).toEqual([720, 240]);
    expect(await f.page.getByText("Waiting for ECG", { exact: true }).count()).toBe(0);
  });

  it("says it waits for ECG where the box would be lower than 60 px", async () => {
    await mountComponent(f.page, f.server, {
      module: "e2e/presenter-fixtures.tsx",
      name: "EcgTrendFixture",
      props: { width: 1200, height: 50 },
    });
    await f.page.getByTestId("ecg-trend-box").getByText("Waiting for ECG", { exact: true }).waitFor();
    expect(await f.page.getByRole("img", { name: "Raw ECG Trend" }).count()).toBe(0);
  });

  it("sits in its box on the presenter when the ECG trend replaces the upper graph", async () => {
    await open({ prefs: { presenterShowHrGraph: true, presenterShowEcgTrendGraph: true } });
    await run(600);
    await f.page.getByTestId("ecg-trend-box").first().waitFor();
  });
});

describe("USB serial", () => {
  const hex = (bytes: number[]) => bytes.map((b) => b.toString(16).padStart(2, "0")).join("");
  // "MN", versions 1/1, the device, a sequence, the name's length and bytes, zero padded to 25.
  const nameLine = (dev: number, name: string) => {
    const b = [0x4d, 0x4e, 1, 1, dev & 0xff, dev >> 8, 1, 0, name.length, ...[...name].map((c) => c.charCodeAt(0))];
    return `rx ${hex([...b, ...Array(25 - b.length).fill(0)])}`;
  };
  // A 14-byte core summary: device, heart rate at 4, quality 6, motion 7, flags 8, battery 9.
  const summaryLine = (dev: number, hr: number) =>
    `rx ${hex([dev & 0xff, dev >> 8, 0, 0, hr, 0, 90, 5, 9, 70, 0, 0, 0, 0])}`;
  const linesSince = (lines: { seq: number; text: string }[], window: Rec) => ({
    ...(DESKTOP_ANSWERS.serial_monitor_get_lines_since as Rec),
    lineCount: lines.length,
    lines: lines.map((l) => ({ ...l, hostArrivalMs: T1 })),
    ...window,
  });

  it("names a row by its name line, takes the summary's rate and stores each name once", async () => {
    const lines = [
      { seq: 1, text: nameLine(7, "Desk 3") },
      { seq: 2, text: summaryLine(7, 64) },
    ];
    await open({
      prefs: {
        presenterTransport: "usb_serial",
        presenterFirstWidgetType: "hr_number",
        presenterSecondWidgetType: "none",
        presenterThirdWidgetType: "none",
      },
      bridge: { answers: { serial_monitor_get_lines_since: linesSince(lines, { oldestSeq: 1, newestSeq: 2 }) } },
    });
    await run(150);
    await expect.poll(() => text("wearer-name")).toBe("Desk 3");
    expect(await text("hr-number-value")).toBe("64");
    await answer(
      "serial_monitor_get_lines_since",
      linesSince([{ seq: 3, text: nameLine(7, "Desk 3") }], { oldestSeq: 1, newestSeq: 3 }),
    );
    await run(300);
    expect((await calls("set_device_alias")).map((c) => c.args)).toEqual([{ deviceId: 7, alias: "Desk 3" }]);
    expect((await calls("serial_monitor_get_lines_since"))[0].args).toEqual({ afterSeq: 0, maxLines: 2048 });
  });

  it("rebuilds once from a 4,096-line snapshot when the lines after its position were lost", async () => {
    await open({
      prefs: { presenterTransport: "usb_serial" },
      bridge: {
        answers: {
          serial_monitor_get_lines_since: linesSince([{ seq: 10, text: summaryLine(7, 60) }], {
            oldestSeq: 1,
            newestSeq: 10,
          }),
        },
      },
    });
    await run(150);
    await answer(
      "serial_monitor_get_lines_since",
      linesSince([{ seq: 30, text: summaryLine(7, 61) }], { oldestSeq: 20, newestSeq: 30 }),
    );
    await run(150);
    await answer("serial_monitor_get_lines_since", linesSince([], { oldestSeq: 20, newestSeq: 30 }));
    await run(500);
    expect((await calls("serial_monitor_get_snapshot")).map((c) => c.args)).toEqual([{ maxLines: 4096 }]);
  });
});

// Stands in for the React developer tools: after each commit, counts the components that rendered
// in it by where they stand on the page, the row of a device ("row:<id>"), the data-age badge
// ("age", it moves with the clock) or anywhere else ("page"). A component rendered in a commit
// when it did work and is not the very fiber that was current before (a skipped subtree keeps it).
function countRenders() {
  type Fiber = {
    tag: number;
    flags: number;
    child: Fiber | null;
    sibling: Fiber | null;
    return: Fiber | null;
    stateNode: unknown;
  };
  const COMPONENTS = new Set([0, 1, 11, 15]);
  const counts: Record<string, number> = {};
  (window as unknown as { __renders: Record<string, number> }).__renders = counts;
  const before = new WeakMap<object, Set<Fiber>>();
  const host = (fiber: Fiber): Element | null => {
    for (let f: Fiber | null = fiber; f; f = f.child) if (f.tag === 5) return f.stateNode as Element;
    for (let f: Fiber | null = fiber.return; f; f = f.return) if (f.tag === 5) return f.stateNode as Element;
    return null;
  };
  const place = (fiber: Fiber) => {
    const node = host(fiber);
    const row = node?.closest("[data-row-key]");
    if (row) return `row:${row.getAttribute("data-row-key")}`;
    return node?.textContent?.startsWith("data age") ? "age" : "page";
  };
  (window as unknown as { __REACT_DEVTOOLS_GLOBAL_HOOK__: unknown }).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => undefined,
    onScheduleFiberRoot: () => undefined,
    onCommitFiberUnmount: () => undefined,
    onPostCommitFiberRoot: () => undefined,
    onCommitFiberRoot(_id: number, root: { current: Fiber }) {
      const previous = before.get(root) ?? new Set<Fiber>();
      const current = new Set<Fiber>();
      const stack: Fiber[] = [root.current];
      for (let f = stack.pop(); f; f = stack.pop()) {
        current.add(f);
        if (COMPONENTS.has(f.tag) && (f.flags & 1) !== 0 && !previous.has(f)) {
          const at = place(f);
          counts[at] = (counts[at] ?? 0) + 1;
        }
        if (f.sibling) stack.push(f.sibling);
        if (f.child) stack.push(f.child);
      }
      before.set(root, current);
    },
  };
}

describe("renders at 64 devices", () => {
  const IDS = Array.from({ length: 64 }, (_, i) => 100 + i);
  const CHANGED = { 130: { hr_bpm: 91, rr_ms: 659, quality: 40 } };
  // The snapshot of the i-th poll: every record new, each last seen 250 ms after the poll before
  // (the observed rate every row shows stays put), four polls in each second of last-seen time.
  const devices = (i: number, patch: Record<number, Rec> = {}) =>
    IDS.map((id) => device(id, { last_seen_ms: T1 + 250 * i, ...patch[id] }));
  const renders = async () => {
    const counts = await f.page.evaluate(() => {
      const w = window as unknown as { __renders: Record<string, number> };
      const out = { ...w.__renders };
      for (const k of Object.keys(w.__renders)) delete w.__renders[k];
      return out;
    });
    delete counts.age;
    return counts;
  };
  // One poll of the snapshot (every 500 ms) and what rendered for it.
  const poll = async (snap: Rec[]) => {
    await answer("get_snapshot", snapshot(snap));
    await renders();
    const polls = (await calls("get_snapshot")).length;
    await run(500);
    expect((await calls("get_snapshot")).length).toBe(polls + 1);
    return renders();
  };

  it("renders only the row of the device that changed and the aggregates, and nothing when none did", async () => {
    await f.page.addInitScript(countRenders);
    await open({ prefs: { presenterDeviceLimit: 64 }, devices: devices(0) });
    for (let i = 1; i <= 12; i += 1) await poll(devices(i));
    expect(await f.page.locator('[data-testid="presenter-row"]').count()).toBe(64);

    expect(await poll(devices(13))).toEqual({});
    expect(await poll(devices(14, CHANGED))).toEqual({ "row:130": expect.any(Number), page: expect.any(Number) });
    // Its heart-rate trend goes on easing towards the new rate: only its own row draws that.
    expect(Object.keys(await poll(devices(15, CHANGED))).filter((k) => k !== "row:130")).toEqual([]);
    expect(await f.page.locator('[data-device-id="130"] [data-testid="beat-value"]').textContent()).toBe("91");
  });
});
