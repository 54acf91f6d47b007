import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeStudyGateway, type StudyFault, type StudyGeneration } from "../../../../test/fake-study-device";
import { rehearsalCoreStatuses } from "../command-lines/rehearsal";
import type { CoreCommandStatus } from "../command-lines/statuses";
import type { StudyMetadata } from "./metadata";
import {
  detectStudyProtocol,
  provisionStudyBatch,
  provisionStudyDevice,
  rollStudySession,
  verifyStudyDevice,
  type StudyProgressState,
  type StudySend,
} from "./protocol";

const P001: StudyMetadata = { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" };
const NET = "network:192.168.7.1";
const T0 = 1_767_225_600_000;
const OWNERSHIP = " Controller ownership cannot fail over; Start remains disabled.";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
});

function gateway(options: { faults?: StudyFault[]; generations?: Record<number, StudyGeneration> } = {}) {
  return createFakeStudyGateway({ ...options, now: () => Date.now() });
}

function recorder() {
  const states: [StudyProgressState, string][] = [];
  return { states, onStateChange: (state: StudyProgressState, detail: string) => void states.push([state, detail]) };
}

// A factory that hands out the given ids in turn.
const ids =
  (...list: number[]) =>
  () =>
    list.shift() ?? 9999;

async function failure(run: Promise<unknown>): Promise<{ name: string; message: string; code?: string }> {
  try {
    await run;
  } catch (e) {
    const err = e as Error & { code?: string };
    return { name: err.name, message: err.message, ...(err.code !== undefined ? { code: err.code } : {}) };
  }
  throw new Error("the run succeeded");
}

async function verifiedDevice(gw: ReturnType<typeof gateway>, deviceId = 7, metadata = P001) {
  await provisionStudyDevice({ deviceId, metadata, send: gw.send, transactionId: 1 });
  gw.sent.length = 0;
}

