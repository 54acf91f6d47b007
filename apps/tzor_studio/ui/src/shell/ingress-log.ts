// The API's request log as the Diagnostics tool reads it: captured from "ingress/request-log"
// events, the last 200 entries, saved at most every 250 ms under "tzor-studio-ingress-log".
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { storageChoice, type KeyValueStorage } from "../prefs/storage";

export const INGRESS_KEY = "tzor-studio-ingress-log";
export const INGRESS_CAPACITY = 200;
export const INGRESS_SAVE_MS = 250;

export interface IngressEntry {
  id: number;
  at: string;
  tsMs: number;
  transport: "http" | "ws";
  scope: "internal" | "external";
  method: string;
  path: string;
  query: string;
  status: number;
  latencyMs: number;
  remote: string | null;
  event: "request" | "open" | "close";
  reqContentType: string;
  reqAccept: string;
  respContentType: string;
  respContentLength: string;
  reqHeaders: Record<string, string>;
  respHeaders: Record<string, string>;
  reqBody: string;
  respBody: string;
  reqBodyTruncated: boolean;
  respBodyTruncated: boolean;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const headers = (v: unknown): Record<string, string> => {
  const out: Record<string, string> = {};
  if (isRecord(v)) for (const [k, val] of Object.entries(v)) if (typeof val === "string") out[k] = val;
  return out;
};

// Returns null for a payload that is not a record.
export function ingressEntry(payload: unknown, id: number, now: number): IngressEntry | null {
  if (!isRecord(payload)) return null;
  const tsMs = typeof payload.ts_ms === "number" && Number.isFinite(payload.ts_ms) ? payload.ts_ms : now;
  return {
    id,
    at: new Date(tsMs).toISOString(),
    tsMs,
    transport: payload.transport === "ws" ? "ws" : "http",
    scope: payload.scope === "external" ? "external" : "internal",
    method: typeof payload.method === "string" ? payload.method.toUpperCase() : "?",
    path: typeof payload.path === "string" ? payload.path : "/",
    query: text(payload.query),
    status: finite(payload.status),
    latencyMs: finite(payload.latency_ms),
    remote: typeof payload.remote === "string" && payload.remote !== "" ? payload.remote : null,
    event: payload.event === "open" || payload.event === "close" ? payload.event : "request",
    reqContentType: text(payload.req_content_type),
    reqAccept: text(payload.req_accept),
    respContentType: text(payload.resp_content_type),
    respContentLength: text(payload.resp_content_length),
    reqHeaders: headers(payload.req_headers),
    respHeaders: headers(payload.resp_headers),
    reqBody: text(payload.req_body),
    respBody: text(payload.resp_body),
    reqBodyTruncated: payload.req_body_truncated === true,
    respBodyTruncated: payload.resp_body_truncated === true,
  };
}

export interface IngressStats {
  httpCount: number;
  wsOpenCount: number;
  errorCount: number;
  avgLatencyMs: number;
}

export function ingressStats(entries: IngressEntry[]): IngressStats {
  const http = entries.filter((e) => e.transport === "http");
  const latency = http.reduce((sum, e) => sum + e.latencyMs, 0);
  return {
    httpCount: http.length,
    wsOpenCount: entries.filter((e) => e.transport === "ws" && e.event === "open").length,
    errorCount: http.filter((e) => e.status >= 400).length,
    avgLatencyMs: http.length === 0 ? 0 : Math.round(latency / http.length),
  };
}

export function entriesOfTransport(entries: IngressEntry[], transport: "all" | "http" | "ws"): IngressEntry[] {
  return transport === "all" ? entries : entries.filter((e) => e.transport === transport);
}

export function externalEntries(entries: IngressEntry[]): IngressEntry[] {
  return entries.filter((e) => e.scope === "external");
}

export interface IngressLogState {
  entries: IngressEntry[];
  paused: boolean;
  setPaused(paused: boolean): void;
  clear(): void;
  capture(payload: unknown): void;
}

export interface IngressDeps {
  storage?: KeyValueStorage;
  now?: () => number;
  timers?: { setTimeout(fn: () => void, ms: number): unknown };
}

function readSaved(storage: KeyValueStorage): IngressEntry[] {
  try {
    const raw = storage.getItem(INGRESS_KEY);
    if (raw === null) return [];
    const parsed = JSON.parse(raw) as { version?: unknown; state?: { entries?: unknown } };
    if (parsed.version !== 1 || !Array.isArray(parsed.state?.entries)) return [];
    return (parsed.state.entries as IngressEntry[]).filter(isRecord).slice(-INGRESS_CAPACITY) as IngressEntry[];
  } catch {
    return [];
  }
}

export function createIngressLog(deps: IngressDeps = {}): StoreApi<IngressLogState> {
  const storage = deps.storage ?? storageChoice();
  const now = deps.now ?? (() => Date.now());
  const timers = deps.timers ?? globalThis;
  const restored = readSaved(storage);
  // Ids never repeat within a page load, even once the log is full; restored entries keep theirs.
  const largest = restored.reduce((m, e) => (typeof e.id === "number" && Number.isFinite(e.id) ? Math.max(m, e.id) : m), -1);
  let nextId = Math.max(restored.length, largest + 1);

  let saveTimer: unknown = null;
  const store = createStore<IngressLogState>()((set, get) => ({
    entries: restored,
    paused: false,
    setPaused: (paused) => set({ paused }),
    clear: () => set({ entries: [] }),
    capture: (payload) => {
      if (get().paused) return;
      const entry = ingressEntry(payload, nextId, now());
      if (!entry) return;
      nextId += 1;
      const entries = get().entries.concat(entry);
      set({ entries: entries.length > INGRESS_CAPACITY ? entries.slice(-INGRESS_CAPACITY) : entries });
    },
  }));
  const save = () => {
    saveTimer = null;
    try {
      storage.setItem(INGRESS_KEY, JSON.stringify({ version: 1, state: { entries: store.getState().entries.slice(-INGRESS_CAPACITY) } }));
    } catch (error) {
      console.warn("failed to persist the ingress log:", error);
    }
  };
  store.subscribe((s, prev) => {
    if (s.entries === prev.entries) return;
    if (saveTimer === null) saveTimer = timers.setTimeout(save, INGRESS_SAVE_MS);
  });
  return store;
}

let shared: StoreApi<IngressLogState> | null = null;
export function ingressLog(): StoreApi<IngressLogState> {
  if (!shared) shared = createIngressLog();
  return shared;
}
export function useIngressLog<T>(selector: (s: IngressLogState) => T): T {
  return useStore(ingressLog(), selector);
}
