import { describe, expect, it, vi } from "vitest";
import { defaultBatteryTest, defaultExternalInput } from "../../../prefs/records";
import { batteryTestEvent, inputCheckEvent, logSetupEvent, type ExternalInputKind } from "./setup-events";

describe("Show Setup session events", () => {
  it("logs the battery test with its whole plan and the start time", () => {
    const config = { ...defaultBatteryTest(), label: "soak-b", transport: "ble" };
    expect(batteryTestEvent(config, 1_000)).toEqual({
      kind: "battery_test_start",
      label: "soak-b",
      source: "tzor_studio",
      value: { ...config, started_at_ms: 1_000 },
    });
  });

  it.each<[ExternalInputKind, string, string, string]>([
    ["audience", "audience_count", "Audience source check", "door_counter"],
    ["speech", "speech_activity", "Speech source check", "speech_detector"],
    ["button", "hardware_button", "Button source check", "stage_button"],
  ])("an input check of %s names its kind, label and the configured source", (kind, eventKind, label, source) => {
    const config = { ...defaultExternalInput(), audienceSourceName: "door_counter" };
    expect(inputCheckEvent(kind, config, 42)).toEqual({
      kind: eventKind,
      label,
      source,
      value: { configured: true, checked_at_ms: 42 },
    });
  });

  it.each([
    [
      "battery test stored",
      batteryTestEvent(defaultBatteryTest(), 1),
      { event_id: 7 },
      "Battery test logged as event 7.",
      true,
    ],
    [
      "battery test refused",
      batteryTestEvent(defaultBatteryTest(), 1),
      new Error("store closed"),
      "Battery test log failed: store closed",
      false,
    ],
    [
      "input check stored",
      inputCheckEvent("speech", defaultExternalInput(), 1),
      { event_id: "e-9" },
      "Speech source check logged as event e-9.",
      true,
    ],
    [
      "input check refused",
      inputCheckEvent("button", defaultExternalInput(), 1),
      new Error("no session"),
      "Input check failed: no session",
      false,
    ],
  ])("%s: the note and the reload follow the back end's answer", async (_name, event, answer, note, reloads) => {
    const setNote = vi.fn();
    const reload = vi.fn();
    const record = vi.fn(() => (answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer)));
    await logSetupEvent(event, { record, reload, setNote });
    expect(record).toHaveBeenCalledWith(event);
    expect(setNote).toHaveBeenCalledWith(note);
    expect(reload).toHaveBeenCalledTimes(reloads ? 1 : 0);
  });
});