describe("provisioning one device", () => {
  it("writes a fresh v2 device in one transaction and proves it from the readback", async () => {
    const gw = gateway();
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: P001,
      send: gw.send,
      transactionId: 42,
      onStateChange: r.onStateChange,
    });
    expect(gw.commands(7)).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_BEGIN=42;",
      "!STUDY_IDS=42|P001|S1|1;",
      "!STUDY_CONTEXT=42|200|;",
      "!STUDY_COMMIT=42;",
      "!STUDY_STATUS_V2;",
    ]);
    expect(gw.sent.slice(1).every((s) => s.controllerId === NET)).toBe(true);
    expect(proof).toEqual({
      deviceId: 7,
      expectedFingerprint: "00555f86",
      observedFingerprint: "00555f86",
      currentSession: "1",
      generation: 1,
      ready: true,
      protocol: "v2",
      controllerId: NET,
      verifiedAtMs: T0,
      requestIds: [4100, 4101, 4102, 4103, 4104, 4105],
    });
    expect(r.states).toEqual([
      ["preflight", "Validated study metadata and exact target."],
      ["beginning", "Beginning device transaction."],
      ["writing_ids", "Writing subject, study, and session."],
      ["writing_context", "Writing distance and comment."],
      ["committing", "Committing the complete candidate."],
      ["verifying", "Reading compact status and comparing fingerprint."],
      ["verified", "Verified generation 1, stable fingerprint 00555f86, session 1."],
    ]);
  });

  it("writes nothing to a device that already holds the study", async () => {
    const gw = gateway();
    await verifiedDevice(gw);
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: P001,
      send: gw.send,
      onStateChange: r.onStateChange,
    });
    expect(gw.commands()).toEqual(["!STUDY_STATUS_V2;"]);
    expect(r.states.at(-1)).toEqual(["verified", "Existing generation 1 already matches stable fingerprint 00555f86."]);
    expect(proof.generation).toBe(1);
  });

  it("rolls an older session forward with one session command and keeps the generation", async () => {
    const gw = gateway();
    await verifiedDevice(gw);
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: { ...P001, session: "2" },
      send: gw.send,
      onStateChange: r.onStateChange,
    });
    const commands = gw.commands();
    expect(commands.filter((c) => c === "!STUDY_SESSION_SET=2;")).toHaveLength(1);
    expect(commands.some((c) => c.startsWith("!STUDY_BEGIN"))).toBe(false);
    expect(proof).toMatchObject({ currentSession: "2", generation: 1, observedFingerprint: "00555f86" });
    expect(proof.requestIds).toHaveLength(commands.length);
    expect(r.states.filter(([s]) => s === "session_rollover")).toEqual([
      ["session_rollover", "Changing recording session from 1 to 2."],
    ]);
    expect(r.states.at(-1)).toEqual(["verified", "Device readback confirmed recording session 2."]);
  });

  it("compares sessions as whole numbers of any length", async () => {
    const gw = gateway();
    await verifiedDevice(gw, 7, { ...P001, session: "99999999999999999999" });
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: { ...P001, session: "100000000000000000000" },
      send: gw.send,
    });
    expect(proof.currentSession).toBe("100000000000000000000");
    await verifiedDevice(gw, 8, { ...P001, session: "10" });
    expect(
      await failure(provisionStudyDevice({ deviceId: 8, metadata: { ...P001, session: "9" }, send: gw.send })),
    ).toEqual({
      name: "StudyDefinitiveFailure",
      message: "Device 8 cannot move recording session backwards from 10 to 9.",
    });
    expect(gw.commands(8).some((c) => c.startsWith("!STUDY_SESSION_SET"))).toBe(false);
  });

  it("succeeds on the status read when a timed-out commit did reach the device", async () => {
    const gw = gateway({ faults: [{ match: "!STUDY_COMMIT", kind: "timeout", applied: true }] });
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: P001,
      send: gw.send,
      transactionId: 42,
      onStateChange: r.onStateChange,
    });
    expect(gw.commands().filter((c) => c.startsWith("!STUDY_BEGIN"))).toEqual(["!STUDY_BEGIN=42;"]);
    expect(gw.commands().at(-1)).toBe("!STUDY_STATUS_V2;");
    expect(proof).toMatchObject({ generation: 1, currentSession: "1" });
    expect(r.states).toContainEqual([
      "commit_uncertain",
      "Commit result was uncertain (Device 7 command ended in timeout: core command to device 7 timed out); checking device status.",
    ]);
  });

  it("runs exactly one new transaction when the status read does not show the commit", async () => {
    const gw = gateway({ faults: [{ match: "!STUDY_COMMIT", kind: "timeout", dropsTransaction: true }] });
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: P001,
      send: gw.send,
      transactionId: 42,
      transactionIdFactory: ids(42, 43),
      onStateChange: r.onStateChange,
    });
    expect(gw.commands()).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_BEGIN=42;",
      "!STUDY_IDS=42|P001|S1|1;",
      "!STUDY_CONTEXT=42|200|;",
      "!STUDY_COMMIT=42;",
      "!STUDY_STATUS_V2;",
      "!STUDY_STATUS_V2;",
      "!STUDY_BEGIN=43;",
      "!STUDY_IDS=43|P001|S1|1;",
      "!STUDY_CONTEXT=43|200|;",
      "!STUDY_COMMIT=43;",
      "!STUDY_STATUS_V2;",
    ]);
    expect(proof.requestIds).toHaveLength(12);
    expect(r.states).toContainEqual([
      "committing",
      "The status readback did not prove commit success; restarting once with a new transaction ID.",
    ]);
  });

  it("fails with the commit error when the restarted run is uncertain again", async () => {
    const gw = gateway({ faults: [{ match: "!STUDY_COMMIT", kind: "timeout", dropsTransaction: true, times: 2 }] });
    expect(
      await failure(
        provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send, transactionIdFactory: ids(42, 43) }),
      ),
    ).toEqual({
      name: "Error",
      message: "Device 7 command ended in timeout: core command to device 7 timed out",
    });
    expect(gw.commands().filter((c) => c.startsWith("!STUDY_BEGIN"))).toHaveLength(2);
    expect(gw.commands().some((c) => c.startsWith("!STUDY_ABORT"))).toBe(false);
  });

  // An abort goes out only for a transaction begun and not yet committed.
  it.each([
    [
      "a busy device before its begin",
      { match: "!STUDY_BEGIN", kind: "reply", reply: "STUDY_BEGIN=BUSY" },
      "Device 7 begin failed: BUSY.",
      "BUSY",
      false,
    ],
    [
      "a refused IDs step",
      { match: "!STUDY_IDS", kind: "reply", reply: "STUDY_IDS=WRONG_TX" },
      "Device 7 ids failed: WRONG_TX.",
      "WRONG_TX",
      true,
    ],
    [
      "a context reply of another step",
      { match: "!STUDY_CONTEXT", kind: "reply", reply: "STUDY_IDS=OK" },
      "Device 7 returned ids while context was expected.",
      undefined,
      true,
    ],
    [
      "a locked setup at the context",
      { match: "!STUDY_CONTEXT", kind: "reply", reply: "STUDY_SETUP=REJECTED:STUDY_LOCKED" },
      "Device 7 rejected study setup failed: STUDY_LOCKED.",
      "STUDY_LOCKED",
      true,
    ],
    [
      "a refused commit",
      { match: "!STUDY_COMMIT", kind: "reply", reply: "STUDY_COMMIT=INCOMPLETE" },
      "Device 7 commit failed: INCOMPLETE.",
      "INCOMPLETE",
      false,
    ],
    [
      "a commit without its reply",
      { match: "!STUDY_COMMIT", kind: "reply", reply: "STUDY_BEGIN=OK" },
      "Device 7 did not return STUDY_COMMIT.",
      undefined,
      false,
    ],
    [
      "a commit naming another study",
      { match: "!STUDY_COMMIT", kind: "reply", reply: "STUDY_COMMIT=OK;g=1;fp=887c1d72;sf=11111111;s=1" },
      "Device 7 returned a fingerprint mismatch or session mismatch for the requested stable study.",
      undefined,
      false,
    ],
  ] as [string, StudyFault, string, string | undefined, boolean][])(
    "%s",
    async (_name, fault, message, code, aborted) => {
      const gw = gateway({ faults: [fault] });
      const r = recorder();
      expect(
        await failure(
          provisionStudyDevice({
            deviceId: 7,
            metadata: P001,
            send: gw.send,
            transactionId: 42,
            onStateChange: r.onStateChange,
          }),
        ),
      ).toEqual({
        name: "StudyDefinitiveFailure",
        message,
        ...(code ? { code } : {}),
      });
      expect(gw.commands().filter((c) => c.startsWith("!STUDY_ABORT"))).toEqual(aborted ? ["!STUDY_ABORT=42;"] : []);
      expect(r.states.at(-1)).toEqual(["blocked", message]);
    },
  );

  it("gives the device's own refusals their stage failures", async () => {
    const gw = gateway();
    gw.model.reply(7, "!STUDY_BEGIN=99;");
    expect((await failure(provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send }))).message).toBe(
      "Device 7 begin failed: BUSY.",
    );
    gw.model.reply(8, "!STUDYLEADER_LOCK=1;");
    expect(await failure(provisionStudyDevice({ deviceId: 8, metadata: P001, send: gw.send }))).toEqual({
      name: "StudyDefinitiveFailure",
      message: "Device 8 rejected study setup failed: STUDY_LOCKED.",
      code: "STUDY_LOCKED",
    });
  });

  // Cancellation is asked before each mutation: n answers of "go on" before it says stop.
  it.each([
    [0, ["!STUDY_STATUS_V2;"]],
    [1, ["!STUDY_STATUS_V2;", "!STUDY_BEGIN=42;", "!STUDY_ABORT=42;"]],
    [2, ["!STUDY_STATUS_V2;", "!STUDY_BEGIN=42;", "!STUDY_IDS=42|P001|S1|1;", "!STUDY_ABORT=42;"]],
    [
      3,
      [
        "!STUDY_STATUS_V2;",
        "!STUDY_BEGIN=42;",
        "!STUDY_IDS=42|P001|S1|1;",
        "!STUDY_CONTEXT=42|200|;",
        "!STUDY_ABORT=42;",
      ],
    ],
  ])("cancelled after %d steps", async (steps, commands) => {
    const gw = gateway();
    let asked = 0;
    const shouldCancel = () => asked++ >= steps;
    expect(
      await failure(
        provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send, transactionId: 42, shouldCancel }),
      ),
    ).toEqual({
      name: "Error",
      message: "Study provisioning cancelled before the next command.",
    });
    expect(gw.commands()).toEqual(commands);
  });

  it("stops at the 3-minute budget, measured from the start", async () => {
    const gw = gateway();
    // Every command takes 50 s: the commit would start 200 s in.
    const slow: StudySend = async (request) => {
      vi.advanceTimersByTime(50_000);
      return gw.send(request);
    };
    expect(await failure(provisionStudyDevice({ deviceId: 7, metadata: P001, send: slow, transactionId: 42 }))).toEqual(
      {
        name: "Error",
        message: "Study transaction exceeded the 3-minute Studio recovery budget.",
      },
    );
    expect(gw.commands().slice(-2)).toEqual(["!STUDY_CONTEXT=42|200|;", "!STUDY_ABORT=42;"]);
    // A run that started long ago has no time left for its first step.
    const late = gateway();
    await failure(provisionStudyDevice({ deviceId: 7, metadata: P001, send: late.send, startedAtMs: T0 - 180_000 }));
    expect(late.commands()).toEqual(["!STUDY_STATUS_V2;"]);
  });

  it("refuses before sending anything what the device could not take", async () => {
    const gw = gateway();
    expect(
      (await failure(provisionStudyDevice({ deviceId: 7, metadata: { ...P001, study: "unknown" }, send: gw.send })))
        .message,
    ).toBe('Invalid study metadata. study: Study cannot be "unknown".');
    expect(
      (await failure(provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send, transactionId: 0 }))).message,
    ).toBe("Study transaction ID must be a nonzero uint32.");
    expect(gw.sent).toEqual([]);
  });

  it("writes an atomic v1 device and checks its full fingerprint", async () => {
    const gw = gateway({ generations: { 7: "atomic_v1" } });
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: P001,
      send: gw.send,
      transactionId: 5,
      onStateChange: r.onStateChange,
    });
    expect(gw.commands()).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_STATUS;",
      "!STUDY_BEGIN=5;",
      "!STUDY_IDS=5|P001|S1|1;",
      "!STUDY_CONTEXT=5|200|;",
      "!STUDY_COMMIT=5;",
      "!STUDY_STATUS;",
    ]);
    expect(proof).toMatchObject({
      protocol: "atomic_v1",
      expectedFingerprint: "00555f86",
      observedFingerprint: "00555f86",
      currentSession: "1",
      generation: 1,
    });
    expect(r.states.at(-1)).toEqual(["verified", "Verified atomic v1 generation 1, full fingerprint 887c1d72."]);
    gw.sent.length = 0;
    await provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send, onStateChange: r.onStateChange });
    expect(gw.commands()).toEqual(["!STUDY_STATUS_V2;", "!STUDY_STATUS;"]);
    expect(r.states.at(-1)).toEqual([
      "verified",
      "Existing atomic v1 generation 1 already matches the requested study.",
    ]);
  });

  it("writes a legacy device field by field and re-reads every field", async () => {
    const gw = gateway({ generations: { 7: "legacy" } });
    const r = recorder();
    const proof = await provisionStudyDevice({
      deviceId: 7,
      metadata: P001,
      send: gw.send,
      onStateChange: r.onStateChange,
    });
    expect(gw.commands()).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_STATUS;",
      "!SUBJECT_ID=P001;",
      "!SUBJECT_ID;",
      "!STUDY_ID=S1;",
      "!STUDY_ID;",
      "!SESSION_ID=1;",
      "!SESSION_ID;",
      "!COMMENT=;",
      "!COMMENT;",
      "!E_DISTANCE=200;",
      "!E_DISTANCE;",
      "!SUBJECT_ID;",
      "!STUDY_ID;",
      "!SESSION_ID;",
      "!COMMENT;",
      "!E_DISTANCE;",
    ]);
    expect(proof).toMatchObject({
      protocol: "legacy",
      generation: 0,
      expectedFingerprint: "00555f86",
      observedFingerprint: "00555f86",
      currentSession: "1",
    });
    expect(r.states.map(([s]) => s)).toEqual([
      "preflight",
      "writing_ids",
      "writing_context",
      "writing_context",
      "writing_context",
      "writing_context",
      "verifying",
      "verified",
    ]);
    expect(r.states[1]).toEqual(["writing_ids", "Writing detected legacy SUBJECT_ID."]);
    expect(r.states.at(-1)).toEqual(["verified", "Verified detected legacy metadata with exact readback."]);
  });

  it.each([
    [
      "a refused write",
      { match: "!COMMENT=", kind: "reply", reply: "COMMENT=error" },
      "StudyDefinitiveFailure",
      "Device 7 rejected legacy COMMENT.",
    ],
    [
      "a write the device does not know",
      { match: "!E_DISTANCE=", kind: "reply", reply: "Unknown command" },
      "StudyDefinitiveFailure",
      "Device 7 rejected legacy E_DISTANCE.",
    ],
    [
      "another value read back",
      { match: "!STUDY_ID;", kind: "reply", reply: "STUDY_ID=S2" },
      "Error",
      "Device 7 legacy STUDY_ID readback mismatch.",
    ],
    [
      "a value in another case",
      { match: "!STUDY_ID;", kind: "reply", reply: "STUDY_ID s1" },
      "Error",
      "Device 7 legacy STUDY_ID readback mismatch.",
    ],
  ] as [string, StudyFault, string, string][])("legacy: %s", async (_name, fault, name, message) => {
    const gw = gateway({ generations: { 7: "legacy" }, faults: [fault] });
    expect(await failure(provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send }))).toEqual({
      name,
      message,
    });
    expect(gw.commands().some((c) => c.startsWith("!STUDY_ABORT"))).toBe(false);
  });

  it("legacy readback takes the key in any case, then = or blanks", async () => {
    const gw = gateway({
      generations: { 7: "legacy" },
      faults: [{ match: "!SUBJECT_ID;", kind: "reply", reply: "subject_id   P001", times: 2 }],
    });
    await expect(provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send })).resolves.toMatchObject({
      protocol: "legacy",
    });
  });
});

