import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { fakeCalls, installFakeBridge, launch, serveDist, type FakeOptions, type StaticServer } from "./harness";

let server: StaticServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  server = await serveDist();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(async () => {
  context = await browser.newContext();
  page = await context.newPage();
});
afterEach(async () => {
  await context?.close();
});

async function freezeClock(p: Page) {
  await p.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  await p.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
}

async function openShell(options: FakeOptions = {}) {
  await installFakeBridge(page, { label: "main", ...options });
  await page.goto(`${server.url}/index.html`);
  await page.getByTestId("studio-shell").waitFor();
  await page.getByTestId("boot-overlay").waitFor({ state: "detached" });
}

const callsOf = async (cmd: string) => (await fakeCalls(page)).filter((c) => c.cmd === cmd);
const emit = (event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) => (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge.emit(e, p),
    [event, payload] as const,
  );
const stored = (key: string) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

describe("start-up in the desktop", () => {
  it("ends ready, leaves the overlay 340 ms later and reports once", async () => {
    await installFakeBridge(page, { label: "main" });
    await freezeClock(page);
    await page.goto(`${server.url}/index.html`);
    await page.getByTestId("studio-shell").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-boot-phase="ready"]') !== null);
    await page.clock.runFor(330);
    await expect(page.getByTestId("boot-overlay").count()).resolves.toBe(1);
    await page.clock.runFor(20);
    await expect(page.getByTestId("boot-overlay").count()).resolves.toBe(0);
    expect(await callsOf("studio_shell_mounted")).toHaveLength(1);
    expect((await callsOf("studio_bootstrap_complete")).map((c) => c.args)).toEqual([
      { phase: "ready", detail: "Connected to an existing runtime." },
    ]);
    const tabs = await page.getByTestId("tool-tab").allTextContents();
    expect(tabs).toEqual(["Dashboard", "Live Console", "HRV Lab", "Diagnostics"]);
    await expect(page.getByTestId("workspace-card").first().textContent()).resolves.toContain("Research Ops");
    await page.getByRole("heading", { name: "Operations Dashboard" }).waitFor();
    await expect(page.getByTestId("tool-dashboard").count()).resolves.toBe(1);
  });

  it("degrades at 15 s when the engine answers late, and clears the notice at 20 s without a second report", async () => {
    await installFakeBridge(page, { label: "main", delays: { engine_get_connection_info: 20_000 } });
    await freezeClock(page);
    await page.goto(`${server.url}/index.html`);
    await page.getByTestId("studio-shell").waitFor();
    await page.clock.runFor(14_900);
    await expect(page.getByTestId("degraded-notice").count()).resolves.toBe(0);
    await page.clock.runFor(200);
    await expect(page.getByTestId("degraded-notice").textContent()).resolves.toContain(
      "Startup timed out while waiting for runtime bootstrap. The shell is available.",
    );
    await page.clock.runFor(5_000);
    await expect(page.getByTestId("degraded-notice").count()).resolves.toBe(0);
    expect((await callsOf("studio_bootstrap_complete")).map((c) => c.args.phase)).toEqual(["degraded"]);
  });

  it("with the engine stopped, tries to start it and ends degraded on the empty token", async () => {
    await openShell({ preset: "desktop-stopped" });
    await expect(page.getByTestId("degraded-notice").textContent()).resolves.toContain(
      "Bootstrap failed: engine returned empty auth token",
    );
    expect((await callsOf("studio_bootstrap_complete")).map((c) => c.args)).toEqual([
      { phase: "degraded", detail: "Bootstrap failed: engine returned empty auth token" },
    ]);
    expect(await callsOf("engine_start")).toEqual([{ cmd: "engine_start", args: { addr: null } }]);
  });
});

