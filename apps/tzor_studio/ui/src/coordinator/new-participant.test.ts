import { describe, expect, it } from "vitest";
import { COORD_STATUS } from "../../test/coordinator-answers";
import { ApiError, NotImplementedError, ParseError, type RecordingAnswer } from "./control-client";
import {
  assignBody,
  assignFailureText,
  availableDevices,
  batteryMeter,
  EMPTY_FORM,
  emptyListText,
  INITIAL_RECORDING,
  NO_STUDY_ID,
  recordingCaption,
  recordingClick,
  recordingFailed,
  recordingLine,
  recordingSucceeded,
  shownCountText,
  validateForm,
  type RecordingControlState,
} from "./new-participant";
import { CoordStatus } from "./schemas";

const devices = CoordStatus.parse(COORD_STATUS).devices;

describe("available devices", () => {
  it("lists only starting devices that are not acquiring, narrowed by id, alias and wearer", () => {
    expect(availableDevices(devices, "").map((d) => d.device_id)).toEqual([30]);
    const extra = [...devices, { ...devices[3], device_id: 41, alias: "Blue Strap", wearer: null }];
    expect(availableDevices(extra, "blue").map((d) => d.device_id)).toEqual([41]);
    expect(availableDevices(extra, "ann").map((d) => d.device_id)).toEqual([30]);
    expect(availableDevices(extra, "4").map((d) => d.device_id)).toEqual([41]);
    expect(availableDevices(extra, "zzz")).toEqual([]);
  });

  it.each([
    [false, "No unassigned or anticipation-stage devices."],
    [true, "No devices match your search."],
  ])("an empty list reads (any qualifies %s) %s", (any, text) => {
    expect(emptyListText(any)).toBe(text);
  });

  it.each([
    [0, "0 devices shown"],
    [1, "1 device shown"],
    [2, "2 devices shown"],
  ])("%d rows: %s", (n, text) => {
    expect(shownCountText(n)).toBe(text);
  });
});

describe("assign form", () => {
  const valid = { ...EMPTY_FORM, wearer_name: "Ann", study_id: "PP-1" };
  it.each<[string, Partial<typeof valid>, Record<string, string>]>([
    ["a valid form", {}, {}],
    ["no name", { wearer_name: "" }, { wearer_name: "Participant name is required" }],
    ["a blank PPID", { study_id: "   " }, { study_id: "PPID is required" }],
    ["a comment of 65 characters", { comment: "x".repeat(65) }, { comment: "Comment must be at most 64 ASCII bytes" }],
    ["a comment of 64 characters", { comment: "x".repeat(64) }, {}],
    ["a comment with =", { comment: "a=b" }, { comment: "Comment must be printable ASCII without =, ;, or |" }],
    ["a comment with ;", { comment: "a;b" }, { comment: "Comment must be printable ASCII without =, ;, or |" }],
    ["a comment with |", { comment: "a|b" }, { comment: "Comment must be printable ASCII without =, ;, or |" }],
    ["a comment outside ASCII", { comment: "café" }, { comment: "Comment must be printable ASCII without =, ;, or |" }],
    [
      "a photo address that is no URL",
      { profile_image_data_url: "photo.png" },
      { profile_image_data_url: "Must be a valid URL" },
    ],
    ["a data URL", { profile_image_data_url: "data:image/png;base64,AAAA" }, {}],
    ["queue position 0", { queue_position: "0" }, { queue_position: "Number must be greater than or equal to 1" }],
    ["queue position 1.5", { queue_position: "1.5" }, { queue_position: "Expected integer, received float" }],
    [
      "electrode distance with a leading zero",
      { electrode_distance: "0200" },
      { electrode_distance: "Electrode distance must be whole-number digits only" },
    ],
    [
      "electrode distance with a decimal point",
      { electrode_distance: "20.5" },
      { electrode_distance: "Electrode distance must be whole-number digits only" },
    ],
    [
      "electrode distance of 17 digits",
      { electrode_distance: "1".repeat(17) },
      { electrode_distance: "Electrode distance must be whole-number digits only" },
    ],
    ["electrode distance 200 with blanks", { electrode_distance: " 200 " }, {}],
  ])("%s", (_, change, errors) => {
    expect(validateForm({ ...valid, ...change })).toEqual(errors);
  });

  it("sends the PPID trimmed three times, the name as typed, no photo as null", () => {
    expect(
      assignBody({
        ...valid,
        wearer_name: " Ann ",
        study_id: "  PP-30 ",
        comment: " baseline ",
        electrode_distance: " 180 ",
        queue_position: "2",
      }),
    ).toEqual({
      participant_id: "PP-30",
      wearer_id: "PP-30",
      wearer_name: " Ann ",
      study_id: "PP-30",
      study_info: { comment: "baseline", electrode_distance: "180" },
      profile_image_data_url: null,
      queue_position: 2,
    });
    expect(assignBody(valid).queue_position).toBeNull();
  });

  it("names a refused assignment", () => {
    expect(assignFailureText(new ApiError(409, null, "HTTP 409 on /v1/control/devices/7/wearer"))).toBe(
      "Could not assign participant: HTTP 409 on /v1/control/devices/7/wearer.",
    );
  });
});

