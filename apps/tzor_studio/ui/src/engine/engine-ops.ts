// The shell's engine operations: start, stop, restart, refresh, the link bootstrap and rpcCall
// with its logging, time-outs, single flight, recovery and failure popups.
import type { ZodTypeAny } from "zod";
import { parseAnswer } from "../api/answer";
import { errorText } from "../bridge";
import { EngineConnection, RPC_RESULTS, type RpcResult } from "../live/records";
import type { StudioState } from "../store/studio-store";
import type { RpcLink, Timers } from "./rpc-link";

export const BOOTSTRAP_ROUNDS = 30;
export const BOOTSTRAP_ROUND_MS = 1_000;
export const DIAGNOSTICS_EVERY_MS = 4_000;
export const BROWSER_LINK_REASON =
  "not running in the desktop shell; browser use needs an engine address and token supplied when the pages are built";
export const START_NEEDS_DESKTOP = "Starting the engine requires the desktop shell.";

const TIMEOUTS: Record<string, number> = {
  "devices.scan": 45_000,
  "ble.read_surface": 45_000,
  "session.create": 45_000,
  "session.start": 70_000,
  "stream.subscribe": 70_000,
  "session.stop": 90_000,
  "devices.connect": 120_000,
};

export function rpcTimeout(method: string): number {
  return TIMEOUTS[method] ?? 20_000;
}

const SINGLE_FLIGHT = new Set(["devices.scan", "devices.connect", "session.start"]);

export function isLoggedMethod(method: string): boolean {
  return (
    method.startsWith("ble.") ||
    [
      "devices.scan",
      "devices.connect",
      "devices.disconnect",
      "session.create",
      "stream.subscribe",
      "session.start",
      "session.stop",
    ].includes(method)
  );
}

const dash = (v: unknown) => (v === undefined || v === null || v === "" ? "-" : String(v));

export function logDetail(method: string, params: Record<string, unknown>): string {
  switch (method) {
    case "devices.connect":
      return ` device_id=${dash(params.device_id)}`;
    case "session.create":
      return ` session_id=${dash(params.session_id)} family=${dash(params.device_family)}`;
    case "stream.subscribe":
      return ` session_id=${dash(params.session_id)} channels=${Array.isArray(params.channels) ? params.channels.length : "-"}`;
    case "session.start":
    case "session.stop":
      return ` session_id=${dash(params.session_id)}`;
    default:
      return "";
  }
}

// First match wins, in this order, so the reserved JSON-RPC codes below -32000 reach their own row.
export function classifyEngineError(code: number, message: string): string {
  const m = message.toLowerCase();
  if (code === 401 || m.includes("invalid token")) return "Authentication Failed";
  if (m.includes("no connected device")) return "No Device Connected";
  if (m.includes("not active")) return "Session Not Active";
  if (code === -32601) return "Method Not Found";
  if (code === -32600 || code === -32602 || m.includes("missing params") || m.includes("invalid"))
    return "Invalid Request";
  if (code <= -32000 || ["network", "socket", "transport", "disconnected"].some((w) => m.includes(w)))
    return "Connection Error";
  return "Unexpected Error";
}

export function parseCodedError(text: string): { code: number; message: string } | null {
  const match = /\[(-?\d+)\] ([\s\S]*)/.exec(text);
  if (!match) return null;
  return { code: Number(match[1]), message: match[2].trim() === "" ? "Unknown RPC error" : match[2] };
}

export function bootstrapSuffix(info: EngineConnection | null): string {
  const parts: string[] = [];
  if (info?.lastError) parts.push(`last_error=${info.lastError}`);
  if (info?.logPath) parts.push(`log_path=${info.logPath}`);
  return parts.length === 0 ? "" : ` (${parts.join(", ")})`;
}

export interface EngineApi {
  appGetRuntimeConfig(): Promise<unknown>;
  engineGetConnectionInfo(): Promise<unknown>;
  engineStart(addr: string | null): Promise<unknown>;
  engineStop(): Promise<unknown>;
  engineRestart(addr: string | null): Promise<unknown>;
  engineReadLogTail(maxBytes: number): Promise<string>;
}

export interface EngineOpsDeps {
  link: RpcLink;
  api: EngineApi;
  store: () => StudioState;
  isDesktop: () => boolean;
  timers?: Timers;
  now?: () => number;
}

