import { describe, expect, it } from "vitest";
import { createStudyDeviceModel } from "../study/device-model";
import {
  createCoreDispatch,
  deliveryBadge,
  rawRecordingAction,
  redactCommandText,
  type DispatchDeps,
  type DispatchState,
} from "./dispatch";

interface SendCall {
  line: string;
  waitTimeoutMs: number;
  expectedDeviceIds: number[];
  gatewayIpv4: string | null;
}

// The back end's send_gateway_command as the desktop answers it: a routing acknowledgement for
// configuration lines, the gateway's three statuses for a core line.
function ethernet(overrides: Partial<DispatchDeps> = {}) {
  const sends: SendCall[] = [];
  const synced: number[][] = [];
  const states: DispatchState[] = [];
  let clock = 1_000;
  const deps: DispatchDeps = {
    mock: () => false,
    consoleTargets: () => [12],
    consoleMode: () => "single",
    consoleGroup: () => null,
    selection: () => [3],
    sendGatewayCommand: async (line, options) => {
      sends.push({ line, ...options });
      clock += 40;
      const device = options.expectedDeviceIds.length === 1 ? options.expectedDeviceIds[0] : 0;
      return {
        statuses: [
          {
            kind: "gateway_core_command_status",
            request_id: 7,
            status: "sent",
            phase: "submitted",
            target_mode: device ? "single" : "all",
            target_device_id: device,
            controller_id: "network:192.168.7.1",
          },
          {
            kind: "gateway_core_command_status",
            request_id: 7,
            status: "ok",
            phase: "result",
            source_device_id: device || 12,
            message: "core command result from device 12: ok (OK)",
            controller_id: "network:192.168.7.1",
          },
          "not json",
        ],
        responses: [{ kind: "gateway_config_ack", setting: "selected_devices", value: "3,12", status: "ok" }],
      };
    },
    syncRouting: async (ids) => void synced.push(ids),
    onConfigReplies: () => {},
    onState: (s) => states.push(s),
    now: () => clock,
    ...overrides,
  };
  return { dispatch: createCoreDispatch(deps), sends, synced, states };
}

