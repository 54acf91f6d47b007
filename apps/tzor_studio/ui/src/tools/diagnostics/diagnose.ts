// What the Diagnostics tool reads out of a runtime snapshot: how fresh every gateway and device
// is, what each reports as a problem, the clock trust of a device, the summary, the activity log's
// event tags, the traffic capture's figures and the copied report. All pure.
import type { SerialSnapshot } from "../../api/schemas/devices";
import type { Snapshot, SnapshotDevice, SnapshotGateway } from "../../api/schemas/live-ops";
import type { IngressEntry } from "../../shell/ingress-log";
import type { LogEntry } from "../../store/studio-store";
import { finite } from "../../lib/guards";

export const DEFAULT_STALE_AGE_MS = 10_000;
// An item is offline once it has been silent this many stale ages.
export const OFFLINE_STALE_AGES = 3;

export type Freshness = "live" | "stale" | "offline";
export const FRESHNESS_LABEL: Record<Freshness, string> = { live: "Live", stale: "Stale", offline: "Offline" };

export function staleAgeOf(snapshot: { config?: { stale_age_ms?: unknown } | null } | null | undefined): number {
  const s = snapshot?.config?.stale_age_ms;
  return finite(s) && s > 0 ? s : DEFAULT_STALE_AGE_MS;
}

// Milliseconds since the item was last seen, never negative; null when it never was.
export function ageOf(lastSeenMs: unknown, snapshotAtMs: number): number | null {
  if (!finite(lastSeenMs) || lastSeenMs === 0) return null;
  return Math.max(0, snapshotAtMs - lastSeenMs);
}

export function freshnessOf(age: number | null, staleAgeMs: number): Freshness {
  if (age === null || age > OFFLINE_STALE_AGES * staleAgeMs) return "offline";
  if (age > staleAgeMs) return "stale";
  return "live";
}

export const count = (n: number) => n.toLocaleString();

export interface GatewayDiagnosis {
  gateway: SnapshotGateway;
  age: number | null;
  freshness: Freshness;
  acceptance: number | null;
  issues: string[];
}

export function diagnoseGateway(g: SnapshotGateway, snapshotAtMs: number, staleAgeMs: number): GatewayDiagnosis {
  const age = ageOf(g.last_seen_ms, snapshotAtMs);
  const acceptance = g.packets_rx > 0 ? Math.max(0, Math.min(100, (g.packets_ok / g.packets_rx) * 100)) : null;
  const issues: string[] = [];
  const add = (label: string, n: number) => {
    if (n > 0) issues.push(`${label}: ${count(n)}`);
  };
  add("Parse errors", g.parse_err);
  add("UDP blocked", g.udp_blocked_total);
  add("UDP errors", g.udp_err_total);
  if (g.queue_depth > 0) issues.push(`Forward queue depth: ${g.queue_depth}`);
  add("Relay drops", g.relay_buffer_drop_total);
  add("ECG queue drops", g.ecg_drop_queue_total);
  add("ECG UDP drops", g.ecg_drop_udp_total);
  add("ECG sequence gaps", g.ecg_sequence_gap_total);
  add("ECG sample gaps", g.ecg_sample_gap_total);
  add("Late/reordered ECG", g.ecg_late_or_reordered_total);
  add("Marker ACK failures", g.marker_ack_fail_total);
  add("Marker timeouts", g.marker_timeout_total);
  return { gateway: g, age, freshness: freshnessOf(age, staleAgeMs), acceptance, issues };
}

export function acceptanceText(acceptance: number | null): string {
  if (acceptance === null) return "-";
  return `${acceptance.toFixed(acceptance >= 99 ? 2 : 1)}% accepted`;
}

export type Tone = "good" | "warning" | "danger" | "neutral";

export interface ClockTrust {
  state: string;
  label: string;
  detail: string;
  tone: Tone;
}

export function normaliseTrustState(value: unknown): string {
  if (typeof value !== "string" || value.trim() === "") return "unknown";
  return value
    .trim()
    .toLowerCase()
    .replace(/[\s-]+/g, "_");
}

const TRUSTED: Record<string, string> = {
  trusted: "Clock trusted",
  synced: "Clock trusted",
  rtc_retained_trusted: "RTC trusted",
  ble_trusted: "BLE trusted",
  manual_trusted: "Manual trusted",
  gateway_trusted: "Gateway trusted",
};

const UPTIME_WRAP = 2 ** 32;
const SYNC_RECOMMENDED = 64;

