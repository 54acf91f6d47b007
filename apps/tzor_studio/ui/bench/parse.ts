// Parse benchmark: the answer schemas of a 60-device `get_snapshot` and of a 60-device
// `/v1/stream` status snapshot per call, beside JSON.parse of the same text, and the stream's
// per-notice schemas (live ECG frames and beat events) as a share of one core at 1,000 notices/s.
// Runs in headless chromium, the pages' own engine.
//
//   npm run bench:parse -- [--rounds 200]
import { createServer } from "node:http";
import { build } from "esbuild";
import { join, resolve } from "node:path";
import { launch } from "../e2e/harness";

const ui = resolve(__dirname, "..");
const arg = (name: string, fallback: string) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
};
const ROUNDS = Number(arg("--rounds", "200"));

async function main() {
  const out = await build({
    entryPoints: [join(ui, "bench", "parse-page.ts")],
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    minify: true,
    define: { "process.env.NODE_ENV": '"production"' },
  });
  const script = out.outputFiles[0].text;
  const server = createServer((req, res) => {
    if (req.url === "/bench.js") res.writeHead(200, { "Content-Type": "text/javascript" }).end(script);
    else
      res
        .writeHead(200, { "Content-Type": "text/html" })
        .end('<!doctype html><html><body><script src="/bench.js"></script></body></html>');
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    type Pair = { bytes: number; jsonMs: number; schemaMs: number; withSchemaMs: number };
    const run = (name: string) =>
      page.evaluate(([n, r]) => (window.__bench[n] as (r: number) => Pair)(r), [name, ROUNDS] as const);
    // One warm-up pass so both sides run compiled code.
    await run("snapshot60");
    await run("status60");
    console.log(`UI parse benchmark (${ROUNDS} calls per round, 10 rounds, chromium)`);
    console.log("answer                       bytes   JSON.parse ms  schema ms  ratio  goal");
    for (const [name, label, goal] of [
      ["snapshot60", "get_snapshot, 60 devices", 2.5],
      ["status60", "/v1/stream status, 60 dev", 3],
    ] as const) {
      const r = await run(name);
      console.log(
        `${label.padEnd(28)} ${String(r.bytes).padStart(6)}  ${r.jsonMs.toFixed(3).padStart(13)}  ${r.schemaMs.toFixed(3).padStart(9)}  ${(r.schemaMs / r.jsonMs).toFixed(2).padStart(5)}  <= 2 ms, <= ${goal}x`,
      );
    }
    await page.evaluate(() => (window.__bench.notices as (n: number) => unknown)(5_000));
    const n = await page.evaluate(() =>
      (window.__bench.notices as (n: number) => { perNoticeMs: number; jsonMs: number })(20_000),
    );
    console.log(
      `\nstream notices: ${(n.perNoticeMs * 1000).toFixed(1)} us per notice (JSON.parse alone ${(n.jsonMs * 1000).toFixed(1)} us); at 1,000 notices/s ${(n.perNoticeMs * 100).toFixed(2)} % of one core (goal < 5 %)`,
    );
  } finally {
    await browser.close();
    await new Promise<void>((r) => server.close(() => r()));
  }
}

void main().catch((error) => {
  console.error(error);
  process.exit(1);
});
