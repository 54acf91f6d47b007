import { describe, expect, it } from "vitest";
import { csvCell } from "../../../lib/csv";
import { assignmentCsv, assignmentFileName, verificationCsv, verificationFileName } from "./csv";

const m = (patch: Record<string, string> = {}) => ({
  subject: "P001",
  study: "S1",
  session: "1",
  comment: "",
  distance: "200",
  ...patch,
});
const proof = (deviceId: number, controllerId = "mock:gateway-1") => ({
  deviceId,
  expectedFingerprint: "00555f86",
  observedFingerprint: "00555f86",
  currentSession: "1",
  generation: 2,
  ready: true as const,
  protocol: "v2" as const,
  controllerId,
  verifiedAtMs: 1_767_225_600_000,
});

describe("study CSV files", () => {
  it("writes assignments in device order, CR LF after every line", () => {
    const text = assignmentCsv([
      { deviceId: 9, metadata: m({ subject: "P009", comment: "-5 min" }) },
      { deviceId: 7, metadata: m({ comment: 'said "hi", left' }) },
    ]);
    expect(text).toBe(
      `device_id,subject,study,session,comment,distance\r\n7,P001,S1,1,"said ""hi"", left",200\r\n9,P009,S1,1,'-5 min,200\r\n`,
    );
  });

  it("refuses a row with invalid metadata", () => {
    expect(() => assignmentCsv([{ deviceId: 3, metadata: m({ distance: "2cm" }) }])).toThrow(
      "Device 3 has invalid metadata and cannot be exported.",
    );
  });

  it("writes proofs in device order joined by LF without a last line end", () => {
    expect(
      verificationCsv("ethernet:192.168.7.1", [proof(12, "network:192.168.7.1"), proof(4, "network:192.168.7.1")]),
    ).toBe(
      [
        "gateway_scope,device_id,generation,stable_fingerprint,observed_stable_fingerprint,current_session,protocol,controller_id,ready,verified_at_ms",
        "ethernet:192.168.7.1,4,2,00555f86,00555f86,1,v2,network:192.168.7.1,true,1767225600000",
        "ethernet:192.168.7.1,12,2,00555f86,00555f86,1,v2,network:192.168.7.1,true,1767225600000",
      ].join("\n"),
    );
  });

  it.each([
    [
      "ethernet:192.168.7.1",
      "study-verification-ethernet_192.168.7.1.csv",
      "study-assignments-ethernet_192.168.7.1.csv",
    ],
    [
      "mock:ethernet-gateway-1",
      "study-verification-mock_ethernet-gateway-1.csv",
      "study-assignments-mock_ethernet-gateway-1.csv",
    ],
    ["a b::c/d", "study-verification-a_b_c_d.csv", "study-assignments-a_b_c_d.csv"],
  ])("scope %s names its files", (scope, verification, assignments) => {
    expect([verificationFileName(scope), assignmentFileName(scope)]).toEqual([verification, assignments]);
  });

  // A text a spreadsheet would run as a formula gets an apostrophe; plain numbers do not.
  it.each([
    ["-5 min", "'-5 min"],
    ["-5", "-5"],
    ["+1.5", "+1.5"],
    ["=SUM(A1)", "'=SUM(A1)"],
    ["@cmd", "'@cmd"],
    ["\tx", "'\tx"],
    ["\rx", `"'\rx"`],
    ["a\nb", '"a\nb"'],
    ["a,b", '"a,b"'],
    ['a"b', '"a""b"'],
    ["plain", "plain"],
  ])("cell %j is written %j", (value, cell) => expect(csvCell(value)).toBe(cell));
});
