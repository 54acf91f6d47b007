import { afterEach, describe, expect, it } from "vitest";
import type { CoreCommandStatus, GatewayConfigReply } from "../command-lines/statuses";
import {
  activeGatewayIds,
  checkRoutingReply,
  gatewayHealth,
  gatewayTimeSync,
  lastSyncText,
  localIsoWithOffset,
  orchestrate,
  pickBestGateway,
  rateHz,
  rateLine,
  rateStatus,
  recommendedRateMs,
  routingLine,
  routingSyncedNote,
  skewText,
  timeSetRequest,
} from "./gateway";

const NOW = 1_700_000_000_000;

describe("gateway health and the best gateway", () => {
  it.each([
    [{ gw_id: 1, last_seen_ms: NOW - 10_000 }, true, "connected"],
    [{ gw_id: 1, last_seen_ms: NOW - 30_000 }, true, "stale"],
    [{ gw_id: 1, last_seen_ms: NOW - 60_000 }, true, "stale"],
    [{ gw_id: 1, last_seen_ms: NOW - 60_001 }, true, "offline"],
    [{ gw_id: 1, last_seen_ms: null }, true, "stale"],
    [{ gw_id: 1, last_seen_ms: NOW }, false, "disconnected"],
  ])("%j with the link %s is %s", (row, link, health) => {
    expect(gatewayHealth(row, link, NOW)).toBe(health);
  });

  it("prefers the newest real gateway, the lower id on ties, and never a parse-error bucket", () => {
    const bucket = { gw_id: 0, last_seen_ms: NOW, parse_err: 9, packets_rx: 0 };
    expect(
      pickBestGateway([
        bucket,
        { gw_id: 3, last_seen_ms: NOW - 5 },
        { gw_id: 2, last_seen_ms: NOW - 5 },
        { gw_id: 4, last_seen_ms: NOW - 9 },
      ])?.gw_id,
    ).toBe(2);
    expect(
      pickBestGateway([bucket, { gw_id: 0, last_seen_ms: NOW - 100, parse_err: 1, packets_rx: 4 }])?.last_seen_ms,
    ).toBe(NOW - 100);
    expect(pickBestGateway([bucket])).toBe(bucket);
    expect(pickBestGateway([])).toBeNull();
    expect(activeGatewayIds([{ gw_id: 20 }, { gw_id: 0 }, { gw_id: 10 }, { gw_id: 20 }])).toEqual([10, 20]);
  });
});

describe("routing", () => {
  const ack = (value: string, fields: Partial<GatewayConfigReply> = {}): GatewayConfigReply => ({
    kind: "gateway_config_ack",
    setting: "selected_devices",
    value,
    status: "ok",
    ...fields,
  });

  it("routes ascending unique ids, or clears for none", () => {
    expect(routingLine([7, 3, 3])).toEqual({ line: "GWCFG1 SET SELECTED_DEVICES 3,7", value: "3,7" });
    expect(routingLine([])).toEqual({ line: "GWCFG1 CLEAR SELECTED_DEVICES", value: "" });
  });

  it.each<[string, GatewayConfigReply[], string, string | null]>([
    ["a matching acknowledgement", [ack("1"), ack("3,7")], "3,7", null],
    [
      "a partial acknowledgement",
      [ack("3")],
      "3,7",
      "Gateway selected-device routing mismatch: expected 3,7, observed 3.",
    ],
    [
      "a clear that kept devices",
      [ack("5")],
      "",
      "Gateway selected-device routing mismatch: expected (empty), observed 5.",
    ],
    [
      "an empty acknowledgement",
      [ack("")],
      "3",
      "Gateway selected-device routing mismatch: expected 3, observed (empty).",
    ],
    [
      "no acknowledgement",
      [{ kind: "gateway_config_ack", setting: "backhaul_mode", value: "ethernet" }],
      "3",
      "Gateway did not acknowledge selected-device routing.",
    ],
    [
      "a refusal with its message",
      [ack("", { status: "error", message: "too many" })],
      "3",
      "Gateway rejected selected-device routing: too many.",
    ],
    ["a refusal without one", [ack("", { status: "busy" })], "3", "Gateway rejected selected-device routing: busy."],
  ])("%s", (_name, replies, expected, error) => {
    if (error === null) expect(checkRoutingReply(replies, expected).value).toBe(expected);
    else expect(() => checkRoutingReply(replies, expected)).toThrow(new Error(error));
  });

  it("notes", () => {
    expect([routingSyncedNote([]), routingSyncedNote([4]), routingSyncedNote([4, 5])]).toEqual([
      "Cleared gateway selected-device routing.",
      "Synced 1 selected device to gateway routing.",
      "Synced 2 selected devices to gateway routing.",
    ]);
  });
});

