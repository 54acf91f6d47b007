// The coordinator page in chromium against the stub API, served at its page route so the page's
// origin is the gateway: the frame and live link, the timer, the new-participant view and the
// board.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { BEAT_EVENT, LIVE_ECG_FRAME } from "../test/api-answers";
import { ack, snapshot, timerState, type DeviceSpec, type ParticipantSpec } from "./coordinator-docs";
import { fakeCalls, installFakeBridge, launch } from "./harness";
import { startStubApi, type StubApi } from "./stub-api";

const SCREENS = join(__dirname, "..", "test-results", "screens");
mkdirSync(SCREENS, { recursive: true });
const T0 = new Date("2026-01-01T00:00:00Z").getTime();

let browser: Browser;
let stub: StubApi;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  stub = await startStubApi();
});
afterEach(async (ctx) => {
  await page
    ?.screenshot({ path: join(SCREENS, `coordinator-${ctx.task.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 80)}.png`) })
    .catch(() => undefined);
  await context?.close();
  await stub.close();
});

interface OpenOptions {
  hash?: string;
  width?: number;
  height?: number;
  desktop?: boolean;
  // Leave the page clock flowing (dragging needs animation frames).
  flowing?: boolean;
}

async function open(options: OpenOptions = {}) {
  context = await browser.newContext({ viewport: { width: options.width ?? 1500, height: options.height ?? 950 } });
  context.setDefaultTimeout(10_000);
  page = await context.newPage();
  if (options.desktop) await installFakeBridge(page, { label: "timer" });
  // A paused clock starts a minute early: the installed clock runs until paused, and a loaded
  // machine must still reach pauseAt before the paused moment lies in the past.
  if (options.flowing) await page.clock.install({ time: T0 });
  else {
    await page.clock.install({ time: T0 - 60_000 });
    await page.clock.pauseAt(T0);
  }
  await page.goto(`${stub.url}/coordinator${options.hash ?? ""}`);
  await stub.waitForSockets(1);
}

async function push(devices: DeviceSpec[], participants: ParticipantSpec[] = []) {
  stub.push(snapshot(devices, participants, T0));
}

const posts = (path: string) => stub.requestsTo(path, "POST").map((r) => JSON.parse(r.body) as Record<string, unknown>);

