import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBridge, type FakeBridge } from "../../../../test/fake-bridge";
import { createFakeStudyBackend, type FakeStudyBackendOptions } from "../../../../test/fake-study-backend";
import { buildFleetDeviceRows, type FleetDeviceInput } from "../devices/fleet-rows";
import type { StudyMetadata } from "./metadata";
import type { StudyProgressState } from "./protocol";
import { deviceSendBlocker, sendStudyInfo, studyDeviceOf, type StudyDevice, type StudySendAssignment } from "./send";

const T0 = 1_767_225_600_000;
const SCOPE = "ethernet:192.168.7.1";
const P001: StudyMetadata = { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" };
const g = globalThis as unknown as { window?: { __tzorBridge?: unknown } };

function liveDevice(deviceId: number, patch: Partial<FleetDeviceInput> = {}): FleetDeviceInput {
  return {
    deviceId,
    alias: `Core ${deviceId}`,
    transport: "ethernet",
    flags: 12,
    lastSeenMs: T0 - 1000,
    lastSummarySeenMs: T0 - 1000,
    firstSeenMs: T0 - 60_000,
    quality: 90,
    ...patch,
  };
}

function rows(...devices: FleetDeviceInput[]): Map<number, StudyDevice> {
  return new Map(buildFleetDeviceRows(devices, "Ethernet", T0).map((r) => [r.deviceId, studyDeviceOf(r)]));
}

function setup(options: FakeStudyBackendOptions = {}) {
  const backend = createFakeStudyBackend({
    defaults: { default_study: "S1", default_session: "1" },
    participants: [
      {
        participant_id: "P001",
        display_name: "Ann",
        assigned_device_id: 7,
        study_info: { comment: "", electrode_distance: "200" },
      },
      {
        participant_id: "P002",
        display_name: "Bob",
        assigned_device_id: 8,
        study_info: { comment: "", electrode_distance: "210" },
      },
    ],
    ...options,
  });
  g.window = {};
  const fake: FakeBridge = createFakeBridge({ handlers: backend.handlers });
  backend.attach(fake);
  fake.install(g.window);
  return { backend, fake };
}

const studyCalls = (fake: FakeBridge) => fake.calls.filter((c) => c.cmd !== "send_gateway_command");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  delete g.window;
});

describe("device send blocker", () => {
  it.each([
    ["no row", null, "Device is not currently discovered."],
    ["a device gone quiet", liveDevice(7, { lastSeenMs: T0 - 16_000 }), "Device is not currently reachable."],
    ["a recording device", liveDevice(7, { flags: 13 }), "Device is recording."],
    ["a device finalizing a fresh summary", liveDevice(7, { flags: 44 }), "Device is finalizing."],
    ["a failed finalize", liveDevice(7, { flags: 8, finalizeSeq: 3 }), "Device is finalize error."],
    ["unhealthy storage", liveDevice(7, { flags: 8 }), "SD storage is not healthy."],
    ["an idle device with healthy storage", liveDevice(7), null],
  ])("%s", (_name, device, text) => {
    expect(deviceSendBlocker(device ? rows(device).get(7) : null)).toBe(text);
  });
});

