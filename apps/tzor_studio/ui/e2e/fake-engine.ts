// A fake acquisition engine for the page tests: JSON-RPC 2.0 over one WebSocket on 127.0.0.1,
// upgrade accepted only at /ws?token=<its token>. It answers the engine methods with records that
// fit what the pages check, sends stream notifications, and on the test's word delays or drops
// replies, answers errors, closes its sockets or refuses upgrades.
//
// Its default answers follow one device through a session: scans list studio devices with RSSI
// and advertising snapshots, connect / start / stop move a connected and a recording flag that
// every stream status reports, the surface and radio diagnostics fit their records. A test sets
// other answers per method (a result, an error, a delay or no reply, one per call in turn) and
// streams live frames with the console's core or wrist channel keys at a rate it names.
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
  // Answers of `method` from now on, one per call in turn, the last one repeating.
  answer(method: string, specs: AnswerSpec | AnswerSpec[]): void;
  // Streams "stream.frames" of the family's channels at `rate` frames per second, in batches of
  // `batch`, until stopFrames (time from the engine's own clock).
  streamFrames(options: { rate: number; family: LiveFamily; sessionId?: string; batch?: number }): void;
  stopFrames(): number;
  state(): { connected: boolean; recording: boolean };
  close(): Promise<void>;
}

export interface AnswerSpec {
  result?: unknown;
  error?: { code: number; message: string };
  // Milliseconds of the engine's own clock before the reply.
  delayMs?: number;
  // No reply at all.
  drop?: boolean;
}

export type LiveFamily = "core" | "wrist";

const METRICS = [
  "metric_conductance_us",
  "metric_scl_us",
  "metric_g_fast_us",
  "metric_conductance_ratio",
  "metric_freq_hz",
  "metric_lockin_mag",
  "metric_quality",
];
const MOTION_KEYS = ["accel_x", "accel_y", "accel_z", "gyro_x", "gyro_y", "gyro_z"];
export const LIVE_KEYS: Record<LiveFamily, string[]> = {
  core: ["ecg_primary_raw", "ecg_alt_raw", "eda_raw", "v_source_raw", ...METRICS, ...MOTION_KEYS],
  wrist: ["sig_raw", "ref_raw", "eda_raw", ...METRICS, ...MOTION_KEYS],
};

// Frames of one family with every key of it: a sine per key, distinct in phase and scale.
export function liveFrames(
  family: LiveFamily,
  sessionId: string,
  fromSeq: number,
  count: number,
  tickOf: (seq: number) => number,
  keys = LIVE_KEYS[family],
) {
  const frames = [];
  for (let i = 0; i < count; i += 1) {
    const sequence = fromSeq + i;
    const tick = tickOf(sequence);
    const channels: Record<string, number> = {};
    for (let c = 0; c < keys.length; c += 1) channels[keys[c]] = (c + 1) * 10 * Math.sin(tick / 250 + c);
    frames.push({ session_id: sessionId, sequence, tick_ms: tick, channels });
  }
  return frames;
}

export const FAKE_SCAN = [
  {
    device_id: "dev-core-07",
    name: "QZ-07",
    rssi: -48,
    backend: "ble_windows",
    broadcast_snapshot: {
      company_id: 0x0a1b,
      version: 2,
      battery_percent: 81,
      sd_healthy: true,
      acquisition_running: false,
      last_peer_known: true,
      color_code: 2,
      last_peer_addr: "AA:BB:CC:DD:EE:07",
    },
  },
  { device_id: "dev-wrist-02", name: "TZO-W2", rssi: -63, backend: "ble_windows", broadcast_snapshot: null },
  { device_id: "dev-belt-01", name: "Chest belt", rssi: null, backend: "mock" },
];

export const FAKE_SURFACE = {
  service_changed_supported: true,
  command_result_supported: true,
  battery_level_percent: 78,
  current_time_text: "2026-01-01 00:00:00",
  manufacturer_name: "TZOR",
  model_number: "Core 3",
  firmware_revision: "3.4.1",
  hardware_revision: "C",
  heart_rate_measurement: "72 bpm",
  body_sensor_location: "chest",
  tx_power_level_dbm: 4,
  acquisition_state: false,
  block_select_text: "ADS / Motion",
  block_ads_enabled: true,
  block_motion_enabled: true,
  block_magnetometer_enabled: false,
  block_pressure_enabled: false,
  auto_state_raw: 0,
  acquisition_running: false,
  autostart_enabled: false,
  autostop_enabled: true,
  auto_stop_time: "00:30:00",
  electrode_attachment: "attached",
  free_space: "12.5 GB",
  sd_card_status: "ready",
  respiration_phase: "inhale",
  subject_id: "subj-9",
  electrode_distance: "12 cm",
  study_id: "study-x",
  session_id: "sess-x",
  user_id: "user-x",
  comment: "from device",
  step_count: "1200",
  cadence: "98",
};