describe("protocol detection", () => {
  it.each([
    ["a compact status", [], "v2"],
    [
      "a not-supported compact status and a status",
      [["!STUDY_STATUS_V2", "STUDY_STATUS_V2=REJECTED:UNKNOWN_COMMAND"]],
      "atomic_v1",
    ],
    [
      "a V2 rejection with UNKNOWN and a bare UNKNOWN_COMMAND",
      [
        ["!STUDY_STATUS_V2", "STUDY_STATUS_V2=REJECTED:UNKNOWN"],
        ["!STUDY_STATUS;", "UNKNOWN_COMMAND"],
      ],
      "legacy",
    ],
    [
      "a status reply of the not-supported kind",
      [
        ["!STUDY_STATUS_V2", "unsupported"],
        ["!STUDY_STATUS;", "STUDY_STATUS=UNKNOWN"],
      ],
      "legacy",
    ],
  ] as [string, [string, string][], string][])("%s gives %s", async (_name, replies, mode) => {
    const gw = gateway({ faults: replies.map(([match, reply]) => ({ match, kind: "reply", reply })) });
    const found = await detectStudyProtocol(gw.send, 7);
    expect(found.mode).toBe(mode);
    expect(found.controllerId).toBe(NET);
    expect(found.requestIds).toHaveLength(gw.sent.length);
    // The second query goes through the controller the first one came back from.
    if (gw.sent.length > 1) expect(gw.sent[1].controllerId).toBe(NET);
  });

  it.each([
    [
      "a V2 rejection that is not a not-supported word",
      [["!STUDY_STATUS_V2", "STUDY_STATUS_V2=REJECTED:STUDY_LOCKED"]],
      "Device 7 study preflight failed: STUDY_LOCKED.",
    ],
    [
      "an unknown V2 reply",
      [["!STUDY_STATUS_V2", "HELLO"]],
      "Device 7 returned an unrecognized STUDY_STATUS_V2 capability result; no metadata was written.",
    ],
    [
      "a malformed V2 status",
      [["!STUDY_STATUS_V2", "STUDY_STATUS_V2=OK;g=1"]],
      "Device 7 returned an unrecognized STUDY_STATUS_V2 capability result; no metadata was written.",
    ],
    // Unlike the compact query, the status query's rejection fails even with a not-supported word.
    [
      "a status rejection with a not-supported word",
      [
        ["!STUDY_STATUS_V2", "UNKNOWN_COMMAND"],
        ["!STUDY_STATUS;", "STUDY_SETUP=REJECTED:UNKNOWN_COMMAND"],
      ],
      "Device 7 study preflight failed: UNKNOWN_COMMAND.",
    ],
    [
      "an unknown status reply",
      [
        ["!STUDY_STATUS_V2", "UNKNOWN_COMMAND"],
        ["!STUDY_STATUS;", "FOO=1"],
      ],
      "Device 7 returned an unrecognized STUDY_STATUS capability result; no metadata was written.",
    ],
  ] as [string, [string, string][], string][])("%s fails definitively", async (_name, replies, message) => {
    const gw = gateway({ faults: replies.map(([match, reply]) => ({ match, kind: "reply", reply })) });
    expect(await failure(detectStudyProtocol(gw.send, 7))).toMatchObject({ name: "StudyDefinitiveFailure", message });
  });
});