describe("sample rate", () => {
  it.each([
    [0, 1000],
    [1, 250],
    [3, 750],
    [8, 2000],
    [9, 2000],
  ])("%d devices recommend %d ms", (n, ms) => {
    expect(recommendedRateMs(n)).toBe(ms);
  });

  it.each([
    [500, "2"],
    [750, "1.3"],
    [10, "100"],
    [0, "1000"],
    [2000, "0.5"],
  ])("%d ms is ~%s Hz", (ms, hz) => {
    expect(rateHz(ms)).toBe(hz);
  });

  it("a rate line needs a positive integer", () => {
    expect(rateLine("250")).toBe("GWCFG1 SET ESPNOW_RATE_MS 250");
    for (const bad of [0, -5, 2.5, "x"])
      expect(() => rateLine(bad)).toThrow(new Error("ESP-NOW rate must be a positive integer in milliseconds."));
  });

  it("reads the rate status from the last result that names one", () => {
    const st = (phase: string, message: string) =>
      ({
        requestId: 1,
        status: "ok",
        phase,
        message,
        targetMode: "single",
        targetDeviceId: 1,
        targetGroupId: 0,
        commandLen: 1,
      }) as CoreCommandStatus;
    expect(
      rateStatus([
        st("result", "core command result from device 1: ok (ESPNOW_RATE_MS=250:DEFAULT)"),
        st("result", "core command result from device 2: ok (ESPNOW_RATE_MS=100:OVERRIDE)"),
        st("ack", "ESPNOW_RATE_MS=50:OVERRIDE"),
      ]),
    ).toEqual({ ms: 100, source: "OVERRIDE" });
    expect(rateStatus([st("result", "core command result from device 1: ok (ESPNOW_RATE_MS 10)")])).toBeNull();
  });
});

describe("orchestrator", () => {
  const devices = [1, 2, 3, 4, 5].map((id) => ({ device_id: id, gw_last: 10 }));
  it("balanced keeps a device on its gateway while it has room, else the least loaded, lower id on ties", () => {
    expect([...orchestrate(devices, [10, 20], "balanced", 2)]).toEqual([
      [1, 10],
      [2, 10],
      [3, 20],
      [4, 20],
      [5, 10],
    ]);
  });
  it("prefer last-seen keeps all five", () => {
    expect([...orchestrate(devices, [10, 20], "gateway_last_seen", 2).values()]).toEqual([10, 10, 10, 10, 10]);
  });
  it("a device whose last gateway is gone goes to the least loaded one", () => {
    expect([
      ...orchestrate(
        [
          { device_id: 9, gw_last: 3 },
          { device_id: 8, gw_last: null },
        ],
        [20, 10],
        "balanced",
        0,
      ),
    ]).toEqual([
      [8, 10],
      [9, 20],
    ]);
  });
});

describe("time sync and clocks", () => {
  it.each<[string, Parameters<typeof gatewayTimeSync>[1], string, number]>([
    ["no stage rows", [{ gw_last: 1, hasStageRow: false, gatewayNtpSynced: true }], "no_data", 0],
    [
      "all synced",
      [
        { gw_last: 1, hasStageRow: true, gatewayNtpSynced: true },
        { gw_last: 1, hasStageRow: false, gatewayNtpSynced: false },
      ],
      "synced",
      1,
    ],
    ["none synced", [{ gw_last: 1, hasStageRow: true, gatewayNtpSynced: false }], "stale", 0],
    [
      "some synced",
      [
        { gw_last: 1, hasStageRow: true, gatewayNtpSynced: false },
        { gw_last: 1, hasStageRow: true, gatewayNtpSynced: true },
      ],
      "partial",
      1,
    ],
    ["other gateways do not count", [{ gw_last: 2, hasStageRow: true, gatewayNtpSynced: true }], "no_data", 0],
  ])("%s", (_name, devices, state, synced) => {
    const s = gatewayTimeSync(1, devices);
    expect([s.state, s.synced]).toEqual([state, synced]);
  });

  it("keeps the largest skew and the newest sync", () => {
    const s = gatewayTimeSync(1, [
      { gw_last: 1, hasStageRow: true, gatewayNtpSynced: true, gatewaySkewMs: -1500, gatewayLastSyncMs: 10 },
      { gw_last: 1, hasStageRow: true, gatewayNtpSynced: true, gatewaySkewMs: 20, gatewayLastSyncMs: 0 },
    ]);
    expect([s.maxSkewMs, s.lastSyncMs, s.devices]).toEqual([1500, 10, 2]);
  });

  it.each([
    [null, "skew n/a"],
    [999.4, "±999 ms"],
    [-12.4, "±12 ms"],
    [1500, "±1.5 s"],
  ])("skew %s reads %s", (ms, text) => {
    expect(skewText(ms)).toBe(text);
  });

  it.each([
    [null, "last sync n/a"],
    [NOW - 42_000, "last sync 42 s ago"],
    [NOW - 5 * 60_000, "last sync 5 min ago"],
    [NOW - 3 * 3_600_000, "last sync 3 h ago"],
  ])("last sync %s reads %s", (ms, text) => {
    expect(lastSyncText(ms, NOW)).toBe(text);
  });

  const tz = process.env.TZ;
  afterEach(() => {
    if (tz === undefined) delete process.env.TZ;
    else process.env.TZ = tz;
  });

  it.each([
    ["UTC", 0, "2026-07-06T13:30:00+00:00"],
    ["Europe/Amsterdam", 120, "2026-07-06T15:30:00+02:00"],
  ])("under %s the field sends 13:30 UTC with offset %d", (zone, offset, local) => {
    process.env.TZ = zone;
    const at = Date.parse("2026-07-06T13:30:00Z") / 1000;
    expect(timeSetRequest("2026-07-06T15:30:00+02:00")).toEqual({
      epoch: at,
      tz_offset_minutes: offset,
      confirm: true,
    });
    expect(localIsoWithOffset(new Date(at * 1000))).toBe(local);
  });

  it.each(["2026-07-06 15:30:00", "yesterday", "2026-07-06T15:30:00", "2026-13-06T15:30:00+02:00"])(
    "refuses %j",
    (text) => {
      expect(timeSetRequest(text)).toBeNull();
    },
  );
});
