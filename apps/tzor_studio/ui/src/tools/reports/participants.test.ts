import { describe, expect, it } from "vitest";
import { PastParticipant } from "../../api/schemas/participants";
import { participantLabel, participantName, sessionCountText, summaryFileName } from "./participants";

const p = (over: Record<string, unknown>) =>
  PastParticipant.parse({ device_id: 11, wearer_name: null, participant_uid: null, stage: "main", session_count: 1, last_session_id: 3, assigned_ms: null, updated_ms: null, phases: [], report_session_id: 3, ...over });

describe("Reports texts", () => {
  it.each([
    [0, "0 sessions"],
    [1, "1 session"],
    [2, "2 sessions"],
  ])("%i reads %j", (n, text) => {
    expect(sessionCountText(n)).toBe(text);
  });

  it("names a participant by the wearer, else the device", () => {
    expect([participantName(p({ wearer_name: "Ann" })), participantLabel(p({ wearer_name: "Ann" }))]).toEqual(["Ann", "Participant Ann"]);
    expect([participantName(p({})), participantLabel(p({}))]).toEqual(["Device 11", "Participant device 11"]);
  });

  it("session ids read as text whether the back end sends numbers or text", () => {
    expect(p({ report_session_id: 9, last_session_id: "12" })).toMatchObject({ report_session_id: "9", last_session_id: "12" });
    expect(p({ report_session_id: null }).report_session_id).toBeNull();
    expect(summaryFileName("9", 11)).toBe("participant-summary_9_11.pdf");
  });
});
