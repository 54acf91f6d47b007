import { describe, expect, it } from "vitest";
import { createStudyDeviceModel } from "../study/device-model";
import { REHEARSAL_CONTROLLER_ID } from "./lines";
import {
  rehearsalConfigReply,
  rehearsalCoreReply,
  rehearsalCoreStatuses,
  rehearsalGatewayTelemetry,
  type RehearsalDeviceView,
} from "./rehearsal";
import { attributeCoreStatuses, terminalResultPayload } from "./statuses";

describe("rehearsal statuses", () => {
  it("reports submitted, ack and result per device, 4 ms apart per device", () => {
    const statuses = rehearsalCoreStatuses({
      commandText: " !FEATURES; ",
      deviceIds: [12, 13],
      nowMs: 1_700_000_123_456,
      model: createStudyDeviceModel(),
    });
    const common = { targetMode: "single", targetGroupId: 0, commandLen: 10, controllerId: REHEARSAL_CONTROLLER_ID };
    expect(statuses.slice(0, 3)).toEqual([
      {
        ...common,
        requestId: 123456,
        targetDeviceId: 12,
        status: "sent",
        phase: "submitted",
        sourceDeviceId: 0,
        tsMs: 1_700_000_123_456,
        message: "mock gateway 1 accepted command for device 12",
      },
      {
        ...common,
        requestId: 123456,
        targetDeviceId: 12,
        status: "accepted",
        phase: "ack",
        sourceDeviceId: 12,
        tsMs: 1_700_000_123_476,
        message: "core transport ACK from device 12: accepted",
      },
      {
        ...common,
        requestId: 123456,
        targetDeviceId: 12,
        status: "ok",
        phase: "result",
        sourceDeviceId: 12,
        tsMs: 1_700_000_123_511,
        message:
          "core command result from device 12: ok (FEATURES STUDYLEADER_STATE=true,SUBJECT_ID=true,STUDY_ID=true,ESPNOW_RATE_MS=10)",
      },
    ]);
    expect(statuses.slice(3).map((s) => [s.requestId, s.tsMs, s.sourceDeviceId])).toEqual([
      [123457, 1_700_000_123_460, 0],
      [123457, 1_700_000_123_480, 13],
      [123457, 1_700_000_123_515, 13],
    ]);
    // Each device's run stands apart by its request id.
    expect(attributeCoreStatuses(statuses, 13, REHEARSAL_CONTROLLER_ID).statuses).toEqual(statuses.slice(3));
  });

  // Regression: at a time on a whole 1,000 s the first device got request id 0, which names no
  // request, so its run could not be attributed.
  it("never issues request id 0", () => {
    const statuses = rehearsalCoreStatuses({
      commandText: "r",
      deviceIds: [5, 6],
      nowMs: 1_767_225_000_000,
      model: createStudyDeviceModel(),
    });
    expect(statuses.map((s) => s.requestId)).toEqual([
      1_000_000, 1_000_000, 1_000_000, 1_000_001, 1_000_001, 1_000_001,
    ]);
    expect(terminalResultPayload(statuses, 5)).toBe("ACQ_START_REQUESTED");
  });

  it.each([
    ["group", 4, { targetDeviceId: 0, targetGroupId: 4 }],
    ["all", 4, { targetDeviceId: 0, targetGroupId: 0 }],
  ] as const)("mode %s names group %d only for groups", (mode, groupId, targets) => {
    const statuses = rehearsalCoreStatuses({
      commandText: "r",
      deviceIds: [7.9, 0, -2],
      mode,
      groupId,
      requestId: 50,
      nowMs: 0,
      model: createStudyDeviceModel(),
    });
    expect(statuses.map((s) => [s.requestId, s.targetMode, s.targetDeviceId, s.targetGroupId])).toEqual(
      Array(3).fill([50, mode, targets.targetDeviceId, targets.targetGroupId]),
    );
    expect(terminalResultPayload(statuses, 7)).toBe("ACQ_START_REQUESTED");
  });

  it.each([
    ["!FEATURES;", "FEATURES STUDYLEADER_STATE=true,SUBJECT_ID=true,STUDY_ID=true,ESPNOW_RATE_MS=10"],
    [" !subject_id; ", "SUBJECT_ID MOCK_SUBJECT"],
    ["!STUDY_ID;", "STUDY_ID MOCK_STUDY"],
    ["!ESPNOW_RATE_MS=250;", "ESPNOW_RATE_MS 10"],
    ["!ESPNOW_LIVE_ECG=300;", "ESPNOW_LIVE_ECG=ON;remaining_sec=300"],
    ["!ESPNOW_LIVE_ECG;", "ESPNOW_LIVE_ECG=ON;remaining_sec=300"],
    ["!ESPNOW_LIVE_ECG=off;", "ESPNOW_LIVE_ECG=OFF"],
    ["Q", "OK Q"],
    ["  !Custom;  ", "OK !Custom;"],
    ["", "OK COMMAND"],
    ["!STUDYLEADER_STATE;", "STUDYLEADER_STATE=DISABLED"],
    ["!STUDY_STATUS_V2;", "STUDY_STATUS_V2=OK;g=0;sf=00000000;s=;ready=0"],
  ])("%j answers %j", (command, reply) => {
    expect(rehearsalCoreReply(command, 5, createStudyDeviceModel())).toBe(reply);
  });

  // Regression: every rehearsal device used to read as recording at all times, so a rehearsed
  // show could neither be written with study info nor see a recording stop.
  it("starts devices idle; R and S set and clear the recording state of that device only", () => {
    const model = createStudyDeviceModel();
    expect([model.isRecording(101), model.isRecording(204)]).toEqual([false, false]);
    expect(rehearsalCoreReply("r", 101, model)).toBe("ACQ_START_REQUESTED");
    expect([model.isRecording(101), model.isRecording(204)]).toEqual([true, false]);
    expect(rehearsalCoreReply(" S ", 101, model)).toBe("ACQ_STOP_REQUESTED");
    expect(model.isRecording(101)).toBe(false);
  });
});

