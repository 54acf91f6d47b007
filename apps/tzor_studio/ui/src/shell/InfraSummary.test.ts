import { describe, expect, it } from "vitest";
import { infraFigures } from "./InfraSummary";

// A gateway as the snapshot schema hands it on: every counter present, zero unless given.
const COUNTERS = [
  "queue_depth",
  "queue_high_water",
  "udp_blocked_total",
  "wifi_reconnect_total",
  "ecg_sequence_gap_total",
  "ecg_sample_gap_total",
  "ecg_late_or_reordered_total",
  "marker_timeout_total",
  "relay_buffer_drop_total",
];
const gateway = (fields: Record<string, number>) => ({ ...Object.fromEntries(COUNTERS.map((k) => [k, 0])), ...fields });

describe("infrastructure figures", () => {
  it("falls back to list lengths and zeros for an empty snapshot", () => {
    expect(infraFigures(null)).toMatchObject({
      gateways: 0,
      devices: 0,
      liveGateways: 0,
      queueHwm: 0,
      session: "idle",
      warnings: 0,
      timelineEvents: 0,
    });
  });

  it("takes the presence summary first, the largest high water and the sums over gateways", () => {
    const snapshot = {
      presence_summary: { remembered_gateways: 3, live_gateways: 1, remembered_devices: 9 },
      gateways: [
        gateway({
          gw_id: 1,
          queue_high_water: 4,
          udp_blocked_total: 2,
          ecg_sequence_gap_total: 1,
          marker_timeout_total: 1,
        }),
        gateway({ gw_id: 2, queue_high_water: 7, udp_blocked_total: 3, relay_buffer_drop_total: 5 }),
      ],
      devices: [{ device_id: 1 }, { device_id: 2 }],
      session: { status: "recording" },
      timeline_summary: { warnings: 2, total: 11 },
    };
    expect(infraFigures(snapshot as never)).toMatchObject({
      gateways: 3,
      liveGateways: 1,
      devices: 9,
      liveDevices: 2,
      queueHwm: 7,
      udpBlocked: 5,
      ecgSeqGap: 1,
      markerTimeout: 1,
      relayDrops: 5,
      session: "recording",
      warnings: 2,
      timelineEvents: 11,
    });
  });
});