// Statuses of one command as a network gateway reports them, with the reply given.
function statusesWith(reply: string, patch: (s: CoreCommandStatus[]) => CoreCommandStatus[] = (s) => s): StudySend {
  return async ({ deviceId, commandText }) =>
    patch(
      rehearsalCoreStatuses({
        commandText,
        deviceIds: [deviceId],
        requestId: 9,
        nowMs: T0,
        model: {
          reply: () => reply,
          state: () => ({}) as never,
          isRecording: () => false,
          setRecording: () => undefined,
          reset: () => undefined,
        },
      }).map((s) => ({ ...s, controllerId: NET })),
    );
}

const failWith =
  (text: string): StudySend =>
  async () => {
    throw new Error(text);
  };

describe("reading one study reply", () => {
  const V2 = "STUDY_STATUS_V2=OK;g=1;sf=00555f86;s=1;ready=1";
  it.each([
    [
      "a transport refusal naming the controller",
      failWith("CONTROLLER_MISMATCH: route moved"),
      undefined,
      "StudyDefinitiveFailure",
      `Device 7 controller transport failed: CONTROLLER_MISMATCH.${OWNERSHIP}`,
    ],
    [
      "a transport refusal without a controller",
      failWith("send failed: NO_CONTROLLER"),
      undefined,
      "StudyDefinitiveFailure",
      `Device 7 controller transport failed: NO_CONTROLLER.${OWNERSHIP}`,
    ],
    ["any other transport fault", failWith("socket closed"), undefined, "Error", "socket closed"],
    [
      "statuses of another controller",
      statusesWith(V2),
      "network:192.168.7.2",
      "StudyDefinitiveFailure",
      `Device 7 controller selection failed: CONTROLLER_MISMATCH.${OWNERSHIP}`,
    ],
    [
      "statuses without a controller",
      statusesWith(V2, (list) => list.map(({ controllerId: _c, ...rest }) => rest)),
      undefined,
      "StudyDefinitiveFailure",
      `Device 7 controller discovery failed: NO_CONTROLLER.${OWNERSHIP}`,
    ],
    [
      "no status for the device",
      statusesWith(V2, () => []),
      undefined,
      "Error",
      "Gateway returned no command status for device 7. Check gateway connectivity and selected-device routing.",
    ],
    [
      "no terminal status",
      statusesWith(V2, (list) => list.slice(0, 2)),
      undefined,
      "Error",
      "Device 7 did not return a terminal command result.",
    ],
    [
      "a timed-out run",
      statusesWith(V2, (list) => [
        ...list.slice(0, 2),
        { ...list[2], status: "error", phase: "timeout", message: "no reply" },
      ]),
      undefined,
      "Error",
      "Device 7 command ended in timeout: no reply",
    ],
    [
      "a run refused at the ack",
      statusesWith(V2, (list) => [list[0], { ...list[1], status: "error", message: "queue full" }]),
      undefined,
      "StudyDefinitiveFailure",
      "Device 7 command ended in ack: queue full",
    ],
    [
      "an empty payload",
      statusesWith(""),
      undefined,
      "StudyDefinitiveFailure",
      "Device 7 returned a result without a study payload.",
    ],
  ] as [string, StudySend, string | undefined, string, string][])(
    "%s",
    async (_name, send, controllerId, name, message) => {
      expect(
        await failure(
          verifyStudyDevice({ deviceId: 7, metadata: P001, send, ...(controllerId ? { controllerId } : {}) }),
        ),
      ).toMatchObject({ name, message });
    },
  );

  it("reads a reply of no form as malformed where a study reply is expected", async () => {
    const gw = gateway({ faults: [{ match: "!STUDY_BEGIN", kind: "reply", reply: "BEGUN" }] });
    expect((await failure(provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send }))).message).toBe(
      "Device 7 returned a malformed study result.",
    );
  });
});

