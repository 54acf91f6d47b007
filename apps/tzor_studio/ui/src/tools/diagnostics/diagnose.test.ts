import { describe, expect, it } from "vitest";
import { Snapshot, type SnapshotDevice, type SnapshotGateway } from "../../api/schemas/live-ops";
import { DESKTOP_ANSWERS } from "../../../test/desktop-answers";
import {
  acceptanceText,
  ageOf,
  buildReport,
  clockTrust,
  deviceMatches,
  diagnoseDevice,
  diagnoseGateway,
  eventLines,
  eventTag,
  freshnessOf,
  issueSummary,
  normaliseTrustState,
  seenText,
  sizeText,
  staleAgeOf,
  summarise,
  timeOfDay,
  trafficStatus,
} from "./diagnose";

const recorded = Snapshot.parse(DESKTOP_ANSWERS.get_snapshot);
const AT = 1_767_225_600_000;
const device = (over: Partial<SnapshotDevice> = {}): SnapshotDevice => ({
  ...recorded.devices[0],
  status: "online",
  stale: false,
  last_seen_ms: AT,
  battery: 80,
  ...over,
});
const gateway = (over: Partial<SnapshotGateway> = {}): SnapshotGateway => ({
  ...recorded.gateways[0],
  last_seen_ms: AT,
  ...over,
});

describe("freshness", () => {
  // Regression: the offline limit was 3 s, so nothing could ever read stale and every item
  // silent for more than 3 s read offline.
  it.each([
    ["seen now", 0, 10_000, "live"],
    ["at the stale age", 10_000, 10_000, "live"],
    ["15 s with the default age", 15_000, 10_000, "stale"],
    ["at three stale ages", 30_000, 10_000, "stale"],
    ["31 s with the default age", 31_000, 10_000, "offline"],
    ["15 s with a 20 s age", 15_000, 20_000, "live"],
    ["31 s with a 20 s age", 31_000, 20_000, "stale"],
    ["61 s with a 20 s age", 61_000, 20_000, "offline"],
    ["never seen", null, 10_000, "offline"],
  ])("%s", (_name, age, stale, expected) => {
    expect(freshnessOf(age, stale)).toBe(expected);
  });

  it("takes the stale age from the snapshot, else 10 s, and ages from last_seen_ms", () => {
    expect(staleAgeOf({ config: { stale_age_ms: 120_000 } })).toBe(120_000);
    expect(staleAgeOf({})).toBe(10_000);
    expect(staleAgeOf(null)).toBe(10_000);
    expect([ageOf(AT - 1500, AT), ageOf(AT + 500, AT), ageOf(0, AT), ageOf(undefined, AT), ageOf(NaN, AT)]).toEqual([
      1500,
      0,
      null,
      null,
      null,
    ]);
  });

  it.each([
    ["offline status wins over a fresh age", { status: "offline", last_seen_ms: AT - 1000 }, "offline"],
    ["the stale flag wins over age", { stale: true, last_seen_ms: AT }, "stale"],
    ["else by age", { last_seen_ms: AT - 15_000 }, "stale"],
  ])("device: %s", (_name, over, expected) => {
    expect(diagnoseDevice(device(over as Partial<SnapshotDevice>), AT, 10_000).freshness).toBe(expected);
  });
});

describe("gateway diagnosis", () => {
  it("lists the issues in order, counters with the locale's separators and the queue depth without", () => {
    const g = gateway({
      parse_err: 1234,
      udp_blocked_total: 2,
      udp_err_total: 3,
      queue_depth: 4096,
      relay_buffer_drop_total: 5,
      ecg_drop_queue_total: 6,
      ecg_drop_udp_total: 7,
      ecg_sequence_gap_total: 8,
      ecg_sample_gap_total: 9,
      ecg_late_or_reordered_total: 10,
      marker_ack_fail_total: 11,
      marker_timeout_total: 12_000,
    });
    expect(diagnoseGateway(g, AT, 10_000).issues).toEqual([
      "Parse errors: 1,234",
      "UDP blocked: 2",
      "UDP errors: 3",
      "Forward queue depth: 4096",
      "Relay drops: 5",
      "ECG queue drops: 6",
      "ECG UDP drops: 7",
      "ECG sequence gaps: 8",
      "ECG sample gaps: 9",
      "Late/reordered ECG: 10",
      "Marker ACK failures: 11",
      "Marker timeouts: 12,000",
    ]);
    expect(diagnoseGateway(gateway(), AT, 10_000).issues).toEqual([]);
  });

  it.each([
    [0, 0, "-"],
    [200, 199, "99.50% accepted"],
    [400, 397, "99.25% accepted"],
    [200, 195, "97.5% accepted"],
    [100, 100, "100.00% accepted"],
    // A gateway counting more accepted than received packets is clamped.
    [10, 12, "100.00% accepted"],
  ])("%i received, %i accepted: %s", (rx, ok, text) => {
    expect(acceptanceText(diagnoseGateway(gateway({ packets_rx: rx, packets_ok: ok }), AT, 10_000).acceptance)).toBe(
      text,
    );
  });
});

