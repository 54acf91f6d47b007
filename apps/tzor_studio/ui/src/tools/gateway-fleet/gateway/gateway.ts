// The gateways themselves: health, the best gateway, device routing lines and their checks, the
// devices' sample rate, time sync and clock texts, and the automatic spread of devices.
import type { CoreCommandStatus, GatewayConfigReply } from "../command-lines/statuses";

export type GatewayHealth = "connected" | "stale" | "offline" | "disconnected";

export interface GatewayRowLike {
  gw_id: number;
  last_seen_ms?: number | null;
  parse_err?: number | null;
  [counter: string]: unknown;
}

// Gateways speak every second; they count as stale after 10 s and offline after a minute.
export function gatewayHealth(row: GatewayRowLike, linkUp: boolean, now: number): GatewayHealth {
  if (!linkUp) return "disconnected";
  const seen = row.last_seen_ms;
  if (typeof seen !== "number" || !Number.isFinite(seen)) return "stale";
  const age = now - seen;
  if (age <= 10_000) return "connected";
  if (age <= 60_000) return "stale";
  return "offline";
}

const TRAFFIC_COUNTERS = [
  "packets_rx",
  "packets_ok",
  "packets_forward_observed",
  "relay_rx_total",
  "relay_tx_total",
  "relay_forwarded_total",
  "queue_depth",
  "queue_high_water",
];

const counter = (row: GatewayRowLike, key: string) => {
  const v = row[key];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
};

// A row with id 0 that shows nothing but parse errors: the listener's own bucket.
function parseErrorsOnly(row: GatewayRowLike): boolean {
  return row.gw_id === 0 && counter(row, "parse_err") > 0 && TRAFFIC_COUNTERS.every((k) => counter(row, k) === 0);
}

export function pickBestGateway<T extends GatewayRowLike>(rows: readonly T[]): T | null {
  const real = rows.filter((r) => r.gw_id > 0);
  let pool = real.length > 0 ? real : [...rows];
  const useful = pool.filter((r) => !parseErrorsOnly(r));
  if (useful.length > 0) pool = useful;
  const seen = (r: T) =>
    typeof r.last_seen_ms === "number" && Number.isFinite(r.last_seen_ms) ? r.last_seen_ms : -Infinity;
  let best: T | null = null;
  for (const r of pool) {
    if (!best || seen(r) > seen(best) || (seen(r) === seen(best) && r.gw_id < best.gw_id)) best = r;
  }
  return best;
}

export function activeGatewayIds(rows: readonly GatewayRowLike[]): number[] {
  return [...new Set(rows.map((r) => r.gw_id).filter((id) => Number.isInteger(id) && id > 0))].sort((a, b) => a - b);
}

// Routing: exactly the selected devices, ascending and unique.
export function routingLine(ids: readonly number[]): { line: string; value: string } {
  const value = [...new Set(ids.filter((id) => Number.isInteger(id) && id >= 1 && id <= 65535))]
    .sort((a, b) => a - b)
    .join(",");
  return { line: value === "" ? "GWCFG1 CLEAR SELECTED_DEVICES" : `GWCFG1 SET SELECTED_DEVICES ${value}`, value };
}

// The newest selected-devices acknowledgement must confirm the value sent.
export function checkRoutingReply(replies: readonly GatewayConfigReply[], expected: string): GatewayConfigReply {
  const reply = [...replies].reverse().find((r) => r.setting === "selected_devices");
  if (!reply) throw new Error("Gateway did not acknowledge selected-device routing.");
  if (reply.status !== undefined && reply.status !== "ok") {
    throw new Error(`Gateway rejected selected-device routing: ${reply.message || reply.status}.`);
  }
  const observed = reply.value.trim();
  if (observed !== expected) {
    throw new Error(
      `Gateway selected-device routing mismatch: expected ${expected || "(empty)"}, observed ${observed || "(empty)"}.`,
    );
  }
  return reply;
}

export function routingSyncedNote(ids: readonly number[]): string {
  if (ids.length === 0) return "Cleared gateway selected-device routing.";
  return `Synced ${ids.length} selected ${ids.length === 1 ? "device" : "devices"} to gateway routing.`;
}

export function recommendedRateMs(deviceCount: number): number {
  if (deviceCount <= 0) return 1000;
  return Math.min(2000, Math.max(250, deviceCount * 250));
}

export function rateHz(ms: number): string {
  const hz = Math.round((1000 / Math.max(1, Math.trunc(ms))) * 10) / 10;
  return Number.isInteger(hz) ? String(hz) : hz.toFixed(1);
}

export const MANUAL_RATES_MS = [10, 20, 25, 40, 50, 100, 125, 250, 500, 750, 1000, 1500, 2000];

export function rateLine(ms: unknown): string {
  const n = Number(ms);
  if (!Number.isInteger(n) || n <= 0) throw new Error("ESP-NOW rate must be a positive integer in milliseconds.");
  return `GWCFG1 SET ESPNOW_RATE_MS ${n}`;
}

const RATE_STATUS = /ESPNOW_RATE_MS=(\d+):(DEFAULT|OVERRIDE)/;