export function fakeDiagnostics(connected: boolean, recording: boolean) {
  return {
    profile: "core",
    stream_family: "core",
    ble_phase: connected ? "connected" : "idle",
    reconnect_attempt: 0,
    scan_fallback_reason: null,
    known_peer_device_id: "dev-core-07",
    connected_device_id: connected ? "dev-core-07" : null,
    connected_device_name: connected ? "QZ-07" : null,
    connected_backend: connected ? "ble_windows" : null,
    active_session: recording ? "active" : null,
    recording_active: recording,
    subscribed_session_id: null,
    subscribed_channels: ["ecg_primary_raw", "eda_raw"],
    downsample_hint: 1,
    resolved_characteristics: ["cmd", "raw"],
    subscribe_targets: ["raw"],
    command_char_present: true,
    acquisition_state_char_present: true,
    raw_char_present: true,
    metrics_char_present: false,
    legacy_stream_char_present: false,
    core_stream_char_present: true,
    recording_state_char_present: true,
    runtime_status_char_present: true,
    study_id_char_present: true,
    session_id_char_present: true,
    user_id_char_present: true,
    comment_char_present: true,
    notifications_started: connected,
    subscribed_raw: connected,
    subscribed_metrics: false,
    subscribed_stream: recording,
    preferred_subscribe_raw: true,
    preferred_subscribe_metrics: false,
  };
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

interface Flow {
  connected: boolean;
  recording: boolean;
  // The device keeps what is written to it and reads it back.
  surface: typeof FAKE_SURFACE;
}

function selector(s: typeof FAKE_SURFACE): string {
  const on = [
    s.block_ads_enabled && "ADS",
    s.block_motion_enabled && "Motion",
    s.block_magnetometer_enabled && "Magnetometer",
    s.block_pressure_enabled && "Pressure",
  ].filter(Boolean);
  return on.length === 0 ? "None" : on.join(" / ");
}

function answer(method: string, params: Record<string, unknown>, flow: Flow): unknown {
  const status = (detail: string) => ({
    session_id: typeof params.session_id === "string" ? params.session_id : "fake-session",
    connected: flow.connected,
    recording_active: flow.recording,
    detail,
  });
  switch (method) {
    case "engine.health":
      return { api_version: "1", canonical_schema_version: 1, status: "ok" };
    case "devices.scan":
      return FAKE_SCAN;
    case "devices.connect":
      flow.connected = true;
      return status(`connected ${String(params.device_id ?? "")}`.trim());
    case "devices.disconnect":
      flow.connected = false;
      flow.recording = false;
      return status("disconnected");
    case "session.create":
      return { session_id: String(params.session_id ?? "fake-session") };
    case "session.start":
      flow.recording = true;
      return status("recording");
    case "session.stop":
      flow.recording = false;
      return status("stopped by operator");
    case "session.inject_marker":
      return {
        session_id: String(params.session_id ?? "fake-session"),
        tick_ms: 0,
        text: String(params.text ?? ""),
        source: String(params.source ?? "operator"),
      };
    case "ble.read_surface":
      return flow.surface;
    case "ble.write_block_select": {
      const b = (k: string) => params[k] === true;
      flow.surface = {
        ...flow.surface,
        block_ads_enabled: b("ads"),
        block_motion_enabled: b("motion"),
        block_magnetometer_enabled: b("magnetometer"),
        block_pressure_enabled: b("pressure"),
      };
      flow.surface.block_select_text = selector(flow.surface);
      return status("block select written");
    }
    case "ble.write_auto_flags":
      flow.surface = {
        ...flow.surface,
        autostart_enabled: params.autostart_enabled === true,
        autostop_enabled: params.autostop_enabled === true,
      };
      return status("auto flags written");
    case "ble.write_auto_stop_time":
      flow.surface = { ...flow.surface, auto_stop_time: String(params.value ?? "") };
      return status("auto stop time written");
    case "ble.write_config_fields": {
      const text = (k: string) => String(params[k] ?? "");
      flow.surface = {
        ...flow.surface,
        subject_id: text("subject_id"),
        study_id: text("study_id"),
        session_id: text("session_id"),
        user_id: text("user_id"),
        comment: text("comment"),
        respiration_phase: text("respiration_phase"),
        electrode_distance: text("electrode_distance"),
      };
      return status("config fields written");
    }
    case "ble.debug_snapshot":
      return fakeDiagnostics(flow.connected, flow.recording);
    case "ble.read_recording_state":
      return { recording_active: flow.recording };
    case "offline.validate":
      return {
        pass: true,
        reasons: [],
        counters: { records_ok: 1200, records_bad: 0, markers: 2, gaps_detected: 0, crc_errors: 0 },
      };
    case "offline.decode": {
      const out = String(params.output_dir ?? ".");
      return {
        sqlite_path: `${out}/session.sqlite`,
        samples_path: `${out}/samples.csv`,
        markers_path: `${out}/markers.csv`,
        qc_path: `${out}/qc.json`,
        summary_path: `${out}/summary.json`,
        sample_count: 1200,
        marker_count: 2,
        qc_count: 1,
      };
    }
    case "offline.features":
      return {
        profile: String(params.profile ?? ""),
        output_path: `${String(params.decoded_dir ?? ".")}/features.csv`,
        rows: 12,
      };
    case "session.report":
      return { session_id: String(params.session_id ?? ""), summary: { duration_s: 60 }, artifacts: ["report.json"] };
    case "export.generate":
      return { session_id: String(params.session_id ?? ""), artifacts: { "report.json": "/tmp/report.json" } };
    default:
      if (
        method.startsWith("devices.") ||
        method.startsWith("session.") ||
        method.startsWith("stream.") ||
        method.startsWith("ble.")
      ) {
        return status(method === "stream.subscribe" ? "subscribed" : "fake engine");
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
  const scripted = new Map<string, AnswerSpec[]>();
  const flow: Flow = { connected: false, recording: false, surface: { ...FAKE_SURFACE } };
  let streamTimer: ReturnType<typeof setInterval> | null = null;
  let streamed = 0;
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
        const queue = scripted.get(request.method);
        const spec: AnswerSpec | undefined = queue ? (queue.length > 1 ? queue.shift() : queue[0]) : undefined;
        if (spec?.drop || (!spec && dropped.has(request.method))) return;
        const reply = () => {
          const error = spec ? spec.error : errors.get(request.method);
          const result = spec && "result" in spec ? spec.result : answer(request.method, request.params, flow);
          const body = error ? { jsonrpc: "2.0", id: request.id, error } : { jsonrpc: "2.0", id: request.id, result };
          if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(body));
        };
        const wait = spec?.delayMs ?? delays.get(request.method) ?? 0;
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
    answer: (method, specs) => void scripted.set(method, Array.isArray(specs) ? [...specs] : [specs]),
    streamFrames: ({ rate, family, sessionId = "fake-session", batch = 25 }) => {
      if (streamTimer) clearInterval(streamTimer);
      const started = Date.now();
      const tick0 = 1_000;
      streamTimer = setInterval(
        () => {
          const due = Math.floor(((Date.now() - started) / 1000) * rate);
          while (streamed + batch <= due) {
            const text = JSON.stringify({
              jsonrpc: "2.0",
              method: "stream.frames",
              params: liveFrames(family, sessionId, streamed, batch, (q) => tick0 + Math.round((q * 1000) / rate)),
            });
            for (const ws of sockets) ws.send(text);
            streamed += batch;
          }
        },
        Math.max(1, Math.floor((batch / rate) * 1000)),
      );
    },
    stopFrames: () => {
      if (streamTimer) clearInterval(streamTimer);
      streamTimer = null;
      return streamed;
    },
    state: () => ({ connected: flow.connected, recording: flow.recording }),
    close: async () => {
      if (streamTimer) clearInterval(streamTimer);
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
      engine.notify(
        "stream.frames",
        frameBatch("bench", seq, batch, (s) => Math.round((s / rate) * 1000)),
      );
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