describe("rehearsal configuration replies", () => {
  const modes = "wifi,ethernet,dual";
  it.each([
    [
      "GWCFG1 SET BACKHAUL_MODE WIFI",
      {
        kind: "gateway_config_ack",
        setting: "backhaul_mode",
        value: "wifi",
        status: "ok",
        message: "Mock Ethernet gateway accepted wifi backhaul mode.",
        supportedModes: modes,
        tsMs: 9,
      },
    ],
    [
      "gwcfg1 set backhaul_mode",
      {
        kind: "gateway_config_ack",
        setting: "backhaul_mode",
        value: "ethernet",
        status: "ok",
        message: "Mock Ethernet gateway accepted ethernet backhaul mode.",
        supportedModes: modes,
        tsMs: 9,
      },
    ],
    [
      "GWCFG1 GET BACKHAUL_MODE",
      {
        kind: "gateway_config_status",
        setting: "backhaul_mode",
        value: "ethernet",
        status: "ok",
        message: "Mock Ethernet gateway backhaul mode is ethernet.",
        supportedModes: modes,
        tsMs: 9,
      },
    ],
    [
      "GWCFG1 SET SELECTED_DEVICES 3,7",
      {
        kind: "gateway_config_ack",
        setting: "selected_devices",
        value: "3,7",
        status: "ok",
        message: "Mock Ethernet gateway selected 2 devices.",
        selectedCount: 2,
        tsMs: 9,
      },
    ],
    [
      "GWCFG1 SET SELECTED_DEVICES 12,",
      {
        kind: "gateway_config_ack",
        setting: "selected_devices",
        value: "12,",
        status: "ok",
        message: "Mock Ethernet gateway selected 1 device.",
        selectedCount: 1,
        tsMs: 9,
      },
    ],
    [
      "GWCFG1 CLEAR SELECTED_DEVICES",
      {
        kind: "gateway_config_ack",
        setting: "selected_devices",
        value: "",
        status: "ok",
        message: "Mock Ethernet gateway cleared selected devices.",
        selectedCount: 0,
        tsMs: 9,
      },
    ],
    [
      " GWCFG1 SET ESPNOW_RATE_MS 250 ",
      {
        kind: "gateway_config_ack",
        setting: "espnow_rate_ms",
        value: "GWCFG1 SET ESPNOW_RATE_MS 250",
        status: "ok",
        message: "Mock Ethernet gateway accepted ESP-NOW rate request.",
        tsMs: 9,
      },
    ],
    ["GWCFG1 GET STATUS", null],
  ])("%j", (line, reply) => {
    expect(rehearsalConfigReply(line, 9)).toEqual(reply);
  });
});

describe("rehearsal gateway telemetry", () => {
  const T = 1_000_000;
  const device = (fields: Partial<RehearsalDeviceView>): RehearsalDeviceView => ({
    firstSeenMs: T,
    lastSeenMs: T,
    battery: null,
    points: [],
    ...fields,
  });

  it("starts from the defaults without devices", () => {
    const g = rehearsalGatewayTelemetry([], T);
    expect(g).toMatchObject({
      gw_id: 1,
      packets_rx: 0,
      queue_high_water: 1,
      gateway_battery_pct: 90,
      ecg_rx_total: 0,
      relay_last_forward_path: "mock_ethernet",
      heartbeat_ms: 1000,
      last_seen_ms: T,
    });
  });

  it.each([
    // Two fresh devices seen for 30 s and few points: K = F x A = 60; batteries 50 and unknown (88).
    [
      "age dominates",
      [device({ firstSeenMs: T - 30_500, battery: 50, points: [{ ecg_r_peak_amp: 1 }] }), device({ battery: null })],
      { packets_rx: 60, marker_tx_total: 0, queue_high_water: 2, gateway_battery_pct: 71, ecg_rx_total: 60 },
    ],
    // 200 points beat F x A; a stale device still counts its points but not as fresh.
    [
      "points dominate",
      [
        device({ firstSeenMs: T - 5_000, battery: 100, points: Array(160).fill({ ecg_r_peak_amp: 1.1 }) }),
        device({ lastSeenMs: T - 10_001, battery: 100, points: Array(40).fill({}) }),
      ],
      {
        packets_rx: 200,
        marker_tx_total: 2,
        marker_ack_ok_total: 2,
        queue_high_water: 1,
        gateway_battery_pct: 100,
        ecg_rx_total: 200,
      },
    ],
    // The battery rises by 2 but never below 5.
    ["a flat battery", [device({ battery: 0 })], { gateway_battery_pct: 5, packets_rx: 1 }],
    ["twelve fresh devices at most", Array(20).fill(device({})), { queue_high_water: 12, packets_rx: 20 }],
  ])("%s", (_name, devices, expected) => {
    expect(rehearsalGatewayTelemetry(devices, T)).toMatchObject(expected);
  });
});
