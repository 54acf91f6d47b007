import { describe, expect, it } from "vitest";
import {
  checkTransactionId,
  isProofCurrentFor,
  isProofValidFor,
  newStudyTransactionId,
  sanitizeStoredProof,
  studyFullFingerprint,
  studyStableFingerprint,
  validateStudyMetadata,
  type StudyMetadata,
} from "./metadata";

const P001: StudyMetadata = { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" };

describe("study metadata validation", () => {
  it.each([
    ["subject", "", "Subject must contain 1-24 ASCII bytes."],
    ["subject", "A".repeat(25), "Subject must contain 1-24 ASCII bytes."],
    [
      "subject",
      "-P1",
      "Subject must start with an ASCII letter or digit and then use only letters, digits, or hyphen.",
    ],
    [
      "subject",
      "P 1",
      "Subject must start with an ASCII letter or digit and then use only letters, digits, or hyphen.",
    ],
    // Two bytes, one character: refused as not ASCII.
    ["subject", "é", "Subject must start with an ASCII letter or digit and then use only letters, digits, or hyphen."],
    ["subject", "UnKnOwN", 'Subject cannot be "unknown".'],
    ["study", "unknown", 'Study cannot be "unknown".'],
    ["study", "S_1", "Study must start with an ASCII letter or digit and then use only letters, digits, or hyphen."],
    ["session", "0", "Session must be a positive decimal number for recording rollover."],
    ["session", "007", "Session must be a positive decimal number for recording rollover."],
    ["session", "S1", "Session must be a positive decimal number for recording rollover."],
    ["comment", "x".repeat(65), "Comment must contain at most 64 printable ASCII bytes."],
    ["comment", "é".repeat(33), "Comment must contain at most 64 printable ASCII bytes."],
    ["comment", "tab\there", "Comment must contain printable ASCII text without control characters."],
    ["comment", "café", "Comment must contain printable ASCII text without control characters."],
    ["comment", "a|b", "Comment cannot contain =, ;, or |."],
    ["comment", "a=b", "Comment cannot contain =, ;, or |."],
    ["distance", "", "Distance must contain 1-16 ASCII bytes."],
    ["distance", "1".repeat(17), "Distance must contain 1-16 ASCII bytes."],
    ["distance", "200mm", "Distance must contain unsigned digits only, without units or separators."],
    ["distance", "-200", "Distance must contain unsigned digits only, without units or separators."],
  ] as const)("%s %j: %s", (field, value, message) => {
    const v = validateStudyMetadata({ ...P001, [field]: value });
    expect(v.valid).toBe(false);
    expect(v.errors).toEqual({ [field]: message });
  });

  it.each([
    ["subject containing the word", { subject: "unknown-1" }],
    ["session 7", { session: "7" }],
    ["a 64-byte comment", { comment: "x".repeat(64) }],
    ["an empty comment", { comment: "" }],
    ["a 16-digit distance", { distance: "1".repeat(16) }],
  ])("accepts %s", (_name, patch) => {
    expect(validateStudyMetadata({ ...P001, ...patch }).valid).toBe(true);
  });

  it("counts bytes, never characters, and reads missing values as empty", () => {
    const v = validateStudyMetadata({ subject: "P001", study: "S1", session: "1", comment: "é" });
    expect(v.byteLengths).toEqual({ subject: 4, study: 2, session: 1, comment: 2, distance: 0 });
    expect(v.normalized.distance).toBe("");
  });

  // The folder "/DATA/<s>_<t>_<n>_999" must stay under 64 bytes and the file
  // "/sdcard<folder>/<s>_<n>" under 80; with identifiers of at most 24 bytes the file is the
  // tighter of the two.
  it.each([
    ["three 24-byte identifiers (folder 84 bytes)", "A".repeat(24), "B".repeat(24), "1".repeat(24), false],
    ["file of 79 bytes", "A".repeat(20), "B".repeat(16), "1", true],
    ["file of 80 bytes", "A".repeat(20), "B".repeat(17), "1", false],
  ])("device path: %s", (_name, subject, study, session, valid) => {
    const v = validateStudyMetadata({ ...P001, subject, study, session });
    expect(v.valid).toBe(valid);
    if (!valid) expect(v.errors).toEqual({ session: "Study identifiers are too long for the device path." });
  });
});

describe("study fingerprints", () => {
  it("gives the reference vectors; the session moves only the full one", () => {
    expect(studyFullFingerprint(P001)).toBe("887c1d72");
    expect(studyFullFingerprint({ ...P001, session: "2" })).toBe("62c012b7");
    expect(studyStableFingerprint(P001)).toBe("00555f86");
    expect(studyStableFingerprint({ ...P001, session: "2" })).toBe("00555f86");
  });

  it("refuses invalid metadata naming every field", () => {
    expect(() => studyStableFingerprint({ ...P001, subject: "", distance: "2cm" })).toThrow(
      "Invalid study metadata. subject: Subject must contain 1-24 ASCII bytes. distance: Distance must contain unsigned digits only, without units or separators.",
    );
  });
});

describe("transaction ids", () => {
  it("redraws a zero and fails without a secure source", () => {
    const draws = [0, 0, 77];
    const source = {
      getRandomValues: <T extends ArrayBufferView | null>(a: T) => (
        ((a as unknown as Uint32Array)[0] = draws.shift() ?? 1),
        a
      ),
    };
    expect(newStudyTransactionId(source as Pick<Crypto, "getRandomValues">)).toBe(77);
    expect(() => newStudyTransactionId(null)).toThrow("Secure random transaction IDs are unavailable in this runtime.");
    const id = newStudyTransactionId();
    expect(Number.isInteger(id) && id >= 1 && id <= 0xffffffff).toBe(true);
  });

  it.each([0, -1, 1.5, 4294967296, "7", null])("refuses %j", (id) => {
    expect(() => checkTransactionId(id)).toThrow("Study transaction ID must be a nonzero uint32.");
  });

  it.each([1, 4294967295])("accepts %d", (id) => expect(checkTransactionId(id)).toBe(id));
});

const PROOF = {
  deviceId: 7,
  expectedFingerprint: "00555f86",
  observedFingerprint: "00555f86",
  currentSession: "1",
  generation: 3,
  ready: true as const,
  protocol: "v2" as const,
  controllerId: "network:192.168.7.1",
  verifiedAtMs: 1_767_225_600_000,
};

describe("stored proofs", () => {
  it("keeps a sound proof without its request ids", () => {
    expect(sanitizeStoredProof({ ...PROOF, requestIds: [1, 2], extra: "x" })).toEqual(PROOF);
  });

  it.each([
    ["device 0", { deviceId: 0 }],
    ["device 65536", { deviceId: 65536 }],
    ["a fractional generation", { generation: 1.5 }],
    ["a negative time", { verifiedAtMs: -1 }],
    ["an upper-case fingerprint", { observedFingerprint: "00555F86" }],
    ["an unknown protocol", { protocol: "v3" }],
    ["session 0", { currentSession: "0" }],
    ["a 25-digit session", { currentSession: "1".repeat(25) }],
    ["a blank controller", { controllerId: "  " }],
    ["ready stored as a text", { ready: "true" }],
    ["ready 1", { ready: 1 }],
  ])("drops one with %s", (_name, patch) => {
    expect(sanitizeStoredProof({ ...PROOF, ...patch })).toBeNull();
  });

  it("is valid for the stable study and current only for its session", () => {
    expect(isProofValidFor(PROOF, P001)).toBe(true);
    expect(isProofCurrentFor(PROOF, P001)).toBe(true);
    expect(isProofValidFor(PROOF, { ...P001, session: "2" })).toBe(true);
    expect(isProofCurrentFor(PROOF, { ...P001, session: "2" })).toBe(false);
    expect(isProofValidFor(PROOF, { ...P001, comment: "x" })).toBe(false);
    expect(isProofValidFor({ ...PROOF, observedFingerprint: "11111111" }, P001)).toBe(false);
    expect(isProofValidFor(PROOF, { ...P001, distance: "" })).toBe(false);
  });
});
