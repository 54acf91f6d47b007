import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hrvSettings } from "../hrv/hrv";
import {
  BEAT_DEVICES_PER_FRAME,
  PresenterModelController,
  type ModelApi,
  type ModelDeps,
  type ModelOptions,
  type SocketLike,
} from "./controller";
import { parseEvent } from "../../api/answer";
import type { Snapshot } from "../../api/schemas/live-ops";
import { BEAT_EVENT, CONTROL_EVENT, LIVE_ECG_FRAME } from "../../../test/api-answers";
import type { SerialLine } from "./serial";
import { MOCK_SETTINGS } from "./test-fixtures";

type Handler = (payload: unknown) => void;

class FakeSocket implements SocketLike {
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
  send(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
}

const emptySerial = {
  selectedPort: null,
  baudRate: 115200,
  connected: true,
  status: "Connected",
  lastError: null,
  logPath: null,
  lineCount: 0,
  lines: [] as SerialLine[],
};

// The scripted answers take whatever shape a test needs; the model reads them as the desktop's.
type Scripted = Partial<Record<keyof ModelApi, (...args: never[]) => Promise<unknown>>>;

function setup(
  opts: { desktop?: boolean; transport?: ModelOptions["transport"]; api?: Scripted; follow?: boolean } = {},
) {
  const calls: { cmd: string; args: unknown[] }[] = [];
  const handlers = new Map<string, Set<Handler>>();
  const sockets: FakeSocket[] = [];
  let visible = true;
  const pageListeners = new Set<() => void>();
  const record =
    <A extends unknown[], R>(cmd: string, fn: (...args: A) => R) =>
    (...args: A) => {
      calls.push({ cmd, args });
      return fn(...args);
    };
  const api: ModelApi = {
    getSnapshot: record("get_snapshot", async () => ({ devices: [], gateways: [] }) as unknown as Snapshot),
    getIngressControlState: record("get_ingress_control_state", async () => ({ participants: [] })),
    getDeviceAliases: record("get_device_aliases", async () => ({})),
    setDeviceAlias: record("set_device_alias", async () => null),
    serialListPorts: record("serial_monitor_list_ports", async () => []),
    serialOpen: record("serial_monitor_open", async () => emptySerial),
    serialClose: record("serial_monitor_close", async () => ({ ...emptySerial, connected: false })),
    serialSendLine: record("serial_monitor_send_line", async () => emptySerial),
    serialLinesSince: record("serial_monitor_get_lines_since", async () => ({
      ...emptySerial,
      oldestSeq: null,
      newestSeq: null,
      droppedBeforeAfterSeq: false,
    })),
    serialSnapshot: record("serial_monitor_get_snapshot", async () => emptySerial),
  };
  const COMMANDS: Record<string, string> = {
    getSnapshot: "get_snapshot",
    getIngressControlState: "get_ingress_control_state",
    serialLinesSince: "serial_monitor_get_lines_since",
    serialSnapshot: "serial_monitor_get_snapshot",
  };
  for (const [name, fn] of Object.entries(opts.api ?? {})) {
    (api as unknown as Record<string, unknown>)[name] = record(
      COMMANDS[name] ?? name,
      fn as (...a: unknown[]) => unknown,
    );
  }
  let statusAnswer: { ok: boolean; status: number; body: unknown } = {
    ok: true,
    status: 200,
    body: { devices: [], gateways: [] },
  };
  const deps: ModelDeps = {
    desktop: opts.desktop ?? true,
    api,
    // As the bridge does: a payload is read by the event's schema, and a misfit never arrives.
    listen: async (event, schema, handler) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      const read: Handler = (payload) => {
        const fits = parseEvent(event, schema, payload);
        if (fits) handler(fits.payload);
      };
      set.add(read);
      return () => set.delete(read);
    },
    fetchStatus: async () => {
      calls.push({ cmd: "GET /v1/control/status", args: [] });
      const a = statusAnswer;
      return { ok: a.ok, status: a.status, json: async () => a.body };
    },
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    location: { protocol: "http:", host: "127.0.0.1:8787" },
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    requestFrame: (fn) => setTimeout(fn, 16),
    random: () => 0,
    pageVisible: () => visible,
    onPageVisibility: (fn) => {
      pageListeners.add(fn);
      return () => pageListeners.delete(fn);
    },
    applyControl: () => undefined,
  };
  const options: ModelOptions = {
    transport: opts.transport ?? "ethernet",
    hrv: hrvSettings(),
    externalAliases: false,
    followHostWindow: opts.follow ?? true,
    ...MOCK_SETTINGS,
    mockUpdateHz: 10,
  };
  const model = new PresenterModelController(deps, options);
  return {
    model,
    calls,
    sockets,
    options,
    count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length,
    emit: (event: string, payload: unknown) => {
      for (const h of Array.from(handlers.get(event) ?? [])) h(payload);
    },
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    setVisible: (v: boolean) => {
      visible = v;
      for (const fn of pageListeners) fn();
    },
    answerStatus: (a: typeof statusAnswer) => {
      statusAnswer = a;
    },
  };
}

