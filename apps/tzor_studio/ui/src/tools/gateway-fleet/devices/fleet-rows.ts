// A Core device's row in the device table, derived from its live state: link status, activity,
// ages, the sample-rate estimate, and how rows sort.
import { finite } from "../../../lib/guards";

// Flag values a device reports in its summary.
export const FLAG_RECORDING = 1;
export const FLAG_SD_HEALTHY = 4;
export const FLAG_FINALIZING = 32;

export type DeviceTransport = "wifi" | "ethernet" | "usb_serial" | "mock";

type N = number | null | undefined;

// The live model's device, as far as a row reads it.
export interface FleetDeviceInput {
  deviceId: number;
  alias: string;
  transport: DeviceTransport | string;
  flags: number;
  lastSeenMs: N;
  lastSummarySeenMs?: N;
  firstSeenMs: N;
  quality: N;
  finalizeSeq?: N;
  points?: readonly { host_arrival_ms: number }[];
  hrBpm?: N;
  hrValid?: boolean | null;
  hrHeld?: boolean | null;
  hrConfidence?: N;
  hrSource?: string | null;
  contactQuality?: N;
  anomalyPct?: N;
  electrodeDetached?: boolean | null;
  timeTrustState?: string | null;
  gatewayNtpSynced?: boolean | null;
  gatewayLastSyncMs?: N;
  gatewaySkewMs?: N;
  capabilityFlags?: N;
  protocolStatusFlags?: N;
  protocolStatusSeenMs?: N;
}

export type LinkStatus = "Connected" | "Stale" | "Offline";
export type ActivityState = "Recording" | "Finalizing" | "Finalize Error" | "Idle";

export interface FleetDeviceRow {
  deviceId: number;
  alias: string;
  status: LinkStatus;
  queuePosition: number | null;
  activityState: ActivityState;
  transportLabel: string;
  sourceLabel: string;
  quality: number;
  qualityLabel: string;
  firstSeenMs: number | null;
  firstSeenLabel: string;
  lastSeenMs: number | null;
  lastSeenLabel: string;
  hrBpm: number | null;
  hrValid: boolean | null;
  hrHeld: boolean | null;
  hrConfidence: number | null;
  hrSource: string | null;
  contactQuality: number | null;
  anomalyPct: number | null;
  electrodeDetached: boolean | null;
  timeTrustState: string | null;
  gatewayNtpSynced: boolean | null;
  gatewayLastSyncMs: number | null;
  gatewaySkewMs: number | null;
  effectiveSampleRateHz: number | null;
  capabilityFlags: number | null;
  protocolStatusFlags: number | null;
  protocolStatusSeenMs: number | null;
  finalizeSeq: number | null;
  flags: number;
}

const CONNECTED_MS = 15_000;
const STALE_MS = 120_000;
const FRESH_MS = 5_000;

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);

export function linkStatus(lastSeenMs: N, now: number): LinkStatus {
  if (!finite(lastSeenMs)) return "Offline";
  const age = Math.max(0, now - lastSeenMs);
  if (age <= CONNECTED_MS) return "Connected";
  return age <= STALE_MS ? "Stale" : "Offline";
}

export function activityState(
  d: Pick<FleetDeviceInput, "flags" | "lastSeenMs" | "lastSummarySeenMs" | "finalizeSeq">,
  now: number,
): ActivityState {
  const flags = finite(d.flags) ? d.flags : 0;
  const recording = (flags & FLAG_RECORDING) !== 0;
  if ((flags & FLAG_FINALIZING) !== 0) {
    // A finalizing bit that a fresh summary no longer repeats is left over from the last stop.
    const summary = d.lastSummarySeenMs;
    const fresh =
      finite(summary) && now - summary <= FRESH_MS && finite(d.lastSeenMs) && d.lastSeenMs - summary <= FRESH_MS;
    return !fresh && !recording ? "Idle" : "Finalizing";
  }
  if (finite(d.finalizeSeq) && !recording && (flags & FLAG_SD_HEALTHY) === 0) return "Finalize Error";
  return recording ? "Recording" : "Idle";
}

export function ageLabel(ms: N, now: number): string {
  if (!finite(ms)) return "Never";
  const age = Math.max(0, now - ms);
  if (age < 5_000) return "now";
  if (age >= 60_000) return `${Math.floor(age / 60_000)}m ago`;
  return `${Math.floor(age / 1000)}s ago`;
}

const TRANSPORT_LABELS: Record<string, string> = {
  wifi: "Wi\u2011Fi",
  ethernet: "Ethernet",
  usb_serial: "USB serial",
  mock: "Mock data",
};

export const transportLabel = (t: string) => TRANSPORT_LABELS[t] ?? t;

const SAMPLE_WINDOW = 24;
// Gaps below this are the same sample delivered twice.
const MIN_GAP_MS = 2;

export function effectiveSampleRate(
  points: readonly { host_arrival_ms: number }[] | undefined,
  fallbackHz = 12,
): number | null {
  if (!points || points.length < 2) return null;
  const recent = points.slice(-SAMPLE_WINDOW);
  const gaps: number[] = [];
  for (let i = 1; i < recent.length; i++) {
    const gap = recent[i].host_arrival_ms - recent[i - 1].host_arrival_ms;
    if (Number.isFinite(gap) && gap >= MIN_GAP_MS) gaps.push(gap);
  }
  if (gaps.length === 0) return fallbackHz;
  gaps.sort((a, b) => a - b);
  const mid = gaps.length >> 1;
  const median = gaps.length % 2 === 1 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2;
  if (median <= 0) return fallbackHz;
  return Math.min(240, Math.max(1, Math.round(1000 / median)));
}

