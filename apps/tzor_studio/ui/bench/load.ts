// Load benchmark: the main page's JavaScript (gzip) and the time from navigation to the shell's
// `studio_shell_mounted` call in headless chromium, for this build and a reference build of the
// pages (an earlier commit's `dist`), alternated run by run. Lists every tool's lazy chunk.
//
//   npm run bench:load -- --reference /path/to/other/dist [--runs 20]
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { readdirSync, readFileSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { fakeBridgeScript, launch } from "../e2e/harness";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const RUNS = Number(arg("--runs", "20"));
const REFERENCE = arg("--reference", "");
const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".webp": "image/webp",
  ".json": "application/json",
};

async function serve(dir: string) {
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    const file = normalize(join(dir, path === "/" ? "index.html" : path));
    try {
      if (!file.startsWith(dir) || !(await stat(file)).isFile()) throw new Error("no file");
      res
        .writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" })
        .end(await readFile(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  return {
    url: `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`,
    close: () => new Promise<void>((r) => server.close(() => r())),
  };
}

const gzipOf = (dir: string, asset: string) => gzipSync(readFileSync(join(dir, asset)), { level: 9 }).length;

// Marks the moment the shell tells the desktop it mounted, on the page's own clock (0 = navigation).
const MARK = `(() => {
  const bridge = window.__tzorBridge;
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (cmd, args) => {
    if (cmd === "studio_shell_mounted" && window.__mountedAt === undefined) window.__mountedAt = performance.now();
    return invoke(cmd, args);
  };
})();`;

async function main() {
  const builds = [
    { name: "this build", dir: join(ui, "dist") },
    ...(REFERENCE ? [{ name: "reference", dir: resolve(REFERENCE) }] : []),
  ];
  const servers = await Promise.all(builds.map((b) => serve(b.dir)));
  const browser = await launch();
  const bridge = await fakeBridgeScript();
  const times = builds.map(() => [] as number[]);
  const scripts = builds.map(() => new Set<string>());
  try {
    for (let run = 0; run < RUNS; run += 1) {
      for (let b = 0; b < builds.length; b += 1) {
        const i = run % 2 === 0 ? b : builds.length - 1 - b;
        const context = await browser.newContext();
        const page = await context.newPage();
        page.on("request", (r) => {
          const url = new URL(r.url());
          if (url.pathname.endsWith(".js")) scripts[i].add(url.pathname.replace(/^\//, ""));
        });
        await page.addInitScript('window.__fakeBridgeOptions = { label: "main" };');
        await page.addInitScript(bridge);
        await page.addInitScript(MARK);
        await page.goto(`${servers[i].url}/index.html`);
        await page.waitForFunction(
          () => (window as unknown as { __mountedAt?: number }).__mountedAt !== undefined,
          null,
          { timeout: 30_000 },
        );
        times[i].push(await page.evaluate(() => (window as unknown as { __mountedAt: number }).__mountedAt));
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await Promise.all(servers.map((s) => s.close()));
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`UI load benchmark (${RUNS} runs each, alternated, chromium with the fake bridge)`);
  console.log("build        page JS gzip B  navigation -> studio_shell_mounted median ms (min-max)");
  const figures = builds.map((b, i) => {
    const js = [...scripts[i]].filter((s) => !/Tool-/.test(s));
    const bytes = js.reduce((t, s) => t + gzipOf(b.dir, s), 0);
    const m = median(times[i]);
    console.log(
      `${b.name.padEnd(12)} ${String(bytes).padStart(14)}  ${m.toFixed(1)} (${Math.min(...times[i]).toFixed(1)}-${Math.max(...times[i]).toFixed(1)})`,
    );
    return { bytes, m, min: Math.min(...times[i]) };
  });
  if (figures.length === 2) {
    // On a loaded machine the fastest run says most about the page's own cost.
    console.log(
      `ratio this/reference: page JS ${(figures[0].bytes / figures[1].bytes).toFixed(3)}, time median ${(figures[0].m / figures[1].m).toFixed(3)}, fastest ${(figures[0].min / figures[1].min).toFixed(3)} (goal <= 1.05)`,
    );
  }
  console.log("\nTool chunks of this build (each loaded when its tab is first shown):");
  const assets = readdirSync(join(builds[0].dir, "assets"))
    .filter((f) => /Tool-.*\.js$/.test(f))
    .sort();
  for (const a of assets)
    console.log(
      `  ${a.padEnd(40)} ${String(readFileSync(join(builds[0].dir, "assets", a)).length).padStart(7)} B, gzip ${gzipOf(builds[0].dir, join("assets", a))} B`,
    );
}

void main().catch((error) => {
  console.error(error);
  process.exit(1);
});