describe("device diagnosis", () => {
  it("lists its issues in order", () => {
    const d = device({
      electrode_detached: true,
      sd_ok: false,
      battery: 20,
      time_trust_state: "Untrusted",
      quality_fail_count: 1500,
      seq_rollbacks: 2,
      duplicate_count: 3,
    });
    expect(diagnoseDevice(d, AT, 10_000).issues).toEqual([
      "Electrode detached",
      "SD storage unavailable",
      "Low battery",
      "Clock not trusted",
      "Quality failures: 1,500",
      "Sequence rollbacks: 2",
      "Duplicate packets: 3",
    ]);
    expect(diagnoseDevice(device({ battery: 21 }), AT, 10_000).issues).toEqual([]);
  });
});

describe("clock trust", () => {
  const base = {
    acquiring: false,
    status: "online",
    protocol_status_flags: 0,
    gateway_ntp_synced: null,
    protocol_uptime_ms: null,
    gateway_last_sync_ms: null,
    gateway_skew_ms: null,
  };
  it.each([
    ["Gateway-Trusted", "gateway_trusted"],
    ["  RTC Retained  trusted ", "rtc_retained_trusted"],
    ["manual--trusted", "manual_trusted"],
    ["", "unknown"],
    [null, "unknown"],
  ])("normalises %j to %s", (value, state) => {
    expect(normaliseTrustState(value)).toBe(state);
  });

  it.each([
    [
      "gateway trusted, no sync facts",
      { time_trust_state: "Gateway-Trusted" },
      "Gateway trusted",
      "Device reports trustworthy wall time",
      "good",
    ],
    [
      "RTC",
      { time_trust_state: "rtc_retained_trusted" },
      "RTC trusted",
      "Device reports trustworthy wall time",
      "good",
    ],
    ["BLE", { time_trust_state: "ble_trusted" }, "BLE trusted", "Device reports trustworthy wall time", "good"],
    [
      "manual",
      { time_trust_state: "manual_trusted" },
      "Manual trusted",
      "Device reports trustworthy wall time",
      "good",
    ],
    ["synced", { time_trust_state: "synced", gateway_ntp_synced: true }, "Clock trusted", "NTP synchronized", "good"],
    [
      "NTP age in seconds, positive skew",
      {
        time_trust_state: "trusted",
        gateway_ntp_synced: true,
        protocol_uptime_ms: 65_000,
        gateway_last_sync_ms: 20_500,
        gateway_skew_ms: 12,
      },
      "Clock trusted",
      "NTP 44s ago · last skew +12 ms",
      "good",
    ],
    [
      "NTP now",
      { time_trust_state: "trusted", gateway_ntp_synced: true, protocol_uptime_ms: 5_999, gateway_last_sync_ms: 5_000 },
      "Clock trusted",
      "NTP now",
      "good",
    ],
    [
      "NTP minutes",
      {
        time_trust_state: "trusted",
        gateway_ntp_synced: true,
        protocol_uptime_ms: 3_659_999,
        gateway_last_sync_ms: 60_000,
      },
      "Clock trusted",
      "NTP 59m ago",
      "good",
    ],
    [
      "NTP hours",
      {
        time_trust_state: "trusted",
        gateway_ntp_synced: true,
        protocol_uptime_ms: 3_660_000 * 3,
        gateway_last_sync_ms: 60_000,
      },
      "Clock trusted",
      "NTP 3h ago",
      "good",
    ],
    // The 32-bit uptime wrapped after the sync: 2^32 - 4,294,960,000 + 2,704 = 10,000 ms.
    [
      "uptime wrap",
      {
        time_trust_state: "trusted",
        gateway_ntp_synced: true,
        protocol_uptime_ms: 2_704,
        gateway_last_sync_ms: 4_294_960_000,
      },
      "Clock trusted",
      "NTP 10s ago",
      "good",
    ],
    [
      "no last sync: plain synchronized",
      { time_trust_state: "trusted", gateway_ntp_synced: true, protocol_uptime_ms: 5_000, gateway_last_sync_ms: 0 },
      "Clock trusted",
      "NTP synchronized",
      "good",
    ],
    [
      "untrusted, sync recommended, idle",
      { time_trust_state: "untrusted", protocol_status_flags: 64 | 1, gateway_ntp_synced: false, gateway_skew_ms: -40 },
      "Manual sync required",
      "set device time before starting the participant recording · NTP not synchronized · last skew -40 ms",
      "warning",
    ],
    [
      "untrusted, sync recommended, finalizing",
      { time_trust_state: "untrusted", protocol_status_flags: 64, status: "online_finalizing" },
      "Manual sync required",
      "stop and wait for Idle before setting device time",
      "warning",
    ],
    [
      "untrusted, sync recommended, acquiring",
      { time_trust_state: "untrusted", protocol_status_flags: 64, acquiring: true },
      "Manual sync required",
      "stop and wait for Idle before setting device time",
      "warning",
    ],
    [
      "untrusted",
      { time_trust_state: "untrusted", protocol_status_flags: 32 },
      "Clock untrusted",
      "Set device time manually while the Core is Idle",
      "danger",
    ],
    [
      "untrusted with a skew",
      { time_trust_state: "untrusted", gateway_skew_ms: 0 },
      "Clock untrusted",
      "last skew 0 ms",
      "danger",
    ],
    ["unknown", { time_trust_state: "unknown" }, "Clock unknown", "No time-trust report from this firmware", "neutral"],
    [
      "unknown with facts",
      { time_trust_state: "pending", gateway_ntp_synced: false },
      "Clock unknown",
      "NTP not synchronized",
      "neutral",
    ],
  ])("%s", (_name, over, label, detail, tone) => {
    expect(clockTrust({ ...base, ...over } as Parameters<typeof clockTrust>[0])).toMatchObject({ label, detail, tone });
  });
});