describe("failures after mount", () => {
  it("an uncaught error raises the popup once and reports at most 64 times", async () => {
    await openShell();
    await page.evaluate(() => window.dispatchEvent(new ErrorEvent("error", { message: "boom" })));
    const popup = page.getByTestId("runtime-error-popup");
    for (const text of ["Runtime Error", "Runtime Request Failed", "boom", "Source: error"])
      await popup.getByText(text, { exact: true }).waitFor();
    const [crash] = await callsOf("app_log_frontend_crash");
    expect(crash.args).toMatchObject({ kind: "window_error", windowLabel: "main", href: `${server.url}/index.html` });
    await page.evaluate(() => {
      for (let i = 0; i < 69; i += 1) window.dispatchEvent(new ErrorEvent("error", { message: "boom" }));
    });
    await expect(page.getByTestId("runtime-error-popup").count()).resolves.toBe(1);
    await page.waitForFunction(
      () =>
        (window as unknown as { __fakeBridge: { calls: { cmd: string }[] } }).__fakeBridge.calls.filter(
          (c) => c.cmd === "app_log_frontend_crash",
        ).length >= 64,
    );
    await page.waitForTimeout(100);
    expect(await callsOf("app_log_frontend_crash")).toHaveLength(64);
    await page.keyboard.press("Escape");
    await popup.waitFor({ state: "detached" });
  });

  it("Start in the desktop fails on the missing token and shows it as a runtime request failure", async () => {
    await openShell();
    await page.getByRole("button", { name: "Start", exact: true }).click();
    const popup = page.getByTestId("runtime-error-popup");
    await popup.getByText("engine is already running but auth token is missing").waitFor();
    await popup.getByText("Runtime Request Failed").waitFor();
    await popup.getByText("Source: unhandledrejection").waitFor();
  });
});

