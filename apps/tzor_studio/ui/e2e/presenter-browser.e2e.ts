// The presenter page without the desktop: the mock transport, the page's start-up safety nets,
// and the studio's HTTP API and stream (the stub API) as a browser sees them.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launch, serveDist, type StaticServer } from "./harness";
import { startStubApi, type StubApi } from "./stub-api";
import { CONTROL_STATUS } from "../test/api-answers";

let server: StaticServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;

const SCREENS = join(__dirname, "..", "test-results", "screens");
const shot = (name: string) => page.screenshot({ path: join(SCREENS, `${name}.png`) });
const T0 = new Date("2026-01-01T09:00:00Z");

// The page's clock, frozen: time moves only by runFor.
async function freeze() {
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(new Date(T0.getTime() + 1000));
}

beforeAll(async () => {
  server = await serveDist();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 1600, height: 960 } });
  page = await context.newPage();
});
afterEach(async () => {
  await context?.close();
});

async function seed(record: unknown) {
  await page.addInitScript((r) => {
    if (sessionStorage.getItem("seeded") !== null) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("tzor-studio-preferences", typeof r === "string" ? r : JSON.stringify(r));
  }, record as never);
}

const rows = () => page.locator('[data-testid="presenter-row"]');

// The view is up (its module loaded and rendered once); only then does the page clock matter.
async function open(url: string) {
  await page.goto(url);
  await page.locator('[data-testid="presenter-dashboard"], [data-testid="collective-view"]').first().waitFor();
}

describe("mock transport without the desktop", () => {
  it("shows three mock devices within 2 s, beating", async () => {
    await freeze();
    await seed({
      state: {
        presenterTransport: "mock",
        presenterMockDeviceCount: 3,
        presenterMinimalMode: false,
        presenterPhaseModeEnabled: false,
      },
      version: 53,
    });
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByTestId("header-badges").innerText()).toContain("3 visible");
    const header = await page.getByTestId("header-badges").innerText();
    expect(await page.getByTestId("source-label").textContent()).toBe("3 discovered via mock gateway");
    expect(header).toContain("Mock data");
    expect(header).toContain("3 visible");
    const rate = Number(/(\d+) Hz observed/.exec(header)?.[1]);
    expect(rate).toBeGreaterThanOrEqual(9);
    expect(rate).toBeLessThanOrEqual(11);
    expect(await page.getByTestId("wearer-name").allTextContents()).toEqual([
      "Mock Device 1",
      "Mock Device 2",
      "Mock Device 3",
    ]);
    expect(await page.getByTestId("device-line").allTextContents()).toEqual(["Device 101", "Device 204", "Device 307"]);
    expect(await rows().evaluateAll((r) => r.map((x) => x.getAttribute("data-device-id")))).toEqual([
      "101",
      "204",
      "307",
    ]);
    const tiles = page.locator('[data-testid="presenter-row"] .presenter-tile:has([data-testid="hr-number-value"])');
    expect(await tiles.count()).toBe(3);
    expect(await tiles.evaluateAll((t) => t.every((x) => x.classList.contains("tzor-heartbeat-tile--active")))).toBe(
      true,
    );
    await shot("presenter-mock");
  });

  it("shows the first device-limit devices and groups them in collective mode", async () => {
    await freeze();
    await seed({
      state: {
        presenterTransport: "mock",
        presenterMockDeviceCount: 5,
        presenterDeviceLimit: 2,
        presenterPhaseModeEnabled: false,
        presenterMinimalMode: true,
      },
      version: 53,
    });
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(1500);
    await expect.poll(() => rows().count()).toBe(2);
    expect(await page.getByText("Gateway Presenter").count()).toBe(0);
    await page.evaluate(() => {
      const rec = JSON.parse(localStorage.getItem("tzor-studio-preferences") as string);
      rec.state.presenterGroupModeEnabled = true;
      rec.state.deviceGroupAssignments = { "101": 1, "204": 1 };
      localStorage.setItem("tzor-studio-preferences", JSON.stringify(rec));
    });
    await page.reload();
    await page.getByText("Collective Pulse").waitFor();
    await page.clock.runFor(1500);
    const railNames = await page.getByTestId("group-rail").locator("button").allTextContents();
    expect(railNames).toEqual(["Team 1", "Open field"]);
    await page.keyboard.press("Escape");
    await shot("presenter-collective");
  });

  it("calls a one-member team's shared response unavailable, and Escape clears what was chosen", async () => {
    await freeze();
    await seed({
      state: {
        presenterTransport: "mock",
        presenterMockDeviceCount: 3,
        presenterPhaseModeEnabled: false,
        presenterGroupModeEnabled: true,
        deviceGroupAssignments: { "101": 1, "204": 1, "307": 2 },
      },
      version: 53,
    });
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(3000);
    expect(await page.getByRole("img", { name: "Collective field" }).getAttribute("viewBox")).toBe("0 0 1000 640");
    const team2 = page.getByTestId("group-rail").filter({ hasText: "Team 2" });
    expect(await team2.getByTestId("shared-response").textContent()).toBe("Unavailable");

    await page.locator('.collective-node[data-device-id="101"]').click();
    await page.getByTestId("inspector").waitFor();
    expect(await page.locator(".collective-node--selected").getAttribute("data-device-id")).toBe("101");
    expect(await page.locator('[data-testid="group-rail"] button[aria-pressed="true"]').textContent()).toBe("Team 1");
    await page.getByRole("button", { name: /^Shared response describes/ }).click();
    await page.getByRole("dialog", { name: "About shared response" }).waitFor();

    await page.keyboard.press("Escape");
    await page.getByTestId("inspector").waitFor({ state: "detached" });
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.locator(".collective-node--selected").count()).toBe(0);
    expect(await page.locator('[aria-pressed="true"]').count()).toBe(0);
  });
});

