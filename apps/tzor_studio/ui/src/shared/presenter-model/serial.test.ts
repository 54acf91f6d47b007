import { describe, expect, it } from "vitest";
import { hrvSettings } from "../hrv/hrv";
import { applySerialLines, hexPayload, keepNewestLines, linesLost, parseSerialLine, type SerialLine } from "./serial";
import { freshModel } from "./types";

// Byte builders written from the frame layouts: each helper lays out one field, little-endian.
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
const u16 = (v: number) => [v & 0xff, (v >> 8) & 0xff];
const i16 = (v: number) => u16(v & 0xffff);
const u32 = (v: number) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];
const pad = (bytes: number[], length: number) => [...bytes, ...Array(Math.max(0, length - bytes.length)).fill(0)];
const hex = (bytes: number[]) => bytes.map((b) => b.toString(16).padStart(2, "0")).join("");

const MN = (dev: number, name: string) =>
  pad([...ascii("MN"), 1, 1, ...u16(dev), ...u16(3), name.length, ...ascii(name)], 25);
const MI = (dev: number, a: number[], g: number[], age = 0) => [
  ...ascii("MI"),
  1,
  1,
  ...u16(dev),
  ...u16(9),
  ...u16(age),
  ...a.flatMap(i16),
  ...g.flatMap(i16),
];
const CE = (o: {
  ver?: number;
  enc?: number;
  stream?: number;
  dev?: number;
  rate?: number;
  first?: number;
  count: number;
  data: number[];
}) => [
  ...ascii("CE"),
  o.ver ?? 1,
  1,
  ...u16(o.dev ?? 7),
  o.stream ?? 0,
  0x05,
  ...u16(o.rate ?? 500),
  ...u32(77),
  ...u32(o.first ?? 1000),
  o.count,
  o.enc ?? o.ver ?? 1,
  ...o.data,
];
const EG = (payload: number[], length = payload.length) => [
  ...ascii("EG"),
  1,
  3,
  0xd8,
  0,
  ...u32(123456),
  ...u16(length),
  ...payload,
];
const summary14 = (dev: number, o: { hr: number; q: number; motion: number; flags: number; battery: number }) => [
  ...u16(dev),
  0,
  0,
  o.hr,
  0,
  o.q,
  o.motion,
  o.flags,
  o.battery,
  0,
  0,
  0,
  0,
];
const summary23 = (
  dev: number,
  o: {
    hr: number;
    rr: number;
    conf: number;
    q: number;
    motion: number;
    cadence: number;
    anomaly: number;
    flags: number;
    battery: number;
  },
) => pad([...u16(dev), 0, 0, o.hr, ...u16(o.rr), o.conf, o.q, o.motion, o.cadence, o.anomaly, o.flags, o.battery], 23);

const line = (seq: number, text: string, at = 1000 + seq): SerialLine => ({ seq, hostArrivalMs: at, text });
const parse = (bytes: number[]) => parseSerialLine(`rx ${hex(bytes)}`, 5000);

describe("hex in a line", () => {
  it.each([
    ["the token after GWECG1", "GWECG1 0a0b0c note", [10, 11, 12]],
    ["the longest even run otherwise", `x ${"ab".repeat(12)} y ${"cd".repeat(13)}`, Array(13).fill(0xcd)],
    ["an odd GWECG1 token falls back to a run", `GWECG1 abc ${"01".repeat(12)}`, Array(12).fill(1)],
  ])("reads %s", (_name, text, bytes) => {
    expect(Array.from(hexPayload(text) ?? [])).toEqual(bytes);
  });

  it("ignores runs shorter than 24 digits or of odd length", () => {
    expect(hexPayload(`seq ${"ab".repeat(11)} ${"a".repeat(25)}`)).toBeNull();
  });
});

