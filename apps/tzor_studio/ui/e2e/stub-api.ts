// A stand-in for the studio's HTTP API on 127.0.0.1 port 0, for the page tests of pages served
// to a browser: the built pages under the API's page routes, documents and answers the test
// sets per route, the `/v1/stream` WebSocket with messages the test pushes, refused upgrades,
// dropped sockets, delayed answers, and a record of every request; the recording-status stream
// `/v1/recording/stream` with its own pushes.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";
import { distDir } from "./harness";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

// The API's page routes: each path (and everything below it) answers with its page.
const PAGES: [string, string][] = [
  ["/presenter", "presenter.html"],
  ["/coordinator", "coordinator.html"],
  ["/docs", "docs.html"],
  ["/splash", "splashscreen.html"],
];

export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  // Wall-clock time the request arrived, ms.
  at: number;
}

export interface Answer {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export type RouteHandler = (req: RecordedRequest) => Answer | Promise<Answer>;

export interface StubApi {
  url: string;
  port: number;
  requests: RecordedRequest[];
  // Answers `GET /v1/control/status` with this document (200) from now on.
  setStatus(document: unknown): void;
  // Any method and path: a fixed answer or a handler.
  answer(method: string, path: string, answer: Answer | RouteHandler): void;
  // Holds every answer of this path for `ms` (0 lifts it).
  delay(path: string, ms: number): void;
  refuseUpgrades(refuse: boolean): void;
  // Sends a message (an object is written as JSON) to every open stream socket.
  push(message: unknown): void;
  dropSockets(): void;
  socketCount(): number;
  // The recording-status stream (`/v1/recording/stream`): its own sockets and pushes.
  pushRecording(message: unknown): void;
  recordingSocketCount(): number;
  // Upgrade requests to one path (refused ones included).
  upgradesTo(path: string): number;
  upgradeCount(): number;
  requestsTo(path: string, method?: string): RecordedRequest[];
  // Resolves once `n` stream sockets are open (bounded by `timeoutMs`).
  waitForSockets(n: number, timeoutMs?: number): Promise<void>;
  close(): Promise<void>;
}

function pageFor(path: string): string | null {
  const p = path.toLowerCase().replace(/\/+$/, "");
  for (const [route, page] of PAGES) if (p === route || p.startsWith(`${route}/`)) return page;
  return null;
}

// As the studio does: a page without a base element gets one after <head>.
function withBase(html: string): string {
  if (/<base\s/i.test(html)) return html;
  return html.replace(/<head>/i, '<head><base href="./">');
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", () => resolve(""));
  });
}

export async function startStubApi(options: { dist?: string } = {}): Promise<StubApi> {
  const dist = options.dist ?? distDir;
  const requests: RecordedRequest[] = [];
  const routes = new Map<string, Answer | RouteHandler>();
  const delays = new Map<string, number>();
  const sockets = new Set<WebSocket>();
  const recordingSockets = new Set<WebSocket>();
  let refuse = false;
  let upgrades = 0;
  const waiters = new Set<() => void>();
  const wss = new WebSocketServer({ noServer: true });

  routes.set("GET /v1/control/status", {
    status: 200,
    body: { kind: "ingress.status", api_version: "v1", devices: [], gateways: [], control: { participants: [] } },
  });
  routes.set("GET /health", { status: 200, body: { ok: true } });
  routes.set("GET /v1/timer/state", {
    status: 200,
    body: { started_at_ms: null, duration_ms: 120000, remaining_ms: 120000, is_running: false },
  });

  async function serveFile(res: ServerResponse, relative: string) {
    const file = normalize(join(dist, relative));
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
      const type = TYPES[extname(file)] ?? "application/octet-stream";
      const data = await readFile(file);
      if (extname(file) === ".html") {
        res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-cache" }).end(withBase(data.toString("utf8")));
      } else {
        res.writeHead(200, { "Content-Type": type }).end(data);
      }
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("Not Found");
    }
  }

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const body = await readBody(req);
    const entry: RecordedRequest = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      body,
      at: Date.now(),
    };
    requests.push(entry);
    // As the studio's API: any origin may call it, and a preflight gets its answer at once.
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.setHeader(
      "Access-Control-Allow-Headers",
      "content-type, accept, x-studio-api-version, x-studio-opts, x-request-id",
    );
    if (entry.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    const wait = delays.get(url.pathname) ?? 0;
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    const route = routes.get(`${entry.method} ${url.pathname}`);
    if (route) {
      const answer = typeof route === "function" ? await route(entry) : route;
      const status = answer.status ?? 200;
      const text = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? null);
      res
        .writeHead(status, {
          "Content-Type": typeof answer.body === "string" ? "text/plain" : "application/json",
          ...(answer.headers ?? {}),
        })
        .end(text);
      return;
    }
    const page = pageFor(url.pathname);
    if (page) {
      await serveFile(res, page);
      return;
    }
    await serveFile(res, decodeURIComponent(url.pathname === "/" ? "index.html" : url.pathname));
  });

  server.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push({
      method: "UPGRADE",
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      body: "",
      at: Date.now(),
    });
    upgrades += 1;
    if (!refuse && url.pathname === "/v1/recording/stream") {
      wss.handleUpgrade(req, socket, head, (ws) => {
        recordingSockets.add(ws);
        ws.on("close", () => recordingSockets.delete(ws));
      });
      return;
    }
    if (refuse || url.pathname !== "/v1/stream") {
      socket.write("HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on("close", () => sockets.delete(ws));
      for (const wake of Array.from(waiters)) wake();
    });
  });

  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    setStatus(document) {
      routes.set("GET /v1/control/status", { status: 200, body: document });
    },
    answer(method, path, answer) {
      routes.set(`${method.toUpperCase()} ${path}`, answer);
    },
    delay(path, ms) {
      delays.set(path, ms);
    },
    refuseUpgrades(value) {
      refuse = value;
    },
    push(message) {
      const text = typeof message === "string" ? message : JSON.stringify(message);
      for (const ws of sockets) ws.send(text);
    },
    dropSockets() {
      for (const ws of sockets) ws.terminate();
      sockets.clear();
    },
    socketCount: () => sockets.size,
    pushRecording(message) {
      const text = typeof message === "string" ? message : JSON.stringify(message);
      for (const ws of recordingSockets) ws.send(text);
    },
    recordingSocketCount: () => recordingSockets.size,
    upgradesTo: (path) => requests.filter((r) => r.method === "UPGRADE" && r.path === path).length,
    upgradeCount: () => upgrades,
    requestsTo: (path, method) =>
      requests.filter((r) => r.path === path && (method === undefined || r.method === method)),
    waitForSockets(n, timeoutMs = 10_000) {
      return new Promise<void>((resolve, reject) => {
        if (sockets.size >= n) return resolve();
        const timer = setTimeout(() => {
          waiters.delete(wake);
          reject(new Error(`stub API: ${sockets.size} of ${n} stream sockets open`));
        }, timeoutMs);
        const wake = () => {
          if (sockets.size < n) return;
          clearTimeout(timer);
          waiters.delete(wake);
          resolve();
        };
        waiters.add(wake);
      });
    },
    close: () =>
      new Promise<void>((r) => {
        for (const ws of sockets) ws.terminate();
        for (const ws of recordingSockets) ws.terminate();
        wss.close();
        server.closeAllConnections?.();
        server.close(() => r());
      }),
  };
}