describe("phase mode", () => {
  // Page time when the clock is paused; phase records are written relative to it.
  const N = T0.getTime() + 1000;
  const profile = (wearerName: string, queuePosition: number | null = null) => ({
    wearerName,
    profileImageDataUrl: "",
    queuePosition,
    queueAssignedAtMs: null,
  });
  const record = (
    start: number,
    released: number | null,
    activated: number | null,
    confirmed: number | null,
    cooldown: number | null,
  ) => ({
    journeyStartMs: N + start,
    releasedToMainAtMs: released === null ? null : N + released,
    mainActivatedAtMs: activated === null ? null : N + activated,
    mainConfirmedAtMs: confirmed === null ? null : N + confirmed,
    forcedCooldownAtMs: cooldown === null ? null : N + cooldown,
    offboardingStartMs: null,
  });
  const phasePrefs = (phases: Record<string, unknown>, profiles: Record<string, unknown>) => ({
    state: {
      presenterTransport: "mock",
      presenterMockDeviceCount: 5,
      presenterPhaseModeEnabled: true,
      presenterMinimalMode: false,
      presenterPhaseAssignments: phases,
      deviceWearerProfiles: profiles,
    },
    version: 53,
  });
  const rowOf = (stage: string) => page.locator(`[data-row-stage="${stage}"]`);
  const headOf = async (stage: string) =>
    Number(await rowOf(stage).getByTestId("journey-head").getAttribute("data-head-pct"));
  const badgeOf = (stage: string) => rowOf(stage).locator("[data-slot]");

  it("puts cooldown, main and anticipation in rows of 1:2:1, moves the heads and names the queue", async () => {
    await freeze();
    await seed(
      phasePrefs(
        {
          // Just sent to cooldown 2 s ago.
          "101": record(-200_000, -150_000, -150_000, -140_000, -2000),
          // Activated 10 s ago and not yet confirmed: in the start buffer.
          "204": record(-60_000, -10_000, -10_000, null, null),
          // Five seconds into anticipation.
          "307": record(-5000, null, null, null, null),
          // Starts in a minute: anticipation, but behind 307, and first in the queue.
          "410": record(60_000, null, null, null, null),
        },
        {
          "513": profile("Noor", 2),
          "900": profile("Bram", 1),
          "901": profile("Sem"),
          "902": profile("  "),
        },
      ),
    );
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(500);
    const order = await page
      .locator("[data-row-stage]")
      .evaluateAll((rs) =>
        rs.map((r) => [
          r.getAttribute("data-row-stage"),
          r.querySelector("[data-device-id]")?.getAttribute("data-device-id"),
        ]),
      );
    expect(order).toEqual([
      ["cooldown", "101"],
      ["main", "204"],
      ["acclimation", "307"],
    ]);
    const heights = await page
      .locator("[data-row-stage]")
      .evaluateAll((rs) => rs.map((r) => r.getBoundingClientRect().height));
    expect(Math.abs(heights[1] - 2 * heights[0])).toBeLessThanOrEqual(12);
    expect(Math.abs(heights[2] - heights[0])).toBeLessThanOrEqual(1);
    // Each journey track takes the rest of its row.
    const edges = await page
      .getByTestId("presenter-row")
      .evaluateAll((rs) =>
        rs.map(
          (r) =>
            r.getBoundingClientRect().right -
            (r.querySelector('[data-testid="journey-graph"]') as Element).getBoundingClientRect().right,
        ),
      );
    for (const gap of edges) expect(gap).toBeLessThanOrEqual(16);

    expect(await badgeOf("cooldown").textContent()).toBe("net klaar");
    expect(await badgeOf("main").getAttribute("aria-label")).toBe("Fase: nu bezig");
    expect(await badgeOf("main").getAttribute("class")).toContain("tzor-phase-live--active");
    expect(await badgeOf("acclimation").textContent()).toBe("gaat zo beginnen");

    // The default track: anticipation ends at 0.24 over 30 s, the start buffer ends at 0.312 over
    // 20 s, and cooldown runs from 0.72 to 1.06 over 24 s.
    expect(await headOf("acclimation")).toBeCloseTo(0.044, 2);
    expect(await headOf("main")).toBeCloseTo(0.24 + 0.072 * (10.5 / 20), 2);
    expect(await headOf("cooldown")).toBeCloseTo(0.72 + 0.34 * (2.5 / 24), 2);

    // Each entry is an initial (no picture) and a name; a queued record without a profile is a
    // participant, and a blank name queues no one.
    expect(await page.getByTestId("queued").allTextContents()).toEqual(["PParticipant", "BBram", "NNoor"]);
    expect(await page.getByTestId("up-next").innerText()).toContain("+1");
    const labels = await page.getByLabel("Session flow").locator(".grid span").allTextContents();
    expect(labels).toEqual(["Anticipation", "Main Stage", "Cooldown"]);
    await shot("presenter-phase");

    await page.clock.runFor(4000);
    await expect.poll(() => badgeOf("cooldown").textContent()).toBe("gaat zo beginnen");
    // Unconfirmed, the main participant waits at the end of the start buffer; anticipation holds
    // at its boundary once its 30 s are up.
    await page.clock.fastForward(26_000);
    await page.clock.runFor(200);
    await expect.poll(() => headOf("main")).toBeCloseTo(0.312, 3);
    await expect.poll(() => headOf("acclimation")).toBeCloseTo(0.24, 3);
  });

  it("leaves a stage without a participant as an empty row, and says when no one is queued", async () => {
    await freeze();
    await seed(phasePrefs({ "204": record(-60_000, -10_000, -10_000, -5000, null) }, {}));
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(500);
    expect(
      await page
        .locator("[data-row-stage]")
        .evaluateAll((rs) => rs.map((r) => [r.getAttribute("data-row-stage"), r.getAttribute("aria-label")])),
    ).toEqual([
      ["cooldown", "cooldown"],
      ["main", null],
      ["acclimation", "anticipation"],
    ]);
    expect(await rowOf("main").getByTestId("presenter-row").getAttribute("data-device-id")).toBe("204");
    // Confirmed 5.5 s ago: presenting, from the end of the start buffer over 120 s.
    expect(await headOf("main")).toBeCloseTo(0.312 + 0.336 * (5.5 / 120), 2);
    expect(await page.getByTestId("up-next").innerText()).toBe("No one queued");
  });
});

