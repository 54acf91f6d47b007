import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { mountComponent, mountTool } from "./mount-tool";
import { callsOf, logLines, offlineFixture, pageScript, shot } from "./offline-fixture";

const f = offlineFixture();

type Line = { seq: number; hostArrivalMs: number; text: string };
type Monitor = {
  port: string | null;
  connected: boolean;
  lines: Line[];
  error: string | null;
  ports: string[];
  openError: string | null;
};
type Win = {
  __fakeBridge: { handlers: Record<string, (a: Record<string, unknown>) => unknown> };
  __monitor: Monitor & { add(texts: string[]): void };
};

// A serial monitor as the back end keeps it: lines numbered from 1 in each monitor session (an
// open starts a new one), answered as fresh parses of the JSON text.
function monitorScript(s: { port: string | null; connected: boolean; lines: number; ports: string[] }) {
  const w = window as unknown as Win;
  const m = {
    port: s.port,
    connected: s.connected,
    lines: [] as Line[],
    error: null as string | null,
    ports: s.ports,
    openError: null as string | null,
    add(texts: string[]) {
      for (const text of texts)
        m.lines.push({ seq: m.lines.length + 1, hostArrivalMs: 1_767_225_600_000 + m.lines.length, text });
    },
  };
  m.add(Array.from({ length: s.lines }, (_, i) => `line ${i + 1}`));
  w.__monitor = m;
  const snap = () =>
    JSON.parse(
      JSON.stringify({
        selectedPort: m.port,
        baudRate: 115200,
        connected: m.connected,
        status: m.connected ? "Connected" : "Disconnected",
        lastError: m.error,
        logPath: "/home/u/.tzor/logs/serial.log",
        lineCount: m.lines.length,
        lines: m.lines,
      }),
    );
  const h = w.__fakeBridge.handlers;
  h.serial_monitor_list_ports = () =>
    m.ports.map((p) => ({
      portName: p,
      displayName: p.slice(5),
      portType: "usb",
      manufacturer: null,
      product: null,
      serialNumber: null,
      vid: null,
      pid: null,
    }));
  h.serial_monitor_get_snapshot = snap;
  h.serial_monitor_open = (a) => {
    if (m.openError !== null) throw new Error(m.openError);
    m.port = a.portName as string;
    m.connected = true;
    m.lines = [];
    return snap();
  };
  h.serial_monitor_close = () => {
    m.connected = false;
    return snap();
  };
}

const mirrored = async (page: Page) => (await logLines(page)).filter((l) => l.startsWith("info [serial:"));
const addLines = (page: Page, texts: string[]) =>
  page.evaluate((t) => (window as unknown as Win).__monitor.add(t), texts);
const rows = (page: Page) => page.getByRole("table", { name: "Serial output" }).locator("tbody tr");