describe("start and frame", () => {
  it("starts with empty storage: route, records, operator and one socket to each stream", async () => {
    await open();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/participants");
    const records = await page.evaluate(() => [
      localStorage.getItem("tzor-coordinator-operator"),
      localStorage.getItem("tzor-coordinator-config"),
    ]);
    const operator = JSON.parse(records[0] ?? "{}") as { operatorId: string; operatorName: string };
    expect(operator.operatorId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(operator.operatorName).toBe("");
    expect(records[1]).toBe(`{"gatewayUrl":"${stub.url}","theme":"system","configSidebarOpen":true}`);
    await page.getByText("Unnamed operator").first().waitFor();
    await expect.poll(() => stub.recordingSocketCount()).toBe(1);
    expect([stub.upgradesTo("/v1/stream"), stub.upgradesTo("/v1/recording/stream")]).toEqual([1, 1]);
    await expect.poll(() => stub.requestsTo("/v1/control/status", "GET").length).toBe(1);
    await page
      .getByTestId("connection-badge")
      .getByText(/^ws · \d+ms$/)
      .waitFor();
  });

  it("normalises the gateway address on leaving the field; an ftp address opens no socket", async () => {
    await open();
    const field = page.getByLabel("Gateway URL");
    await field.fill("http://0.0.0.0:18080/");
    await field.blur();
    await expect.poll(() => field.inputValue()).toBe("http://127.0.0.1:18080");
    await page.getByLabel("Saved").waitFor();
    expect(
      JSON.parse((await page.evaluate(() => localStorage.getItem("tzor-coordinator-config"))) ?? "{}").gatewayUrl,
    ).toBe("http://127.0.0.1:18080");
    await field.fill(stub.url);
    await field.blur();
    await stub.waitForSockets(1);
    await expect.poll(() => stub.recordingSocketCount()).toBe(1);
    const before = stub.requests.filter((r) => r.method === "UPGRADE").length;
    await field.fill("ftp://x");
    await field.blur();
    expect(
      JSON.parse((await page.evaluate(() => localStorage.getItem("tzor-coordinator-config"))) ?? "{}").gatewayUrl,
    ).toBe("ftp://x");
    await page.getByTestId("connection-line").getByText("Disconnected").waitFor();
    expect(await page.getByTestId("connection-line").getAttribute("title")).toBe("gatewayUrl invalid: ftp://x");
    await page.clock.runFor(10_000);
    expect(stub.requests.filter((r) => r.method === "UPGRADE").length).toBe(before);
    await expect.poll(() => stub.socketCount() + stub.recordingSocketCount()).toBe(0);
  });

  it("walks eight reconnects, shows the overlay when they are spent, and tries again 30 s later", async () => {
    stub.refuseUpgrades(true);
    context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
    page = await context.newPage();
    await page.clock.install({ time: T0 - 60_000 });
    await page.clock.pauseAt(T0);
    await page.goto(`${stub.url}/coordinator`);
    await expect.poll(() => stub.upgradesTo("/v1/stream")).toBe(1);
    const line = page.getByTestId("connection-line");
    for (const [i, delay] of [400, 800, 1600, 3200, 5000, 5000, 5000, 5000].entries()) {
      await line.getByText(`Reconnecting (attempt ${i + 1}/8)`).waitFor();
      await page.getByTestId("connection-badge").getByText("Reconnecting").waitFor();
      await page.clock.runFor(delay);
      // Chromium itself spaces out new sockets to a host that keeps refusing them.
      await expect.poll(() => stub.upgradesTo("/v1/stream"), { timeout: 15_000 }).toBe(i + 2);
    }
    const overlay = page.getByRole("dialog", { name: "Lost connection to the TZOR gateway" });
    await overlay.waitFor();
    await overlay
      .getByText(
        "The gateway may have restarted or your network changed. Try reconnecting; the coordinator will resync automatically.",
      )
      .waitFor();
    await overlay.getByRole("button", { name: "Retry connection" }).waitFor();
    await line.getByText("Connection lost").waitFor();
    stub.refuseUpgrades(false);
    await page.clock.runFor(29_000);
    expect(stub.upgradesTo("/v1/stream")).toBe(9);
    await page.clock.runFor(1000);
    await stub.waitForSockets(1, 15_000);
    await overlay.waitFor({ state: "detached" });
  });

  it("ordinary stream traffic leaves the link live and the board current", async () => {
    await open();
    for (const doc of [BEAT_EVENT, LIVE_ECG_FRAME, timerState(null, 120_000, false)]) stub.push(doc);
    await push([{ id: 7 }], [{ id: 7, stage: "main_stage", name: "Ann" }]);
    const card = page.locator('[data-device-id="7"]');
    await page.getByRole("region", { name: "Baseline" }).locator('[data-device-id="7"]').waitFor();
    await page
      .getByTestId("connection-badge")
      .getByText(/^ws · \d+ms$/)
      .waitFor();
    await expect(page.getByTestId("connection-line").textContent()).resolves.toContain("Connected");
    await card.getByText("Ann").waitFor();
    // A snapshot that does not fit is an error the line shows.
    stub.push({ ...snapshot([{ id: 7 }], [{ id: 7, stage: "warmup", name: "Ann" }]) });
    await page.getByTestId("connection-line").getByText("Connection error").waitFor();
  });
});

describe("timer", () => {
  it("in a browser: idle from the stopped shared timer, urgency from stream states, offsets, keys", async () => {
    await open();
    await page.getByRole("button", { name: "Open Timer" }).click();
    const stage = page.locator("[data-phase]");
    await page.getByTestId("timer-digits").getByText("—").waitFor();
    await page.getByText("Waiting to start").waitFor();
    await page.getByRole("button", { name: "Start 2:00" }).waitFor();
    await page.getByText("TZO Studio · Anticipation Timer").waitFor();
    await page.getByText("Connected", { exact: true }).waitFor();
    for (const [ago, digits, urgency] of [
      [115_500, "0:05", "critical"],
      [110_500, "0:10", "urgent"],
      [109_000, "0:11", "normal"],
    ] as const) {
      stub.push(timerState(T0 - ago, 120_000, true));
      await page.getByTestId("timer-digits").getByText(digits).waitFor();
      expect([await stage.getAttribute("data-phase"), await stage.getAttribute("data-urgency")]).toEqual([
        "running",
        urgency,
      ]);
    }
    await page.getByRole("button", { name: "Add 30 seconds" }).click();
    await page.getByRole("button", { name: "Add 30 seconds" }).click();
    await page.getByTestId("timer-digits").getByText("1:11").waitFor();
    stub.push(timerState(T0 - 100_000, 120_000, true));
    await page.getByTestId("timer-digits").getByText("0:20").waitFor();
    // Space does nothing while running.
    await page.keyboard.press("Space");
    await page.clock.runFor(500);
    expect(posts("/v1/timer/start")).toEqual([]);
    // Past zero the shared record still runs: the view shows it finished and Space restarts.
    stub.push(timerState(T0 - 200_000, 120_000, true));
    await page.getByText("Finished").waitFor();
    stub.answer("POST", "/v1/timer/start", {
      body: { started_at_ms: T0, duration_ms: 120_000, remaining_ms: 120_000, is_running: true },
    });
    await page.keyboard.press("Space");
    await expect.poll(() => posts("/v1/timer/start")).toEqual([{ duration_ms: 120_000 }]);
    await page.getByTestId("timer-digits").getByText("2:00").waitFor();
    // A stop from the stream returns to idle; R starts again.
    stub.push(timerState(null, 90_000, false));
    await page.getByRole("button", { name: "Start 1:30" }).waitFor();
    await page.keyboard.press("r");
    await expect.poll(() => posts("/v1/timer/start").length).toBe(2);
    expect(posts("/v1/timer/start")[1]).toEqual({ duration_ms: 90_000 });
    await page.keyboard.press("Escape");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/participants");
  });

  // The 240 px ring stood behind the large digits and crossed them.
  it.each([
    [1280, 800, 120_000, true],
    [1280, 800, 600_000, true],
    [1920, 1080, 120_000, true],
    [800, 600, 120_000, false],
  ])("at %i x %i with %i ms running, the ring and the digits never overlap", async (width, height, duration, ring) => {
    await open({ hash: "#/timer", width, height });
    // The view's own socket is open before the state goes out.
    await page.getByTestId("timer-view").getByText("Connected", { exact: true }).waitFor();
    stub.push(timerState(T0 - 1_000, duration, true));
    await page.locator("[data-phase=running]").waitFor();
    const digits = (await page.getByTestId("timer-digits").boundingBox())!;
    expect(digits.x).toBeGreaterThanOrEqual(0);
    expect(digits.x + digits.width).toBeLessThanOrEqual(width);
    if (!ring) {
      expect(await page.getByTestId("timer-ring").count()).toBe(0);
      return;
    }
    const r = (await page.getByTestId("timer-ring").boundingBox())!;
    expect([r.width, r.height]).toEqual([240, 240]);
    const apart =
      r.x + r.width <= digits.x ||
      digits.x + digits.width <= r.x ||
      r.y + r.height <= digits.y ||
      digits.y + digits.height <= r.y;
    expect(apart, `ring ${JSON.stringify(r)} and digits ${JSON.stringify(digits)}`).toBe(true);
    expect(r.x).toBeGreaterThanOrEqual(0);
  });

  it("in a browser, Start posts to the gateway and the display runs from the answer", async () => {
    stub.answer("GET", "/v1/timer/state", {
      body: { started_at_ms: null, duration_ms: 90_000, remaining_ms: 90_000, is_running: false },
    });
    stub.answer("POST", "/v1/timer/start", {
      body: { started_at_ms: T0, duration_ms: 90_000, remaining_ms: 90_000, is_running: true },
    });
    stub.answer("POST", "/v1/timer/stop", {
      body: { started_at_ms: null, duration_ms: 90_000, remaining_ms: 0, is_running: false },
    });
    await open({ hash: "#/timer" });
    await page.getByRole("button", { name: "Start 1:30" }).click();
    await page.getByText("Running").waitFor();
    await page.clock.runFor(2000);
    await page.getByTestId("timer-digits").getByText("1:28").waitFor();
    expect(posts("/v1/timer/start")).toEqual([{ duration_ms: 90_000 }]);
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByRole("button", { name: "Start 1:30" }).waitFor();
  });

  // Regression: a shared timer that never had a duration read 0:00 and Start posted 0, which the
  // API refused while the page showed nothing.
  it("a shared timer without a duration starts with 2:00, and a refused start is shown under Start", async () => {
    stub.answer("GET", "/v1/timer/state", {
      body: { started_at_ms: null, duration_ms: 0, remaining_ms: 0, is_running: false },
    });
    stub.answer("POST", "/v1/timer/start", { status: 409, body: { error: "timer_busy" } });
    await open({ hash: "#/timer" });
    await page.getByRole("button", { name: "Start 2:00" }).click();
    await expect.poll(() => posts("/v1/timer/start")).toEqual([{ duration_ms: 120_000 }]);
    await page
      .getByTestId("timer-failure")
      .getByText("HTTP 409 on /v1/timer/start: timer_busy", { exact: true })
      .waitFor();
    stub.answer("POST", "/v1/timer/start", {
      body: { started_at_ms: T0, duration_ms: 120_000, remaining_ms: 120_000, is_running: true },
    });
    await page.getByRole("button", { name: "Start 2:00" }).click();
    await page.getByText("Running").waitFor();
    expect(await page.getByTestId("timer-failure").count()).toBe(0);
  });

  it("in the desktop, the commands start it, their answer is applied, and Escape hides the window", async () => {
    await open({ hash: "#/timer", desktop: true });
    // The recorded timer_get_state answer: 60 s started at 1798482204728 and running.
    await page.clock.setSystemTime(1798482204728 + 5000);
    await page.clock.runFor(250);
    await page.getByTestId("timer-digits").getByText("0:55").waitFor();
    await page.evaluate(() => {
      const w = window as unknown as {
        __fakeBridge: { handlers: Record<string, (a: { durationMs: number }) => unknown> };
      };
      w.__fakeBridge.handlers.timer_start = (a) => ({
        started_at_ms: Date.now(),
        duration_ms: a.durationMs,
        remaining_ms: a.durationMs,
        is_running: true,
      });
      w.__fakeBridge.handlers.timer_stop = () => ({
        started_at_ms: null,
        duration_ms: 90_000,
        remaining_ms: 0,
        is_running: false,
      });
    });
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByRole("button", { name: "Start 1:30" }).click();
    await page.getByTestId("timer-digits").getByText("1:30").waitFor();
    await page.keyboard.press("Escape");
    await expect
      .poll(async () => (await fakeCalls(page)).map((c) => [c.cmd, c.args]))
      .toEqual([
        ["timer_get_state", {}],
        ["timer_stop", {}],
        ["timer_start", { durationMs: 90_000 }],
        ["timer_window_hide", {}],
      ]);
  });
});

describe("new participant", () => {
  const fill = async (label: string, value: string) => page.getByLabel(label, { exact: true }).fill(value);

  async function openNew(devices: DeviceSpec[] = [{ id: 7 }, { id: 8, acquiring: true }, { id: 9, phase: "busy" }]) {
    await open({ hash: "#/new" });
    await push(devices);
    await page.getByRole("listbox", { name: "Available devices" }).getByText("Device 7").click();
  }

  it("shows each field's message, sends one assignment with the trimmed PPID and opens the intake questionnaire", async () => {
    stub.answer("POST", "/v1/control/devices/7/wearer", { body: ack("assign_wearer", 7) });
    await openNew();
    await expect(
      page.getByRole("listbox", { name: "Available devices" }).getByRole("option").allTextContents(),
    ).resolves.toHaveLength(1);
    await page.getByText("1 device shown").waitFor();
    await page.getByRole("tab", { name: "New Participant", selected: true }).waitFor();
    await fill("Electrode distance", "0200");
    await fill("Comment", "a=b");
    await fill("Profile photo URL", "photo");
    await page.getByRole("button", { name: "Assign participant" }).click();
    for (const text of [
      "Participant name is required",
      "PPID is required",
      "Comment must be printable ASCII without =, ;, or |",
      "Must be a valid URL",
      "Electrode distance must be whole-number digits only",
    ])
      await page.getByText(text).waitFor();
    await fill("Comment", "x".repeat(65));
    await page.getByRole("button", { name: "Assign participant" }).click();
    await page.getByText("Comment must be at most 64 ASCII bytes").waitFor();
    expect(posts("/v1/control/devices/7/wearer")).toEqual([]);
    await fill("Participant name", " Ann ");
    await fill("PPID", "  PP-7 ");
    await fill("Comment", " baseline ");
    await fill("Profile photo URL", "");
    await fill("Queue position", "2");
    await fill("Electrode distance", "200");
    await page.getByRole("button", { name: "Assign participant" }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/questionnaire/7/q0");
    const [body] = posts("/v1/control/devices/7/wearer");
    const operatorId = JSON.parse(
      (await page.evaluate(() => localStorage.getItem("tzor-coordinator-operator"))) ?? "{}",
    ).operatorId as string;
    expect(body).toEqual({
      participant_id: "PP-7",
      wearer_id: "PP-7",
      wearer_name: " Ann ",
      study_id: "PP-7",
      study_info: { comment: "baseline", electrode_distance: "200" },
      profile_image_data_url: null,
      queue_position: 2,
      client: { client_id: operatorId, client_name: "", client_role: "coordinator", client_platform: "web" },
      idempotency_key: expect.stringMatching(/^[0-9a-f-]{36}$/),
    });
    expect(posts("/v1/control/devices/7/wearer")).toHaveLength(1);
  });

  it("a refused assignment is shown and the board takes the name back", async () => {
    stub.answer("POST", "/v1/control/devices/7/wearer", { status: 409, body: { error: "conflict" } });
    await openNew();
    await fill("Participant name", "Ann");
    await fill("PPID", "PP-7");
    await page.getByRole("button", { name: "Assign participant" }).click();
    await page
      .getByRole("alert")
      .getByText("Could not assign participant: HTTP 409 on /v1/control/devices/7/wearer.")
      .waitFor();
    expect(await page.evaluate(() => location.hash)).toBe("#/new");
    await page.getByRole("tab", { name: "Participants" }).click();
    await page
      .getByRole("region", { name: "Unassigned" })
      .locator('[data-device-id="7"]')
      .getByText("Preparation")
      .waitFor();
    expect(
      await page.getByRole("region", { name: "Unassigned" }).locator('[data-device-id="7"]').getByText("Ann").count(),
    ).toBe(0);
  });

  it("recording: no study id, a start without state, a 404 warned once, a 502", async () => {
    const warnings: string[] = [];
    await openNew([{ id: 7, wearer: { name: "Ann", id: "PP-7", studyId: null } }]);
    page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByRole("alert").getByText("No StudyID — assign a participant first.").waitFor();
    expect(posts("/v1/control/devices/7/recording")).toEqual([]);

    await push([{ id: 7, wearer: { name: "Ann", id: "PP-7", studyId: "PP-7" } }]);
    stub.answer("POST", "/v1/control/devices/7/recording", { body: ack("start_recording", 7) });
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByText("Intent sent — waiting for device confirmation").waitFor();
    await page.getByRole("button", { name: "Stop recording" }).waitFor();
    expect(posts("/v1/control/devices/7/recording")[0]).toMatchObject({ recording: true });

    stub.answer("POST", "/v1/control/devices/7/recording", { status: 404, body: "" });
    await page.getByRole("button", { name: "Stop recording" }).click();
    await page.getByRole("alert").getByText("Recording is controlled by the device.").waitFor();
    await page.getByRole("button", { name: "Start recording" }).click();
    await expect.poll(() => posts("/v1/control/devices/7/recording").length).toBe(3);
    expect(warnings.filter((w) => w.includes("Recording-control endpoint not found"))).toHaveLength(1);

    stub.answer("POST", "/v1/control/devices/7/recording", { status: 502, body: { error: "bad gateway" } });
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByRole("alert").getByText("Failed: HTTP 502 on /v1/control/devices/7/recording").waitFor();
    await page.getByRole("button", { name: "Start recording" }).waitFor();
  });
});

describe("board", () => {
  async function drag(fromCard: string, toColumn: string) {
    const card = page.locator(`[data-device-id="${fromCard}"]`).first();
    const target = page.getByRole("region", { name: toColumn });
    const a = (await card.boundingBox())!;
    const b = (await target.boundingBox())!;
    await page.mouse.move(a.x + 20, a.y + 12);
    await page.mouse.down();
    for (let i = 1; i <= 12; i += 1)
      await page.mouse.move(
        a.x + 20 + ((b.x + b.width / 2 - a.x - 20) * i) / 12,
        a.y + 12 + ((b.y + 60 - a.y - 12) * i) / 12,
      );
    await page.mouse.up();
  }

  it("a drag to Task shows at once, survives a stale snapshot, settles with the server; a refusal puts it back", async () => {
    await open({ flowing: true });
    stub.answer("POST", "/v1/control/command", { body: ack("move_active", 7) });
    await push([{ id: 7 }], [{ id: 7, stage: "preparation", name: "Ann" }]);
    await page.getByRole("region", { name: "Intake" }).locator('[data-device-id="7"]').waitFor();
    await drag("7", "Task");
    const inTask = page.getByRole("region", { name: "Task" }).locator('[data-device-id="7"]');
    await inTask.waitFor();
    await inTask.getByLabel("Move in progress").getByText("Presentation").waitFor();
    await expect
      .poll(() => posts("/v1/control/command"))
      .toEqual([expect.objectContaining({ command: "move_active", device_id: 7 })]);
    await push([{ id: 7 }], [{ id: 7, stage: "preparation", name: "Ann" }]);
    await inTask.waitFor();
    await push([{ id: 7 }], [{ id: 7, stage: "active", name: "Ann" }]);
    await inTask.getByLabel("Move in progress").waitFor({ state: "detached" });
    // Task's advance confirms the main phase.
    await page.getByRole("button", { name: "Confirm device 7 to cooldown stage" }).click();
    await expect
      .poll(() => posts("/v1/control/command").map((b) => b.command))
      .toEqual(["move_active", "confirm_main"]);

    stub.answer("POST", "/v1/control/command", { status: 409, body: { error: "conflict" } });
    await drag("7", "Offboarding");
    await page.getByText("Could not move Ann: HTTP 409 on /v1/control/command.").waitFor();
    await inTask.waitFor();
    expect(await page.getByRole("region", { name: "Offboarding" }).locator('[data-device-id="7"]').count()).toBe(0);
  });

  it("orders a column by device id, advances by its button, and lists the unassigned", async () => {
    await open();
    stub.answer("POST", "/v1/control/command", { body: ack("start_anticipation", 3) });
    await push(
      [{ id: 12 }, { id: 3 }, { id: 7 }, { id: 30 }],
      [
        { id: 12, stage: "preparation", name: "Cy" },
        { id: 3, stage: "preparation", name: "Ann" },
        { id: 7, stage: "intake", name: "Bo" },
      ],
    );
    const intake = page.getByRole("region", { name: "Intake" });
    await intake.locator('[data-device-id="12"]').waitFor();
    expect(
      await intake.locator("[data-device-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-device-id"))),
    ).toEqual(["3", "7", "12"]);
    await page.getByRole("region", { name: "Unassigned" }).getByText("TZOR-030").waitFor();
    await page.getByRole("button", { name: "Begin device 3 to anticipation stage" }).click();
    await page.getByRole("region", { name: "Baseline" }).locator('[data-device-id="3"]').waitFor();
    expect(posts("/v1/control/command")[0]).toMatchObject({ command: "start_anticipation", device_id: 3 });
    // A device without a participant is no participant: the header counted every device's entry.
    await page.getByTestId("board-counts").getByText("4 devices · 3 participants").waitFor();
  });

  it("the move bar moves to the chosen stage and sends nothing for the current one", async () => {
    await open();
    stub.answer("POST", "/v1/control/command", { body: ack("move_cooldown", 7) });
    await push([{ id: 7 }], [{ id: 7, stage: "active", name: "Ann" }]);
    await page.locator('[data-device-id="7"]').click();
    const bar = page.getByRole("region", { name: "Confirm main phase" });
    await expect(bar.getByLabel("Destination stage").inputValue()).resolves.toBe("active");
    await bar.getByRole("button", { name: "Move to Task" }).click();
    await bar.waitFor({ state: "detached" });
    expect(posts("/v1/control/command")).toEqual([]);
    await page.locator('[data-device-id="7"]').click();
    await bar.getByLabel("Destination stage").selectOption("cooldown");
    await bar.getByRole("button", { name: "Move to Cooldown" }).click();
    await page.getByRole("region", { name: "Cooldown" }).locator('[data-device-id="7"]').waitFor();
    expect(posts("/v1/control/command")[0]).toMatchObject({ command: "move_cooldown" });
    await page.locator('[data-device-id="7"]').click();
    await bar.waitFor();
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
  });

  it("below 768 px the phase tabs replace the columns", async () => {
    await open({ width: 700 });
    await push([{ id: 7 }, { id: 8 }], [{ id: 7, stage: "recovery", name: "Ann" }]);
    const tabs = page.getByRole("tablist", { name: "Phase tabs" });
    await tabs.waitFor();
    expect(await page.getByRole("region", { name: "Intake" }).count()).toBe(0);
    await tabs.getByRole("tab", { name: "Cool 1", selected: true }).waitFor();
    await page.getByRole("tabpanel").getByText("TZOR-007").waitFor();
    await tabs.getByRole("tab", { name: "Pres 0" }).click();
    await page.getByText("No participants in Task").waitFor();
    await tabs.getByRole("tab", { name: "Unassigned 1" }).click();
    await page.getByRole("tabpanel").getByText("TZOR-008").waitFor();
  });
});