const device = (id: number, seen: number, patch: Record<string, unknown> = {}) => ({
  device_id: id,
  last_seen_ms: seen,
  acquiring: true,
  sd_ok: true,
  hr_bpm: 72,
  battery: 80,
  ...patch,
});

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z") });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("desktop Ethernet", () => {
  it("polls snapshot and control state every 500 ms and merges the devices", async () => {
    const now = Date.now();
    const t = setup({ api: { getSnapshot: async () => ({ devices: [device(7, now)], gateways: [{}, {}] }) } });
    await vi.advanceTimersByTimeAsync(1100);
    expect(t.count("get_snapshot")).toBe(3);
    expect(t.count("get_ingress_control_state")).toBe(3);
    const s = t.model.getSnapshot();
    expect(s.model.devices.map((d) => [d.deviceId, d.hrBpm, d.flags])).toEqual([[7, 72, 5]]);
    expect(s.model.gatewayCount).toBe(2);
    expect(s.stats.pollIntervalMs).toBe(500);
    t.model.dispose();
  });

  it("goes on without control state and reports a failed snapshot", async () => {
    let fail = true;
    const t = setup({
      api: {
        getIngressControlState: async () => {
          throw new Error("no state");
        },
        getSnapshot: async () => {
          if (fail) throw new Error("runtime not ready");
          return { devices: [device(7, Date.now())] };
        },
      },
    });
    await vi.advanceTimersByTimeAsync(10);
    expect(t.model.getSnapshot().error).toBe("runtime not ready");
    fail = false;
    await vi.advanceTimersByTimeAsync(500);
    expect(t.model.getSnapshot().error).toBeNull();
    expect(t.model.getSnapshot().model.devices).toHaveLength(1);
    t.model.dispose();
  });

  it("stops polling and applying live ECG while the presenter window is hidden", async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(600);
    t.emit("presenter/visibility", false);
    const before = t.calls.length;
    expect(t.listeners("live_ecg/frame")).toBe(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.calls.length).toBe(before);
    t.emit("presenter/visibility", true);
    await vi.advanceTimersByTimeAsync(10);
    expect(t.count("get_snapshot")).toBeGreaterThan(2);
    expect(t.listeners("live_ecg/frame")).toBe(1);
    t.model.dispose();
  });

  it("counts a poll that is still out when a restart comes as skipped", async () => {
    let release: () => void = () => undefined;
    const t = setup({ api: { getSnapshot: () => new Promise((r) => (release = () => r({ devices: [] }))) } });
    await vi.advanceTimersByTimeAsync(10);
    t.setVisible(false);
    t.setVisible(true);
    await vi.advanceTimersByTimeAsync(10);
    expect(t.model.getSnapshot().stats.skippedOverlappingPolls).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(500);
    expect(t.count("get_snapshot")).toBe(2);
    t.model.dispose();
  });

  it("merges beats once per frame while visible and at once while hidden", async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(10);
    const beat = (seq: number) => ({
      ...BEAT_EVENT,
      ts_ms: Date.now(),
      device_id: 7,
      rr_ms: 800,
      beat_sequence: seq,
      flags: 1,
    });
    t.emit("presenter/beat", beat(1));
    t.emit("presenter/beat", beat(2));
    expect(t.model.getSnapshot().model.devices).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(20);
    expect(t.model.getSnapshot().model.devices[0].points).toHaveLength(2);
    t.emit("presenter/visibility", false);
    t.emit("presenter/beat", beat(3));
    expect(t.model.getSnapshot().model.devices[0].beatSequence).toBe(3);
    t.model.dispose();
  });

  it("merges the beats of many devices over several frames, each device's in order", async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(10);
    const devices = 2 * BEAT_DEVICES_PER_FRAME + 3;
    for (const seq of [1, 2])
      for (let id = 1; id <= devices; id += 1)
        t.emit("presenter/beat", {
          ...BEAT_EVENT,
          ts_ms: Date.now(),
          device_id: id,
          rr_ms: 800,
          beat_sequence: seq,
          flags: 1,
        });
    const merged = () => t.model.getSnapshot().model.devices;
    for (const count of [BEAT_DEVICES_PER_FRAME, 2 * BEAT_DEVICES_PER_FRAME, devices]) {
      await vi.advanceTimersByTimeAsync(16);
      expect(merged()).toHaveLength(count);
      // A device's beats are never split across frames.
      expect(merged().every((d) => d.points.length === 2 && d.beatSequence === 2)).toBe(true);
    }
    t.model.dispose();
  });

  it("applies live ECG frames every 80 ms and counts them", async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(10);
    const frame = (first: number) => ({
      ...LIVE_ECG_FRAME,
      device_id: 7,
      sample_rate_hz: 500,
      samples: [1, 2, 3, 4],
      first_sample_index: first,
      ts_ms: Date.now(),
    });
    t.emit("live_ecg/frame", frame(0));
    t.emit("live_ecg/frame", frame(4));
    await vi.advanceTimersByTimeAsync(80);
    const s = t.model.getSnapshot();
    expect(s.model.devices[0].points).toHaveLength(8);
    expect([s.stats.liveEcgFramesApplied, s.stats.liveEcgQueueHighWater, s.stats.liveEcgFramesDropped]).toEqual([
      2, 2, 0,
    ]);
    t.model.dispose();
  });

  // The next wearer must start clean even when the wearer was removed while the window was hidden.
  it("resets a device whose wearer was cleared, hidden or not", async () => {
    const now = Date.now();
    const t = setup({ api: { getSnapshot: async () => ({ devices: [device(7, now)] }) } });
    await vi.advanceTimersByTimeAsync(10);
    t.emit("presenter/visibility", false);
    t.setVisible(false);
    expect(t.listeners("ingress/control-command")).toBe(1);
    t.emit("ingress/control-command", { ...CONTROL_EVENT, device_id: 7, value: { wearer_name: "" } });
    const d = t.model.getSnapshot().model.devices[0];
    expect([d.points.length, d.firstSeenMs]).toEqual([0, Date.now()]);
    t.model.dispose();
  });

  it("remembers each name it stored so a name seen twice is sent once", async () => {
    // "MN", versions 1/1, device 7, sequence 3, a name of 5 bytes, zero-padded to 25 bytes.
    const bytes = [0x4d, 0x4e, 1, 1, 7, 0, 3, 0, 5, ...[..."Desk3"].map((c) => c.charCodeAt(0))];
    const hex = [...bytes, ...Array(25 - bytes.length).fill(0)].map((b) => b.toString(16).padStart(2, "0")).join("");
    let seq = 0;
    const t = setup({
      transport: "usb_serial",
      api: {
        serialLinesSince: async () => {
          seq += 1;
          return {
            ...emptySerial,
            oldestSeq: 1,
            newestSeq: seq,
            lines: [{ seq, hostArrivalMs: Date.now(), text: `rx ${hex}` }],
          };
        },
      },
    });
    await vi.advanceTimersByTimeAsync(250);
    expect(t.count("serial_monitor_get_lines_since")).toBe(3);
    expect(t.calls.filter((c) => c.cmd === "set_device_alias").map((c) => c.args)).toEqual([[7, "Desk3"]]);
    expect(t.model.getSnapshot().model.devices.map((d) => d.alias)).toEqual(["Desk3"]);
    t.model.dispose();
  });

  it("rebuilds once from a 4,096-line snapshot when lines were lost", async () => {
    const answers = [
      { ...emptySerial, oldestSeq: 1, newestSeq: 10, lines: [{ seq: 10, hostArrivalMs: 1, text: "x" }] },
      { ...emptySerial, oldestSeq: 15, newestSeq: 20, lines: [{ seq: 20, hostArrivalMs: 2, text: "x" }] },
    ];
    const t = setup({
      transport: "usb_serial",
      api: {
        serialLinesSince: async () => answers.shift() ?? { ...emptySerial, oldestSeq: 15, newestSeq: 30, lines: [] },
        serialSnapshot: async () => ({ ...emptySerial, lines: [{ seq: 30, hostArrivalMs: 3, text: "x" }] }),
      },
    });
    await vi.advanceTimersByTimeAsync(450);
    expect(t.calls.filter((c) => c.cmd === "serial_monitor_get_snapshot").map((c) => c.args)).toEqual([[4096]]);
    expect(
      t.calls
        .filter((c) => c.cmd === "serial_monitor_get_lines_since")
        .map((c) => c.args[0])
        .slice(0, 3),
    ).toEqual([0, 10, 30]);
    expect(t.model.getSnapshot().stats.droppedLineRecoveries).toBe(1);
    t.model.dispose();
  });

  it("resets the model, error and statistics on a transport change", async () => {
    const t = setup({ api: { getSnapshot: async () => ({ devices: [device(7, Date.now())] }) } });
    await vi.advanceTimersByTimeAsync(600);
    t.model.setOptions({ ...t.options, transport: "mock" });
    const s = t.model.getSnapshot();
    expect([s.model.transport, s.model.devices.length, s.model.sourceLabel, s.stats.pollIntervalMs]).toEqual([
      "mock",
      3,
      "Mock Ethernet gateway \u00b7 3 devices \u00b7 synthetic telemetry",
      100,
    ]);
    expect(t.listeners("presenter/beat")).toBe(0);
    t.model.dispose();
  });
});