describe("Serial Monitor", () => {
  it("mirrors each line once, also after a return to its tab, and a new monitor session's lines too", async () => {
    const page = f.page;
    await mountComponent(
      page,
      f.server,
      { module: "e2e/serial-revisit.tsx", name: "SerialRevisit" },
      {
        script: pageScript(monitorScript, {
          port: "/dev/ttyUSB0",
          connected: true,
          lines: 50,
          ports: ["/dev/ttyS0", "/dev/ttyUSB0"],
        }),
      },
    );
    await expect.poll(() => rows(page).count()).toBe(50);
    await expect.poll(async () => (await mirrored(page)).length).toBe(50);
    expect((await mirrored(page))[0]).toBe("info [serial:/dev/ttyUSB0] line 1");
    const before = (await logLines(page)).length;

    await page.getByRole("tab", { name: "Other tool" }).click();
    await page.getByRole("tab", { name: "Serial Monitor" }).click();
    await page.clock.runFor(1_100);
    await expect.poll(() => rows(page).count()).toBe(50);
    expect((await logLines(page)).length).toBe(before);

    await addLines(page, ["tick\t  51", "tick 52"]);
    await page.clock.runFor(500);
    await expect
      .poll(async () => (await mirrored(page)).slice(50))
      .toEqual(["info [serial:/dev/ttyUSB0] tick 51", "info [serial:/dev/ttyUSB0] tick 52"]);

    await page.getByRole("button", { name: "Stop Monitor" }).click();
    await expect.poll(() => logLines(page)).toContain("info [serial] monitor disconnected port=/dev/ttyUSB0");
    await page.getByRole("button", { name: "Start Monitor" }).click();
    await expect.poll(() => logLines(page)).toContain("info [serial] monitor connected port=/dev/ttyUSB0 baud=115200");
    await addLines(page, ["boot 1", "boot 2", "boot 3"]);
    await page.clock.runFor(500);
    await expect
      .poll(async () => (await mirrored(page)).slice(52))
      .toEqual([
        "info [serial:/dev/ttyUSB0] boot 1",
        "info [serial:/dev/ttyUSB0] boot 2",
        "info [serial:/dev/ttyUSB0] boot 3",
      ]);
    await shot(page, "serial-new-session");
  });

  it("lists ports every 5 s and polls every 500 ms only while connected and visible", async () => {
    const page = f.page;
    await mountTool(page, f.server, "serial", {
      script: pageScript(monitorScript, {
        port: null,
        connected: false,
        lines: 0,
        ports: ["/dev/ttyS0", "/dev/ttyUSB0"],
      }),
    });
    await expect.poll(async () => (await callsOf(page, "serial_monitor_list_ports")).length).toBe(1);
    await expect.poll(() => page.getByRole("combobox", { name: "Serial port" }).inputValue()).toBe("/dev/ttyS0");
    await page.getByText("No serial lines yet.").waitFor();
    expect(await page.getByRole("button", { name: "Copy Serial Output" }).isDisabled()).toBe(true);
    await page.clock.runFor(4_999);
    expect((await callsOf(page, "serial_monitor_list_ports")).length).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(async () => (await callsOf(page, "serial_monitor_list_ports")).length).toBe(2);
    // Disconnected: the one snapshot at mount and no more.
    await page.clock.runFor(2_000);
    expect((await callsOf(page, "serial_monitor_get_snapshot")).length).toBe(1);

    await page.getByRole("combobox", { name: "Serial port" }).selectOption("/dev/ttyUSB0");
    await page.getByRole("button", { name: "Start Monitor" }).click();
    await page.getByText("Connected", { exact: true }).first().waitFor();
    expect((await callsOf(page, "serial_monitor_open")).map((c) => c.args)).toEqual([
      { portName: "/dev/ttyUSB0", baudRate: 115200 },
    ]);
    const atOpen = (await callsOf(page, "serial_monitor_get_snapshot")).length;
    await page.clock.runFor(1_000);
    await expect
      .poll(async () => (await callsOf(page, "serial_monitor_get_snapshot")).length)
      .toBeGreaterThanOrEqual(atOpen + 2);

    // Hidden: no polling, and the port list is fetched again at once.
    const ports = (await callsOf(page, "serial_monitor_list_ports")).length;
    const visibility = (state: string) =>
      page.evaluate((s) => {
        Object.defineProperty(document, "visibilityState", { value: s, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    await visibility("hidden");
    await expect.poll(async () => (await callsOf(page, "serial_monitor_list_ports")).length).toBe(ports + 1);
    const hidden = (await callsOf(page, "serial_monitor_get_snapshot")).length;
    await page.clock.runFor(2_000);
    expect((await callsOf(page, "serial_monitor_get_snapshot")).length).toBe(hidden);
    await visibility("visible");
    await expect.poll(async () => (await callsOf(page, "serial_monitor_get_snapshot")).length).toBe(hidden + 1);

    // The monitor's port leaves the list: the choice moves to the first port listed.
    await page.evaluate(() => {
      (window as unknown as Win).__monitor.ports = ["/dev/ttyACM0", "/dev/ttyS0"];
    });
    await page.clock.runFor(5_000);
    await expect.poll(() => page.getByRole("combobox", { name: "Serial port" }).inputValue()).toBe("/dev/ttyACM0");
    await shot(page, "serial-connected");
  });

  it("copies the retained lines and reads Copied for 1,800 ms; reports the monitor's error once", async () => {
    const page = f.page;
    await mountTool(page, f.server, "serial", {
      withLog: true,
      script: pageScript(monitorScript, { port: "/dev/ttyUSB0", connected: true, lines: 3, ports: ["/dev/ttyUSB0"] }),
    });
    await expect.poll(() => rows(page).count()).toBe(3);
    await page.getByText("3 retained").waitFor();
    await page.getByRole("group", { name: "Serial Status" }).getByText("Port /dev/ttyUSB0").waitFor();
    await page.getByText("Port /dev/ttyUSB0 · 115200 baud · Saved to /home/u/.tzor/logs/serial.log").waitFor();
    await page.getByRole("button", { name: "Copy Serial Output" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("line 1\nline 2\nline 3");
    await expect.poll(() => logLines(page)).toContain("info [serial] copied 3 lines from /dev/ttyUSB0");
    await page.clock.runFor(1_799);
    expect(await page.getByRole("button", { name: "Copied" }).count()).toBe(1);
    await page.clock.runFor(1);
    await page.getByRole("button", { name: "Copy Serial Output" }).waitFor();

    await page.evaluate(() => {
      (window as unknown as Win).__monitor.error = "read failed: device reports readiness to read but returned no data";
    });
    await page.clock.runFor(1_500);
    const warning =
      "warn [serial] monitor error port=/dev/ttyUSB0: read failed: device reports readiness to read but returned no data";
    await expect.poll(async () => (await logLines(page)).filter((l) => l === warning).length).toBe(1);
    await page.getByText("read failed: device reports readiness to read but returned no data").first().waitFor();
    await page.clock.runFor(1_500);
    expect((await logLines(page)).filter((l) => l === warning).length).toBe(1);
    await shot(page, "serial-copied");
  });

  it("a failed start is shown and logged", async () => {
    const page = f.page;
    await mountTool(page, f.server, "serial", {
      withLog: true,
      script: pageScript(monitorScript, { port: null, connected: false, lines: 0, ports: ["/dev/ttyUSB0"] }),
    });
    await page.evaluate(() => {
      (window as unknown as Win).__monitor.openError = "failed to open /dev/ttyUSB0: Permission denied";
    });
    await expect.poll(() => page.getByRole("combobox", { name: "Serial port" }).inputValue()).toBe("/dev/ttyUSB0");
    await page.getByRole("button", { name: "Start Monitor" }).click();
    await expect
      .poll(() => logLines(page))
      .toContain("warn [serial] monitor open failed: failed to open /dev/ttyUSB0: Permission denied");
    await page.getByText("failed to open /dev/ttyUSB0: Permission denied", { exact: true }).waitFor();
    await page.getByRole("group", { name: "Serial Status" }).getByText("Disconnected").waitFor();
  });

  it("outside the desktop the tool is inert", async () => {
    const page = f.page;
    await mountTool(page, f.server, "serial", { bridge: null });
    await page.getByText("Serial monitoring is only available in the desktop app.").waitFor();
    await page.getByRole("group", { name: "Serial Status" }).getByText("Desktop-only").waitFor();
    await page.getByRole("option", { name: "No COM ports" }).waitFor({ state: "attached" });
    for (const name of ["Refresh", "Start Monitor", "Stop Monitor", "Copy Serial Output"]) {
      expect(await page.getByRole("button", { name }).isDisabled()).toBe(true);
    }
    expect(await page.getByRole("combobox", { name: "Serial port" }).isDisabled()).toBe(true);
    await page.getByText("@ 115200").waitFor();
    await shot(page, "serial-browser");
  });
});