describe("workspaces and tabs", () => {
  it("names new and duplicated workspaces uniquely and keeps the layout over a reload", async () => {
    await openShell();
    const controls = page.getByRole("button", { name: /^Open controls for / });
    await controls.first().click();
    await expect(page.getByRole("button", { name: "Delete" }).isDisabled()).resolves.toBe(true);
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "New Workspace" }).click();
    await page.getByRole("button", { name: "Create Workspace" }).click();
    await page.getByRole("button", { name: "Open controls for Research Ops 2" }).click();
    const name = page.getByPlaceholder("Workspace name");
    await name.fill("Lab");
    await page.getByRole("button", { name: "Duplicate" }).click();
    await page.getByRole("button", { name: "Open controls for Lab", exact: true }).click();
    await page.getByRole("button", { name: "Duplicate" }).click();
    const names = async () =>
      (await page.getByTestId("workspace-card").allTextContents()).map((t) => t.replace(/Balanced live.*$/, "").trim());
    expect(await names()).toEqual(["Research Ops", "Lab", "Lab Copy", "Lab Copy 2"]);

    await page.getByRole("button", { name: "Close Live Console" }).click();
    expect((await stored("tzor-studio-shell")).version).toBe(3);
    await page.reload();
    await page.getByTestId("studio-shell").waitFor();
    expect(await names()).toEqual(["Research Ops", "Lab", "Lab Copy", "Lab Copy 2"]);
    expect(await page.getByTestId("tool-tab").allTextContents()).toEqual(["Dashboard", "HRV Lab", "Diagnostics"]);

    await page.getByRole("button", { name: "Open controls for Lab Copy", exact: true }).click();
    await page.getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByTestId("delete-workspace-confirm");
    await confirm.getByText('Delete workspace "Lab Copy"?').waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    expect(await names()).toEqual(["Research Ops", "Lab", "Lab Copy", "Lab Copy 2"]);
    await page.getByRole("button", { name: "Delete" }).click();
    await confirm.getByRole("button", { name: "Delete" }).click();
    expect(await names()).toEqual(["Research Ops", "Lab", "Lab Copy 2"]);
    await expect(page.locator('[data-testid="workspace-card"][data-active="true"]').textContent()).resolves.toContain(
      "Research Ops",
    );
  });

  it("a stored version 2 layout comes back with its Gateway Fleet tabs", async () => {
    await page.addInitScript(() => {
      if (localStorage.getItem("tzor-studio-shell")) return;
      const tabs = [
        { id: "tab_aaaaaaaa", tool: "firmware", title: "Firmware Suite" },
        { id: "tab_bbbbbbbb", tool: "dashboard", title: "Dashboard" },
      ];
      const ws = {
        id: "workspace_aaaaaaaa",
        name: "Old",
        profileId: "firmware_lab",
        tabs,
        activeTabId: "tab_aaaaaaaa",
      };
      localStorage.setItem(
        "tzor-studio-shell",
        JSON.stringify({
          state: { activeWorkspaceId: ws.id, selectedProfileId: "firmware_lab", workspaces: [ws] },
          version: 2,
        }),
      );
    });
    await openShell();
    expect(await page.getByTestId("tool-tab").allTextContents()).toEqual(["Gateway Fleet", "Dashboard"]);
    await page.getByTestId("tool-firmware").waitFor();
  });

  // From ten tabs on, the "+" was pushed off the window with nothing showing that the strip scrolls.
  it("with more tabs than the window holds, keeps + in sight and shows that the tabs scroll", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript(() => {
      if (localStorage.getItem("tzor-studio-shell")) return;
      const keys = [
        "dashboard",
        "deviceFirmware",
        "firmware",
        "live",
        "serial",
        "testing",
        "offline",
        "hybrid",
        "hrvLab",
        "reports",
        "participantReport",
        "questionnaires",
      ];
      const tabs = keys.map((tool, i) => ({
        id: `tab_${String(i).padStart(8, "0")}`,
        tool,
        title: `Tool number ${i + 1}`,
      }));
      const ws = { id: "workspace_aaaaaaaa", name: "Many", profileId: "research_ops", tabs, activeTabId: tabs[0].id };
      localStorage.setItem(
        "tzor-studio-shell",
        JSON.stringify({
          state: { activeWorkspaceId: ws.id, selectedProfileId: "research_ops", workspaces: [ws] },
          version: 3,
        }),
      );
    });
    await openShell();
    const inSight = async (name: string) => {
      const box = (await page.getByRole("button", { name, exact: true }).boundingBox())!;
      return box.x >= 0 && box.x + box.width <= 1280;
    };
    expect(await page.getByTestId("tool-tab").count()).toBe(12);
    expect(await inSight("Add tool")).toBe(true);
    expect(await inSight("Scroll tabs right")).toBe(true);
    expect(await page.getByRole("button", { name: "Scroll tabs left" }).count()).toBe(0);
    await page.getByRole("button", { name: "Scroll tabs right" }).click();
    await page.getByRole("button", { name: "Scroll tabs left" }).waitFor();

    // A tool added at the end is scrolled into sight with its tab.
    await page.getByRole("button", { name: "Add tool" }).click();
    await page.getByPlaceholder("Search tools, workflows, or categories").fill("diagnostics");
    await page.getByTestId("selector-diagnostics").getByRole("button", { name: /Tool/ }).first().click();
    await page.getByTestId("tool-diagnostics").waitFor();
    const last = page.getByTestId("tool-tab").last();
    await expect
      .poll(async () => {
        const box = (await last.boundingBox())!;
        return box.x + box.width <= 1280;
      })
      .toBe(true);
    expect(await inSight("Add tool")).toBe(true);
  });

  // The Gateway Fleet had no page margins while other tools carried their own.
  it("gives every tool the shell's page margins", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript(() => {
      if (localStorage.getItem("tzor-studio-shell")) return;
      const tabs = ["firmware", "dashboard", "questionnaires"].map((tool, i) => ({
        id: `tab_${String(i).padStart(8, "0")}`,
        tool,
        title: tool,
      }));
      const ws = {
        id: "workspace_aaaaaaaa",
        name: "Margins",
        profileId: "research_ops",
        tabs,
        activeTabId: tabs[0].id,
      };
      localStorage.setItem(
        "tzor-studio-shell",
        JSON.stringify({
          state: { activeWorkspaceId: ws.id, selectedProfileId: "research_ops", workspaces: [ws] },
          version: 3,
        }),
      );
    });
    await openShell();
    for (const key of ["firmware", "dashboard", "questionnaires"]) {
      await page.locator(`[data-testid=tool-tab][data-tool=${key}]`).getByRole("tab").click();
      const tool = (await page.getByTestId(`tool-${key}`).boundingBox())!;
      const main = (await page.locator("main").boundingBox())!;
      expect([key, Math.round(tool.x - main.x), Math.round(main.x + main.width - (tool.x + tool.width))]).toEqual([
        key,
        24,
        24,
      ]);
    }
  });

  it("opening a tool that is already open reactivates its tab", async () => {
    await openShell();
    await page.getByRole("button", { name: "Add tool" }).click();
    await page.getByPlaceholder("Search tools, workflows, or categories").fill("live");
    await page.getByTestId("selector-live").getByRole("button", { name: "Activate Tool" }).click();
    expect(await page.getByTestId("tool-tab").count()).toBe(4);
    await page.getByTestId("tool-live").waitFor();
  });
});

describe("downloads", () => {
  // A saved file landed somewhere with no word to the operator.
  it("says where each saved file went, and why one was not saved", async () => {
    await openShell();
    await emit("download/saved", {
      name: "participant-summary_3_11.pdf",
      path: "/home/u/Downloads/participant-summary_3_11.pdf",
    });
    await page.getByText("Saved to /home/u/Downloads/participant-summary_3_11.pdf", { exact: true }).waitFor();
    await emit("download/failed", { name: "questionnaires-20260101-000000.csv", error: "No space left on device" });
    await page
      .getByText("Could not save questionnaires-20260101-000000.csv: No space left on device", { exact: true })
      .waitFor();
  });
});

