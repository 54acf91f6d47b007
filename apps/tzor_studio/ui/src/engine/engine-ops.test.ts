import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSocket } from "../../test/fake-socket";
import { createStudioStore } from "../store/studio-store";
import { classifyEngineError, createEngineOps, type EngineApi } from "./engine-ops";
import { createRpcLink } from "./rpc-link";

// The record the desktop builds for its in-process engine: running, but without a token.
const DESKTOP = {
  status: "running",
  running: true,
  addr: "127.0.0.1:8787",
  healthUrl: "http://127.0.0.1:8787/v1/health",
  wsUrl: "ws://127.0.0.1:8787/v1/stream",
  token: null,
  pid: null,
  lastError: null,
  logPath: "/var/log/tzor/engine.log",
};

function setup(info: Record<string, unknown> = DESKTOP, desktop = true) {
  const sockets: FakeSocket[] = [];
  const link = createRpcLink((url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s;
  });
  const store = createStudioStore();
  const calls: string[] = [];
  const answer = (name: string) => () => {
    calls.push(name);
    return Promise.resolve(info);
  };
  const api: EngineApi = {
    appGetRuntimeConfig: () => Promise.resolve({}),
    engineGetConnectionInfo: answer("engine_get_connection_info"),
    engineStart: answer("engine_start"),
    engineStop: answer("engine_stop"),
    engineRestart: answer("engine_restart"),
    engineReadLogTail: () => Promise.resolve(""),
  };
  const ops = createEngineOps({ link, api, store: () => store.getState(), isDesktop: () => desktop });
  const logs = () => store.getState().logs.map((l) => l.message);
  return { ops, link, store, sockets, calls, logs };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("engine operations in the desktop, whose engine issues no token", () => {
  it("Start fails because the running engine has no token, and no socket opens", async () => {
    const { ops, logs, sockets } = setup();
    await expect(ops.startEngine()).rejects.toThrow("engine is already running but auth token is missing");
    expect(logs()).toContain("engine_start failed: engine is already running but auth token is missing");
    expect(sockets).toHaveLength(0);
  });

  it("a stopped engine that starts without a token fails with the empty-token text", async () => {
    const { ops, logs } = setup({ ...DESKTOP, status: "stopped", running: false, lastError: "listener failed" });
    await expect(ops.startEngine()).rejects.toThrow("engine returned empty auth token");
    expect(logs()).toContain("engine_start failed: engine returned empty auth token");
  });

  it("Stop and Restart log their line, run one diagnostics round and leave the link closed", async () => {
    const { ops, logs, sockets, store, calls } = setup();
    await ops.stopEngine();
    await ops.restartEngine("127.0.0.1:8787");
    await vi.advanceTimersByTimeAsync(0);
    expect(logs()).toEqual(expect.arrayContaining(["engine stopped", "engine restarted", "rpc status: disconnected"]));
    expect(logs()).toContain("transport diag @ disconnected: running=true addr=127.0.0.1:8787 pid=- lastError=-");
    expect(logs()).toContain("[engine.log tail @ transport-disconnected] <empty>");
    expect(calls.filter((c) => c === "engine_get_connection_info")).toHaveLength(1);
    expect(sockets).toHaveLength(0);
    expect(store.getState().connectionStatus).toBe("disconnected");
  });

  it("devices.scan waits out the 30 bootstrap rounds, then fails as transport unavailable", async () => {
    const { ops, store, logs } = setup();
    const scan = ops.rpcCall("devices.scan");
    const joined = ops.rpcCall("devices.scan");
    const settled = expect(scan).rejects.toThrow(
      "RPC transport unavailable for devices.scan: engine bootstrap timed out (log_path=/var/log/tzor/engine.log)",
    );
    await vi.advanceTimersByTimeAsync(29_000);
    expect(store.getState().runtimeErrorPopup).toBeNull();
    await vi.advanceTimersByTimeAsync(1_500);
    await settled;
    await expect(joined).rejects.toThrow("RPC transport unavailable");
    expect(store.getState().runtimeErrorPopup).toMatchObject({
      title: "RPC Transport Unavailable",
      source: "devices.scan",
    });
    expect(logs().filter((l) => l === "[rpc] ~ devices.scan joined in-flight request")).toHaveLength(1);
  });

  it("another method fails with Missing config and ends in the transport-failure popup", async () => {
    const { ops, store } = setup();
    const health = ops.rpcCall("engine.health");
    const settled = expect(health).rejects.toThrow(
      "RPC transport unavailable for engine.health: engine bootstrap timed out",
    );
    await vi.advanceTimersByTimeAsync(31_000);
    await settled;
    expect(store.getState().runtimeErrorPopup).toMatchObject({
      title: "RPC Transport Failure",
      source: "engine.health",
    });
  });

  it("outside the desktop the operations do nothing and the link reports why", async () => {
    const { ops, calls } = setup(DESKTOP, false);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(ops.startEngine()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("Starting the engine requires the desktop shell.");
    await expect(ops.refreshInfo()).resolves.toBeNull();
    await expect(ops.ensureEngineLink()).resolves.toMatchObject({ ok: false });
    expect(calls).toEqual([]);
  });
});

describe("engine operations against an engine with a token", () => {
  const OUTSIDE = { ...DESKTOP, token: "t-1" };

  async function connected() {
    const env = setup(OUTSIDE);
    const started = env.ops.startEngine();
    await vi.advanceTimersByTimeAsync(0);
    env.sockets[0].open();
    await started;
    return env;
  }

  it("Start attaches to the running engine and opens the link", async () => {
    const { sockets, logs, store } = await connected();
    expect(sockets[0].url).toBe("ws://127.0.0.1:8787/ws?token=t-1");
    expect(store.getState().connectionStatus).toBe("connected");
    expect(logs()).toContain("engine already running at 127.0.0.1:8787 (bin=unknown)");
  });

  it("two concurrent scans put one request on the wire and share the list", async () => {
    const { ops, sockets, logs } = await connected();
    const a = ops.rpcCall("devices.scan");
    const b = ops.rpcCall("devices.scan");
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[0].sent).toHaveLength(1);
    const list = [{ device_id: "d1", name: "Core", backend: "mock", rssi: -40 }];
    sockets[0].reply({ jsonrpc: "2.0", id: 1, result: list });
    const [ra, rb] = await Promise.all([a, b]);
    expect(ra).toBe(rb);
    expect(logs()).toContain('devices.scan backend distribution: {"mock":1}');
    expect(logs()).toContain("devices.scan policy breach: received mock devices while policy=real_only");
  });

  it.each([
    ["method not found", { code: -32601, message: "no such method" }, "Method Not Found", "no such method"],
    ["bad token", { code: 401, message: "whatever" }, "Authentication Failed", "whatever"],
    ["empty message", { code: 7, message: "" }, "Unexpected Error", "Unknown RPC error"],
  ])("an error reply (%s) raises its classified popup", async (_name, error, title, detail) => {
    const { ops, sockets, store } = await connected();
    const call = ops.rpcCall("session.report", { session_id: "s" });
    await vi.advanceTimersByTimeAsync(0);
    sockets[0].reply({ jsonrpc: "2.0", id: 1, error });
    await expect(call).rejects.toThrow();
    expect(store.getState().runtimeErrorPopup).toMatchObject({ title, detail, source: "session.report" });
  });

  it("a result that does not fit its record fails as RPC Call Failed", async () => {
    const { ops, sockets, store } = await connected();
    const call = ops.rpcCall("engine.health");
    await vi.advanceTimersByTimeAsync(0);
    sockets[0].reply({ jsonrpc: "2.0", id: 1, result: { status: 3 } });
    await expect(call).rejects.toThrow();
    expect(store.getState().runtimeErrorPopup?.title).toBe("RPC Call Failed");
  });
});

describe("engine error classification", () => {
  it.each([
    [-32601, "invalid token", "Authentication Failed"],
    [-32601, "anything", "Method Not Found"],
    [-32602, "bad", "Invalid Request"],
    [-32000, "boom", "Connection Error"],
    [-31999, "No connected device yet", "No Device Connected"],
    [5, "session NOT ACTIVE", "Session Not Active"],
    [5, "socket dropped", "Connection Error"],
    [5, "odd", "Unexpected Error"],
  ])("code %d with %j reads %s", (code, message, title) => {
    expect(classifyEngineError(code, message)).toBe(title);
  });
});
