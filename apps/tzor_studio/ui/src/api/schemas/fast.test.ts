import { describe, expect, it } from "vitest";
import { z } from "zod";
import { parseAnswer } from "../answer";
import { defaultedRecord, flatRecord, oneOf, orNull } from "./common";
import { fast } from "./fast";

const Wearer = z.object({ wearer_name: z.string().nullish(), queue_position: z.number().int().min(1).nullish() });
const Device = z.object({
  device_id: z.number().int().min(0).max(65535),
  phase_status: z.enum(["starting", "busy", "done"]),
  battery: z.number().nullish(),
  wearer: Wearer.nullish(),
  notes: z.array(z.object({ text: z.string() })).nullish(),
  stale_age_ms: z.number().default(10_000),
  kind: z.literal("d"),
  tags: z.record(z.number()).optional(),
  id: z.union([z.number().int(), z.string()]),
  flat: flatRecord({ a: "int", b: "string?" }).optional(),
});

const good = () => ({
  device_id: 7,
  phase_status: "busy",
  battery: null,
  wearer: { wearer_name: "Ann", queue_position: 2, extra: true },
  notes: [{ text: "x", at: 1 }],
  stale_age_ms: 5,
  kind: "d",
  tags: { a: 1 },
  id: "7",
  flat: { a: 1, b: null, c: "kept" },
  unread: { deep: [1, 2] },
});

describe("fast schema reading", () => {
  it("hands the answer itself on when it fits, members it does not list included", () => {
    const value = good();
    const out = fast(Device).parse(value);
    expect(out).toBe(value);
    expect((out as Record<string, unknown>).unread).toEqual({ deep: [1, 2] });
    expect((out.wearer as Record<string, unknown>).extra).toBe(true);
  });

  it("copies only the records above a member whose schema gives a default", () => {
    const value: Record<string, unknown> = good();
    delete value.stale_age_ms;
    const out = fast(Device).parse(value);
    expect(out).not.toBe(value);
    expect(out.stale_age_ms).toBe(10_000);
    expect(out.wearer).toBe(value.wearer);
    expect("stale_age_ms" in value).toBe(false);
  });

  // A misfit is read again by the schema itself, so its text is the one zod gives.
  it.each([
    ["a wrong type the page reads", { battery: "77" }, "t: battery: expected number"],
    [
      "an absent required member",
      { phase_status: undefined },
      "t: phase_status: expected 'starting' | 'busy' | 'done'",
    ],
    ["a number out of range", { device_id: 70_000 }, "t: device_id: number must be less than or equal to 65535"],
    ["a fraction where a whole number is wanted", { device_id: 7.5 }, "t: device_id: expected integer"],
    [
      "a nested member",
      { wearer: { queue_position: 0 } },
      "t: wearer.queue_position: number must be greater than or equal to 1",
    ],
    ["an item of a list", { notes: [{ text: 1 }] }, "t: notes[0].text: expected string"],
    ["a literal", { kind: "e" }, 't: kind: expected "d"'],
    ["a record's value", { tags: { a: "1" } }, "t: tags.a: expected number"],
    ["a union", { id: true }, "t: id: fits none of its forms"],
    ["a flat record", { flat: { a: "1" } }, "t: flat.a: expected integer"],
  ])("refuses %s with zod's text", (_name, patch, text) => {
    expect(() => parseAnswer("t", Device, { ...good(), ...patch })).toThrow(text);
  });

  it("is the same reader each time for one schema", () => {
    expect(fast(Device)).toBe(fast(Device));
    expect(fast(fast(Device))).toBe(fast(Device));
  });
});

describe("records read with defaults", () => {
  const Entry = defaultedRecord({
    path: "string",
    size: "number",
    open: "boolean",
    note: "string?",
    took: "number?",
    checked: "flag",
    warnings: "texts",
    stages: "numbers",
    extra: "object?",
    state: oneOf(["ready", "blocked"], "ready"),
    cache: { version: "string?", valid: "flag" },
    oracle: orNull({ ok: "flag" }),
  });
  const present = {
    path: "/a.kvd",
    size: 3,
    open: true,
    note: "n",
    took: 4,
    checked: true,
    warnings: ["w"],
    stages: { qc: 1 },
    extra: { k: 1 },
    state: "blocked",
    cache: { version: "v", valid: true },
    oracle: { ok: true },
  };
  const defaults = {
    note: null,
    took: null,
    checked: false,
    warnings: [],
    stages: {},
    extra: null,
    state: "ready",
    cache: { version: null, valid: false },
    oracle: null,
  };
  const required = { path: "/a.kvd", size: 3, open: true };

  it.each([
    ["every member present", present, present],
    ["the optional members missing", required, { ...required, ...defaults }],
    [
      "the optional members null",
      { ...required, ...Object.fromEntries(Object.keys(defaults).map((k) => [k, null])) },
      { ...required, ...defaults },
    ],
    [
      "the optional members undefined",
      { ...required, ...Object.fromEntries(Object.keys(defaults).map((k) => [k, undefined])) },
      { ...required, ...defaults },
    ],
    [
      "a nested record partly given",
      { ...present, cache: { valid: true } },
      { ...present, cache: { version: null, valid: true } },
    ],
  ])("%s", (_, input, output) => {
    const r = Entry.safeParse(input);
    expect(r.success && r.data).toEqual(output);
  });

  // Left-out nested records are copies of one record of defaults: a copy that shared it would
  // carry one entry's change into every other entry read after it.
  it("gives every left-out nested record its own copy of the defaults", () => {
    const List = z.array(Entry);
    const [a, b] = List.parse([required, required]);
    expect(a.cache).not.toBe(b.cache);
    a.cache.valid = true;
    a.warnings.push("w");
    expect(b.cache).toEqual({ version: null, valid: false });
    expect(b.warnings).toEqual([]);
    expect(List.parse([required])[0].cache).toEqual({ version: null, valid: false });
  });

  it("keeps the members it does not list, in the answer's order, and leaves the answer as it was", () => {
    const input = { zeta: 1, ...required, alpha: { deep: [1] }, cache: { valid: true, own: "x" } };
    const copy = structuredClone(input);
    const r = Entry.safeParse(input);
    expect(r.success).toBe(true);
    const data = r.success ? (r.data as Record<string, unknown>) : {};
    expect(Object.keys(data).slice(0, 6)).toEqual(["zeta", "path", "size", "open", "alpha", "cache"]);
    expect(data.alpha).toBe(input.alpha);
    expect(data.cache).toEqual({ valid: true, own: "x", version: null });
    expect(input).toEqual(copy);
  });

  it.each([
    ["path", 1, "path: expected string"],
    ["size", Number.NaN, "size: expected number"],
    ["open", "yes", "open: expected boolean"],
    ["note", 2, "note: expected string"],
    ["checked", 0, "checked: expected boolean"],
    ["warnings", ["a", 2], "warnings.1: expected string"],
    ["stages", { qc: "1" }, "stages.qc: expected number"],
    ["extra", "x", "extra: expected object"],
    ["state", "lost", 'state: expected one of "ready", "blocked"'],
    ["cache", { valid: "no" }, "cache.valid: expected boolean"],
    ["oracle", [], "oracle: expected object"],
  ])("reports a wrong %s", (key, value, message) => {
    const r = Entry.safeParse({ ...present, [key]: value });
    expect(r.success).toBe(false);
    if (!r.success) expect(r.error.issues.map((i) => `${i.path.join(".")}: ${i.message}`)).toEqual([message]);
  });
});
