import { describe, expect, it } from "vitest";
import { formatBytes, formatClock, formatOffset, formatSince, readNumberField } from "./format";

describe("formatting", () => {
  it.each([
    [65, "+1m 5s"],
    [-30, "-30s"],
    [120, "+2m"],
    [0, "at anchor"],
    [0.2, "+0s"],
    [-3600, "-60m"],
  ])("offset %d is %s", (s, text) => expect(formatOffset(s)).toBe(text));

  it.each([
    [null, "never"],
    [Number.NaN, "never"],
    [100_000 - 1999, "now"],
    [100_000 - 2000, "2s ago"],
    [100_000 - 59_999, "59s ago"],
    [100_000 - 60_000, "1m ago"],
    [100_500, "now"],
  ])("since %s", (ms, text) => expect(formatSince(ms, 100_000)).toBe(text));

  it("writes local clock time with two digits each", () => {
    expect(formatClock(new Date(2026, 0, 2, 3, 4, 5))).toBe("03:04:05");
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 104858, "5.1 MB"],
  ])("%d bytes read %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [{ a: 3 }, 3],
    [{ a: " 4.5 " }, 4.5],
    [{ a: "" }, -1],
    [{ a: "x" }, -1],
    [{ a: Number.POSITIVE_INFINITY }, -1],
    [{}, -1],
    [null, -1],
  ])("number field of %j", (record, n) => expect(readNumberField(record, "a", -1)).toBe(n));
});
