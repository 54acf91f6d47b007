// The presenter page served by the real headless studio to chromium, fed by the fake gateway
// over loopback: devices, heart rates and live ECG as the studio publishes them.
import { spawn, type ChildProcess } from "node:child_process";
import { createSocket } from "node:dgram";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { distDir, launch } from "../harness";

const STUDIO = process.env.TZOR_STUDIO_APP ?? "";
const FAKE = process.env.TZOR_FAKE_GATEWAY ?? "";

function freeTcp(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

function freeUdp(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createSocket("udp4");
    s.once("error", reject);
    s.bind(0, "127.0.0.1", () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

// Resolves once every text has appeared in the child's output (bounded).
function waitForOutput(child: ChildProcess, texts: string[], timeoutMs: number, log: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const seen = () => texts.every((t) => log.join("").includes(t));
    if (seen()) return resolve();
    const timer = setTimeout(() => reject(new Error(`studio did not report ${JSON.stringify(texts)}:\n${log.join("")}`)), timeoutMs);
    const check = () => {
      if (!seen()) return;
      clearTimeout(timer);
      resolve();
    };
    child.stdout?.on("data", check);
    child.stderr?.on("data", check);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`studio ended with ${code}:\n${log.join("")}`));
    });
  });
}

function stop(child: ChildProcess | null, timeoutMs = 10_000): Promise<number | null> {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null) return resolve(child?.exitCode ?? null);
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
    child.kill("SIGTERM");
  });
}

const PREFS = {
  state: {
    presenterTransport: "ethernet",
    presenterPhaseModeEnabled: false,
    presenterMinimalMode: false,
    presenterDeviceLimit: 4,
    presenterFirstWidgetType: "beat",
    presenterSecondWidgetType: "resp",
    presenterThirdWidgetType: "ecg",
    presenterThirdEcgSource: "raw",
  },
  version: 53,
};

describe.skipIf(STUDIO === "" || FAKE === "")("presenter in a browser against the headless studio", () => {
  let home = "";
  let studio: ChildProcess | null = null;
  let gateway: ChildProcess | null = null;
  let browser: Browser;
  let page: Page;
  let api = 0;
  const studioLog: string[] = [];

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), "tzor-presenter-studio-"));
    const [udp, ecg] = [await freeUdp(), await freeUdp()];
    api = await freeTcp();
    const external = await freeTcp();
    // The data folder is the scratch one: no LOCALAPPDATA of the caller's.
    const { LOCALAPPDATA: _caller, ...inherited } = process.env;
    studio = spawn(STUDIO, ["--headless"], {
      env: {
        ...inherited,
        XDG_DATA_HOME: home,
        HOME: home,
        NO_COLOR: "1",
        TZOR_DISPLAY_PROBE_TARGET: "127.0.0.1:9",
        TZOR_API_BIND: `127.0.0.1:${api}`,
        TZOR_EXTERNAL_API_BIND: `127.0.0.1:${external}`,
        TZOR_UDP_BIND: `127.0.0.1:${udp}`,
        TZOR_LIVE_ECG_BIND: `127.0.0.1:${ecg}`,
        TZOR_DISCOVERY_BONJOUR: "0",
        TZOR_DISCOVERY_UDP_PROBE: "0",
        TZOR_SPA_DIST_PATH: distDir,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    studio.stdout?.on("data", (d: Buffer) => studioLog.push(d.toString()));
    studio.stderr?.on("data", (d: Buffer) => studioLog.push(d.toString()));
    await waitForOutput(
      studio,
      [`udp listener bound on 127.0.0.1:${udp}`, `live ecg udp listener bound on 127.0.0.1:${ecg}`, "api server listening"],
      20_000,
      studioLog,
    );
    gateway = spawn(
      FAKE,
      ["--target", `127.0.0.1:${udp}`, "--ecg-target", `127.0.0.1:${ecg}`, "--first-device", "7", "--devices", "3", "--duration-ms", "120000"],
      { stdio: ["ignore", "ignore", "inherit"] },
    );
    browser = await launch();
    const context = await browser.newContext({ viewport: { width: 1600, height: 960 } });
    await context.addInitScript((prefs) => {
      if (sessionStorage.getItem("seeded") === null) {
        localStorage.setItem("tzor-studio-preferences", JSON.stringify(prefs));
        sessionStorage.setItem("seeded", "1");
      }
    }, PREFS);
    page = await context.newPage();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await stop(gateway);
    const code = await stop(studio);
    if (home) rmSync(home, { recursive: true, force: true });
    expect(code).toBe(0);
  });

  const status = async () => {
    const r = await fetch(`http://127.0.0.1:${api}/v1/control/status`);
    const doc = (await r.json()) as { devices: { device_id: number; hr_bpm: number | null }[] };
    return new Map(doc.devices.map((d) => [d.device_id, d.hr_bpm]));
  };

  it("shows the three devices with their heart rates and live raw ECG", async () => {
    await page.goto(`http://127.0.0.1:${api}/presenter`);
    for (const id of [7, 8, 9]) await page.locator(`[data-device-id="${id}"]`).waitFor({ timeout: 20_000 });
    await page.getByText("3 discovered via Ethernet gateway").waitFor({ timeout: 10_000 });
    const caption = "ECG (raw stream) - 10.0s window - live sample trace";
    await page.waitForFunction(
      (text) => {
        const rows = Array.from(document.querySelectorAll("[data-device-id]"));
        return rows.length === 3 && rows.every((r) => r.querySelector('[data-testid="ecg-caption"]')?.textContent === text);
      },
      caption,
      { timeout: 20_000 },
    );
    // Rows follow each device's first report, which the fake's send order decides.
    const ids = await page.locator('[data-testid="presenter-row"]').evaluateAll((rows) => rows.map((r) => r.getAttribute("data-device-id")));
    expect(ids.sort()).toEqual(["7", "8", "9"]);

    // The fake changes each rate every second: a tile shows one of the rates the studio reported
    // around the moment it was read. A read that straddles a change is taken again, a few times.
    // Rows appear with the first beat or ECG frame; a device's first summary (its rate) can come
    // later on a loaded machine, so wait, bounded, until the studio reports a rate for each.
    for (let poll = 0; poll < 80; poll += 1) {
      const rates = await status();
      if ([7, 8, 9].every((id) => typeof rates.get(id) === "number")) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    let matched = false;
    const seen: string[] = [];
    for (let attempt = 0; attempt < 10 && !matched; attempt += 1) {
      const before = await status();
      const shown = await page.locator('[data-testid="presenter-row"]').evaluateAll((rows) =>
        rows.map((r) => [Number(r.getAttribute("data-device-id")), Number(r.querySelector('[data-testid="beat-value"]')?.textContent)]),
      );
      const after = await status();
      seen.push(JSON.stringify({ before: [...before], shown, after: [...after] }));
      matched = shown.every(([id, hr]) => hr === before.get(id) || hr === after.get(id));
    }
    expect(matched, seen.join("\n")).toBe(true);
    await page.screenshot({ path: join(__dirname, "..", "..", "test-results", "screens", "presenter-studio.png") });
  }, 90_000);
});