describe("page start", () => {
  it.each([
    ['{"state":{"darkModeEnabled":true},"version":53}', "dark", true],
    ['{"state":{"darkModeEnabled":"yes"},"version":53}', "light", false],
    ["{not json", "light", false],
  ])("starts %s as %s before any module runs", async (record, scheme, dark) => {
    await page.route("**/assets/**", (route) => route.abort());
    await seed(record);
    await page.goto(`${server.url}/presenter.html`);
    const root = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains("dark"),
      scheme: document.documentElement.style.colorScheme,
    }));
    expect(root).toEqual({ dark, scheme });
    expect(await page.getByRole("heading").textContent()).toBe("Loading presenter…");
    expect(await page.locator(".boot-hint").textContent()).toBe("entry=presenter.html");
  });

  it("replaces a page whose scripts never ran with the boot time-out card at 8 s", async () => {
    await freeze();
    await page.route("**/assets/**", (route) => route.abort());
    await page.goto(`${server.url}/presenter.html`);
    await page.clock.runFor(7900);
    expect(await page.getByText("Presenter boot timeout").count()).toBe(0);
    await page.clock.runFor(200);
    await page.getByRole("heading", { name: "Presenter boot timeout" }).waitFor();
    const text = await page.locator("#root").innerText();
    expect(text).toContain(
      "The presenter frontend did not finish booting. This is a known issue on Linux / WebKitGTK.",
    );
    expect(Number(/elapsed=(\d+)ms/.exec(text)?.[1])).toBeGreaterThanOrEqual(8000);
    expect(await page.locator("#root img").getAttribute("src")).toBe("/in_app_logo.png");
    await page.getByRole("button", { name: "Reload" }).waitFor();
    await shot("presenter-boot-timeout");
  });

  it("keeps a mounted page: no boot time-out card after 10 s", async () => {
    await freeze();
    await seed({ state: { presenterTransport: "mock", presenterPhaseModeEnabled: false }, version: 53 });
    await open(`${server.url}/presenter.html`);
    await page.clock.fastForward(10_000);
    expect(await page.getByText("Presenter boot timeout").count()).toBe(0);
    expect(await page.locator("#root").getAttribute("data-presenter-mounted")).toBe("true");
  });

  it("shows the start-up failure card for a view that throws in its first render, and no boot card", async () => {
    await freeze();
    await page.route(/PresenterScreen-[^/]*\.js$/, (route) =>
      route.fulfill({
        contentType: "text/javascript",
        body: 'export function PresenterScreen() { throw new Error("view exploded"); }',
      }),
    );
    await page.goto(`${server.url}/presenter.html?probe=1#x`);
    await page.getByRole("heading", { name: "Presenter failed during frontend startup" }).waitFor();
    await page.clock.runFor(9000);
    expect(await page.getByText("Presenter boot timeout").count()).toBe(0);
    const hint = await page.locator(".boot-detail").textContent();
    expect(hint).toContain("view exploded\n\n--- startup diagnostics ---\nhref=");
    expect(hint).toContain("search=?probe=1\nhash=#x\nentry=presenter-main");
    await shot("presenter-render-failed");
  });

  it("leaves the view up for an error after start", async () => {
    await freeze();
    await seed({
      state: { presenterTransport: "mock", presenterPhaseModeEnabled: false, presenterMinimalMode: false },
      version: 53,
    });
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(1000);
    // An uncaught error of a script of the page.
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = 'throw new Error("late failure")';
      document.body.appendChild(script);
    });
    await page.clock.runFor(100);
    await page.getByText("Gateway Presenter").waitFor();
    expect(await page.getByText("Presenter frontend failed").count()).toBe(0);
  });

  it("enters the document's full screen on F11 in a plain browser", async () => {
    await seed({ state: { presenterTransport: "mock" }, version: 53 });
    await page.goto(`${server.url}/presenter.html`);
    await page.locator('[data-presenter-mounted="true"]').waitFor();
    await page.keyboard.press("F11");
    await page.waitForFunction(() => document.fullscreenElement !== null);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.fullscreenElement === null);
  });

  it("follows a preference written by another page 50 ms later", async () => {
    await freeze();
    await seed({
      state: { presenterTransport: "mock", presenterPhaseModeEnabled: false, presenterMinimalMode: false },
      version: 53,
    });
    await open(`${server.url}/presenter.html`);
    await page.clock.runFor(1000);
    const other = await context.newPage();
    await other.goto(`${server.url}/presenter.html#writer`);
    await other.evaluate(() => {
      const rec = JSON.parse(localStorage.getItem("tzor-studio-preferences") as string);
      rec.state.presenterMinimalMode = true;
      localStorage.setItem("tzor-studio-preferences", JSON.stringify(rec));
    });
    // The storage event arrives as the page's own event; the re-read waits 50 ms on its clock.
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem("tzor-studio-preferences") as string).state.presenterMinimalMode === true,
    );
    await page.clock.runFor(40);
    expect(await page.getByText("Gateway Presenter").count()).toBe(1);
    await page.clock.runFor(20);
    await page.getByText("Gateway Presenter").waitFor({ state: "detached" });
  });
});

