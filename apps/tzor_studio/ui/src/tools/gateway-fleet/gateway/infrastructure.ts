// What the Gateway Control and Infrastructure Summary cards show: each gateway's counters and
// time sync, the totals over all gateways, and the power-off outcome written to the log.
import { finiteOr } from "../../../lib/guards";
import { lastSyncText, skewText, type TimeSyncSummary } from "./gateway";

export const GATEWAY_COUNTERS: readonly [label: string, key: string][] = [
  ["Relay received", "relay_rx_total"],
  ["Relay sent", "relay_tx_total"],
  ["Queue depth", "queue_depth"],
  ["Queue high water mark", "queue_high_water"],
  ["UDP packets blocked", "udp_blocked_total"],
  ["UDP errors", "udp_err_total"],
  ["Wi-Fi reconnects", "wifi_reconnect_total"],
  ["ECG queue drops", "ecg_drop_queue_total"],
  ["ECG UDP drops", "ecg_drop_udp_total"],
  ["ECG sequence gaps", "ecg_sequence_gap_total"],
  ["ECG sample gaps", "ecg_sample_gap_total"],
  ["ECG late/reordered", "ecg_late_or_reordered_total"],
  ["ECG bad magic", "ecg_bad_magic_total"],
  ["ECG bad length", "ecg_bad_len_total"],
  ["Battery", "gateway_battery_pct"],
  ["Marker ACKs OK", "marker_ack_ok_total"],
];

export function gatewayCounters(row: Record<string, unknown>): [string, string][] {
  return GATEWAY_COUNTERS.map(([label, key]) => {
    const v = row[key];
    const known = typeof v === "number" && Number.isFinite(v);
    return [label, known ? String(v) : key === "gateway_battery_pct" ? "-" : "0"];
  });
}

export function infrastructureTiles(rows: readonly Record<string, unknown>[], warnings: unknown): [string, string][] {
  const sum = (key: string) => rows.reduce((n, r) => n + finiteOr(r[key], 0), 0);
  const max = (key: string) => rows.reduce((n, r) => Math.max(n, finiteOr(r[key], 0)), 0);
  return [
    ["Relay Packets", String(sum("relay_forwarded_total"))],
    ["Marker Timeouts", String(sum("marker_timeout_total"))],
    ["Duplicate Drops", String(sum("dropped_dup"))],
    ["Warnings", String(typeof warnings === "number" && Number.isFinite(warnings) ? warnings : 0)],
    ["Queue HWM", String(max("queue_high_water"))],
    ["UDP Blocked", String(sum("udp_blocked_total"))],
    ["Wi-Fi Reconnects", String(sum("wifi_reconnect_total"))],
    ["ECG Queue Drops", String(sum("ecg_drop_queue_total"))],
    ["ECG UDP Drops", String(sum("ecg_drop_udp_total"))],
    ["ECG Seq/Sample Gaps", `${sum("ecg_sequence_gap_total")}/${sum("ecg_sample_gap_total")}`],
    ["ECG Late/Reordered", String(sum("ecg_late_or_reordered_total"))],
    ["ECG Bad Frames", String(sum("ecg_bad_magic_total") + sum("ecg_bad_len_total"))],
    ["Relay Buffer Drops", String(sum("relay_buffer_drop_total"))],
  ];
}

const SYNC_WORDS: Record<TimeSyncSummary["state"], string> = {
  synced: "Time sync OK",
  partial: "Partial time sync",
  stale: "Time sync lost",
  no_data: "Time sync unknown",
};

// The badge, the line beside it and the accessible name of a gateway's time sync.
export function timeSyncView(
  gatewayId: number,
  summary: TimeSyncSummary | null,
  now: number,
): { word: string; line: string; name: string; alarm: boolean } {
  if (!summary) {
    return {
      word: SYNC_WORDS.no_data,
      line: "no devices reporting time sync",
      name: `Gateway ${gatewayId} time sync status unknown`,
      alarm: false,
    };
  }
  const word = SYNC_WORDS[summary.state];
  if (summary.devices === 0) {
    return {
      word,
      line: "no devices reporting time sync",
      name: `Gateway ${gatewayId} time sync status ${word}`,
      alarm: summary.state === "stale",
    };
  }
  const skew = skewText(summary.maxSkewMs);
  const last = lastSyncText(summary.lastSyncMs, now);
  return {
    word,
    line: `${summary.synced}/${summary.devices} devices synced · ${skew} · ${last}`,
    name: `Gateway ${gatewayId} time sync status ${word} (${summary.synced}/${summary.devices} devices, ${skew}, ${last})`,
    alarm: summary.state === "stale",
  };
}

export type PowerOffKind = "standard" | "legacy";

export function powerOffLog(
  kind: PowerOffKind,
  gatewayId: number,
  error: string | null,
): { level: "warn" | "error"; text: string } {
  const legacy = kind === "legacy" ? "legacy " : "";
  if (error !== null) return { level: "error", text: `gateway ${legacy}control failed: ${error}` };
  return { level: "warn", text: `gateway ${legacy}power-off requested: ${gatewayId}` };
}

export function mockPowerOffNote(kind: PowerOffKind, gatewayId: number): string {
  return `Mock Ethernet gateway ${gatewayId} accepted ${kind === "legacy" ? "legacy " : ""}power-off simulation.`;
}