describe("summary, ages and issue lines", () => {
  it("counts what needs attention: not live, or with issues", () => {
    const gateways = [
      diagnoseGateway(gateway(), AT, 10_000),
      diagnoseGateway(gateway({ gw_id: 4, last_seen_ms: AT - 15_000 }), AT, 10_000),
      diagnoseGateway(gateway({ gw_id: 5, parse_err: 1 }), AT, 10_000),
    ];
    const devices = [diagnoseDevice(device(), AT, 10_000), diagnoseDevice(device({ stale: true }), AT, 10_000)];
    expect(summarise(gateways, devices)).toEqual({
      gateways: 3,
      liveGateways: 2,
      devices: 2,
      liveDevices: 1,
      attention: 3,
    });
  });

  it.each([
    [null, "never"],
    [999, "now"],
    [1000, "1s ago"],
    [59_999, "59s ago"],
    [60_000, "1m ago"],
    [3_599_999, "59m ago"],
    [7_300_000, "2h ago"],
  ])("seen %s ms ago: %s", (age, text) => {
    expect(seenText(age)).toBe(text);
  });

  it.each([
    ["live without issues", "live", [], "No reported issues", ""],
    ["live with one", "live", ["Low battery"], "Low battery", "Low battery"],
    ["stale without issues", "stale", [], "Stale connection", "Stale connection"],
    [
      "offline with two",
      "offline",
      ["Low battery", "Electrode detached"],
      "Offline connection +2",
      "Offline connection\nLow battery\nElectrode detached",
    ],
  ] as const)("%s", (_name, freshness, issues, text, hover) => {
    expect(issueSummary(freshness, [...issues])).toEqual({ text, hover });
  });

  it("filters devices by search, freshness and issues", () => {
    const live = diagnoseDevice(device({ device_id: 21, alias: "Chest A", hr_source: "summary" }), AT, 10_000);
    const stale = diagnoseDevice(device({ device_id: 22, stale: true }), AT, 10_000);
    const weak = diagnoseDevice(device({ device_id: 23, battery: 5, gw_last: 9 }), AT, 10_000);
    const all = [live, stale, weak];
    const pick = (f: Partial<Parameters<typeof deviceMatches>[1]>) =>
      all
        .filter((d) => deviceMatches(d, { search: "", freshness: "all", issuesOnly: false, ...f }))
        .map((d) => d.device.device_id);
    expect(pick({})).toEqual([21, 22, 23]);
    expect(pick({ issuesOnly: true })).toEqual([22, 23]);
    expect(pick({ freshness: "stale" })).toEqual([22]);
    expect(pick({ search: "CHEST" })).toEqual([21]);
    expect(pick({ search: "low batt" })).toEqual([23]);
    expect(pick({ search: "stale conn" })).toEqual([22]);
    expect(pick({ search: "9" })).toEqual([23]);
  });
});