describe("session rollover", () => {
  it.each([
    [
      "an atomic v1 device",
      { generations: { 7: "atomic_v1" } },
      "Device 7 does not support V2 session rollover; full legacy readback is required.",
    ],
    [
      "a device without the stable study",
      {},
      "Device 7 cannot roll the session because stable study verification is missing or mismatched.",
    ],
    [
      "a ready device without a session",
      {
        faults: [{ match: "!STUDY_STATUS_V2", kind: "reply", reply: "STUDY_STATUS_V2=OK;g=1;sf=00555f86;s=;ready=1" }],
      },
      "Device 7 reports no current session for a V2 rollover.",
    ],
    [
      "a refused rollover",
      { faults: [{ match: "!STUDY_SESSION_SET", kind: "reply", reply: "STUDY_SESSION_SET=NOT_READY" }] },
      "Device 7 session rollover failed: NOT_READY.",
    ],
    [
      "a rollover reply of another kind",
      { faults: [{ match: "!STUDY_SESSION_SET", kind: "reply", reply: "STUDY_BEGIN=OK" }] },
      "Device 7 returned begin while session rollover was expected.",
    ],
    [
      "a rollover reply with another generation",
      { faults: [{ match: "!STUDY_SESSION_SET", kind: "reply", reply: "STUDY_SESSION_SET=OK;g=9;sf=00555f86;s=2" }] },
      "Device 7 returned an inconsistent session rollover proof.",
    ],
  ] as [string, { faults?: StudyFault[]; generations?: Record<number, StudyGeneration> }, string][])(
    "%s fails definitively",
    async (_name, setup, message) => {
      const gw = gateway({ generations: setup.generations });
      if (!message.includes("stable study verification")) await verifiedDevice(gw);
      for (const f of setup.faults ?? []) gw.faults.push(f);
      expect(
        await failure(rollStudySession({ deviceId: 7, metadata: { ...P001, session: "2" }, send: gw.send })),
      ).toMatchObject({
        name: "StudyDefinitiveFailure",
        message,
      });
    },
  );

  it("a timed-out rollover the device did apply is confirmed by one readback", async () => {
    const gw = gateway();
    await verifiedDevice(gw);
    gw.faults.push({ match: "!STUDY_SESSION_SET", kind: "timeout", applied: true });
    const r = recorder();
    const proof = await rollStudySession({
      deviceId: 7,
      metadata: { ...P001, session: "2" },
      send: gw.send,
      onStateChange: r.onStateChange,
    });
    expect(proof).toMatchObject({ currentSession: "2", generation: 1 });
    expect(r.states.at(-1)).toEqual(["verified", "Device readback confirmed recording session 2."]);
  });

  it("a timed-out rollover the device did not apply fails with its own error", async () => {
    const gw = gateway();
    await verifiedDevice(gw);
    gw.faults.push({ match: "!STUDY_SESSION_SET", kind: "timeout" });
    expect(
      await failure(rollStudySession({ deviceId: 7, metadata: { ...P001, session: "2" }, send: gw.send })),
    ).toEqual({
      name: "Error",
      message: "Device 7 command ended in timeout: core command to device 7 timed out",
    });
    expect(gw.model.state(7).session).toBe("1");
  });

  it("a generation that moved during the rollover fails it", async () => {
    const gw = gateway();
    await verifiedDevice(gw);
    gw.faults.push({
      match: "!STUDY_STATUS_V2",
      kind: "reply",
      reply: "STUDY_STATUS_V2=OK;g=1;sf=00555f86;s=1;ready=1",
    });
    gw.faults.push({
      match: "!STUDY_STATUS_V2",
      kind: "reply",
      reply: "STUDY_STATUS_V2=OK;g=2;sf=00555f86;s=2;ready=1",
    });
    expect(
      (await failure(rollStudySession({ deviceId: 7, metadata: { ...P001, session: "2" }, send: gw.send }))).message,
    ).toBe("Device 7 changed study generation during session rollover.");
  });
});