describe("serial reports", () => {
  it("reads a device name, binary and JSON", () => {
    expect(parse(MN(7, "Anna  "))).toEqual({ kind: "name", deviceId: 7, name: "Anna" });
    expect(
      parseSerialLine('gw {"kind":"gateway_device_name","device_id":9,"name":"A very long device name"}', 1),
    ).toEqual({
      kind: "name",
      deviceId: 9,
      name: "A very long devi",
    });
    expect(parseSerialLine('{"kind":"gateway_device_name","device_id":9,"seq":-1,"name":"x"}', 1)).toBeNull();
  });

  it("scales IMU reports to g and degrees per second", () => {
    const r = parse(MI(7, [2048, -1024, 0], [1000, 0, -1], 40));
    expect(r).toMatchObject({
      kind: "imu",
      record: {
        device_id: 7,
        ts_ms: 4960,
        imu_accel_x: 1,
        imu_accel_y: -0.5,
        imu_accel_z: 0,
        imu_gyro_x: 61.03515625,
        imu_gyro_z: -0.06103515625,
      },
    });
    const json = parseSerialLine(
      '{"kind":"gateway_imu","device_id":7,"seq":1,"accel_x":0.1,"accel_y":0.2,"accel_z":1,"gyro_x":0,"gyro_y":0,"gyro_z":0}',
      50,
    );
    expect(json).toMatchObject({ kind: "imu", record: { imu_accel_z: 1, ts_ms: 50 } });
  });

  it.each([
    ["version 1 samples", CE({ count: 3, data: [...i16(100), ...i16(-2), ...i16(32767)] }), [100, -2, 32767], null],
    ["version 2 deltas", CE({ ver: 2, count: 3, data: [...i16(1000), 1, 0xfe] }), [1000, 1128, 872], null],
    // 32767 + 128 wraps to -32641, as the studio's own decoder gives.
    [
      "version 2 deltas past the 16-bit range",
      CE({ ver: 2, count: 2, data: [...i16(32767), 1] }),
      [32767, -32641],
      null,
    ],
    [
      "two delta leads",
      CE({ ver: 2, stream: 2, count: 4, data: [...i16(10), 1, ...i16(-10), 0xff] }),
      [10, 138],
      [-10, -138],
    ],
  ])("decodes %s", (_name, bytes, samples, alt) => {
    const r = parse(bytes);
    expect(r).toMatchObject({
      kind: "ecg",
      frame: {
        device_id: 7,
        samples,
        alt_samples: alt,
        sample_rate_hz: 500,
        first_sample_index: 1000,
        flags: 5,
        ts_ms: 5000,
      },
    });
  });

  it("rounds the frame's device time from its first index", () => {
    const r = parse(CE({ rate: 300, first: 1001, count: 1, data: i16(1) }));
    expect(r?.kind === "ecg" && r.frame.tick_ms).toBe(3337);
  });

  it("opens a gateway envelope of exactly the announced length", () => {
    const core = CE({ count: 2, data: [...i16(5), ...i16(6)] });
    expect(parse(EG(core))).toMatchObject({ kind: "ecg", frame: { samples: [5, 6] } });
    expect(parse(EG([...core, 0], core.length))?.kind).not.toBe("ecg");
  });

  it.each([
    ["an odd count of two leads", CE({ ver: 2, stream: 2, count: 3, data: [...i16(1), 1, ...i16(1)] })],
    ["a byte count that does not fit", CE({ count: 3, data: [...i16(1), ...i16(2)] })],
    ["version 1 with encoding 2", CE({ ver: 1, enc: 2, count: 2, data: [...i16(1), 1] })],
    ["two leads in version 1", CE({ ver: 1, stream: 2, count: 2, data: [...i16(1), ...i16(2)] })],
    ["a stream id of 1", CE({ stream: 1, count: 1, data: i16(1) })],
    ["a rate of 0", CE({ rate: 0, count: 1, data: i16(1) })],
    ["65 samples", CE({ count: 65, data: Array(130).fill(0) })],
  ])("refuses %s", (_name, bytes) => {
    expect(parse(bytes)?.kind).not.toBe("ecg");
  });

  it("reads the respiration and beat frames with motion at rest", () => {
    const ir = [...ascii("IR"), 1, 1, ...u16(7), 0, 0, ...i16(-300), ...u16(900), 77];
    expect(parse(ir)).toMatchObject({
      kind: "telemetry",
      record: {
        device_id: 7,
        resp_z_sample: -300,
        resp_envelope: 900,
        resp_z_signal_quality: 77,
        resp_signal_quality: 77,
        motion: 0,
        motion_activity: 0,
        flags: 0,
      },
    });
    const pr = [...ascii("PR"), 1, 1, ...u16(7), 0, 0, 3, 2, 0, 80, 70, 1, 45, ...u16(150), ...u16(4000)];
    expect(parse(pr)).toMatchObject({
      record: {
        resp_flags: 3,
        resp_source: 2,
        resp_rate_bpm: null,
        resp_confidence: 80,
        resp_signal_quality: 70,
        resp_invalidation_reason: 1,
        resp_phase_deg: 45,
        resp_age_ms: 150,
        resp_interval_ms: 4000,
      },
    });
    const eb = [...ascii("EB"), 1, 1, ...u16(7), 0, 0, ...u16(65535), 5, 4, 91, ...u16(750), ...u32(2 ** 32 - 1)];
    expect(parse(eb)).toMatchObject({
      record: {
        hr_source: "beat",
        beat_sequence: 65535,
        beat_flags: 5,
        beat_source: 4,
        beat_confidence: 91,
        rr_ms: 750,
        hr_bpm: 80,
        hr_valid: true,
        electrode_detached: true,
        beat_tick_ms: 2 ** 32 - 1,
        ts_ms: 2 ** 32 - 1,
        motion: 0,
      },
    });
  });

  it("reads core summaries by their length", () => {
    expect(parse(summary14(7, { hr: 66, q: 90, motion: 12, flags: 8 | 1, battery: 80 }))).toMatchObject({
      record: {
        device_id: 7,
        hr_bpm: 66,
        quality: 90,
        motion: 12,
        flags: 9,
        battery: 80,
        hr_valid: true,
        hr_held: false,
        hr_source: "summary",
      },
    });
    const s23 = summary23(7, {
      hr: 70,
      rr: 857,
      conf: 88,
      q: 91,
      motion: 20,
      cadence: 110,
      anomaly: 3,
      flags: 16 | 2,
      battery: 255,
    });
    expect(parse(s23)).toMatchObject({
      record: {
        hr_bpm: 70,
        rr_ms: 857,
        hr_confidence: 88,
        quality: 91,
        contact_quality: 91,
        motion: 20,
        motion_cadence: 110,
        anomaly_pct: 3,
        hr_held: true,
        electrode_detached: true,
        battery: 255,
      },
    });
    const s27 = pad([...s23, ...u32(42)], 27);
    expect(parse(s27)).toMatchObject({ record: { finalize_seq: 42 } });
    const s13 = pad([...u16(7), 0, 0, 0, 60, 9, 4, 99], 13);
    expect(parse(s13)).toMatchObject({ record: { quality: 60, motion: 9, flags: 4, battery: 99 } });
    expect((parse(s13) as { record: Record<string, unknown> }).record.hr_bpm).toBeUndefined();
  });

  it.each([
    ["flags bit 7", summary14(7, { hr: 66, q: 90, motion: 1, flags: 0x80, battery: 80 })],
    ["a battery of 101", summary14(7, { hr: 66, q: 90, motion: 1, flags: 0, battery: 101 })],
    ["device 0", summary14(0, { hr: 66, q: 90, motion: 1, flags: 0, battery: 80 })],
    [
      "a heart rate above 240",
      summary23(7, { hr: 241, rr: 1, conf: 1, q: 1, motion: 1, cadence: 1, anomaly: 1, flags: 0, battery: 1 }),
    ],
    [
      "a quality above 100",
      summary23(7, { hr: 60, rr: 1, conf: 1, q: 101, motion: 1, cadence: 1, anomaly: 1, flags: 0, battery: 1 }),
    ],
  ])("refuses a summary with %s", (_name, bytes) => {
    expect(parse(bytes)).toBeNull();
  });

  it("reads JSON telemetry with its alternative names", () => {
    const t = parseSerialLine(
      '{"kind":"gateway_telemetry","device_id":7,"hr_bpm":71,"resp_filtered_icg_sample":0.3,"resp_icg_signal_quality":66,"battery":50}',
      9,
    );
    expect(t).toMatchObject({
      record: {
        hr_bpm: 71,
        hr_source: "summary",
        resp_z_sample: 0.3,
        resp_z_signal_quality: 66,
        battery: 50,
        host_arrival_ms: 9,
      },
    });
    const r = parseSerialLine(
      '{"event_type":"resp_summary","device_id":7,"flags":3,"resp_rate_bpm":12,"hr_bpm":90}',
      9,
    );
    expect(r).toMatchObject({ record: { resp_flags: 3, resp_rate_bpm: 12 } });
    expect((r as { record: Record<string, unknown> }).record.hr_bpm).toBeUndefined();
    expect(parseSerialLine('{"kind":"beat_hr","device_id":7,"rr_ms":600}', 9)).toMatchObject({
      record: { transport: "usb_serial", hr_bpm: 100 },
    });
    expect(parseSerialLine("{not json", 9)).toBeNull();
  });

  it("reads a respiration summary from a gateway diagnostic line", () => {
    const head = [0x50, 0x52, 1, 1, 7, 0, 0, 0, 3, 2, 14, 80, 70, 0, 90, 0x96, 0x00];
    const text = `rx diag magic=0x5250 len=19 head=[${head.map((b) => `0x${b.toString(16)}`).join(" ")}]`;
    expect(parseSerialLine(text, 1)).toMatchObject({ record: { device_id: 7, resp_rate_bpm: 14, resp_age_ms: 150 } });
    expect((parseSerialLine(text, 1) as { record: Record<string, unknown> }).record.resp_interval_ms).toBeUndefined();
    expect(parseSerialLine(text.replace("len=19", "len=17"), 1)).toBeNull();
  });
});

