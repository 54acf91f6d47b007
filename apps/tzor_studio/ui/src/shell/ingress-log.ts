// The API's request log as the Diagnostics tool reads it: captured from "ingress/request-log"
// events, the last 200 entries, saved at most every 250 ms under "tzor-studio-ingress-log".
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { z } from "zod";
import { RequestLogEvent } from "../api/schemas/events";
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

// Returns null for a payload that is not a record.
export function ingressEntry(payload: unknown, id: number, now: number): IngressEntry | null {
  const parsed = RequestLogEvent.safeParse(payload);
  if (!parsed.success) return null;
  const p = parsed.data;
  const tsMs = p.ts_ms ?? now;
  return {
    id,
    at: new Date(tsMs).toISOString(),
    tsMs,
    transport: p.transport === "ws" ? "ws" : "http",
    scope: p.scope === "external" ? "external" : "internal",
    method: p.method !== undefined ? p.method.toUpperCase() : "?",
    path: p.path ?? "/",
    query: p.query,
    status: p.status,
    latencyMs: p.latency_ms,
    remote: p.remote !== undefined && p.remote !== "" ? p.remote : null,
    event: p.event === "open" || p.event === "close" ? p.event : "request",
    reqContentType: p.req_content_type,
    reqAccept: p.req_accept,
    respContentType: p.resp_content_type,
    respContentLength: p.resp_content_length,
    reqHeaders: p.req_headers,
    respHeaders: p.resp_headers,
    reqBody: p.req_body,
    respBody: p.resp_body,
    reqBodyTruncated: p.req_body_truncated === true,
    respBodyTruncated: p.resp_body_truncated === true,
  };
}

export interface IngressStats {
  httpCount: number;
  wsOpenCount: number;
  errorCount: number;
  avgLatencyMs: number;
}

// HTTP figures count answered requests only.
export function ingressStats(entries: IngressEntry[]): IngressStats {
  const http = entries.filter((e) => e.transport === "http" && e.event === "request");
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
  // UTF-8 length of the saved copy, in bytes.
  savedBytes: number;
  setPaused(paused: boolean): void;
  clear(): void;
  capture(payload: unknown): void;
}

export interface IngressDeps {
  storage?: KeyValueStorage;
  now?: () => number;
  timers?: { setTimeout(fn: () => void, ms: number): unknown };
}

// A saved log of version 1; entries that are not records are left out.
const SavedLog = z.object({
  version: z.literal(1),
  state: z.object({
    entries: z
      .array(z.unknown())
      .transform((list) => list.filter((e) => z.record(z.unknown()).safeParse(e).success) as IngressEntry[]),
  }),
});

export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i += 1;
    } else n += 3;
  }
  return n;
}

function readSaved(storage: KeyValueStorage): { entries: IngressEntry[]; bytes: number } {
  try {
    const raw = storage.getItem(INGRESS_KEY);
    if (raw === null) return { entries: [], bytes: 0 };
    const saved = SavedLog.safeParse(JSON.parse(raw));
    return { entries: saved.success ? saved.data.state.entries.slice(-INGRESS_CAPACITY) : [], bytes: utf8Length(raw) };
  } catch {
    return { entries: [], bytes: 0 };
  }
}

export function createIngressLog(deps: IngressDeps = {}): StoreApi<IngressLogState> {
  const storage = deps.storage ?? storageChoice();
  const now = deps.now ?? (() => Date.now());
  const timers = deps.timers ?? globalThis;
  const { entries: restored, bytes } = readSaved(storage);
  // Ids never repeat within a page load, even once the log is full; restored entries keep theirs.
  const largest = restored.reduce(
    (m, e) => (typeof e.id === "number" && Number.isFinite(e.id) ? Math.max(m, e.id) : m),
    -1,
  );
  let nextId = Math.max(restored.length, largest + 1);

  let saveTimer: unknown = null;
  const store = createStore<IngressLogState>()((set, get) => ({
    entries: restored,
    paused: false,
    savedBytes: bytes,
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
      const text = JSON.stringify({
        version: 1,
        state: { entries: store.getState().entries.slice(-INGRESS_CAPACITY) },
      });
      storage.setItem(INGRESS_KEY, text);
      store.setState({ savedBytes: utf8Length(text) });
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
