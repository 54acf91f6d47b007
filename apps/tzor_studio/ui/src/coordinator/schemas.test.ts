import { describe, expect, it } from "vitest";
import { BEAT_EVENT, LIVE_ECG_FRAME, SESSION_EVENT_MESSAGE, TIMER_MESSAGE } from "../../test/api-answers";
import {
  COORD_CONTROL_QUESTIONNAIRE,
  COORD_DEVICE_LIST,
  COORD_RECORDING_MESSAGES,
  COORD_STATUS,
} from "../../test/coordinator-answers";
import {
  CoordControlEvent,
  CoordStatus,
  FallbackDeviceList,
  readRecordingText,
  readStreamText,
  RecordingMessage,
  StreamParseError,
} from "./schemas";

type Doc = Record<string, unknown>;
const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

function edit(doc: unknown, change: (d: Doc) => void): Doc {
  const c = copy(doc) as Doc;
  change(c);
  return c;
}

const dev = (d: Doc, i: number) => (d.devices as Doc[])[i];
const part = (d: Doc, i: number) => ((d.control as Doc).participants as Doc[])[i];

describe("what the studio sends", () => {
  it("every captured snapshot, control event, recording message and device list fits", () => {
    const status = CoordStatus.parse(COORD_STATUS);
    expect(status.devices.map((d) => d.device_id)).toEqual([7, 8, 9, 30]);
    expect(status.control?.participants?.map((p) => [p.device_id, p.stage])).toEqual([[30, "anticipation"]]);
    expect(CoordControlEvent.parse(COORD_CONTROL_QUESTIONNAIRE).client?.client_name).toBeNull();
    for (const m of COORD_RECORDING_MESSAGES) expect(() => RecordingMessage.parse(m)).not.toThrow();
    const list = FallbackDeviceList.parse(COORD_DEVICE_LIST);
    expect(
      list.map((d) => [d.device_id, d.phase_status, d.recording_status.status, d.recording_status.acquiring]),
    ).toEqual([
      [7, "starting", "online_acquiring", true],
      [30, "starting", "online_idle", false],
    ]);
  });
});

describe("snapshot rules", () => {
  it.each<[string, (d: Doc) => void, (s: ReturnType<typeof CoordStatus.parse>) => unknown, unknown]>([
    [
      "a raw battery byte 255 reads as unknown",
      (d) => void (dev(d, 0).battery = 255),
      (s) => s.devices[0].battery,
      null,
    ],
    ["a quality past 100 reads as unknown", (d) => void (dev(d, 0).quality = 101), (s) => s.devices[0].quality, null],
    [
      "gateways are read whatever their members",
      (d) => void (d.gateways = [{ gw_id: 3 }, {}]),
      (s) => s.gateways?.length,
      2,
    ],
    [
      "session, score, gateways and control may be absent",
      (d) => ["session", "score", "gateways", "control"].forEach((k) => delete d[k]),
      (s) => s.devices.length,
      4,
    ],
    [
      "an alias stage is normalised",
      (d) => void (part(d, 0).stage = "recovery"),
      (s) => s.control?.participants?.[0].stage,
      "cooldown",
    ],
    [
      "time trust defaults to unknown",
      (d) => void delete dev(d, 1).time_trust_state,
      (s) => s.devices[1].time_trust_state,
      "unknown",
    ],
    ["unknown members are dropped", (d) => void (dev(d, 0).extra = 1), (s) => "extra" in s.devices[0], false],
  ])("%s", (_, change, read, expected) => {
    expect(read(CoordStatus.parse(edit(COORD_STATUS, change)))).toEqual(expected);
  });

  it.each<[string, (d: Doc) => void, string]>([
    [
      "an unknown stage",
      (d) => void (part(d, 0).stage = "warmup"),
      "control.participants[0].stage: unknown stage 'warmup'",
    ],
    ["a device id past 65535", (d) => void (dev(d, 0).device_id = 70000), "devices[0].device_id"],
    ["a missing recording status", (d) => void delete dev(d, 2).recording_status, "devices[2].recording_status"],
    ["a phase status of another kind", (d) => void (dev(d, 0).phase_status = "idle"), "devices[0].phase_status"],
    ["another API version", (d) => void (d.api_version = "v2"), "api_version"],
    ["a battery that is text", (d) => void (dev(d, 0).battery = "80"), "devices[0].battery"],
    [
      "a participant without its update time",
      (d) => void delete part(d, 0).updated_ms,
      "control.participants[0].updated_ms",
    ],
  ])("%s fails the snapshot", (_, change, where) => {
    const text = JSON.stringify(edit(COORD_STATUS, change));
    expect(() => readStreamText(text)).toThrow(StreamParseError);
    expect(() => readStreamText(text)).toThrow(where);
  });
});

describe("stream texts", () => {
  it.each([
    ["live ECG", LIVE_ECG_FRAME],
    ["beats", BEAT_EVENT],
    ["timer", TIMER_MESSAGE],
    ["session events", SESSION_EVENT_MESSAGE],
    ["a kind nobody reads", { kind: "future.kind", x: 1 }],
    ["JSON without a kind", [1, 2]],
  ])("%s pass over", (_, doc) => {
    expect(readStreamText(JSON.stringify(doc))).toEqual({ kind: "other" });
  });

  it("reads snapshots and control events and refuses text that is not JSON", () => {
    expect(readStreamText(JSON.stringify(COORD_STATUS)).kind).toBe("ingress.status");
    expect(readStreamText(JSON.stringify(COORD_CONTROL_QUESTIONNAIRE)).kind).toBe("ingress.control");
    expect(() => readStreamText("{not json")).toThrow(StreamParseError);
    expect(() => readStreamText(JSON.stringify({ ...COORD_CONTROL_QUESTIONNAIRE, ts_ms: "now" }))).toThrow("ts_ms");
  });

  it("reads recording messages and refuses misfits", () => {
    expect(readRecordingText(JSON.stringify(COORD_RECORDING_MESSAGES[1])).devices[0].recording_status.status).toBe(
      "online_idle",
    );
    expect(() => readRecordingText("binary?")).toThrow(StreamParseError);
    expect(() => readRecordingText(JSON.stringify({ kind: "recording.status", devices: [{ device_id: 1 }] }))).toThrow(
      "devices[0].recording_status",
    );
  });
});