describe("ingress log", () => {
  it("keeps 200 entries with distinct ids, saves them and reads them back", async () => {
    await openShell();
    await page.evaluate(() => {
      const fake = (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge;
      for (let i = 0; i < 250; i += 1)
        fake.emit("ingress/request-log", {
          ts_ms: 1_000 + i,
          method: "get",
          path: `/v1/x/${i}`,
          status: 200,
          latency_ms: 3,
        });
    });
    await page.waitForFunction(
      () =>
        (JSON.parse(localStorage.getItem("tzor-studio-ingress-log") ?? "null")?.state?.entries?.length ?? 0) === 200,
    );
    const saved = await stored("tzor-studio-ingress-log");
    expect(saved.version).toBe(1);
    const ids = saved.state.entries.map((e: { id: number }) => e.id);
    expect(new Set(ids).size).toBe(200);
    expect(saved.state.entries[199]).toMatchObject({ method: "GET", path: "/v1/x/249", id: 249 });
    await page.reload();
    await page.getByTestId("studio-shell").waitFor();
    await emit("ingress/request-log", { method: "post" });
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem("tzor-studio-ingress-log") ?? "null")?.state?.entries?.at(-1)?.id === 250,
    );
  });
});

describe("participants", () => {
  it("a control-state event stores the wearer and the phase record once", async () => {
    await openShell();
    const payload = {
      participants: [
        { device_id: 5, stage: "anticipation", updated_ms: 1_767_225_600_000, wearer: { wearer_name: "Ann" } },
      ],
    };
    await emit("ingress/control-state", payload);
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem("tzor-studio-preferences") ?? "null")?.state?.deviceWearerProfiles?.["5"],
      null,
      { timeout: 5_000 },
    );
    const prefs = await stored("tzor-studio-preferences");
    expect(prefs.version).toBe(53);
    expect(prefs.state.deviceWearerProfiles["5"]).toMatchObject({ wearerName: "Ann", queuePosition: 1 });
    expect(prefs.state.presenterPhaseAssignments["5"]).toBeTruthy();
    expect(prefs.state).not.toHaveProperty("ingressControlParticipants");
    expect(prefs.state).not.toHaveProperty("presenterControlStateByTransport");
    const before = await page.evaluate(() => localStorage.getItem("tzor-studio-preferences"));
    await emit("ingress/control-state", payload);
    await page.waitForTimeout(50);
    await expect(page.evaluate(() => localStorage.getItem("tzor-studio-preferences"))).resolves.toBe(before);
  });
});

describe("settings drawer and theme", () => {
  it("opens on General, stores normalised values and calls only its own commands", async () => {
    await openShell();
    const settings = page.getByRole("button", { name: "Settings", exact: true });
    await settings.click();
    const drawer = page.getByTestId("settings-drawer");
    await drawer.getByTestId("settings-general").waitFor();
    await drawer.getByRole("button", { name: /^Processing/ }).click();
    await drawer.getByRole("spinbutton").fill("0");
    expect((await stored("tzor-studio-preferences")).state.hybridBatchConcurrency).toBe(1);
    await drawer.getByRole("button", { name: "Choose File" }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __fakeBridge: { calls: { cmd: string }[] } }).__fakeBridge.calls.some(
        (c) => c.cmd === "dialog_pick_file",
      ),
    );
    expect(await callsOf("dialog_pick_file")).toEqual([
      {
        cmd: "dialog_pick_file",
        args: {
          title: "Choose Hybrid Worker",
          directory: null,
          filters: [{ name: "Executable", extensions: ["exe"] }],
        },
      },
    ]);
    await drawer.getByRole("button", { name: /^Runtime/ }).click();
    await drawer.getByRole("button", { name: "Restart Engine Using Default Address" }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __fakeBridge: { calls: { cmd: string }[] } }).__fakeBridge.calls.some(
        (c) => c.cmd === "engine_restart",
      ),
    );
    expect(await callsOf("engine_restart")).toEqual([{ cmd: "engine_restart", args: { addr: "127.0.0.1:8787" } }]);
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await settings.click();
    await page.getByTestId("settings-general").waitFor();
  });

  it("Dark Mode switches the theme, and under linux raised panels draw no shadow", async () => {
    await openShell();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /^Workspace UI/ }).click();
    await page.getByRole("switch", { name: "Dark Mode" }).check();
    await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(true);
    await expect(page.evaluate(() => document.documentElement.style.colorScheme)).resolves.toBe("dark");
    const shadow = await page.evaluate(
      () => getComputedStyle(document.querySelector(".tzor-elevated-panel") as Element).boxShadow,
    );
    expect(shadow).toBe("none");
  });

  it("a stored version 33 record is written back as version 53 after a Dark Mode toggle", async () => {
    await page.addInitScript(() => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem(
        "tzor-studio-preferences",
        '{"state":{"presenterTransport":"usb_serial","presenterMockDeviceCount":9,"hrvResearchConfig":{"stressHrvWeight":0,"stressHrWeight":0}},"version":33}',
      );
    });
    await openShell();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /^Workspace UI/ }).click();
    await page.getByRole("switch", { name: "Dark Mode" }).check();
    const prefs = await stored("tzor-studio-preferences");
    expect(prefs.version).toBe(53);
    expect(prefs.state).toMatchObject({
      presenterTransport: "ethernet",
      presenterMockDeviceCount: 3,
      darkModeEnabled: true,
      hrvResearchConfig: { stressHrvWeight: 0.65, stressHrWeight: 0.35 },
    });
    expect(prefs.state.presenterMarkerAutomationConfig.rules.map((r: { markerCode: number }) => r.markerCode)).toEqual([
      4101, 4102, 4104, 4105, 4106, 4107,
    ]);
  });
});