describe("a provisioning attempt with its records", () => {
  it("begins an attempt, writes the device and stores the proof against the attempt", async () => {
    const { backend, fake } = setup();
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments: [{ participantId: "P001", deviceId: 7, metadata: P001 }],
      devicesById: rows(liveDevice(7)),
      sendCommand: backend.gateway.send,
      transactionIdFactory: () => 42,
    });
    expect(result.failures).toEqual([]);
    expect(result.proofs).toMatchObject([
      {
        participantId: "P001",
        deviceId: 7,
        metadata: P001,
        proof: { observedFingerprint: "00555f86", currentSession: "1" },
      },
    ]);
    const [begin, persist] = studyCalls(fake);
    expect(begin).toEqual({
      cmd: "begin_study_provisioning",
      args: { gatewayScope: SCOPE, participantId: "P001", deviceId: 7, metadata: P001 },
    });
    const attemptId = backend.provisioning.get("7:P001")?.attemptId;
    expect(attemptId).toMatch(/^study-\d+-[0-9a-f]{16}$/);
    expect(persist).toEqual({
      cmd: "persist_study_provisioning_proof",
      args: {
        gatewayScope: SCOPE,
        participantId: "P001",
        deviceId: 7,
        metadata: P001,
        proof: {
          expectedFingerprint: "00555f86",
          observedFingerprint: "00555f86",
          currentSession: "1",
          protocol: "v2",
          controllerId: "network:192.168.7.1",
          verifiedAtMs: T0,
        },
        attemptId,
      },
    });
    expect(backend.roster().find((p) => p.participant_id === "P001")?.study_info_readiness?.provisioning_status).toBe(
      "verified",
    );
  });

  it("skips and records what cannot be sent, lists a refused attempt without recording it, and sends the rest", async () => {
    const { backend, fake } = setup({
      participants: [
        { participant_id: "P001", assigned_device_id: 7, study_info: { comment: "", electrode_distance: "200" } },
        { participant_id: "P002", assigned_device_id: 8, study_info: { comment: "", electrode_distance: "" } },
        { participant_id: "P003", assigned_device_id: 9, study_info: { comment: "", electrode_distance: "200" } },
        { participant_id: "P004", assigned_device_id: null, study_info: { comment: "", electrode_distance: "200" } },
      ],
    });
    const states: [number, StudyProgressState, string][] = [];
    const assignments: StudySendAssignment[] = [
      { participantId: "P002", deviceId: 8, metadata: { ...P001, subject: "P002", distance: "" } },
      { participantId: "P003", deviceId: 9, metadata: { ...P001, subject: "P003" } },
      // The back end no longer has P004 on device 10: its attempt is refused.
      { participantId: "P004", deviceId: 10, metadata: { ...P001, subject: "P004" } },
      { participantId: "P001", deviceId: 7, metadata: P001 },
    ];
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments,
      devicesById: rows(liveDevice(7), liveDevice(8), liveDevice(9, { flags: 13 }), liveDevice(10)),
      sendCommand: backend.gateway.send,
      onStateChange: (d, state, detail) => void states.push([d, state, detail]),
    });
    expect(result.proofs.map((p) => p.deviceId)).toEqual([7]);
    expect(result.failures).toEqual([
      { participantId: "P002", deviceId: 8, error: "Distance must contain 1-16 ASCII bytes." },
      { participantId: "P003", deviceId: 9, error: "Device is recording." },
      {
        participantId: "P004",
        deviceId: 10,
        error: "participant P004 is no longer assigned to device 10; refresh and retry",
      },
    ]);
    expect(states).toContainEqual([8, "blocked", "Skipped before sending: Distance must contain 1-16 ASCII bytes."]);
    expect(states).toContainEqual([9, "blocked", "Skipped before sending: Device is recording."]);
    expect(states).toContainEqual([
      10,
      "blocked",
      "participant P004 is no longer assigned to device 10; refresh and retry",
    ]);
    const failures = fake.calls
      .filter((c) => c.cmd === "persist_study_provisioning_failure")
      .map((c) => [c.args.deviceId, c.args.errorCode, "attemptId" in c.args]);
    expect(failures).toEqual([
      [8, "preflight", false],
      [9, "preflight", false],
    ]);
    expect(backend.gateway.commands(9)).toEqual([]);
    expect(backend.gateway.commands(10)).toEqual([]);
  });

  it("records a device failure of the batch with its attempt and goes on", async () => {
    const { backend, fake } = setup();
    backend.gateway.model.reply(7, "!STUDYLEADER_LOCK=1;");
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments: [
        { participantId: "P002", deviceId: 8, metadata: { ...P001, subject: "P002", distance: "210" } },
        { participantId: "P001", deviceId: 7, metadata: P001 },
      ],
      devicesById: rows(liveDevice(7), liveDevice(8)),
      sendCommand: backend.gateway.send,
    });
    expect(result.failures).toEqual([
      { participantId: "P001", deviceId: 7, error: "Device 7 rejected study setup failed: STUDY_LOCKED." },
    ]);
    expect(result.proofs.map((p) => p.deviceId)).toEqual([8]);
    const recorded = fake.calls.find((c) => c.cmd === "persist_study_provisioning_failure");
    expect(recorded?.args).toMatchObject({
      deviceId: 7,
      errorCode: "batch",
      errorMessage: "Device 7 rejected study setup failed: STUDY_LOCKED.",
      attemptId: backend.provisioning.get("7:P001")?.attemptId,
    });
    expect(backend.roster().find((p) => p.participant_id === "P001")?.study_info_readiness).toMatchObject({
      provisioning_status: "failed",
      last_error_message: "Device 7 rejected study setup failed: STUDY_LOCKED.",
    });
  });

  it("drops a proof the back end would not store and records why", async () => {
    const { backend, fake } = setup({ failing: { persist_study_provisioning_proof: "database is locked" } });
    const states: [number, StudyProgressState, string][] = [];
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments: [{ participantId: "P001", deviceId: 7, metadata: P001 }],
      devicesById: rows(liveDevice(7)),
      sendCommand: backend.gateway.send,
      onStateChange: (d, state, detail) => void states.push([d, state, detail]),
    });
    const text = "Verified device readback but could not persist the proof: database is locked";
    expect(result).toEqual({ proofs: [], failures: [{ participantId: "P001", deviceId: 7, error: text }] });
    expect(states.at(-1)).toEqual([7, "blocked", text]);
    expect(fake.calls.at(-1)).toMatchObject({
      cmd: "persist_study_provisioning_failure",
      args: {
        errorCode: "proof_persist",
        errorMessage: text,
        attemptId: backend.provisioning.get("7:P001")?.attemptId,
      },
    });
  });

  it("fails an attempt the back end answers without an id", async () => {
    const { backend, fake } = setup();
    fake.handlers.begin_study_provisioning = () => ({ attempt: "study-1" });
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments: [{ participantId: "P001", deviceId: 7, metadata: P001 }],
      devicesById: rows(liveDevice(7)),
      sendCommand: backend.gateway.send,
    });
    expect(result.failures).toEqual([
      { participantId: "P001", deviceId: 7, error: "Studio did not return a Study Info provisioning attempt ID." },
    ]);
    expect(backend.gateway.sent).toEqual([]);
  });

  it("checks the Study Leader lock first when asked", async () => {
    const { backend } = setup();
    const states: [number, StudyProgressState, string][] = [];
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments: [
        { participantId: "P001", deviceId: 7, metadata: P001 },
        { participantId: "P002", deviceId: 8, metadata: { ...P001, subject: "P002", distance: "210" } },
      ],
      devicesById: rows(liveDevice(7), liveDevice(8)),
      sendCommand: backend.gateway.send,
      readLeaderState: async (d) => {
        if (d === 8) throw new Error("Device 8 did not return a terminal result.");
        return "locked";
      },
      onStateChange: (d, state, detail) => void states.push([d, state, detail]),
    });
    expect(result.failures).toEqual([
      { participantId: "P001", deviceId: 7, error: "Study Leader is locked. Unlock it, then send again." },
      { participantId: "P002", deviceId: 8, error: "Device 8 did not return a terminal result." },
    ]);
    expect(states).toEqual([
      [7, "preflight", "Checking the Study Leader lock state with the gateway."],
      [7, "blocked", "Study Leader is locked. Unlock it, then send again."],
      [8, "preflight", "Checking the Study Leader lock state with the gateway."],
      [8, "blocked", "Preflight failed: Device 8 did not return a terminal result."],
    ]);
  });

  it("returns the proof of a row without a participant and records nothing for it", async () => {
    const { backend, fake } = setup();
    const result = await sendStudyInfo({
      gatewayScope: SCOPE,
      assignments: [
        { participantId: null, deviceId: 12, metadata: { ...P001, subject: "M12" } },
        { participantId: null, deviceId: 13, metadata: { ...P001, subject: "M13", distance: "" } },
      ],
      devicesById: rows(liveDevice(12), liveDevice(13)),
      sendCommand: backend.gateway.send,
    });
    expect(result.proofs).toMatchObject([{ participantId: null, deviceId: 12 }]);
    expect(result.failures).toEqual([
      { participantId: null, deviceId: 13, error: "Distance must contain 1-16 ASCII bytes." },
    ]);
    // The back end keeps failures per participant: none is recorded for a manual row.
    expect(studyCalls(fake)).toEqual([]);
  });
});
