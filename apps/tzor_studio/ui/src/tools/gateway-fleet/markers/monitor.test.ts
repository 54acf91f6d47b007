import { describe, expect, it } from "vitest";
import { normalizeMarkerAutomation } from "../../../prefs/records";
import { flowMarkers, type HistoryRowLike } from "./monitor";

const rules = normalizeMarkerAutomation({}).rules;
const row = (id: number, label: string, code: number, status: string): HistoryRowLike => ({
  marker_id: id,
  label,
  marker_code: code,
  status,
  created_ms: id,
  target_count: 1,
  sent_by: "tzor_studio",
});

describe("sent marker monitor", () => {
  it("takes each rule's first matching row by label or code and counts the rest as hidden", () => {
    const history = [
      row(9, "Manual marker", 1, "sent"),
      row(8, "Automatic: START ANTICIPATION", 9999, "complete"),
      row(7, "Start anticipation", 4101, "pending"),
      row(6, "something else", 4102, "ack"),
    ];
    const view = flowMarkers(rules, history);
    expect(view.latest.slice(0, 2).map((l) => [l.rule.markerCode, l.row?.marker_id ?? null])).toEqual([
      [4101, 8],
      [4102, 6],
    ]);
    expect(view.latest.slice(2).every((l) => l.row === null)).toBe(true);
    expect([view.delivered, view.hidden]).toEqual([2, 2]);
    expect([view.inFlow(history[0]), view.inFlow(history[1])]).toEqual([false, true]);
  });
});