describe("recheck", () => {
  it("proves the device's own session without comparing it", async () => {
    const gw = gateway();
    await verifiedDevice(gw);
    const proof = await verifyStudyDevice({ deviceId: 7, metadata: { ...P001, session: "5" }, send: gw.send });
    expect(gw.commands()).toEqual(["!STUDY_STATUS_V2;"]);
    expect(proof).toMatchObject({ currentSession: "1", observedFingerprint: "00555f86", protocol: "v2" });
  });

  it.each([
    ["a fresh device", null, "Device 7 reports study metadata not ready."],
    [
      "a ready study without a session",
      "STUDY_STATUS_V2=OK;g=1;sf=00555f86;s=;ready=1",
      "Device 7 reports a ready study without a current session.",
    ],
    [
      "another study",
      "STUDY_STATUS_V2=OK;g=1;sf=12345678;s=1;ready=1",
      "Device 7 stable study fingerprint mismatch: expected 00555f86, observed 12345678.",
    ],
  ])("%s fails", async (_name, reply, message) => {
    const gw = gateway({ faults: reply ? [{ match: "!STUDY_STATUS_V2", kind: "reply", reply }] : [] });
    expect(await failure(verifyStudyDevice({ deviceId: 7, metadata: P001, send: gw.send }))).toEqual({
      name: "Error",
      message,
    });
  });

  it("re-reads a legacy device's fields and an atomic device's fingerprint", async () => {
    const gw = gateway({ generations: { 7: "legacy", 8: "atomic_v1" } });
    await provisionStudyDevice({ deviceId: 7, metadata: P001, send: gw.send });
    await provisionStudyDevice({ deviceId: 8, metadata: P001, send: gw.send });
    gw.sent.length = 0;
    await expect(verifyStudyDevice({ deviceId: 7, metadata: P001, send: gw.send })).resolves.toMatchObject({
      protocol: "legacy",
    });
    expect(gw.commands(7)).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_STATUS;",
      "!SUBJECT_ID;",
      "!STUDY_ID;",
      "!SESSION_ID;",
      "!COMMENT;",
      "!E_DISTANCE;",
    ]);
    expect(
      (await failure(verifyStudyDevice({ deviceId: 8, metadata: { ...P001, session: "2" }, send: gw.send }))).message,
    ).toBe("Device 8 atomic v1 fingerprint mismatch: expected 62c012b7, observed 887c1d72.");
  });
});

