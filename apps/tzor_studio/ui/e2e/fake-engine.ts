// A fake acquisition engine for the page tests: JSON-RPC 2.0 over one WebSocket on 127.0.0.1,
// upgrade accepted only at /ws?token=<its token>. It answers the engine methods with records that
// fit what the pages check, sends stream notifications, and on the test's word delays or drops
// replies, answers errors, closes its sockets or refuses upgrades.
//
// Bundled for Node (esbuild, as scripts/bench-foundation.mjs does) it also runs on its own: it
// prints {"addr","token"} and, with --frames-per-second N, streams "stream.frames" of 50 frames
// x 12 channels to every socket.
import { createServer, type Server } from "node:http";
import { randomBytes } from "node:crypto";
import { WebSocketServer, type WebSocket } from "ws";

export interface RpcRequest {
  id: number;
  method: string;
  params: Record<string, unknown>;
}

export interface FakeEngine {
  addr: string;
  token: string;
  requests: RpcRequest[];
  connections: string[];
  refuseUpgrades(refuse: boolean): void;
  delay(method: string, ms: number): void;
  drop(method: string): void;
  failWith(method: string, error: { code: number; message: string }): void;
  notify(method: string, params: unknown): void;
  closeSockets(code?: number, reason?: string): void;
  close(): Promise<void>;
}

const CHANNELS = ["eda", "ecg", "resp", "acc_x", "acc_y", "acc_z", "gyr_x", "gyr_y", "gyr_z", "temp", "hr", "rr"];

export function frameBatch(sessionId: string, fromSeq: number, count: number, tickOf: (seq: number) => number) {
  const frames = [];
  for (let i = 0; i < count; i += 1) {
    const sequence = fromSeq + i;
    const channels: Record<string, number> = {};
    for (let c = 0; c < CHANNELS.length; c += 1) channels[CHANNELS[c]] = Math.sin(sequence / 10 + c);
    frames.push({ session_id: sessionId, sequence, tick_ms: tickOf(sequence), channels });
  }
  return frames;
}

const STATUS = (sessionId = "fake-session") => ({ session_id: sessionId, connected: true, recording_active: false, detail: "fake engine" });

function answer(method: string, params: Record<string, unknown>): unknown {
  switch (method) {
    case "engine.health":
      return { api_version: "1", canonical_schema_version: 1, status: "ok" };
    case "devices.scan":
      return [
        { device_id: "core-0001", name: "Core 0001", rssi: -48, backend: "ble" },
        { device_id: "core-0002", name: "Core 0002", rssi: -61, backend: "ble" },
      ];
    case "session.create":
      return { session_id: String(params.session_id ?? "fake-session") };
    case "session.inject_marker":
      return { session_id: String(params.session_id ?? "fake-session"), tick_ms: 0, text: String(params.text ?? ""), source: "ui" };
    case "ble.read_recording_state":
      return { recording_active: false };
    case "offline.validate":
      return { pass: true, reasons: [], counters: { records_ok: 1200, records_bad: 0, markers: 2, gaps_detected: 0, crc_errors: 0 } };
    case "offline.decode": {
      const out = String(params.output_dir ?? ".");
      return { sqlite_path: `${out}/session.sqlite`, samples_path: `${out}/samples.csv`, markers_path: `${out}/markers.csv`, qc_path: `${out}/qc.json`, summary_path: `${out}/summary.json`, sample_count: 1200, marker_count: 2, qc_count: 1 };
    }
    case "offline.features":
      return { profile: String(params.profile ?? ""), output_path: `${String(params.decoded_dir ?? ".")}/features.csv`, rows: 12 };
    case "session.report":
      return { session_id: String(params.session_id ?? ""), summary: { duration_s: 60 }, artifacts: ["report.json"] };
    case "export.generate":
      return { session_id: String(params.session_id ?? ""), artifacts: { "report.json": "/tmp/report.json" } };
    default:
      if (method.startsWith("devices.") || method.startsWith("session.") || method.startsWith("stream.") || method.startsWith("ble.")) {
        return STATUS(typeof params.session_id === "string" ? params.session_id : undefined);
      }
      return null;
  }
}

export async function startFakeEngine(options: { token?: string } = {}): Promise<FakeEngine> {
  const token = options.token ?? randomBytes(12).toString("hex");
  const wss = new WebSocketServer({ noServer: true });
  const sockets = new Set<WebSocket>();
  const requests: RpcRequest[] = [];
  const connections: string[] = [];
  const delays = new Map<string, number>();
  const dropped = new Set<string>();
  const errors = new Map<string, { code: number; message: string }>();
  let refusing = false;

  const server: Server = createServer((_req, res) => {
    res.writeHead(404).end();
  });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (refusing || url.pathname !== "/ws" || url.searchParams.get("token") !== token) {
      socket.end("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n");
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      connections.push(req.url ?? "");
      sockets.add(ws);
      ws.on("close", () => sockets.delete(ws));
      ws.on("message", (data) => {
        let msg: { id?: unknown; method?: unknown; params?: unknown };
        try {
          msg = JSON.parse(String(data));
        } catch {
          return;
        }
        if (typeof msg.id !== "number" || typeof msg.method !== "string") return;
        const request = { id: msg.id, method: msg.method, params: (msg.params ?? {}) as Record<string, unknown> };
        requests.push(request);
        if (dropped.has(request.method)) return;
        const reply = () => {
          const error = errors.get(request.method);
          const body = error ? { jsonrpc: "2.0", id: request.id, error } : { jsonrpc: "2.0", id: request.id, result: answer(request.method, request.params) };
          if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(body));
        };
        const wait = delays.get(request.method) ?? 0;
        if (wait > 0) setTimeout(reply, wait);
        else reply();
      });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;

  return {
    addr: `127.0.0.1:${port}`,
    token,
    requests,
    connections,
    refuseUpgrades: (refuse) => {
      refusing = refuse;
    },
    delay: (method, ms) => void delays.set(method, ms),
    drop: (method) => void dropped.add(method),
    failWith: (method, error) => void errors.set(method, error),
    notify: (method, params) => {
      const text = JSON.stringify({ jsonrpc: "2.0", method, params });
      for (const ws of sockets) ws.send(text);
    },
    closeSockets: (code = 1011, reason = "fake engine closed") => {
      for (const ws of sockets) ws.close(code, reason);
    },
    close: async () => {
      for (const ws of sockets) ws.terminate();
      wss.close();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}

// Standalone: print where to connect, then stream frames at the asked rate while anyone listens.
async function main(argv: string[]) {
  const rateAt = argv.indexOf("--frames-per-second");
  const rate = rateAt >= 0 ? Number(argv[rateAt + 1]) : 0;
  const tokenAt = argv.indexOf("--token");
  const engine = await startFakeEngine({ token: tokenAt >= 0 ? argv[tokenAt + 1] : undefined });
  process.stdout.write(`${JSON.stringify({ addr: engine.addr, token: engine.token })}\n`);
  if (rate > 0) {
    const batch = 50;
    const intervalMs = (batch / rate) * 1000;
    let seq = 0;
    setInterval(() => {
      engine.notify("stream.frames", frameBatch("bench", seq, batch, (s) => Math.round((s / rate) * 1000)));
      seq += batch;
    }, intervalMs);
  }
  const stop = () => void engine.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (typeof process !== "undefined" && process.argv[1] && /fake-engine\.(ts|js|mjs|cjs)$/.test(process.argv[1])) {
  void main(process.argv.slice(2));
}