export function createEngineOps(deps: EngineOpsDeps) {
  const { link, api, isDesktop } = deps;
  const timers = deps.timers ?? globalThis;
  const now = deps.now ?? (() => Date.now());
  const log = (level: "info" | "warn" | "error", message: string) => deps.store().appendLog(level, message);
  const popup = (title: string, detail: string, source: string) => deps.store().showRuntimeError(title, detail, source);
  const sleep = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

  const record = (value: unknown): EngineConnection => {
    const info = EngineConnection.parse(value);
    deps.store().setEngineInfo(info);
    return info;
  };

  let runtimeConfig: Promise<unknown> | null = null;
  const loadRuntimeConfig = () => {
    if (!runtimeConfig) {
      runtimeConfig = isDesktop()
        ? api.appGetRuntimeConfig().catch((error) => {
            console.error("Failed to load runtime config:", error);
            return {};
          })
        : Promise.resolve({});
    }
    return runtimeConfig;
  };

  async function tail(label: string) {
    if (!isDesktop()) return;
    try {
      const trimmed = (await api.engineReadLogTail(4096)).trim();
      log(
        "warn",
        trimmed === ""
          ? `[engine.log tail @ ${label}] <empty>`
          : `[engine.log tail @ ${label}] ${trimmed.slice(-1200)}`,
      );
    } catch (error) {
      log("warn", `failed reading engine log tail @ ${label}: ${errorText(error)}`);
    }
  }

  let lastDiagnostics = -Infinity;
  async function onStatus(word: string) {
    deps.store().setConnectionStatus(word);
    log("info", `rpc status: ${word}`);
    if (!(word.startsWith("error") || word.startsWith("disconnected") || word.startsWith("reconnecting_"))) return;
    if (!isDesktop()) return;
    const t = now();
    if (t - lastDiagnostics < DIAGNOSTICS_EVERY_MS) return;
    lastDiagnostics = t;
    try {
      const info = record(await api.engineGetConnectionInfo());
      log(
        "warn",
        `transport diag @ ${word}: running=${info.running} addr=${info.addr} pid=${info.pid ?? "-"} lastError=${info.lastError ?? "-"}`,
      );
    } catch (error) {
      log("warn", `transport diag failed @ ${word}: ${errorText(error)}`);
    }
    await tail(`transport-${word}`);
  }
  const unsubscribeStatus = link.onStatus((word) => void onStatus(word));

  let starting: Promise<EngineConnection | null> | null = null;
  function startEngine(addr?: string | null): Promise<EngineConnection | null> {
    if (!isDesktop()) {
      console.warn(START_NEEDS_DESKTOP);
      return Promise.resolve(null);
    }
    if (starting) return starting;
    starting = (async () => {
      try {
        const info = record(await api.engineGetConnectionInfo());
        if (info.running) {
          if (!info.token) throw new Error("engine is already running but auth token is missing");
          await link.connect(info.addr, info.token);
          log("info", `engine already running at ${info.addr} (bin=${info.binaryPath ?? "unknown"})`);
          return info;
        }
        const started = record(await api.engineStart(addr ?? null));
        if (!started.token) throw new Error("engine returned empty auth token");
        await link.connect(started.addr, started.token);
        log(
          "info",
          `engine started at ${started.addr} (bin=${started.binaryPath ?? "unknown"}, log=${started.logPath ?? "unknown"})`,
        );
        return started;
      } catch (error) {
        log("error", `engine_start failed: ${errorText(error)}`);
        throw error;
      } finally {
        starting = null;
      }
    })();
    return starting;
  }

  async function stopEngine() {
    if (!isDesktop()) return null;
    const info = record(await api.engineStop());
    link.disconnect();
    log("info", "engine stopped");
    return info;
  }

  async function restartEngine(addr?: string | null) {
    if (!isDesktop()) return null;
    const info = record(await api.engineRestart(addr ?? null));
    link.disconnect();
    if (info.token) await link.connect(info.addr, info.token);
    log("info", "engine restarted");
    return info;
  }

  async function refreshInfo() {
    if (!isDesktop()) return null;
    const info = record(await api.engineGetConnectionInfo());
    if (info.running && info.token) {
      await link.connect(info.addr, info.token).catch((error) => {
        log("warn", `rpc reconnect after info refresh failed: ${errorText(error)}`);
      });
    } else if (!info.running) {
      link.disconnect();
    }
    return info;
  }

  let ensuring: Promise<{ ok: boolean; reason: string }> | null = null;
  function ensureEngineLink(): Promise<{ ok: boolean; reason: string }> {
    if (!isDesktop()) return Promise.resolve({ ok: false, reason: BROWSER_LINK_REASON });
    if (ensuring) return ensuring;
    ensuring = (async () => {
      try {
        await loadRuntimeConfig();
        const first = record(await api.engineGetConnectionInfo());
        if (!first.running) {
          log("info", "rpc bootstrap: engine not running, attempting start");
          try {
            record(await api.engineStart(null));
          } catch (error) {
            log("warn", `engine_start returned error: ${errorText(error)}`);
          }
        }
        let info: EngineConnection | null = first;
        for (let round = 1; round <= BOOTSTRAP_ROUNDS; round += 1) {
          try {
            info = record(await api.engineGetConnectionInfo());
            if (info.running && info.token) {
              await link.connect(info.addr, info.token);
              return { ok: true, reason: "connected" };
            }
          } catch (error) {
            log("warn", `rpc connect attempt ${round} failed: ${errorText(error)}`);
          }
          await sleep(BOOTSTRAP_ROUND_MS);
        }
        return { ok: false, reason: `engine bootstrap timed out${bootstrapSuffix(info)}` };
      } catch (error) {
        return { ok: false, reason: `engine bootstrap failed: ${errorText(error)}` };
      } finally {
        ensuring = null;
      }
    })();
    return ensuring;
  }

  const check = (method: string, result: unknown): unknown => {
    const shape: ZodTypeAny | null | undefined = (RPC_RESULTS as Record<string, ZodTypeAny | null>)[method];
    return shape ? parseAnswer(method, shape, result) : result;
  };

  const inFlight = new Map<string, Promise<unknown>>();

  async function send(method: string, params: Record<string, unknown>, timeout: number) {
    return check(method, await link.call(method, params, timeout));
  }

  async function run(method: string, params: Record<string, unknown>): Promise<unknown> {
    const logged = isLoggedMethod(method);
    const detail = logDetail(method, params);
    const timeout = rpcTimeout(method);
    if (SINGLE_FLIGHT.has(method) && !link.hasConfig() && !link.isConnected()) {
      const ensured = await ensureEngineLink();
      if (!ensured.ok) {
        const text = `RPC transport unavailable for ${method}: ${ensured.reason}`;
        log("error", `[rpc] <- ${method} failed: ${text}`);
        popup("RPC Transport Unavailable", text, method);
        await tail(`${method}-transport-bootstrap-failure`);
        throw new Error(text);
      }
    }
    const started = now();
    if (logged) log("info", `[rpc] -> ${method}${detail} timeout=${timeout}ms`);
    try {
      const result = await send(method, params, timeout);
      if (logged) log("info", `[rpc] <- ${method} ok elapsed=${Math.round(now() - started)}ms`);
      if (method === "devices.scan") await afterScan(result as { backend: string }[]);
      return result;
    } catch (error) {
      const text = errorText(error);
      if (logged) log("error", `[rpc] <- ${method} failed${detail}: ${text}`);
      if (text.includes("Missing config") || text.includes("WebSocket is not connected")) {
        let failure: string;
        try {
          const ensured = await ensureEngineLink();
          if (ensured.ok) return await send(method, params, timeout);
          failure = `RPC transport unavailable for ${method}: ${ensured.reason}`;
        } catch (recovery) {
          failure = `RPC transport recovery failed for ${method}: ${errorText(recovery)}`;
        }
        await tail(`${method}-transport-failure`);
        log("error", failure);
        popup("RPC Transport Failure", failure, method);
        throw new Error(failure);
      }
      const coded = parseCodedError(text);
      if (coded) {
        const title = classifyEngineError(coded.code, coded.message);
        log("error", `${title}: ${coded.message}`);
        popup(title, coded.message, method);
      } else {
        if (!logged) log("error", `rpc call failed ${method}: ${text}`);
        popup("RPC Call Failed", text, method);
      }
      throw error;
    }
  }

  async function afterScan(devices: { backend?: string }[]) {
    const counts: Record<string, number> = {};
    for (const d of devices) {
      const key = d.backend || "unknown";
      counts[key] = (counts[key] ?? 0) + 1;
    }
    log("info", `devices.scan backend distribution: ${JSON.stringify(counts)}`);
    if (devices.length === 0) await tail("devices.scan-empty");
    else if (devices.every((d) => d.backend === "mock")) {
      log("warn", "devices.scan policy breach: received mock devices while policy=real_only");
      await tail("devices.scan-mock-policy-breach");
    }
  }

  function rpcCall<M extends string>(method: M, params: Record<string, unknown> = {}): Promise<RpcResult<M>> {
    if (SINGLE_FLIGHT.has(method)) {
      const running = inFlight.get(method);
      if (running) {
        log("info", `[rpc] ~ ${method} joined in-flight request`);
        return running as Promise<RpcResult<M>>;
      }
      const p = run(method, params).finally(() => inFlight.delete(method));
      inFlight.set(method, p);
      return p as Promise<RpcResult<M>>;
    }
    return run(method, params) as Promise<RpcResult<M>>;
  }

  return {
    startEngine,
    stopEngine,
    restartEngine,
    refreshInfo,
    ensureEngineLink,
    rpcCall,
    dispose: unsubscribeStatus,
  };
}

export type EngineOps = ReturnType<typeof createEngineOps>;