export function buildFleetDeviceRows(
  devices: readonly FleetDeviceInput[],
  sourceLabel: string,
  now: number,
  queuePositions: Readonly<Record<number, number>> | ReadonlyMap<number, number> = {},
  fallbackSampleRateHz = 12,
): FleetDeviceRow[] {
  const source = sourceLabel.trim() || "USB serial";
  const queueOf = (id: number): number | null => {
    const q = queuePositions instanceof Map ? queuePositions.get(id) : (queuePositions as Record<number, number>)[id];
    return finite(q) ? q : null;
  };
  return devices.map((d) => {
    const quality = finite(d.quality) ? d.quality : 0;
    return {
      deviceId: d.deviceId,
      alias: d.alias,
      status: linkStatus(d.lastSeenMs, now),
      queuePosition: queueOf(d.deviceId),
      activityState: activityState(d, now),
      transportLabel: transportLabel(d.transport),
      sourceLabel: source,
      quality,
      qualityLabel: `${Math.round(quality)}%`,
      firstSeenMs: finite(d.firstSeenMs) ? d.firstSeenMs : null,
      firstSeenLabel: ageLabel(d.firstSeenMs, now),
      lastSeenMs: finite(d.lastSeenMs) ? d.lastSeenMs : null,
      lastSeenLabel: ageLabel(d.lastSeenMs, now),
      hrBpm: orNull(d.hrBpm),
      hrValid: orNull(d.hrValid),
      hrHeld: orNull(d.hrHeld),
      hrConfidence: orNull(d.hrConfidence),
      hrSource: orNull(d.hrSource),
      contactQuality: orNull(d.contactQuality),
      anomalyPct: orNull(d.anomalyPct),
      electrodeDetached: orNull(d.electrodeDetached),
      timeTrustState: orNull(d.timeTrustState),
      gatewayNtpSynced: orNull(d.gatewayNtpSynced),
      gatewayLastSyncMs: orNull(d.gatewayLastSyncMs),
      gatewaySkewMs: orNull(d.gatewaySkewMs),
      effectiveSampleRateHz: effectiveSampleRate(d.points, fallbackSampleRateHz),
      capabilityFlags: orNull(d.capabilityFlags),
      protocolStatusFlags: orNull(d.protocolStatusFlags),
      protocolStatusSeenMs: orNull(d.protocolStatusSeenMs),
      finalizeSeq: orNull(d.finalizeSeq),
      flags: finite(d.flags) ? d.flags : 0,
    };
  });
}

export type SortColumn =
  | "deviceId"
  | "alias"
  | "queuePosition"
  | "status"
  | "activityState"
  | "firstSeenMs"
  | "transportLabel"
  | "sourceLabel"
  | "quality";
export interface SortState {
  column: SortColumn;
  direction: "asc" | "desc";
}

const STATUS_ORDER: Record<LinkStatus, number> = { Connected: 0, Stale: 1, Offline: 2 };
const ACTIVITY_ORDER: Record<ActivityState, number> = { Recording: 0, Finalizing: 1, "Finalize Error": 2, Idle: 3 };
const text = new Intl.Collator(undefined, { sensitivity: "base" });
const numberOf = (v: number | null) => (v === null ? Number.POSITIVE_INFINITY : v);

function compareBy(column: SortColumn, a: FleetDeviceRow, b: FleetDeviceRow): number {
  switch (column) {
    case "deviceId":
      return a.deviceId - b.deviceId;
    case "firstSeenMs":
      return numberOf(a.firstSeenMs) - numberOf(b.firstSeenMs);
    case "quality":
      return a.quality - b.quality;
    case "alias":
    case "transportLabel":
    case "sourceLabel":
      return text.compare(a[column], b[column]);
    case "queuePosition": {
      // Rows without a position go last.
      if (a.queuePosition === null || b.queuePosition === null)
        return (a.queuePosition === null ? 1 : 0) - (b.queuePosition === null ? 1 : 0);
      return a.queuePosition - b.queuePosition;
    }
    case "status":
      return STATUS_ORDER[a.status] - STATUS_ORDER[b.status];
    case "activityState":
      return ACTIVITY_ORDER[a.activityState] - ACTIVITY_ORDER[b.activityState];
  }
}

const sign = (n: number) => (n > 0 ? 1 : n < 0 ? -1 : 0);

export function sortFleetDeviceRows(rows: readonly FleetDeviceRow[], sort: SortState): FleetDeviceRow[] {
  const flip = sort.direction === "desc" ? -1 : 1;
  return [...rows].sort((a, b) => {
    const order =
      sign(compareBy(sort.column, a, b)) ||
      sign(numberOf(a.firstSeenMs) - numberOf(b.firstSeenMs)) ||
      sign(a.deviceId - b.deviceId);
    return order * flip;
  });
}

export function nextSortState(current: SortState, column: SortColumn): SortState {
  if (current.column === column) return { column, direction: current.direction === "asc" ? "desc" : "asc" };
  return { column, direction: "asc" };
}

export function sortArrow(current: SortState, column: SortColumn): string {
  if (current.column !== column) return "↕";
  return current.direction === "asc" ? "↑" : "↓";
}
