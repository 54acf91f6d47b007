import { describe, expect, it } from "vitest";
import { isNotSupportedReply, parseStudyReply } from "./replies";

describe("study replies", () => {
  it.each([
    [
      "STUDY_STATUS=v1;g=3;fp=887c1d72;ready=1",
      { kind: "status", version: 1, generation: 3, fingerprint: "887c1d72", ready: true },
    ],
    [
      "  STUDY_STATUS=v12;g=0;fp=00000000;ready=0 ",
      { kind: "status", version: 12, generation: 0, fingerprint: "00000000", ready: false },
    ],
    [
      "STUDY_STATUS_V2=OK;g=2;sf=00555f86;s=1;ready=1",
      { kind: "status_v2", generation: 2, stableFingerprint: "00555f86", session: "1", ready: true },
    ],
    [
      "STUDY_STATUS_V2=OK;g=0;sf=00000000;s=;ready=0",
      { kind: "status_v2", generation: 0, stableFingerprint: "00000000", session: "", ready: false },
    ],
    ["STUDY_COMMIT=OK;g=4;fp=887c1d72", { kind: "commit", ok: true, generation: 4, fingerprint: "887c1d72" }],
    [
      "STUDY_COMMIT=OK;g=4;fp=887c1d72;sf=00555f86;s=1",
      { kind: "commit", ok: true, generation: 4, fingerprint: "887c1d72", stableFingerprint: "00555f86", session: "1" },
    ],
    ["STUDY_COMMIT=INCOMPLETE", { kind: "commit", ok: false, reason: "INCOMPLETE" }],
    ["STUDY_COMMIT=WRONG_TX;sf=00555f86;s=1", { kind: "commit", ok: false, reason: "WRONG_TX" }],
    [
      "STUDY_SESSION_SET=OK;g=4;sf=00555f86;s=2",
      { kind: "session_set", ok: true, generation: 4, stableFingerprint: "00555f86", session: "2" },
    ],
    ["STUDY_SESSION_SET=NOT_READY", { kind: "session_set", ok: false, reason: "NOT_READY" }],
    ["STUDY_BEGIN=OK", { kind: "begin", ok: true }],
    ["STUDY_BEGIN=BUSY", { kind: "begin", ok: false, reason: "BUSY" }],
    ["STUDY_IDS=WRONG_TX", { kind: "ids", ok: false, reason: "WRONG_TX" }],
    ["STUDY_CONTEXT=OK", { kind: "context", ok: true }],
    ["STUDY_ABORT=NOT_ACTIVE", { kind: "abort", ok: false, reason: "NOT_ACTIVE" }],
    ["STUDY_SETUP=REJECTED:STUDY_LOCKED", { kind: "rejection", reason: "STUDY_LOCKED" }],
    ["STUDY_SETUP=STUDY_LOCKED", { kind: "rejection", reason: "STUDY_LOCKED" }],
    ["STUDY_STATUS_V2=REJECTED:UNKNOWN_COMMAND", { kind: "rejection", reason: "UNKNOWN_COMMAND" }],
    ["STUDY_STATUS_V2=UNSUPPORTED", { kind: "rejection", reason: "UNSUPPORTED" }],
    // With "REJECTED:" the rollover's reply is a rejection, not its own refusal.
    ["STUDY_SESSION_SET=REJECTED:STUDY_LOCKED", { kind: "rejection", reason: "STUDY_LOCKED" }],
    ["STUDYLEADER_STATE=DISABLED", { kind: "study_leader", state: "disabled" }],
    ["STUDYLEADER_STATE=LOCKED", { kind: "study_leader", state: "locked" }],
    ["STUDYLEADER_STATE=UNLOCKED", { kind: "study_leader", state: "unlocked" }],
  ])("%s", (reply, reading) => {
    expect(parseStudyReply(reply)).toEqual(reading);
  });

  // The shape of a form with a field that breaks its rule is malformed, never another form.
  it.each([
    ["an OK commit without generation and fingerprint", "STUDY_COMMIT=OK"],
    ["an OK commit with only half its tail", "STUDY_COMMIT=OK;g=4;fp=887c1d72;sf=00555f86"],
    ["a commit tail with session 0", "STUDY_COMMIT=OK;g=4;fp=887c1d72;sf=00555f86;s=0"],
    ["an upper-case fingerprint", "STUDY_STATUS=v1;g=3;fp=887C1D72;ready=1"],
    ["version 0", "STUDY_STATUS=v0;g=3;fp=887c1d72;ready=1"],
    ["a seven-digit fingerprint", "STUDY_STATUS_V2=OK;g=2;sf=0555f86;s=1;ready=1"],
    ["a session with a leading zero", "STUDY_STATUS_V2=OK;g=2;sf=00555f86;s=01;ready=1"],
    ["ready 2", "STUDY_STATUS_V2=OK;g=2;sf=00555f86;s=1;ready=2"],
    ["a generation beyond a safe integer", "STUDY_STATUS_V2=OK;g=9007199254740993;sf=00555f86;s=1;ready=1"],
    ["fields out of order", "STUDY_STATUS_V2=OK;sf=00555f86;g=2;s=1;ready=1"],
    ["an OK rollover without its fields", "STUDY_SESSION_SET=OK"],
    ["a lower-case step word", "STUDY_BEGIN=ok"],
    ["an empty step word", "STUDY_IDS="],
    ["an unknown leader state", "STUDYLEADER_STATE=OPEN"],
  ])("%s is malformed", (_name, reply) => {
    expect(parseStudyReply(reply)).toEqual({ kind: "malformed" });
  });

  it.each(["UNKNOWN_COMMAND", "OK !STUDY_STATUS;", "", "SUBJECT_ID P001"])("%j fits no form", (reply) => {
    expect(parseStudyReply(reply)).toEqual({ kind: "unrecognized" });
  });

  it.each([
    ["UNKNOWN_COMMAND", true],
    ["err: unknown", true],
    ["Unsupported", true],
    ["not_supported", true],
    ["INVALID_COMMAND", true],
    ["STUDY_STATUS_V2=REJECTED:STUDY_LOCKED", false],
    ["INVALID", false],
  ])("%j reads as not supported: %s", (reply, notSupported) => {
    expect(isNotSupportedReply(reply)).toBe(notSupported);
  });
});