describe("the browser against the studio's API", () => {
  let api: StubApi;
  beforeEach(async () => {
    api = await startStubApi();
  });
  afterEach(async () => {
    await api.close();
  });

  // Status documents as the studio writes them: the recorded one, with the test's devices.
  const doc = (devices: unknown[]) => ({
    ...CONTROL_STATUS,
    ts_ms: T0.getTime(),
    devices,
    control: { ...CONTROL_STATUS.control, participants: [] },
  });
  const statusDevice = (id: number, seen: number, hr: number) => ({
    ...CONTROL_STATUS.devices[0],
    device_id: id,
    hr_bpm: hr,
    last_seen_ms: seen,
    recording_status: { ...CONTROL_STATUS.devices[0].recording_status, last_seen_ms: seen },
  });
  const ecgFrame = (first: number, ts: number) => ({
    kind: "live_ecg",
    ts_ms: ts,
    gw_id: 0,
    rssi: -40,
    gateway_rx_ms: 1,
    device_id: 7,
    stream_id: 0,
    flags: 5,
    sample_rate_hz: 500,
    frame_seq: first / 32,
    tick_ms: first * 2,
    first_sample_index: first,
    sample_count: 32,
    samples: Array.from({ length: 32 }, (_, i) => Math.round(2000 * Math.sin((first + i) / 8))),
    alt_samples: null,
    sequence_gap: 0,
    sample_gap: 0,
    reordered: false,
  });
  const ethernetPrefs = {
    state: {
      presenterTransport: "ethernet",
      presenterPhaseModeEnabled: false,
      presenterMinimalMode: false,
      presenterFirstWidgetType: "beat",
      presenterSecondWidgetType: "ecg",
      presenterSecondEcgSource: "raw",
    },
    version: 53,
  };

  it("polls the status document every 500 ms over one stream and draws a single-lead ECG frame", async () => {
    await freeze();
    await seed(ethernetPrefs);
    api.setStatus(doc([statusDevice(7, T0.getTime(), 72)]));
    await open(`${api.url}/presenter`);
    await api.waitForSockets(1);
    await page.clock.runFor(2000);
    const polls = api.requestsTo("/v1/control/status", "GET");
    expect(polls.length).toBeGreaterThanOrEqual(4);
    expect(polls.length).toBeLessThanOrEqual(6);
    expect(polls[0].headers.accept).toBe("application/json");
    expect(api.upgradeCount()).toBe(1);
    await page.locator('[data-device-id="7"]').waitFor();
    expect(await page.getByTestId("beat-value").textContent()).toBe("72");
    for (let f = 0; f < 20; f += 1) api.push(ecgFrame(f * 32, T0.getTime() + 2000 + f * 64));
    // The frames come over the network; each step of the page clock gives the 80 ms flush a turn.
    await expect
      .poll(async () => {
        await page.clock.runFor(100);
        return page.getByTestId("ecg-caption").textContent();
      })
      .toBe("ECG (raw stream) - 10.0s window - live sample trace");
    await shot("presenter-browser-stream");
  });

  it("shows a failed status answer in the amber card", async () => {
    await freeze();
    await seed(ethernetPrefs);
    api.answer("GET", "/v1/control/status", { status: 503, body: "busy" });
    await open(`${api.url}/presenter/`);
    await page.clock.runFor(600);
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe("control status fetch failed (503)");
    await shot("presenter-browser-503");
  });

  it("walks the reconnect delays with upgrades refused, then offers a manual reconnect", async () => {
    await freeze();
    await seed(ethernetPrefs);
    api.refuseUpgrades(true);
    await open(`${api.url}/presenter`);
    const banner = page.getByTestId("stream-banner");
    await banner.waitFor();
    // The first close comes while the page clock stands still: the first attempt follows it by
    // 400 ms plus up to 200 ms of jitter. (The whole schedule is the model's own table.)
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="stream-banner"]')?.textContent?.includes("(attempt 1/8)…"),
    );
    await page.clock.runFor(399);
    expect(api.upgradeCount()).toBe(1);
    await page.clock.runFor(201);
    await expect.poll(() => api.upgradeCount()).toBe(2);
    const delays = [800, 1600, 3200, 6400, 12_800, 25_600, 30_000];
    for (let n = 2; n <= 8; n += 1) {
      await page.waitForFunction(
        (t) => document.querySelector('[data-testid="stream-banner"]')?.textContent?.includes(t),
        `(attempt ${n}/8)…`,
      );
      // A jump, not a walk: the long waits need only the reconnect timer to fire.
      await page.clock.fastForward(delays[n - 2] + 500);
      await expect.poll(() => api.upgradeCount()).toBe(n + 1);
    }
    await page
      .getByText("Presenter stream offline — reconnect attempt 8/8 capped. Manual reconnect required.")
      .waitFor();
    expect(api.upgradeCount()).toBe(9);
    await shot("presenter-browser-offline");
    await page.getByRole("button", { name: "Reconnect now" }).click();
    await page.getByText("Reconnecting to presenter stream (attempt 1/8)…").waitFor();
  });
});