export function ntpAgeText(ageMs: number): string {
  if (ageMs < 1000) return "NTP now";
  const s = Math.floor(ageMs / 1000);
  if (s < 60) return `NTP ${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `NTP ${m}m ago`;
  return `NTP ${Math.floor(m / 60)}h ago`;
}

type ClockFields = Pick<
  SnapshotDevice,
  | "time_trust_state"
  | "protocol_status_flags"
  | "acquiring"
  | "status"
  | "gateway_ntp_synced"
  | "protocol_uptime_ms"
  | "gateway_last_sync_ms"
  | "gateway_skew_ms"
>;

export function syncDetails(d: ClockFields): string[] {
  const out: string[] = [];
  const uptime = d.protocol_uptime_ms;
  const last = d.gateway_last_sync_ms;
  if (d.gateway_ntp_synced === true && finite(uptime) && finite(last) && last > 0) {
    // The device's uptime is a 32-bit millisecond counter: smaller than the sync time, it wrapped.
    const age = uptime >= last ? uptime - last : UPTIME_WRAP - last + uptime;
    out.push(ntpAgeText(age));
  } else if (d.gateway_ntp_synced === true) out.push("NTP synchronized");
  else if (d.gateway_ntp_synced === false) out.push("NTP not synchronized");
  if (finite(d.gateway_skew_ms)) out.push(`last skew ${d.gateway_skew_ms > 0 ? "+" : ""}${d.gateway_skew_ms} ms`);
  return out;
}

export function clockTrust(d: ClockFields): ClockTrust {
  const state = normaliseTrustState(d.time_trust_state);
  const details = syncDetails(d);
  const joined = (fallback: string) => (details.length > 0 ? details.join(" · ") : fallback);
  if (state in TRUSTED)
    return { state, label: TRUSTED[state], detail: joined("Device reports trustworthy wall time"), tone: "good" };
  if (state === "untrusted") {
    const flags = d.protocol_status_flags;
    if (finite(flags) && (flags & SYNC_RECOMMENDED) !== 0) {
      const acquiring = d.acquiring === true || d.status === "online_acquiring" || d.status === "online_finalizing";
      const first = acquiring
        ? "stop and wait for Idle before setting device time"
        : "set device time before starting the participant recording";
      return { state, label: "Manual sync required", detail: [first, ...details].join(" · "), tone: "warning" };
    }
    return {
      state,
      label: "Clock untrusted",
      detail: joined("Set device time manually while the Core is Idle"),
      tone: "danger",
    };
  }
  return { state, label: "Clock unknown", detail: joined("No time-trust report from this firmware"), tone: "neutral" };
}

export interface DeviceDiagnosis {
  device: SnapshotDevice;
  age: number | null;
  freshness: Freshness;
  clock: ClockTrust;
  issues: string[];
}

export function diagnoseDevice(d: SnapshotDevice, snapshotAtMs: number, staleAgeMs: number): DeviceDiagnosis {
  const age = ageOf(d.last_seen_ms, snapshotAtMs);
  const freshness: Freshness = d.status === "offline" ? "offline" : d.stale ? "stale" : freshnessOf(age, staleAgeMs);
  const clock = clockTrust(d);
  const issues: string[] = [];
  if (d.electrode_detached) issues.push("Electrode detached");
  if (d.sd_ok === false) issues.push("SD storage unavailable");
  if (finite(d.battery) && d.battery <= 20) issues.push("Low battery");
  if (clock.state === "untrusted") issues.push("Clock not trusted");
  if (d.quality_fail_count > 0) issues.push(`Quality failures: ${count(d.quality_fail_count)}`);
  if (d.seq_rollbacks > 0) issues.push(`Sequence rollbacks: ${count(d.seq_rollbacks)}`);
  if (d.duplicate_count > 0) issues.push(`Duplicate packets: ${count(d.duplicate_count)}`);
  return { device: d, age, freshness, clock, issues };
}

// The whole list an item shows: for an item that is not live, its freshness comes first.
export function issueList(freshness: Freshness, issues: string[]): string[] {
  return freshness === "live" ? issues : [`${FRESHNESS_LABEL[freshness]} connection`, ...issues];
}

export function issueSummary(freshness: Freshness, issues: string[]): { text: string; hover: string } {
  const list = issueList(freshness, issues);
  if (list.length === 0) return { text: "No reported issues", hover: "" };
  return { text: list.length > 1 ? `${list[0]} +${list.length - 1}` : list[0], hover: list.join("\n") };
}

export const needsAttention = (item: { freshness: Freshness; issues: string[] }) =>
  item.freshness !== "live" || item.issues.length > 0;

export interface Summary {
  gateways: number;
  liveGateways: number;
  devices: number;
  liveDevices: number;
  attention: number;
}

export function summarise(gateways: GatewayDiagnosis[], devices: DeviceDiagnosis[]): Summary {
  return {
    gateways: gateways.length,
    liveGateways: gateways.filter((g) => g.freshness === "live").length,
    devices: devices.length,
    liveDevices: devices.filter((d) => d.freshness === "live").length,
    attention: gateways.filter(needsAttention).length + devices.filter(needsAttention).length,
  };
}

export function seenText(age: number | null): string {
  if (age === null) return "never";
  if (age < 1000) return "now";
  const s = Math.floor(age / 1000);
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  return `${Math.floor(m / 60)}h ago`;
}

export interface DeviceFilter {
  search: string;
  freshness: "all" | Freshness;
  issuesOnly: boolean;
}

export function deviceMatches(d: DeviceDiagnosis, filter: DeviceFilter): boolean {
  if (filter.freshness !== "all" && d.freshness !== filter.freshness) return false;
  if (filter.issuesOnly && !needsAttention(d)) return false;
  const q = filter.search.trim().toLowerCase();
  if (q === "") return true;
  const { device } = d;
  const fields = [
    String(device.device_id),
    device.alias ?? "",
    String(device.gw_last),
    device.status,
    device.hr_source,
    ...issueList(d.freshness, d.issues),
  ];
  return fields.some((f) => f.toLowerCase().includes(q));
}

export type EventTag = "transport" | "ble" | "session" | "rpc" | "serial" | "engine";
export const EVENT_TAGS: EventTag[] = ["transport", "ble", "session", "rpc", "serial", "engine"];
export const EVENT_WINDOW = 250;

export function eventTag(message: string): EventTag {
  const m = message.toLowerCase();
  if (message.includes("[rpc]") || m.includes("rpc call")) return "rpc";
  if (m.includes("[serial")) return "serial";
  if (m.includes("rpc status") || m.includes("transport diag") || m.includes("reconnecting_")) return "transport";
  if (m.includes("devices.scan") || m.includes("devices.connect") || m.includes("ble ")) return "ble";
  if (m.includes("session.") || m.includes("[session]") || m.includes("stream.status")) return "session";
  return "engine";
}

export function eventLines(logs: LogEntry[], tag: "all" | EventTag): string[] {
  const out: string[] = [];
  for (const entry of logs.slice(-EVENT_WINDOW)) {
    const t = eventTag(entry.message);
    if (tag === "all" || t === tag) out.push(`${entry.at} [${entry.level}] [${t}] ${entry.message}`);
  }
  return out;
}

export function timeOfDay(iso: string): string {
  const at = iso.indexOf("T");
  return (at >= 0 ? iso.slice(at + 1) : iso).replace(/Z$/, "");
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The status cell of a traffic row: WebSocket open and close show their event.
export function trafficStatus(e: Pick<IngressEntry, "transport" | "event" | "status">): string {
  return e.transport === "ws" && e.event !== "request" ? e.event : String(e.status);
}

export interface ReportInput {
  snapshot: Snapshot;
  snapshotAtMs: number;
  serial: SerialSnapshot | null;
  connectionStatus: string;
  running: boolean;
  presenterTransport: string;
}

export function buildReport(input: ReportInput) {
  const { snapshot, snapshotAtMs } = input;
  const stale = staleAgeOf(snapshot);
  const gateways = [...snapshot.gateways]
    .sort((a, b) => a.gw_id - b.gw_id)
    .map((g) => diagnoseGateway(g, snapshotAtMs, stale));
  const devices = [...snapshot.devices]
    .sort((a, b) => a.device_id - b.device_id)
    .map((d) => diagnoseDevice(d, snapshotAtMs, stale));
  return {
    captured_at: new Date(snapshotAtMs).toISOString(),
    runtime: {
      connected: input.connectionStatus,
      running: input.running,
      version: snapshot.version,
      presenter_transport: input.presenterTransport,
      api_bind: snapshot.api_bind,
      udp_bind: snapshot.udp_bind,
      live_ecg_bind: snapshot.live_ecg_bind || null,
      serial: input.serial,
    },
    summary: summarise(gateways, devices),
    gateways: gateways.map(({ gateway: g, freshness, acceptance, issues }) => ({
      gateway_id: g.gw_id,
      connection: freshness,
      last_seen_ms: g.last_seen_ms,
      packet_success_pct: acceptance,
      queue_depth: g.queue_depth,
      queue_high_water: g.queue_high_water,
      udp_blocked_total: g.udp_blocked_total,
      udp_err_total: g.udp_err_total,
      wifi_reconnect_total: g.wifi_reconnect_total,
      ecg_drop_queue_total: g.ecg_drop_queue_total,
      ecg_drop_udp_total: g.ecg_drop_udp_total,
      ecg_sequence_gap_total: g.ecg_sequence_gap_total,
      issues: issueList(freshness, issues),
    })),
    devices: devices.map(({ device: d, freshness, clock, issues }) => ({
      device_id: d.device_id,
      alias: d.alias ?? null,
      gateway_id: d.gw_last,
      connection: freshness,
      status: d.status,
      acquiring: d.acquiring,
      battery: d.battery,
      sd_ok: d.sd_ok,
      electrode_detached: d.electrode_detached,
      quality: d.quality,
      hr_bpm: d.hr_bpm ?? null,
      protocol_version: d.protocol_version,
      time_trust_state: clock.state,
      issues: issueList(freshness, issues),
    })),
  };
}
