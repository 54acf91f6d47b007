import { describe, expect, it } from "vitest";
import { readRecording, recordingFlags, recordingStatusOf } from "./recording-state";

describe("recording state", () => {
  it.each([
    [
      "the device's report of recording",
      { device_actual: "recording", acquiring: false },
      { recording: true, intent: null, pending: false },
    ],
    ["the device's report of idle", { device_actual: "idle", acquiring: true }, { recording: false }],
    ["acquiring while the device reported nothing", { device_actual: null, acquiring: true }, { recording: true }],
    [
      "a start the device has not yet taken up",
      { intent: "start", device_actual: "idle", acquiring: false },
      { recording: false, intent: "start", pending: true },
    ],
    [
      "a stop the device has taken up",
      { intent: "stop", device_actual: "idle" },
      { recording: false, intent: "stop", pending: false },
    ],
    [
      "a finalizing device",
      { status: "online_finalizing", device_actual: "idle", sd_ok: true },
      { recording: false, finalizing: true, sdOk: true },
    ],
    ["no status at all", null, { recording: false, finalizing: false, sdOk: false, intent: null }],
  ])("reads %s", (_name, status, expected) => {
    expect(readRecording(status)).toMatchObject(expected);
  });

  it("gives the summary bits and the API's agreement", () => {
    expect(recordingFlags({ device_actual: "recording", sd_ok: true })).toBe(5);
    expect(recordingFlags({ status: "online_finalizing", sd_ok: true })).toBe(36);
    const device = {
      acquiring: false,
      sd_ok: true,
      status: "online_idle",
      stale: false,
      last_seen_ms: 9,
      finalize_seq: 3,
    };
    expect(recordingStatusOf({ ...device, recording: { intent: "start", device_actual: "idle" } })).toMatchObject({
      agreement: "pending",
      intent: "start",
      device_actual: "idle",
    });
    expect(recordingStatusOf({ ...device, recording: {} })).toMatchObject({
      agreement: "no_intent",
      intent: null,
      device_actual: null,
      finalize_seq: 3,
    });
  });
});