// The rate the devices report, from the last result of the last command run that names one.
export function rateStatus(
  statuses: readonly CoreCommandStatus[],
): { ms: number; source: "DEFAULT" | "OVERRIDE" } | null {
  for (let i = statuses.length - 1; i >= 0; i--) {
    const s = statuses[i];
    if (s.phase !== "result") continue;
    const m = RATE_STATUS.exec(s.message);
    if (m) return { ms: Number(m[1]), source: m[2] as "DEFAULT" | "OVERRIDE" };
  }
  return null;
}

export interface TimeSyncDevice {
  gw_last?: number | null;
  hasStageRow: boolean;
  gatewayNtpSynced?: boolean | null;
  gatewaySkewMs?: number | null;
  gatewayLastSyncMs?: number | null;
}

export interface TimeSyncSummary {
  state: "no_data" | "synced" | "stale" | "partial";
  devices: number;
  synced: number;
  stale: number;
  unknown: number;
  maxSkewMs: number | null;
  lastSyncMs: number | null;
}

export function gatewayTimeSync(gatewayId: number, devices: readonly TimeSyncDevice[]): TimeSyncSummary {
  const own = devices.filter((d) => d.gw_last === gatewayId);
  let synced = 0;
  let stale = 0;
  let unknown = 0;
  let maxSkewMs: number | null = null;
  let lastSyncMs: number | null = null;
  for (const d of own) {
    if (!d.hasStageRow || d.gatewayNtpSynced === null || d.gatewayNtpSynced === undefined) unknown += 1;
    else if (d.gatewayNtpSynced) synced += 1;
    else stale += 1;
    if (typeof d.gatewaySkewMs === "number" && Number.isFinite(d.gatewaySkewMs)) {
      maxSkewMs = Math.max(maxSkewMs ?? 0, Math.abs(d.gatewaySkewMs));
    }
    if (typeof d.gatewayLastSyncMs === "number" && d.gatewayLastSyncMs > 0)
      lastSyncMs = Math.max(lastSyncMs ?? 0, d.gatewayLastSyncMs);
  }
  const known = synced + stale;
  const withRows = own.filter((d) => d.hasStageRow).length;
  let state: TimeSyncSummary["state"];
  if (withRows === 0) state = "no_data";
  else if (known > 0 && synced === known) state = "synced";
  else if (synced === 0 && known > 0) state = "stale";
  else state = "partial";
  return { state, devices: own.length, synced, stale, unknown, maxSkewMs, lastSyncMs };
}

export function skewText(ms: number | null): string {
  if (ms === null) return "skew n/a";
  if (Math.abs(ms) < 1000) return `±${Math.round(Math.abs(ms))} ms`;
  return `±${(Math.abs(ms) / 1000).toFixed(1)} s`;
}

export function lastSyncText(lastSyncMs: number | null, now: number): string {
  if (lastSyncMs === null) return "last sync n/a";
  const s = Math.max(0, now - lastSyncMs) / 1000;
  if (s < 60) return `last sync ${Math.round(s)} s ago`;
  if (s < 3600) return `last sync ${Math.round(s / 60)} min ago`;
  return `last sync ${Math.round(s / 3600)} h ago`;
}

export interface OrchestratorDevice {
  device_id: number;
  gw_last?: number | null;
}

// Spreads the devices over the active gateways: a device stays on its last gateway while that one
// has room (or always, with "gateway_last_seen"), else it goes to the least loaded one.
export function orchestrate(
  devices: readonly OrchestratorDevice[],
  activeGateways: readonly number[],
  strategy: "balanced" | "gateway_last_seen",
  maxPerGateway: number,
): Map<number, number> {
  const capacity = Math.max(1, Math.trunc(maxPerGateway));
  const load = new Map(activeGateways.map((g) => [g, 0]));
  const chosen = new Map<number, number>();
  for (const d of [...devices].sort((a, b) => a.device_id - b.device_id)) {
    const last = typeof d.gw_last === "number" ? Math.trunc(d.gw_last) : null;
    let gateway: number;
    if (last !== null && load.has(last) && (strategy === "gateway_last_seen" || (load.get(last) ?? 0) < capacity)) {
      gateway = last;
    } else {
      gateway = [...load.entries()].sort(([ga, la], [gb, lb]) => la - lb || ga - gb)[0][0];
    }
    load.set(gateway, (load.get(gateway) ?? 0) + 1);
    chosen.set(d.device_id, gateway);
  }
  return chosen;
}

export function orchestratorNote(count: number, gatewayId: number): string {
  return `Auto-orchestrator routed ${count} ${count === 1 ? "device" : "devices"} to gateway ${gatewayId}.`;
}

const two = (n: number) => String(n).padStart(2, "0");

// "YYYY-MM-DDTHH:MM:SS+HH:MM" in the computer's local time.
export function localIsoWithOffset(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? "+" : "-";
  const abs = Math.abs(offset);
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` +
    `T${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}` +
    `${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`
  );
}

const ISO_WITH_ZONE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;

// The request of a clock setting: whole seconds, and this computer's offset at that instant
// (minutes, east positive).
export function timeSetRequest(text: string): { epoch: number; tz_offset_minutes: number; confirm: true } | null {
  const t = text.trim();
  if (!ISO_WITH_ZONE.test(t)) return null;
  const ms = Date.parse(t);
  if (!Number.isFinite(ms)) return null;
  const offset = -new Date(ms).getTimezoneOffset();
  return { epoch: Math.floor(ms / 1000), tz_offset_minutes: offset === 0 ? 0 : offset, confirm: true };
}