describe("core command dispatch", () => {
  it("sends one single-device line per target with the wait, after forcing the routing", async () => {
    const { dispatch, sends, synced } = ethernet();
    const statuses = await dispatch.dispatchCoreCommand("!FEATURES;", [12, 4, 9]);
    expect(synced).toEqual([[3, 12, 4, 9]]);
    expect(sends).toEqual([
      {
        line: "GWCORE1 SEND SINGLE 12 0 2146454154555245533B",
        waitTimeoutMs: 3000,
        expectedDeviceIds: [12],
        gatewayIpv4: null,
      },
      {
        line: "GWCORE1 SEND SINGLE 4 0 2146454154555245533B",
        waitTimeoutMs: 3000,
        expectedDeviceIds: [4],
        gatewayIpv4: null,
      },
      {
        line: "GWCORE1 SEND SINGLE 9 0 2146454154555245533B",
        waitTimeoutMs: 3000,
        expectedDeviceIds: [9],
        gatewayIpv4: null,
      },
    ]);
    expect(statuses).toHaveLength(6);
    expect(statuses[0]).toMatchObject({ clientElapsedMs: 40, clientWaitTimeoutMs: 3000 });
  });

  it("batches all targets into one ALL line expecting all of them", async () => {
    const { dispatch, sends } = ethernet();
    await dispatch.dispatchCoreCommand("Q", [12, 4, 9], { batchAll: true, waitTimeoutMs: 1200 });
    expect(sends).toEqual([
      { line: "GWCORE1 SEND ALL 0 0 51", waitTimeoutMs: 1200, expectedDeviceIds: [12, 4, 9], gatewayIpv4: null },
    ]);
  });

  it("the study sender waits 15 s on one device and pins the network controller", async () => {
    const { dispatch, sends } = ethernet();
    await dispatch.sendStudyCommand({
      deviceId: 7,
      commandText: "!STUDY_STATUS_V2;",
      controllerId: "network:192.168.007.1",
    });
    expect(sends).toEqual([
      {
        line: "GWCORE1 SEND SINGLE 7 0 2153545544595F5354415455535F56323B",
        waitTimeoutMs: 15000,
        expectedDeviceIds: [7],
        gatewayIpv4: "192.168.7.1",
      },
    ]);
  });

  it("uses the console's targets when none are given; refusals become the note and are thrown", async () => {
    const { dispatch, sends, synced, states } = ethernet();
    await dispatch.dispatchCoreCommand("r", null);
    expect(sends.map((s) => s.expectedDeviceIds)).toEqual([[12]]);
    await expect(dispatch.dispatchCoreCommand("x".repeat(113), [1])).rejects.toThrow(
      "Core commands are limited to 112 UTF-8 bytes.",
    );
    // A refused line reaches the gateway in no form, not even as routing.
    expect([sends.length, synced.length]).toEqual([1, 1]);
    expect(dispatch.state()).toMatchObject({ running: false, note: "Core commands are limited to 112 UTF-8 bytes." });
    expect(states.some((s) => s.running)).toBe(true);
  });

  it("in mock mode the rehearsal gateway answers and a network controller is refused", async () => {
    const model = createStudyDeviceModel();
    const { dispatch, sends } = ethernet({
      mock: () => true,
      model,
      consoleMode: () => "group",
      consoleGroup: () => 2,
    });
    await expect(
      dispatch.sendStudyCommand({ deviceId: 101, commandText: "!STUDY_STATUS;", controllerId: "network:192.168.7.1" }),
    ).rejects.toThrow(
      new Error("CONTROLLER_MISMATCH: expected network:192.168.7.1, active controller is mock:gateway-1."),
    );
    const statuses = await dispatch.dispatchCoreCommand("r", [101]);
    expect(statuses.map((s) => [s.phase, s.targetMode, s.controllerId])).toEqual([
      ["submitted", "single", "mock:gateway-1"],
      ["ack", "single", "mock:gateway-1"],
      ["result", "single", "mock:gateway-1"],
    ]);
    expect(model.isRecording(101)).toBe(true);
    // The console's own targets go out in the console's mode.
    const group = await dispatch.dispatchCoreCommand("!FEATURES;", null);
    expect(group[0]).toMatchObject({ targetMode: "group", targetGroupId: 2, targetDeviceId: 0 });
    expect(sends).toEqual([]);
  });
});

describe("console words", () => {
  it("counts distinct devices that acknowledged and answered", () => {
    const st = (phase: string, source: number | undefined, target = 0) =>
      ({
        requestId: 1,
        status: "ok",
        phase,
        message: "",
        targetMode: "single",
        targetDeviceId: target,
        targetGroupId: 0,
        commandLen: 1,
        sourceDeviceId: source,
      }) as const;
    expect(deliveryBadge([st("ack", 4), st("ack", 4), st("ack", 0, 5), st("result", 4)], [4, 5, 6])).toBe(
      "ack 2/3 · result 1/3",
    );
    expect(deliveryBadge([], [])).toBeNull();
  });

  it.each([
    ["r", "start"],
    [" R ", "start"],
    ["s", "stop"],
    ["r;", null],
    ["!FEATURES;", null],
  ])("%j is %s", (text, action) => {
    expect(rawRecordingAction(text)).toBe(action);
  });

  it.each([
    ["!STUDYLEADER_UNLOCK=hunter2;", "!STUDYLEADER_UNLOCK=<redacted>;"],
    [
      "sent !studyleader_unlock=pw; then !STUDYLEADER_UNLOCK=x;",
      "sent !STUDYLEADER_UNLOCK=<redacted>; then !STUDYLEADER_UNLOCK=<redacted>;",
    ],
    ["!STUDYLEADER_UNLOCK=no-semicolon", "!STUDYLEADER_UNLOCK=<redacted>;"],
    ["!STUDYLEADER_STATE;", "!STUDYLEADER_STATE;"],
  ])("%j reads %j", (text, shown) => {
    expect(redactCommandText(text)).toBe(shown);
  });
});
