import { describe, expect, it } from "vitest";
import { gatewayTimeSync } from "./gateway";
import { gatewayCounters, infrastructureTiles, mockPowerOffNote, powerOffLog, timeSyncView } from "./infrastructure";

const row = (patch: Record<string, unknown>) => ({ gw_id: 1, last_seen_ms: 0, ...patch });

describe("infrastructure summary", () => {
  it("sums the counters over the gateways, takes the largest high water mark and joins the gap pair", () => {
    const tiles = Object.fromEntries(
      infrastructureTiles(
        [
          row({
            relay_forwarded_total: 10,
            queue_high_water: 4,
            ecg_sequence_gap_total: 1,
            ecg_sample_gap_total: 5,
            ecg_bad_magic_total: 2,
            dropped_dup: 3,
          }),
          row({
            gw_id: 2,
            relay_forwarded_total: 5,
            queue_high_water: 9,
            ecg_sequence_gap_total: 2,
            ecg_bad_len_total: 1,
            relay_buffer_drop_total: 7,
          }),
        ],
        6,
      ),
    );
    expect(tiles).toMatchObject({
      "Relay Packets": "15",
      "Duplicate Drops": "3",
      Warnings: "6",
      "Queue HWM": "9",
      "ECG Seq/Sample Gaps": "3/5",
      "ECG Bad Frames": "3",
      "Relay Buffer Drops": "7",
    });
  });

  it("reads missing or unknown counters as 0 and missing warnings as 0", () => {
    const tiles = Object.fromEntries(
      infrastructureTiles([row({ relay_forwarded_total: null, queue_high_water: "x" })], undefined),
    );
    expect([tiles["Relay Packets"], tiles["Queue HWM"], tiles.Warnings]).toEqual(["0", "0", "0"]);
    expect(Object.fromEntries(infrastructureTiles([], null))["ECG Seq/Sample Gaps"]).toBe("0/0");
  });

  it("shows a gateway without a battery reading as a dash and its other missing counters as 0", () => {
    const counters = Object.fromEntries(gatewayCounters(row({ relay_rx_total: 12, marker_ack_ok_total: 4 })));
    expect(counters).toMatchObject({
      "Relay received": "12",
      "Marker ACKs OK": "4",
      Battery: "-",
      "ECG bad length": "0",
    });
    expect(Object.fromEntries(gatewayCounters(row({ gateway_battery_pct: 81 }))).Battery).toBe("81");
  });
});

describe("gateway time sync view", () => {
  const now = 100_000;
  it.each([
    [
      "no summary",
      null,
      "Time sync unknown",
      "no devices reporting time sync",
      "Gateway 3 time sync status unknown",
      false,
    ],
    [
      "all synced",
      gatewayTimeSync(3, [
        { gw_last: 3, hasStageRow: true, gatewayNtpSynced: true, gatewaySkewMs: -420, gatewayLastSyncMs: now - 30_000 },
      ]),
      "Time sync OK",
      "1/1 devices synced · ±420 ms · last sync 30 s ago",
      "Gateway 3 time sync status Time sync OK (1/1 devices, ±420 ms, last sync 30 s ago)",
      false,
    ],
    [
      "lost",
      gatewayTimeSync(3, [{ gw_last: 3, hasStageRow: true, gatewayNtpSynced: false, gatewaySkewMs: 2_500 }]),
      "Time sync lost",
      "0/1 devices synced · ±2.5 s · last sync n/a",
      "Gateway 3 time sync status Time sync lost (0/1 devices, ±2.5 s, last sync n/a)",
      true,
    ],
  ])("%s", (_name, summary, word, line, name, alarm) => {
    expect(timeSyncView(3, summary, now)).toEqual({ word, line, name, alarm });
  });
});

describe("gateway power-off", () => {
  it.each([
    ["standard", null, { level: "warn", text: "gateway power-off requested: 4" }],
    ["legacy", null, { level: "warn", text: "gateway legacy power-off requested: 4" }],
    ["standard", "no route", { level: "error", text: "gateway control failed: no route" }],
    ["legacy", "no route", { level: "error", text: "gateway legacy control failed: no route" }],
  ] as const)("%s with error %s logs", (kind, error, entry) => {
    expect(powerOffLog(kind, 4, error)).toEqual(entry);
  });

  it("only simulates in the rehearsal", () => {
    expect(mockPowerOffNote("standard", 1)).toBe("Mock Ethernet gateway 1 accepted power-off simulation.");
    expect(mockPowerOffNote("legacy", 1)).toBe("Mock Ethernet gateway 1 accepted legacy power-off simulation.");
  });
});