describe("event tags", () => {
  it.each([
    ["[rpc] -> devices.scan timeout=45000ms", "rpc"],
    ["rpc call failed engine.health: x", "rpc"],
    ["[Serial] port opened", "serial"],
    ["rpc status: reconnecting_2", "transport"],
    ["transport diag @ error: running=true", "transport"],
    ["link reconnecting_3", "transport"],
    ["devices.scan returned 1/2 visible TZO/core device(s)", "ble"],
    ["devices.connect ok: connected", "ble"],
    ["[ble] surface snapshot refreshed", "engine"],
    ["BLE debug refreshed", "ble"],
    ["[session] stop requested", "session"],
    ["session.start failed", "session"],
    ["[session] stream.status connected=true", "session"],
    ["engine stopped", "engine"],
  ])("%s -> %s", (message, tag) => {
    expect(eventTag(message)).toBe(tag);
  });

  it("reads the last 250 entries as lines, filtered by tag", () => {
    const logs = Array.from({ length: 260 }, (_, i) => ({
      at: `t${i}`,
      level: "info" as const,
      message: i % 2 === 0 ? `[session] step ${i}` : `engine note ${i}`,
    }));
    const all = eventLines(logs, "all");
    expect(all).toHaveLength(250);
    expect(all[0]).toBe("t10 [info] [session] [session] step 10");
    expect(eventLines(logs, "engine").at(-1)).toBe("t259 [info] [engine] engine note 259");
    expect(eventLines(logs, "rpc")).toEqual([]);
  });
});

describe("traffic rows", () => {
  it.each([
    ["2026-01-01T12:34:56.789Z", "12:34:56.789"],
    ["2026-01-01T00:00:00Z", "00:00:00"],
  ])("time of %s", (iso, text) => {
    expect(timeOfDay(iso)).toBe(text);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
  ])("%i bytes: %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [{ transport: "http", event: "request", status: 404 }, "404"],
    [{ transport: "ws", event: "open", status: 101 }, "open"],
    [{ transport: "ws", event: "close", status: 0 }, "close"],
  ] as const)("status of %j", (entry, text) => {
    expect(trafficStatus(entry)).toBe(text);
  });
});

describe("copy report", () => {
  it("carries the runtime, summary, gateways and devices under their keys", () => {
    const snapshot: typeof recorded = {
      ...recorded,
      config: { stale_age_ms: 10_000 },
      live_ecg_bind: "",
      gateways: [
        gateway({ gw_id: 7, packets_rx: 200, packets_ok: 199 }),
        gateway({ gw_id: 2, last_seen_ms: AT - 60_000 }),
      ],
      devices: [device({ device_id: 40, gw_last: 7, alias: "Belt", time_trust_state: "Gateway-Trusted", hr_bpm: 61 })],
    };
    const report = buildReport({
      snapshot,
      snapshotAtMs: AT,
      serial: null,
      connectionStatus: "disconnected",
      running: true,
      presenterTransport: "ethernet",
    });
    expect(Object.keys(report)).toEqual(["captured_at", "runtime", "summary", "gateways", "devices"]);
    expect(report.captured_at).toBe("2026-01-01T00:00:00.000Z");
    expect(report.runtime).toEqual({
      connected: "disconnected",
      running: true,
      version: snapshot.version,
      presenter_transport: "ethernet",
      api_bind: snapshot.api_bind,
      udp_bind: snapshot.udp_bind,
      live_ecg_bind: null,
      serial: null,
    });
    expect(report.summary).toEqual({ gateways: 2, liveGateways: 1, devices: 1, liveDevices: 1, attention: 1 });
    expect(report.gateways.map((g) => [g.gateway_id, g.connection, g.packet_success_pct, g.issues])).toEqual([
      [2, "offline", 100, ["Offline connection"]],
      [7, "live", 99.5, []],
    ]);
    expect(Object.keys(report.gateways[0])).toEqual([
      "gateway_id",
      "connection",
      "last_seen_ms",
      "packet_success_pct",
      "queue_depth",
      "queue_high_water",
      "udp_blocked_total",
      "udp_err_total",
      "wifi_reconnect_total",
      "ecg_drop_queue_total",
      "ecg_drop_udp_total",
      "ecg_sequence_gap_total",
      "issues",
    ]);
    expect(report.devices).toEqual([
      {
        device_id: 40,
        alias: "Belt",
        gateway_id: 7,
        connection: "live",
        status: "online",
        acquiring: true,
        battery: 80,
        sd_ok: true,
        electrode_detached: false,
        quality: 88,
        hr_bpm: 61,
        protocol_version: 1,
        time_trust_state: "gateway_trusted",
        issues: [],
      },
    ]);
  });
});