describe("tools load on demand", () => {
  it("shows Loading tool while a tool's code is on its way", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route("**/assets/DashboardTool-*.js", async (route) => {
      await held;
      await route.continue();
    });
    await installFakeBridge(page, { label: "main" });
    await page.goto(`${server.url}/index.html`);
    await page.getByText("Loading tool", { exact: true }).waitFor();
    await page.getByText("Loading only the active Studio tab to keep scrolling and dragging smooth.").waitFor();
    release();
    await page.getByTestId("tool-dashboard").waitFor();
    await expect(page.getByText("Loading tool", { exact: true }).count()).resolves.toBe(0);
  });

  it("a tool whose code cannot load ends in the render failure card and a crash report", async () => {
    await page.route("**/assets/DashboardTool-*.js", (route) => route.abort());
    await installFakeBridge(page, { label: "main" });
    await page.goto(`${server.url}/index.html`);
    await page.getByRole("heading", { name: "Studio frontend crashed" }).waitFor();
    await page.waitForFunction(() =>
      (
        window as unknown as { __fakeBridge: { calls: { cmd: string; args: { kind?: string } }[] } }
      ).__fakeBridge.calls.some((c) => c.cmd === "app_log_frontend_crash" && c.args.kind === "render_failed"),
    );
    const crash = (await callsOf("app_log_frontend_crash")).find((c) => c.args.kind === "render_failed");
    expect(crash?.args).toMatchObject({ source: "StartupErrorBoundary", windowLabel: "main" });
  });
});

describe("storage that refuses", () => {
  it("a throwing probe leaves the shell working with nothing persisted", async () => {
    await page.addInitScript(() => {
      Storage.prototype.setItem = () => {
        throw new Error("storage disabled");
      };
    });
    await openShell();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /^Workspace UI/ }).click();
    await page.getByRole("switch", { name: "Dark Mode" }).check();
    await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(true);
    await expect(page.evaluate(() => localStorage.length)).resolves.toBe(0);
  });

  it("a write refused later (quota) never breaks a setter and warns once", async () => {
    const warnings: string[] = [];
    page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    await openShell();
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException("full", "QuotaExceededError");
      };
    });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /^Workspace UI/ }).click();
    await page.getByRole("switch", { name: "Dark Mode" }).check();
    await page.getByRole("switch", { name: "Context Panels" }).uncheck();
    await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(true);
    await expect(page.getByTestId("runtime-error-popup").count()).resolves.toBe(0);
    expect(warnings.filter((w) => w.includes("local storage refused a write"))).toHaveLength(1);
  });
});

describe("presenter kind", () => {
  it("mounts the presenter screen", async () => {
    await installFakeBridge(page, { label: "main" });
    await page.goto(`${server.url}/index.html?mode=presenter`);
    await page.getByTestId("presenter-dashboard").waitFor();
  });
});
