import { describe, expect, it } from "vitest";
import { auditDevice, auditNote, deliveryCounters, selectedMarker } from "./audit";

const row = (id: number) => ({
  marker_id: id,
  label: `m${id}`,
  marker_code: 1,
  status: "sent",
  created_ms: 0,
  target_count: 1,
  sent_by: "",
});

describe("selected marker", () => {
  const history = [row(1), row(2), row(3)];
  it.each([
    ["the selection when it is shown", "2", [row(2)], row(1), 2],
    ["the first rule's latest marker when the selection is not shown", "3", [row(2)], row(1), 1],
    ["the first rule's latest marker without a selection", null, [row(2)], row(1), 1],
    ["the selection from the whole history when no flow marker was sent", "3", [row(2)], null, 3],
    ["nothing when the selection is unknown and no flow marker was sent", "9", [], null, null],
  ])("%s", (_name, selected, shown, first, expected) => {
    expect(selectedMarker(selected, shown, first, history)?.marker_id ?? null).toBe(expected);
  });
});

describe("delivery counters", () => {
  it("counts acknowledged delivered, acknowledged otherwise and not yet acknowledged rows", () => {
    const rows = [
      { marker_id: 1, device_id: 1, ack_ms: 10, ack_status: 1 },
      { marker_id: 1, device_id: 2, ack_ms: 12, ack_status: "ok" },
      { marker_id: 1, device_id: 3, ack_ms: 14, ack_status: 5 },
      { marker_id: 1, device_id: 4, ack_ms: null, ack_status: null },
    ];
    expect(deliveryCounters(rows)).toEqual({ accepted: 2, pending: 1, rejected: 1 });
  });
});

describe("durable audit", () => {
  it.each([
    ["the manual marker's device", "7", "3", 7],
    ["the Commands section's device when the manual one is empty", " ", "3", 3],
    ["none for a manual device that is not a positive number", "x", "3", null],
    ["none for zero", "0", "", null],
    ["none when both are empty", "", "", null],
  ])("audits %s", (_name, manual, console, expected) => {
    expect(auditDevice(manual, console)).toBe(expected);
  });

  it.each([
    [
      { ok: true, expected: ["a"], actual: ["a"], first_mismatch_index: null },
      "Durable marker audit passed: 1 ordered marker in .kvd.",
    ],
    [
      { ok: true, expected: ["a", "b"], actual: ["a", "b"], first_mismatch_index: null },
      "Durable marker audit passed: 2 ordered markers in .kvd.",
    ],
    [
      { ok: true, expected: [], actual: [], first_mismatch_index: null },
      "Durable marker audit passed: 0 ordered markers in .kvd.",
    ],
    [
      { ok: false, expected: ["a", "b", "c"], actual: ["a", "c"], first_mismatch_index: 1 },
      "Durable marker audit failed at index 1: ledger 3, .kvd 2.",
    ],
    [
      { ok: false, expected: ["a"], actual: [], first_mismatch_index: null },
      "Durable marker audit failed at index 0: ledger 1, .kvd 0.",
    ],
  ])("reports %j", (result, note) => {
    expect(auditNote(result)).toBe(note);
  });
});