describe("serial lines into the model", () => {
  const hrv = hrvSettings();

  it("names a device from its name line and takes the summary's heart rate", () => {
    const names = new Map<number, string>();
    const r = applySerialLines(
      freshModel("usb_serial"),
      [
        line(1, `rx ${hex(MN(7, "Desk 3"))}`),
        line(2, `rx ${hex(summary14(7, { hr: 64, q: 90, motion: 5, flags: 9, battery: 70 }))}`),
      ],
      names,
      { hrv },
    );
    expect(r.model.devices.map((d) => [d.deviceId, d.alias, d.hrBpm])).toEqual([[7, "Desk 3", 64]]);
    expect(r.model.sourceLabel).toBe("1 device via USB serial");
    expect(r.model.deviceNamesById).toEqual({ 7: "Desk 3" });
    expect([...r.names]).toEqual([[7, "Desk 3"]]);
  });

  it("updates IMU only for a known device and applies names learned earlier to ECG", () => {
    const names = new Map([[8, "Bench"]]);
    const r = applySerialLines(
      freshModel("usb_serial"),
      [
        line(1, `rx ${hex(MI(9, [2048, 0, 0], [0, 0, 0]))}`),
        line(2, `GWECG1 ${hex(CE({ dev: 8, count: 2, data: [...i16(1), ...i16(2)] }))}`),
      ],
      names,
      { hrv },
    );
    expect(r.model.devices.map((d) => [d.deviceId, d.alias, d.points.length])).toEqual([[8, "Bench", 2]]);
  });

  it("leaves the model alone when no line fits", () => {
    const model = freshModel("usb_serial");
    expect(applySerialLines(model, [line(1, "boot ok")], new Map(), { hrv }).model).toBe(model);
  });

  it.each([
    [0, { newestSeq: 50, oldestSeq: 40 }, false],
    [10, { newestSeq: 10, oldestSeq: 20, droppedBeforeAfterSeq: true }, false],
    [10, { newestSeq: 30, oldestSeq: 11 }, false],
    [10, { newestSeq: 30, oldestSeq: 12 }, true],
    [10, { newestSeq: 30, oldestSeq: 5, droppedBeforeAfterSeq: true }, true],
    [10, { newestSeq: null, oldestSeq: 30 }, false],
  ])("from position %i, %j means lines were lost: %s", (position, answer, lost) => {
    expect(linesLost(position, answer)).toBe(lost);
  });

  it("keeps the newest 512 lines of a snapshot", () => {
    const lines = Array.from({ length: 600 }, (_, i) => line(i + 1, "x"));
    const kept = keepNewestLines({ connected: true, lines });
    expect([kept.lines.length, kept.lines[0].seq]).toEqual([512, 89]);
  });
});
