// Control requests of the show: the board's client identity, idempotency keys, the HTTP request
// rule and the per-device chain that keeps one device's requests in order.
import { getControlStatus, type Fetch } from "../../../api/http-api";

export const BOARD_CLIENT = {
  client_id: "studio-control-board",
  client_name: "Studio Control Board",
  client_role: "operator",
  client_platform: "studio",
} as const;

export type ClientIdentity = { client_id: string; client_name: string; client_role: string; client_platform: string };

export function randomUuid(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const hex = Math.floor(Math.random() * 0xffffffff)
    .toString(16)
    .padStart(8, "0");
  return `${Date.now()}-${hex}`;
}

// "studio-<device>-<target>-<uuid>"; the target names what the key is for (e.g. "stage-active").
export function idempotencyKey(deviceId: number, target: string, uuid: () => string = randomUuid): string {
  return `studio-${deviceId}-${target}-${uuid()}`;
}

export const CONTROL_REQUEST_TIMEOUT_MS = 8000;

export interface ControlRequestDeps {
  fetch?: typeof fetch;
  timeoutMs?: number;
  // The follow-up control status, handed on after every successful request under /v1/control.
  onControlStatus?: (status: unknown) => void;
}

export async function postControlRequest(
  base: string,
  path: string,
  body: unknown,
  deps: ControlRequestDeps = {},
): Promise<unknown> {
  const fetchImpl = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));
  const timeoutMs = deps.timeoutMs ?? CONTROL_REQUEST_TIMEOUT_MS;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let status = 0;
  let statusText = "";
  let ok = false;
  let text = "";
  try {
    const response = await fetchImpl(`${base}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    ({ status, statusText, ok } = response);
    text = await response.text();
  } catch (error) {
    if (controller.signal.aborted)
      throw new Error(`Runtime control request timed out after ${Math.round(timeoutMs / 1000)}s`);
    throw error;
  } finally {
    clearTimeout(timer);
  }
  if (!ok) throw new Error(`${status} ${statusText || "HTTP error"}${text ? `: ${text}` : ""}`);
  let parsed: unknown = undefined;
  try {
    parsed = text ? JSON.parse(text) : undefined;
  } catch {
    parsed = undefined;
  }
  if (path.startsWith("/v1/control") && deps.onControlStatus) {
    const noStore: Fetch = (url, init) => fetchImpl(url, { ...init, cache: "no-store" });
    await getControlStatus(base, noStore)
      .then((s) => deps.onControlStatus?.(s))
      .catch(() => undefined);
  }
  return parsed;
}

// Requests of one device run one after another; a request for the target queued last that is
// still pending is joined instead of queued again; a failure does not stop the ones behind it.
export function createDeviceRequestChain() {
  const tails = new Map<number, { target: string; promise: Promise<unknown>; settled: boolean }>();
  return {
    run<T>(deviceId: number, target: string, task: () => Promise<T>): Promise<T> {
      const last = tails.get(deviceId);
      if (last && !last.settled && last.target === target) return last.promise as Promise<T>;
      const before = last ? last.promise.catch(() => undefined) : Promise.resolve();
      const entry = { target, promise: before.then(task), settled: false };
      const settle = () => {
        entry.settled = true;
        if (tails.get(deviceId) === entry) tails.delete(deviceId);
      };
      entry.promise.then(settle, settle);
      tails.set(deviceId, entry);
      return entry.promise as Promise<T>;
    },
    pending(deviceId: number): boolean {
      return tails.has(deviceId);
    },
  };
}

export type DeviceRequestChain = ReturnType<typeof createDeviceRequestChain>;
