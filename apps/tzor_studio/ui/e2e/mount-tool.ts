// Mounts one tool (by its registry key) or one exported component (with given props) alone in a
// page of headless chromium, with the fake bridge, optionally the fake engine, and a frozen clock:
// the way page tests test a tool without the shell.
//
//   await mountTool(page, server, "firmware");
//   await mountComponent(page, server, { module: "src/tools/x/Panel.tsx", name: "Panel", props: {...} });
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "esbuild";
import type { Page } from "playwright-core";
import type { ToolKey } from "../src/shell/tool-contract";
import type { FakeEngine } from "./fake-engine";
import { distDir, installFakeBridge, type FakeOptions, type StaticServer } from "./harness";

const ui = resolve(__dirname, "..");
export const FROZEN_AT = new Date("2026-01-01T00:00:00Z");

export interface MountOptions {
  bridge?: FakeOptions | null;
  // The fake engine the bridge reports as a running engine with a token.
  engine?: FakeEngine;
  // The page's clock stands still at this time until the test moves it; null leaves it running.
  clock?: Date | null;
  // Also draw the tool's context panel.
  withContext?: boolean;
  // Also list the main window's shared log below the tool (data-testid "mount-log").
  withLog?: boolean;
  // The main window's active session id while the tool is shown.
  activeSessionId?: string;
  // A script run in the page after the fake bridge is installed and before the tool loads, to
  // script its answers through window.__fakeBridge.handlers.
  script?: string;
}

const bundles = new Map<string, string>();

async function bundle(source: string): Promise<string> {
  const cached = bundles.get(source);
  if (cached) return cached;
  const out = await build({
    stdin: { contents: source, resolveDir: ui, loader: "tsx", sourcefile: "mount-entry.tsx" },
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    loader: { ".png": "dataurl", ".webp": "dataurl", ".svg": "dataurl" },
  });
  const text = out.outputFiles[0].text;
  bundles.set(source, text);
  return text;
}

// The built pages' style sheet, as index.html links it.
function stylesheet(): string {
  const link = /<link rel="stylesheet"[^>]*href="\.?\/?(assets\/[^"]+\.css)"/.exec(
    readFileSync(join(distDir, "index.html"), "utf8"),
  );
  return link ? `<link rel="stylesheet" href="/${link[1]}" />` : "";
}

async function open(page: Page, server: StaticServer, source: string, options: MountOptions) {
  const script = await bundle(source);
  const id = createHash("sha256").update(script).digest("hex").slice(0, 16);
  server.add(`/__mount/${id}.js`, "text/javascript", script);
  server.add(
    `/__mount/${id}.html`,
    "text/html",
    `<!doctype html><html><head><meta charset="UTF-8" />${stylesheet()}</head><body><div id="root"></div><script src="/__mount/${id}.js"></script></body></html>`,
  );
  if (options.bridge !== null) {
    const engine = options.engine
      ? { preset: "outside-engine" as const, engine: { addr: options.engine.addr, token: options.engine.token } }
      : {};
    await installFakeBridge(page, { label: "main", ...engine, ...(options.bridge ?? {}) });
  }
  if (options.script) await page.addInitScript(options.script);
  if (options.clock !== null) {
    const at = options.clock ?? FROZEN_AT;
    // The installed clock runs until paused; starting it a minute early leaves a loaded machine
    // room to reach pauseAt before the paused moment lies in the past.
    await page.clock.install({ time: new Date(at.getTime() - 60_000) });
    await page.clock.pauseAt(at);
  }
  await page.goto(`${server.url}/__mount/${id}.html`);
  await page.waitForFunction(() => document.documentElement.dataset.mounted === "true");
}

const modulePath = (path: string) => JSON.stringify(resolve(ui, path));

export async function mountTool(page: Page, server: StaticServer, key: ToolKey, options: MountOptions = {}) {
  const source = `import { renderTool } from ${modulePath("e2e/mount-page.tsx")};
void renderTool(${JSON.stringify(key)}, ${options.withContext === true}, ${options.withLog === true}, ${JSON.stringify(options.activeSessionId ?? null)});`;
  await open(page, server, source, options);
}

export interface ComponentSpec {
  // The module's path from the UI folder, e.g. "src/tools/diagnostics/DiagnosticsContext.tsx".
  module: string;
  // Its export; "default" for the default export.
  name: string;
  props?: Record<string, unknown>;
}

export async function mountComponent(
  page: Page,
  server: StaticServer,
  spec: ComponentSpec,
  options: MountOptions = {},
) {
  const source = `import { ${spec.name === "default" ? "default as Component" : `${spec.name} as Component`} } from ${modulePath(spec.module)};
import { renderComponent } from ${modulePath("e2e/mount-page.tsx")};
renderComponent(Component, ${JSON.stringify(spec.props ?? {})});`;
  await open(page, server, source, options);
}