describe("batch", () => {
  it("runs in ascending device order, goes on after a failure and names the device in its progress", async () => {
    const gw = gateway();
    gw.model.reply(5, "!STUDY_BEGIN=99;");
    const progress: [number, StudyProgressState][] = [];
    const result = await provisionStudyBatch({
      assignments: [9, 5, 7].map((deviceId) => ({ deviceId, metadata: P001 })),
      send: gw.send,
      transactionIdFactory: ids(11, 12, 13),
      onStateChange: (d, state) => void progress.push([d, state]),
    });
    expect(result.proofs.map((p) => p.deviceId)).toEqual([7, 9]);
    expect(result.failures).toEqual([{ deviceId: 5, error: "Device 5 begin failed: BUSY." }]);
    expect(gw.commands().filter((c) => c.startsWith("!STUDY_BEGIN"))).toEqual([
      "!STUDY_BEGIN=11;",
      "!STUDY_BEGIN=12;",
      "!STUDY_BEGIN=13;",
    ]);
    expect([...new Set(progress.map(([d]) => d))]).toEqual([5, 7, 9]);
    expect(progress.filter(([, s]) => s === "blocked")).toEqual([[5, "blocked"]]);
  });

  it("stops between devices once cancellation is asked", async () => {
    const gw = gateway();
    let cancel = false;
    const result = await provisionStudyBatch({
      assignments: [1, 2, 3].map((deviceId) => ({ deviceId, metadata: P001 })),
      send: gw.send,
      shouldCancel: () => cancel,
      onStateChange: (d, state) => {
        if (d === 1 && state === "verified") cancel = true;
      },
    });
    expect(result.proofs.map((p) => p.deviceId)).toEqual([1]);
    expect(result.failures).toEqual([]);
    expect(gw.commands(2)).toEqual([]);
  });
});
