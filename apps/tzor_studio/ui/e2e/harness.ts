// Shared pieces of the page tests: the built pages served on 127.0.0.1, Debian's chromium
// driven through playwright-core, and the fake bridge bundled as an init script.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { existsSync } from "node:fs";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import { build } from "esbuild";
import { chromium, type Browser, type Page } from "playwright-core";
import type { FakeStudyBackendOptions } from "../test/fake-study-backend";
import type { FakeGatewayLinesOptions } from "../test/fake-gateway-lines";
import type { FakeGatewayFleetOptions } from "../test/fake-gateway-fleet";

const ui = resolve(__dirname, "..");
export const distDir = join(ui, "dist");

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

export interface StaticServer {
  url: string;
  // Serves a page or script of a test's own at `path` beside the built pages.
  add(path: string, type: string, body: string): void;
  close(): Promise<void>;
}

export async function serveDist(): Promise<StaticServer> {
  const extra = new Map<string, { type: string; body: string }>();
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    const own = extra.get(path);
    if (own) {
      res.writeHead(200, { "Content-Type": own.type }).end(own.body);
      return;
    }
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(await readFile(file));
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("Not Found");
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    add: (path, type, body) => void extra.set(path, { type, body }),
    close: () => new Promise<void>((r) => server.close(() => r())),
  };
}

function chromiumPath(): string {
  const configured = process.env.TZOR_CHROMIUM;
  if (configured) return configured;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error("chromium not found on PATH (set TZOR_CHROMIUM)");
}

export async function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true });
}

let bundled: string | undefined;

export async function fakeBridgeScript(): Promise<string> {
  if (!bundled) {
    const out = await build({
      entryPoints: [join(ui, "test", "fake-bridge-entry.ts")],
      bundle: true,
      format: "iife",
      write: false,
      target: "es2020",
    });
    bundled = out.outputFiles[0].text;
  }
  return bundled;
}

export interface FakeOptions {
  label?: string | null;
  preset?: "desktop" | "desktop-stopped" | "outside-engine";
  engine?: { addr: string; token: string };
  // Fixed answers by command, over the desktop's recorded ones.
  answers?: Record<string, unknown>;
  // Answers one per call in turn (the last repeating); {error} fails with its text.
  inTurn?: Record<string, ({ answer: unknown } | { error: string })[]>;
  failing?: Record<string, string>;
  delays?: Record<string, number>;
  // The back end's study side, stateful (test/fake-study-backend.ts); window.__fakeStudy on the page.
  study?: FakeStudyBackendOptions;
  // A network gateway answering `send_gateway_command` line by line (test/fake-gateway-lines.ts).
  gateway?: FakeGatewayLinesOptions;
  // Core devices behind that gateway whose summaries follow the commands they receive, with the
  // marker ledger their acknowledgements fill (test/fake-gateway-fleet.ts); window.__fakeFleet.
  fleet?: FakeGatewayFleetOptions;
}

export async function installFakeBridge(page: Page, options: FakeOptions = {}): Promise<void> {
  await page.addInitScript(`window.__fakeBridgeOptions = ${JSON.stringify(options)};`);
  await page.addInitScript(await fakeBridgeScript());
}

export async function fakeCalls(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(
    () =>
      (window as unknown as { __fakeBridge: { calls: { cmd: string; args: Record<string, unknown> }[] } }).__fakeBridge
        .calls,
  );
}
