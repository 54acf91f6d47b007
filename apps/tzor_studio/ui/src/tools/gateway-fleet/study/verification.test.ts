import { describe, expect, it } from "vitest";
import { studyVerificationState } from "./verification";

const draft = { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" };
const proof = {
  deviceId: 7,
  expectedFingerprint: "00555f86",
  observedFingerprint: "00555f86",
  currentSession: "1",
  generation: 1,
  ready: true as const,
  protocol: "v2" as const,
  controllerId: "mock:gateway-1",
  verifiedAtMs: 1,
};

describe("study badge of a row", () => {
  it.each([
    ["a proof current for the draft", { "7": draft }, { "7": proof }, "verified"],
    ["a proof of another session", { "7": { ...draft, session: "2" } }, { "7": proof }, "mismatch"],
    ["a proof of another comment", { "7": { ...draft, comment: "x" } }, { "7": proof }, "mismatch"],
    ["a draft without a proof", { "7": draft }, {}, "required"],
    ["a proof without a draft", {}, { "7": proof }, "required"],
  ])("%s", (_name, metadataByDeviceId, proofsByDeviceId, state) => {
    expect(studyVerificationState({ metadataByDeviceId, proofsByDeviceId }, 7)).toBe(state);
  });

  it("reads required without a record", () => expect(studyVerificationState(null, 7)).toBe("required"));
});
