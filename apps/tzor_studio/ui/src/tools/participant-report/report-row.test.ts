import { describe, expect, it } from "vitest";
import { PastParticipant } from "../../api/schemas/participants";
import { attemptText, pdfName, reportRows } from "./report-row";

const p = (device_id: number, report_session_id: number | null) =>
  PastParticipant.parse({
    device_id,
    wearer_name: null,
    participant_uid: null,
    stage: "main",
    session_count: 1,
    last_session_id: report_session_id,
    assigned_ms: null,
    updated_ms: null,
    phases: [{ stage: "intro", avg_hr: 70, avg_rr: 850, avg_motion: 1, count: 3 }],
    report_session_id,
  });

const answer = [p(11, 3), p(12, 9), p(13, 9), p(14, null)];

describe("the Participant Report's session", () => {
  it.each([
    [
      "the page's own id takes the newest report session, first in answer order",
      "session_1767225600",
      null,
      [
        ["9", "12"],
        ["9", "13"],
      ],
    ],
    ["a whole number picks its own report session", "3", null, [["3", "11"]]],
    ["a number with no report session gives nothing", "4", null, []],
    [
      "a fraction is no session id: the newest is shown",
      "3.5",
      null,
      [
        ["9", "12"],
        ["9", "13"],
      ],
    ],
    ["a device narrows the rows", "9", "13", [["9", "13"]]],
    ["a device that is not a number gives nothing", "9", "x", []],
  ])("%s", (_name, session, device, rows) => {
    expect(reportRows(session, device, answer).map((r) => [r.session_id, r.device_id])).toEqual(rows);
  });

  it("no report session anywhere gives no row", () => {
    expect(reportRows("session_1", null, [p(14, null)])).toEqual([]);
  });

  it("rows carry the phases and no finish time; the file and the attempt texts", () => {
    const [row] = reportRows("3", null, answer);
    expect(row).toEqual({
      session_id: "3",
      device_id: "11",
      phases: [{ stage: "intro", avg_hr: 70, avg_rr: 850, avg_motion: 1 }],
      finished_ms: null,
    });
    expect(pdfName(row)).toBe("3_11.pdf");
    const at = Date.UTC(2026, 0, 1);
    expect(attemptText(at, null)).toBe(`Last attempt: ${new Date(at).toLocaleTimeString()}`);
    expect(attemptText(at, "x".repeat(80))).toBe(
      `Last attempt: ${new Date(at).toLocaleTimeString()} · failed (${"x".repeat(64)})`,
    );
  });
});
