import { describe, expect, it } from "vitest";
import { PastParticipant } from "../../api/schemas/participants";
import { Participant } from "../../api/schemas/study";
import { participantLabel, participantName, pastParticipants, sessionCountText, summaryFileName } from "./participants";

const p = (over: Record<string, unknown>) =>
  PastParticipant.parse({
    device_id: 11,
    wearer_name: null,
    participant_uid: null,
    stage: "main",
    session_count: 1,
    last_session_id: 3,
    assigned_ms: null,
    updated_ms: null,
    phases: [],
    report_session_id: 3,
    ...over,
  });

describe("Reports texts", () => {
  it.each([
    [0, "0 sessions"],
    [1, "1 session"],
    [2, "2 sessions"],
  ])("%i reads %j", (n, text) => {
    expect(sessionCountText(n)).toBe(text);
  });

  it("names a participant by the wearer, else the device", () => {
    expect([participantName(p({ wearer_name: "Ann" })), participantLabel(p({ wearer_name: "Ann" }))]).toEqual([
      "Ann",
      "Participant Ann",
    ]);
    expect([participantName(p({})), participantLabel(p({}))]).toEqual(["Device 11", "Participant device 11"]);
  });

  it("session ids read as text whether the back end sends numbers or text", () => {
    expect(p({ report_session_id: 9, last_session_id: "12" })).toMatchObject({
      report_session_id: "9",
      last_session_id: "12",
    });
    expect(p({ report_session_id: null }).report_session_id).toBeNull();
    expect(summaryFileName("9", 11)).toBe("participant-summary_9_11.pdf");
  });
});

describe("who is past", () => {
  const member = (
    participant_id: string,
    status: string,
    participant_uid: string | null,
    assigned_device_id: number | null,
  ) =>
    Participant.parse({
      participant_id,
      participant_uid,
      display_name: participant_id,
      status,
      assigned_device_id,
      phase_status: "starting",
      created_ms: 1,
      updated_ms: 1,
    });
  const listed = [
    p({ device_id: 11, participant_uid: "u-ann" }),
    p({ device_id: 12, participant_uid: null }),
    p({ device_id: 13, participant_uid: "u-cas" }),
    p({ device_id: 14, participant_uid: "u-dan" }),
  ];

  // The Reports list showed participants the roster still had as upcoming.
  it.each([
    ["an upcoming wearer goes, found by UID", [member("P1", "registered", "u-ann", 40)], [12, 13, 14]],
    ["an upcoming wearer goes, found by device", [member("P2", "registered", null, 12)], [11, 13, 14]],
    [
      "active and done wearers stay",
      [member("P3", "active", "u-cas", 13), member("P4", "done", "u-dan", 14)],
      [11, 12, 13, 14],
    ],
    ["a UID wins over the device", [member("P5", "registered", "u-other", 11)], [11, 12, 13, 14]],
    ["no roster", [], [11, 12, 13, 14]],
  ])("%s", (_name, roster, devices) => {
    expect(pastParticipants(listed, roster).map((x) => x.device_id)).toEqual(devices);
  });
});
