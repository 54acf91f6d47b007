import { describe, expect, it } from "vitest";
import { sampleRateMark, statusSeen, telemetrySeen, unknownEcgFramesSeen } from "./serial-debug";

const lines = (...texts: string[]) => texts.map((text, i) => ({ seq: i + 1, text }));

describe("USB serial debug", () => {
  it("looks for telemetry and status only in the last five lines", () => {
    const old = lines('{"type":"gateway_telemetry"}', '{"type":"gateway_status"}', "a", "b", "c", "d", "e");
    expect([telemetrySeen(old), statusSeen(old)]).toEqual([false, false]);
    const fresh = lines("a", '{"type":"gateway_telemetry","n":1}', '{"type":"gateway_status"}');
    expect([telemetrySeen(fresh), statusSeen(fresh)]).toEqual([true, true]);
    // The bare word without its quotes is no such record.
    expect(telemetrySeen(lines("gateway_telemetry off"))).toBe(false);
  });

  it.each([
    ["kind=unknown magic=0x4543 len=40", true],
    ["KIND=UNKNOWN MAGIC=0x4543", true],
    ["kind=unknown magic=0x5300", false],
    ["kind=ecg magic=0x4543", false],
  ])("%s: mislabelled core ECG frames %s", (text, seen) => {
    expect(unknownEcgFramesSeen(lines("x", text))).toBe(seen);
  });

  it.each([
    ["matching", 10.5, 100, "Sample rate matches configured"],
    ["at the 10 % edge", 9, 100, "Sample rate matches configured"],
    ["too slow", 8.9, 100, "Sample rate mismatch"],
    ["a rate below 1 ms reads as 1 ms", 1000, 0, "Sample rate matches configured"],
    ["no configured rate", 10, null, null],
    ["no observed rate", 0, 100, null],
  ])("%s", (_name, hz, ms, mark) => {
    expect(sampleRateMark(hz, ms)).toBe(mark);
  });
});
