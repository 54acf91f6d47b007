import { describe, expect, it, vi } from "vitest";
import { createSnapshotStore, keepUnchanged } from "./snapshot-store";

interface Dev {
  id: number;
  hr: number | null;
  flags: { rec: boolean };
  seen?: number;
}

const dev = (id: number, hr: number | null = 60, rec = false): Dev => ({ id, hr, flags: { rec } });

function store(clock = 0) {
  const aggregate = vi.fn((records: readonly Dev[], at: number) => ({
    recording: records.filter((r) => r.flags.rec).map((r) => r.id),
    total: records.length,
    stale: records.filter((r) => r.seen !== undefined && at - r.seen > 1000).length,
  }));
  return {
    s: createSnapshotStore<Dev, ReturnType<typeof aggregate>>({ idOf: (r) => r.id, aggregate }, clock),
    aggregate,
  };
}

describe("keepUnchanged", () => {
  const a = { x: 1, list: [1, 2], nested: { y: "t" } };
  it.each<[string, unknown, unknown, "prev" | "next" | "mixed"]>([
    ["equal plain objects", a, { x: 1, list: [1, 2], nested: { y: "t" } }, "prev"],
    ["NaN equals NaN", { v: NaN }, { v: NaN }, "prev"],
    ["a changed leaf", a, { x: 2, list: [1, 2], nested: { y: "t" } }, "mixed"],
    ["an added key", { x: 1 }, { x: 1, y: undefined }, "next"],
    ["a removed key", { x: 1, y: 2 }, { x: 1 }, "next"],
    ["a longer array", [1, 2], [1, 2, 3], "next"],
    ["a shorter array", [1, 2, 3], [1, 2], "next"],
    ["null against an object", { v: null }, { v: {} }, "next"],
    ["an array against an object", { v: [] }, { v: {} }, "next"],
  ])("%s", (_name, prev, next, expected) => {
    const out = keepUnchanged(prev, next);
    expect(out).toEqual(next);
    if (expected === "prev") expect(out).toBe(prev);
    else expect(out).not.toBe(prev);
  });

  it("keeps the unchanged parts of a changed value", () => {
    const out = keepUnchanged(a, { x: 2, list: [1, 2], nested: { y: "t" } });
    expect(out.list).toBe(a.list);
    expect(out.nested).toBe(a.nested);
  });

  it("compares class instances by identity", () => {
    const when = new Date(5);
    expect(keepUnchanged({ when }, { when: new Date(5) }).when).not.toBe(when);
  });
});

describe("createSnapshotStore", () => {
  it("keeps the objects of unchanged records and of the id list", () => {
    const { s } = store();
    s.apply([dev(1), dev(2), dev(3)]);
    const before = s.getState();
    s.apply([dev(1), dev(2, 75), dev(3)]);
    const after = s.getState();
    expect(after.ids).toBe(before.ids);
    expect(after.byId.get(1)).toBe(before.byId.get(1));
    expect(after.byId.get(3)).toBe(before.byId.get(3));
    expect(after.byId.get(2)).not.toBe(before.byId.get(2));
    // The changed record keeps its unchanged parts too.
    expect(after.byId.get(2)?.flags).toBe(before.byId.get(2)?.flags);
  });

  it("notifies nobody and derives nothing for an unchanged snapshot", () => {
    const { s, aggregate } = store();
    s.apply([dev(1), dev(2)]);
    const listener = vi.fn();
    s.subscribe(listener);
    aggregate.mockClear();
    s.apply([dev(1), dev(2)]);
    expect(listener).not.toHaveBeenCalled();
    expect(aggregate).not.toHaveBeenCalled();
  });

  it("derives the aggregates once per changed snapshot and keeps their unchanged parts", () => {
    const { s, aggregate } = store();
    s.apply([dev(1, 60, true), dev(2)]);
    const recording = s.getState().aggregate.recording;
    aggregate.mockClear();
    s.apply([dev(1, 61, true), dev(2, 62)]);
    expect(aggregate).toHaveBeenCalledTimes(1);
    expect(s.getState().aggregate.recording).toBe(recording);
    s.apply([dev(1, 61, true), dev(2, 62, true)]);
    expect(s.getState().aggregate.recording).toEqual([1, 2]);
  });

  it.each<[string, Dev[], number[]]>([
    ["a new order", [dev(2), dev(1), dev(3)], [2, 1, 3]],
    ["a dropped device", [dev(1), dev(3)], [1, 3]],
    ["an added device", [dev(1), dev(2), dev(3), dev(4)], [1, 2, 3, 4]],
  ])("follows %s", (_name, next, ids) => {
    const { s } = store();
    s.apply([dev(1), dev(2), dev(3)]);
    const before = s.getState();
    s.apply(next);
    expect(s.getState().ids).toEqual(ids);
    expect(s.getState().ids).not.toBe(before.ids);
    expect([...s.getState().byId.keys()].sort()).toEqual([...ids].sort());
  });

  it("gives a repeated id its first place and its last record", () => {
    const { s } = store();
    s.apply([dev(1), dev(2, 1), dev(3), dev(2, 9)]);
    expect(s.getState().ids).toEqual([1, 2, 3]);
    expect(s.getState().byId.get(2)?.hr).toBe(9);
  });

  it("changes one record in place, and ignores an unknown id or an unchanged result", () => {
    const { s } = store();
    s.apply([dev(1), dev(2)]);
    const before = s.getState();
    s.update(9, (r) => ({ ...r, hr: 1 }));
    s.update(1, (r) => ({ ...r }));
    expect(s.getState()).toBe(before);
    s.update(1, (r) => ({ ...r, flags: { rec: true } }));
    expect(s.getState().byId.get(1)?.flags.rec).toBe(true);
    expect(s.getState().byId.get(2)).toBe(before.byId.get(2));
    expect(s.getState().ids).toBe(before.ids);
    expect(s.getState().aggregate.recording).toEqual([1]);
  });

  it("derives the clock's aggregates again on a tick, records untouched", () => {
    const { s } = store(1000);
    s.apply([
      { ...dev(1), seen: 900 },
      { ...dev(2), seen: 500 },
    ]);
    expect(s.getState().aggregate.stale).toBe(0);
    const byId = s.getState().byId;
    s.tick(1800);
    expect(s.getState().aggregate.stale).toBe(1);
    expect(s.getState().byId).toBe(byId);
    const version = s.getState().version;
    s.tick(1800);
    expect(s.getState().version).toBe(version);
  });
});
