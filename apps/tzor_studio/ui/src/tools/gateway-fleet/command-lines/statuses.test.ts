import { describe, expect, it } from "vitest";
import {
  annotateClientTiming,
  attributeCoreStatuses,
  coreResultPayload,
  isTerminalStatus,
  parseCoreCommandStatus,
  parseGatewayConfigReply,
  terminalResultPayload,
  type CoreCommandStatus,
} from "./statuses";

const NET = "network:192.168.7.1";
const OTHER = "network:192.168.7.2";

// One status as the page reads it; the fields a case does not name take their absent forms.
function st(fields: Partial<CoreCommandStatus>): CoreCommandStatus {
  return {
    requestId: 0,
    status: "unknown",
    message: "",
    targetMode: "single",
    targetDeviceId: 0,
    targetGroupId: 0,
    commandLen: 0,
    ...fields,
  };
}

// The three statuses a gateway reports for a single-device command.
function run(
  device: number,
  requestId: number,
  reply: string,
  controllerId: string | undefined = NET,
): CoreCommandStatus[] {
  const common = { requestId, targetMode: "single" as const, targetDeviceId: device, controllerId };
  return [
    st({ ...common, status: "sent", phase: "submitted", sourceDeviceId: 0 }),
    st({ ...common, status: "accepted", phase: "ack", sourceDeviceId: device }),
    st({
      ...common,
      status: "ok",
      phase: "result",
      sourceDeviceId: device,
      message: `core command result from device ${device}: ok (${reply})`,
    }),
  ];
}

describe("reading status and configuration records", () => {
  it("reads every field of a status, as JSON text or as an object", () => {
    const raw = {
      kind: "gateway_core_command_status",
      request_id: 41,
      status: "ok",
      phase: "result",
      message: "core command result from device 12: ok (FEATURES A=1)",
      target_mode: "SINGLE",
      target_device_id: 12,
      target_group_id: 0,
      command_len: 10,
      source_device_id: 12,
      ts_ms: 1700000000000,
      controller_id: NET,
    };
    const expected: CoreCommandStatus = {
      requestId: 41,
      status: "ok",
      phase: "result",
      message: "core command result from device 12: ok (FEATURES A=1)",
      targetMode: "single",
      targetDeviceId: 12,
      targetGroupId: 0,
      commandLen: 10,
      sourceDeviceId: 12,
      tsMs: 1700000000000,
      controllerId: NET,
    };
    expect(parseCoreCommandStatus(raw)).toEqual(expected);
    expect(parseCoreCommandStatus(JSON.stringify(raw))).toEqual(expected);
  });

  it.each<[string, unknown, CoreCommandStatus | null]>([
    ["absent fields take their defaults", { kind: "gateway_core_command_status" }, st({})],
    [
      "an unknown target mode reads as single",
      { kind: "gateway_core_command_status", target_mode: "broadcast" },
      st({}),
    ],
    [
      "the group and all modes in any case",
      { kind: "gateway_core_command_status", target_mode: "All" },
      st({ targetMode: "all" }),
    ],
    ["a controller that is not a text is left out", { kind: "gateway_core_command_status", controller_id: 7 }, st({})],
    ["another kind", { kind: "gateway_config_ack", status: "ok" }, null],
    ["text that is not JSON", "core command result", null],
    ["a JSON array", "[1,2]", null],
    ["null", null, null],
  ])("%s", (_name, input, expected) => {
    expect(parseCoreCommandStatus(input)).toEqual(expected);
  });

  it.each<[string, unknown, unknown]>([
    [
      "an acknowledgement",
      {
        kind: "gateway_config_ack",
        setting: "selected_devices",
        value: "3,7",
        status: "ok",
        message: "m",
        selected_count: 2,
        ts_ms: 5,
      },
      {
        kind: "gateway_config_ack",
        setting: "selected_devices",
        value: "3,7",
        status: "ok",
        message: "m",
        selectedCount: 2,
        tsMs: 5,
      },
    ],
    [
      "a status reply with its modes",
      JSON.stringify({
        kind: "gateway_config_status",
        setting: "backhaul_mode",
        value: "ethernet",
        supported_modes: "wifi,ethernet",
      }),
      { kind: "gateway_config_status", setting: "backhaul_mode", value: "ethernet", supportedModes: "wifi,ethernet" },
    ],
    ["a command status", { kind: "gateway_core_command_status" }, null],
    ["broken JSON", '{"kind":', null],
  ])("configuration reply: %s", (_name, input, expected) => {
    expect(parseGatewayConfigReply(input)).toEqual(expected);
  });

  it.each<[Partial<CoreCommandStatus>, boolean]>([
    [{ phase: "result" }, true],
    [{ phase: "timeout" }, true],
    [{ phase: "local" }, true],
    [{ phase: "ack" }, false],
    [{ phase: "submitted" }, false],
    [{ status: "error", phase: "ack" }, true],
    [{ status: "error" }, true],
    [{ status: "error", phase: "submitted" }, false],
  ])("terminal %j: %s", (fields, terminal) => {
    expect(isTerminalStatus(st(fields))).toBe(terminal);
  });
});