describe("browser", () => {
  it("polls the status document every 500 ms and reports a failed answer", async () => {
    const t = setup({ desktop: false });
    t.answerStatus({ ok: false, status: 503, body: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.count("GET /v1/control/status")).toBe(3);
    expect(t.model.getSnapshot().error).toBe("control status fetch failed (503)");
    expect(t.sockets.map((s) => s.url)).toEqual(["ws://127.0.0.1:8787/v1/stream"]);
    expect(t.count("get_snapshot")).toBe(0);
    t.model.dispose();
  });

  it("walks the reconnect delays to offline and starts over on demand", async () => {
    const t = setup({ desktop: false });
    const walk: [string, number][] = [];
    for (let i = 0; i < 9; i += 1) {
      t.sockets[t.sockets.length - 1].close();
      const s = t.model.getSnapshot();
      walk.push([s.connectionState, s.reconnectAttempt]);
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect(walk).toEqual([
      ["reconnecting", 1],
      ["reconnecting", 2],
      ["reconnecting", 3],
      ["reconnecting", 4],
      ["reconnecting", 5],
      ["reconnecting", 6],
      ["reconnecting", 7],
      ["reconnecting", 8],
      ["offline", 8],
    ]);
    expect(t.sockets.length).toBe(9);
    t.model.reconnectStream();
    t.model.reconnectStream();
    expect(t.sockets.length).toBe(10);
    t.sockets[9].close();
    expect([t.model.getSnapshot().connectionState, t.model.getSnapshot().reconnectAttempt]).toEqual([
      "reconnecting",
      1,
    ]);
    t.model.dispose();
  });

  it("waits 400 ms before the first reconnect and 800 before the second", async () => {
    const t = setup({ desktop: false });
    t.sockets[0].close();
    await vi.advanceTimersByTimeAsync(399);
    expect(t.sockets.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sockets.length).toBe(2);
    t.sockets[1].onopen?.();
    expect(t.model.getSnapshot().connectionState).toBe("connected");
    t.sockets[1].close();
    await vi.advanceTimersByTimeAsync(399);
    expect(t.sockets.length).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sockets.length).toBe(3);
    t.model.dispose();
  });

  it("takes beats, live ECG and cleared wearers from the stream", async () => {
    const t = setup({ desktop: false });
    const s = t.sockets[0];
    s.onopen?.();
    s.send({ ...BEAT_EVENT, device_id: 9, rr_ms: 750, beat_sequence: 4, flags: 1 });
    // A beat the stream schema does not know in that form: refused, as is a text that is no JSON.
    s.send({ kind: "beat_hr", device_id: 9 });
    s.send("not json");
    s.send({
      kind: "live_ecg",
      ts_ms: Date.now(),
      gw_id: 0,
      rssi: 0,
      gateway_rx_ms: 0,
      device_id: 9,
      stream_id: 0,
      flags: 5,
      sample_rate_hz: 500,
      frame_seq: 1,
      tick_ms: 0,
      first_sample_index: 0,
      sample_count: 2,
      samples: [5, 6],
      alt_samples: null,
      sequence_gap: 0,
      sample_gap: 0,
      reordered: false,
    });
    await vi.advanceTimersByTimeAsync(80);
    expect(t.model.getSnapshot().model.devices[0].points.map((p) => p.ecg_raw_sample)).toEqual([null, 5, 6]);
    s.send({ ...CONTROL_EVENT, device_id: 9, value: { wearer_name: "" } });
    expect(t.model.getSnapshot().model.devices[0].points).toEqual([]);
    t.model.dispose();
  });

  it("says serial needs the desktop", async () => {
    const t = setup({ desktop: false, transport: "usb_serial" });
    await vi.advanceTimersByTimeAsync(500);
    expect(t.model.getSnapshot().error).toBe("USB serial presenter mode is available in the desktop app only.");
    expect(t.calls).toEqual([]);
    expect(await t.model.rebuildSerialState()).toBeNull();
    expect(await t.model.refreshPorts()).toEqual([]);
    t.model.dispose();
  });
});