describe("battery meter", () => {
  it.each([
    [null, 1, "muted", "—"],
    [0, 0, "error", "0%"],
    [20, 1, "error", "20%"],
    [39, 1, "warn", "39%"],
    [50, 2, "warn", "50%"],
    [51, 2, "ok", "51%"],
    [100, 5, "ok", "100%"],
  ])("%s lights %d (%s) and reads %s", (level, lit, tone, text) => {
    expect(batteryMeter(level)).toEqual({ lit, tone, text });
  });
});

describe("recording control", () => {
  const answer = (over: Partial<RecordingAnswer>): RecordingAnswer => ({
    status: "pending",
    recording: false,
    device_state: "unknown",
    acked_at_ms: null,
    timeout_ms: null,
    last_seen_ms: null,
    gateway_request_id: null,
    gateway_phase: null,
    gateway_status: null,
    gateway_result: null,
    message: "",
    ...over,
  });
  const state = (over: Partial<RecordingControlState>): RecordingControlState => ({ ...INITIAL_RECORDING, ...over });

  it.each<[string, RecordingControlState, boolean, string, string]>([
    ["an error first", state({ error: "Failed: x", loading: true }), false, "Failed: x", "error"],
    ["sending", state({ loading: true }), false, "Sending intent…", "pending"],
    ["confirmed recording", state({ status: "confirmed", deviceState: "recording" }), false, "Recording", "ok"],
    ["confirmed stopped", state({ status: "confirmed", deviceState: "idle" }), true, "Stopped", "neutral"],
    [
      "refused by the device",
      state({ status: "blocked_storage" }),
      false,
      "Device refused intent — check device",
      "warn",
    ],
    [
      "refused with its own text",
      state({ status: "intent_recorded_device_disagreed", message: "SD full" }),
      false,
      "SD full",
      "warn",
    ],
    [
      "transport timeout",
      state({ status: "transport_timeout" }),
      false,
      "Command transport timed out before Core confirmation",
      "pending",
    ],
    [
      "a start pending",
      state({ status: "pending", clickedRecording: true }),
      false,
      "Intent sent — waiting for device confirmation",
      "pending",
    ],
    [
      "a stop pending",
      state({ status: "pending", clickedRecording: false }),
      true,
      "Stop intent sent — waiting for device to finalise",
      "pending",
    ],
    ["pending otherwise", state({ status: "pending", clickedRecording: true }), true, "Intent sent", "pending"],
    ["nothing yet, recording", state({}), true, "Recording", "ok"],
    ["nothing yet, idle", state({}), false, "Start recording", "neutral"],
  ])("%s", (_, s, acquiring, text, tone) => {
    expect(recordingLine(s, acquiring)).toEqual({ text, tone });
  });

  it("refuses to start without a study id and sends nothing", () => {
    expect(recordingClick(INITIAL_RECORDING, false, null)).toEqual({
      state: { ...INITIAL_RECORDING, error: NO_STUDY_ID },
      target: null,
    });
    expect(recordingClick(INITIAL_RECORDING, true, null).target).toBe(false);
  });

  it("a start answered without state reads as waiting for the device", () => {
    const first = recordingClick(INITIAL_RECORDING, false, "PP-7");
    expect(first.target).toBe(true);
    expect(recordingCaption(first.state, false)).toBe("…");
    const done = recordingSucceeded(first.state, true, answer({}));
    expect([recordingCaption(done, false), recordingLine(done, false).text]).toEqual([
      "Stop recording",
      "Intent sent — waiting for device confirmation",
    ]);
  });

  it.each<[string, unknown, string]>([
    ["a 404", new NotImplementedError(7), "Recording is controlled by the device."],
    [
      "a 502",
      new ApiError(502, null, "HTTP 502 on /v1/control/devices/7/recording"),
      "Failed: HTTP 502 on /v1/control/devices/7/recording",
    ],
    ["no answer", new ApiError(0, null, "network error: down"), "Failed: network error: down"],
    ["anything else", new ParseError("", "response validation failed: x"), "Unexpected error."],
  ])("after %s the error shows and the caption follows the device again", (_, error, text) => {
    const first = recordingClick(INITIAL_RECORDING, false, "PP-7").state;
    const failed = recordingFailed(first, error);
    expect(failed.error).toBe(text);
    expect(recordingCaption(failed, false)).toBe("Start recording");
    expect(recordingCaption(failed, true)).toBe("Stop recording");
  });
});