describe("attributeCoreStatuses", () => {
  it("takes the run of the latest submitted command and its result", () => {
    const first = run(5, 100, "A");
    const second = run(5, 101, "B");
    const got = attributeCoreStatuses([...first, ...second], 5, NET);
    expect(got.requestId).toBe(101);
    expect(got.controllerId).toBe(NET);
    expect(got.statuses).toEqual(second);
    expect(got.terminal).toBe(second[2]);
  });

  it("does not count another device's terminal status with the same request id", () => {
    const own = run(5, 200, "mine").slice(0, 2);
    const foreign = st({
      requestId: 200,
      status: "ok",
      phase: "result",
      sourceDeviceId: 6,
      targetMode: "single",
      targetDeviceId: 5,
      controllerId: NET,
    });
    const got = attributeCoreStatuses([...own, foreign], 5);
    expect(got.statuses).toEqual(own);
    expect(got.terminal).toBeUndefined();
  });

  it("without an expected controller the anchor's controller bounds the run", () => {
    const own = run(5, 300, "x", NET);
    const twin = st({ requestId: 300, status: "ok", phase: "result", sourceDeviceId: 5, controllerId: OTHER });
    const got = attributeCoreStatuses([...own, twin], 5);
    expect(got.controllerId).toBe(NET);
    expect(got.terminal).toBe(own[2]);
  });

  it("falls back to a terminal status of the device when nothing was submitted for it", () => {
    // An "all" send reports results by source device only.
    const result = st({
      requestId: 9,
      status: "ok",
      phase: "result",
      targetMode: "all",
      sourceDeviceId: 4,
      controllerId: NET,
    });
    const got = attributeCoreStatuses([st({ requestId: 9, phase: "submitted", targetMode: "all" }), result], 4, NET);
    expect(got).toEqual({ requestId: 9, controllerId: NET, statuses: [result], terminal: result });
  });

  it("a local failure without a request id is its own run", () => {
    const local = st({ status: "error", phase: "local", targetDeviceId: 3, message: "route down" });
    const got = attributeCoreStatuses([st({ status: "ok", phase: "result", sourceDeviceId: 3 }), local], 3);
    expect(got).toEqual({ requestId: 0, statuses: [local], terminal: local });
  });

  it.each<[string, CoreCommandStatus[], string | undefined, string]>([
    [
      "nothing came back",
      [],
      NET,
      "Gateway returned no command status for device 5. Check gateway connectivity and selected-device routing.",
    ],
    [
      "nothing for the device",
      run(6, 1, "x"),
      undefined,
      "Gateway returned 3 command status event(s), but none belonged to device 5.",
    ],
    [
      "another controller answered",
      run(5, 1, "x", "mock:gateway-1"),
      NET,
      "Gateway controller mismatch for device 5: expected network:192.168.7.1, observed mock:gateway-1.",
    ],
    [
      "a submitted status without a request id anchors nothing",
      [st({ phase: "submitted", targetDeviceId: 5, controllerId: NET })],
      NET,
      "Gateway returned 1 command status event(s), but none belonged to device 5.",
    ],
  ])("fails when %s", (_name, statuses, expected, message) => {
    expect(() => attributeCoreStatuses(statuses, 5, expected)).toThrow(new Error(message));
  });
});

describe("reply payloads and client timing", () => {
  it.each<[string, string | null]>([
    ["core command result from device 12: ok (FEATURES A=1,B=2)", "FEATURES A=1,B=2"],
    ["core command result from device 12: ok (SUBJECT_ID (P001) set)", "SUBJECT_ID (P001) set"],
    ["core command result from device 3: rejected busy ( STUDY_BEGIN=BUSY )", "STUDY_BEGIN=BUSY"],
    ["core command result from device 3: ok ()", null],
    ["core command result from device 3: ok", null],
    ["core transport ACK from device 3: accepted", null],
  ])("%j gives %j", (message, payload) => {
    expect(coreResultPayload(message)).toBe(payload);
  });

  it("gives a device's reply only from a result phase, never failing", () => {
    const statuses = run(8, 77, "ACQ_START_REQUESTED");
    expect(terminalResultPayload(statuses, 8)).toBe("ACQ_START_REQUESTED");
    const timedOut = [
      ...statuses.slice(0, 2),
      st({ requestId: 77, status: "error", phase: "timeout", sourceDeviceId: 8, controllerId: NET }),
    ];
    expect(terminalResultPayload(timedOut, 8)).toBeNull();
    expect(terminalResultPayload([], 8)).toBeNull();
  });

  it("adds the rounded, never negative elapsed time and the wait", () => {
    const [a] = annotateClientTiming([st({})], 1000.2, 1450.7, 3000);
    expect([a.clientElapsedMs, a.clientWaitTimeoutMs]).toEqual([451, 3000]);
    const [b] = annotateClientTiming([st({})], 2000, 1990, 1200);
    expect(b.clientElapsedMs).toBe(0);
  });
});
