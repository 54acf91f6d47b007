import { describe, expect, it } from "vitest";
import { hrvSettings } from "../hrv/hrv";
import type { Snapshot } from "../../api/schemas/live-ops";
import { beatRecord, clearedWearerDevice, joinSnapshot, statusRecords } from "./ethernet";
import { cutHistory, HISTORY_LIMIT } from "./history";
import {
  deviceLiveness,
  hrStatus,
  hrStatusBadgeVariant,
  hrStatusCode,
  hrStatusLongLabel,
  hrStatusShortLabel,
} from "./liveness";
import { beatInOrder, mergeRecords, newDevice, recomputeHrv, resetDeviceForNewWearer } from "./merge";
import { effectiveSampleRateHz, outputModels, type OutputInput } from "./output";
import { afterClose, nextPollDelayMs, pollIntervalMs, streamUrl } from "./schedule";
import { freshModel, mergedLabel, type PresenterModel, type PresenterSample, type TelemetryRecord } from "./types";

const hrv = hrvSettings();
const merge = (model: PresenterModel, ...records: TelemetryRecord[]) => mergeRecords(model, records, { hrv });
const summary = (id: number, at: number, patch: Partial<TelemetryRecord> = {}): TelemetryRecord => ({
  device_id: id,
  transport: "ethernet",
  ts_ms: at,
  host_arrival_ms: at,
  hr_bpm: 72,
  hr_source: "summary",
  quality: 90,
  battery: 80,
  ...patch,
});
const beat = (id: number, at: number, seq: number | null, tick: number | null, rr = 800): TelemetryRecord => ({
  device_id: id,
  transport: "ethernet",
  ts_ms: at,
  host_arrival_ms: at,
  hr_source: "beat",
  hr_bpm: Math.round(60000 / rr),
  rr_ms: rr,
  beat_sequence: seq,
  beat_tick_ms: tick,
  beat_flags: 1,
});
const device = (m: PresenterModel, id: number) => m.devices.find((d) => d.deviceId === id)!;

describe("deviceLiveness and hrStatus", () => {
  it.each([
    [0, "online"],
    [15_000, "online"],
    [15_001, "degraded"],
    [45_000, "degraded"],
    [45_001, "stale"],
    [120_000, "stale"],
    [120_001, "offline"],
    [-5_000, "online"],
  ])("a report %i ms old is %s", (age, word) => {
    expect(deviceLiveness(1_000_000 - age, 1_000_000)).toBe(word);
  });

  it.each([null, undefined, Number.NaN, Number.POSITIVE_INFINITY])("a last-seen time of %s is offline", (seen) => {
    expect(deviceLiveness(seen, 1_000_000)).toBe("offline");
  });

  it.each([
    [{ flags: 2 | 8 }, "DETACHED"],
    [{ flags: 8, electrodeDetached: false }, "VALID"],
    [{ flags: 2, electrodeDetached: false, hrValid: true }, "VALID"],
    [{ flags: 8 | 16, hrValid: false }, "HELD"],
    [{ flags: 16, hrHeld: false, hr_bpm: 70 }, "STALE"],
    [{ flags: 64, hr_bpm: 0 }, "LOCKING"],
    [{ flags: 64, hr_bpm: 70 }, "STALE"],
    [{ flags: 0 }, "NO_SIGNAL"],
    [{}, "NO_SIGNAL"],
  ])("%o reads %s", (input, status) => {
    expect(hrStatus(input)).toBe(status);
  });

  it("labels each status", () => {
    const all = ["VALID", "HELD", "STALE", "LOCKING", "DETACHED", "NO_SIGNAL"] as const;
    expect(
      all.map((s) => [hrStatusShortLabel(s), hrStatusLongLabel(s), hrStatusBadgeVariant(s), hrStatusCode(s)]),
    ).toEqual([
      ["Live HR", "Live heart rate", "default", "valid"],
      ["Held HR", "Held heart rate", "secondary", "held"],
      ["Stale HR", "Last known heart rate", "outline", "stale"],
      ["Locking", "Locking onto signal", "secondary", "locking"],
      ["Detached", "Check electrode/contact", "destructive", "detached"],
      ["No HR", "No heart rate", "outline", "no_signal"],
    ]);
  });
});

describe("merging telemetry", () => {
  it("keeps the shown rate when a summary is implausible and marks it suspect", () => {
    let m = merge(freshModel("ethernet"), summary(7, 1000));
    m = merge(m, summary(7, 1500, { hr_bpm: 250 }));
    const d = device(m, 7);
    expect([d.hrBpm, d.summaryHrBpm, d.hrSuspect]).toEqual([72, 72, true]);
    expect(d.points.at(-1)).toMatchObject({ hr_bpm: 72, hr_raw_bpm: 250, hr_suspect: true });
    m = merge(m, summary(7, 2000, { hr_bpm: 64 }));
    expect([device(m, 7).hrBpm, device(m, 7).hrSuspect]).toEqual([64, false]);
  });

  it.each([
    [
      "a summary",
      summary(7, 1000, { hr_bpm: 70 }),
      { summaryHrBpm: 70, beatHrBpm: null, hrBpm: 70, hrSource: "summary" },
    ],
    ["a beat", beat(7, 1000, 5, 5000, 750), { summaryHrBpm: null, beatHrBpm: 80, hrBpm: null, hrSource: "beat" }],
    [
      "a mock record with an interval",
      { device_id: 7, transport: "mock", host_arrival_ms: 1000, hr_bpm: 80, rr_ms: 750 } as TelemetryRecord,
      { summaryHrBpm: null, beatHrBpm: 80, hrBpm: 80, hrSource: "beat" },
    ],
    [
      "a record with a rate and no source",
      { device_id: 7, transport: "usb_serial", host_arrival_ms: 1000, hr_bpm: 66 } as TelemetryRecord,
      { summaryHrBpm: 66, hrBpm: 66, hrSource: "summary" },
    ],
  ])("reads the source of %s", (_name, record, expected) => {
    expect(device(merge(freshModel("ethernet"), record), 7)).toMatchObject(expected);
  });

  it.each([
    ["a summary", summary(7, 2000), true, false],
    ["quality alone", { device_id: 7, host_arrival_ms: 2000, quality: 50 }, true, false],
    ["a beat", beat(7, 2000, 6, 6000), false, false],
    ["an IMU report", { device_id: 7, host_arrival_ms: 2000, quality: 50, imu_accel_x: 0.1 }, false, true],
    ["respiration alone", { device_id: 7, host_arrival_ms: 2000, resp_rate_bpm: 12 }, false, false],
  ])("classifies %s (summary %s, IMU %s)", (_name, record, isSummary, isImu) => {
    const m = merge(freshModel("ethernet"), record as TelemetryRecord);
    expect(device(m, 7).lastSummarySeenMs).toBe(isSummary ? 2000 : null);
    expect(device(m, 7).lastImuSeenMs).toBe(isImu ? 2000 : null);
  });

  it("derives a new device's acceleration from its motion and keeps it afterwards", () => {
    let m = merge(freshModel("ethernet"), summary(7, 1000, { motion: 80, motion_activity: 10, motion_cadence: 300 }));
    expect(device(m, 7).accel).toEqual({ x: 0.30000000000000004, y: -0.4, z: 0.5 });
    m = merge(m, summary(7, 1500, { motion: 0, accel_z: 0.2 }));
    expect(device(m, 7).accel).toEqual({ x: 0.30000000000000004, y: -0.4, z: 0.2 });
  });

  it("replaces IMU vectors only with all three axes", () => {
    let m = merge(freshModel("ethernet"), {
      device_id: 7,
      host_arrival_ms: 1,
      imu_accel_x: 1,
      imu_accel_y: 2,
      imu_accel_z: 3,
    });
    m = merge(m, { device_id: 7, host_arrival_ms: 2, imu_accel_x: 9, imu_accel_y: 9 });
    expect(device(m, 7).imuAccel).toEqual({ x: 1, y: 2, z: 3 });
    expect(device(m, 7).imuGyro).toBeNull();
  });

  it("smooths the heart rate by 0.28 of each step", () => {
    let m = merge(freshModel("ethernet"), summary(7, 1000, { hr_bpm: 60 }));
    m = merge(m, summary(7, 1500, { hr_bpm: 100 }));
    m = merge(m, summary(7, 2000, { hr_bpm: 100 }));
    expect(device(m, 7).points.map((p) => p.hr_bpm_smoothed)).toEqual([60, 71.2, 71.2 + 28.8 * 0.28]);
  });

  it("stores a battery above 100 as unknown", () => {
    let m = merge(freshModel("ethernet"), summary(7, 1000, { battery: 255 }));
    expect(device(m, 7).battery).toBeNull();
    m = merge(m, summary(7, 1500, { battery: 64 }));
    expect(device(m, 7).battery).toBe(64);
    m = merge(m, summary(7, 2000, { battery: 255 }));
    expect(device(m, 7).battery).toBeNull();
    expect(device(merge(freshModel("ethernet"), summary(8, 1, { battery: 0 })), 8).battery).toBe(0);
  });

  it("orders devices by first report, then id, and names them", () => {
    let m = merge(freshModel("ethernet"), summary(9, 1000), summary(3, 1000), summary(5, 900, { alias: "  Lab  " }));
    expect(m.devices.map((d) => [d.deviceId, d.alias])).toEqual([
      [5, "Lab"],
      [3, "Unknown-3"],
      [9, "Unknown-9"],
    ]);
    expect(m.sourceLabel).toBe("3 devices via Ethernet");
    m = merge(m, summary(5, 2000, { alias: "" }));
    expect(device(m, 5).alias).toBe("Lab");
  });

  it.each([
    [0, true],
    [1, false],
    [65536, true],
    [-4, true],
  ])("skips a device id of %i", (id, skipped) => {
    expect(merge(freshModel("ethernet"), summary(id, 1)).devices.length).toBe(skipped ? 0 : 1);
  });

  it.each([
    ["usb_serial", "1 device via USB serial"],
    ["mock", "1 device via mock data"],
    ["wifi", "1 device via Wi\u2011Fi"],
    ["ethernet", "1 device via Ethernet"],
  ] as const)("labels a merge over %s", (transport, label) => {
    expect(mergedLabel(1, transport)).toBe(label);
  });

  it("appends no point for a report that repeats the newest", () => {
    let m = merge(freshModel("ethernet"), summary(7, 1000));
    m = merge(m, summary(7, 1000));
    expect(device(m, 7).points).toHaveLength(1);
    m = merge(m, summary(7, 1000, { quality: 91 }));
    expect(device(m, 7).points).toHaveLength(2);
  });
});

describe("beat order", () => {
  const prior = (seq: number | null, tick: number | null) => ({
    ...newDevice(7, "ethernet", 0),
    beatSequence: seq,
    beatTickMs: tick,
  });
  it.each([
    [65535, 1, true],
    [65535, 0, false],
    [100, 100, false],
    [100, 101, true],
    [100, 100 + 32767, true],
    [100, 100 + 32768, false],
    [1, 65534, false],
  ])("sequence %i then %i is accepted: %s", (old, next, ok) => {
    expect(beatInOrder(prior(old, 0), beat(7, 0, next, 5))).toBe(ok);
  });

  it.each([
    [2 ** 32 - 10, 5, true],
    [5, 2 ** 32 - 10, false],
    [1000, 1000, false],
    [0, 2 ** 31 - 1, true],
    [0, 2 ** 31, false],
  ])("without sequences, tick %i then %i is accepted: %s", (old, next, ok) => {
    expect(beatInOrder(prior(null, old), beat(7, 0, null, next))).toBe(ok);
  });

  it("refuses an old beat as a whole and merges a newer one", () => {
    let m = merge(freshModel("ethernet"), beat(7, 1000, 65535, 10_000));
    const before = m;
    m = merge(m, beat(7, 1800, 0, 10_800));
    expect(m).toBe(before);
    m = merge(m, beat(7, 1800, 1, 10_800));
    expect(device(m, 7).points).toHaveLength(2);
    expect(device(m, 7).beatSequence).toBe(1);
  });

  it("does not check mock and serial beats", () => {
    const mock = { ...beat(7, 1000, 5, 5000), transport: "mock" as const };
    let m = merge(freshModel("mock"), mock, { ...mock, host_arrival_ms: 1100, beat_sequence: 3 });
    expect(device(m, 7).beatSequence).toBe(3);
    m = mergeRecords(freshModel("usb_serial"), [beat(7, 1000, 5, 5000), beat(7, 1100, 4, 4000)], {
      hrv,
      checkBeatOrder: false,
    });
    expect(device(m, 7).beatSequence).toBe(4);
  });
});

describe("history", () => {
  const point = (at: number, beatSeq: number | null): PresenterSample =>
    ({ host_arrival_ms: at, ts_ms: at, beat_sequence: beatSeq, hr_source: null }) as PresenterSample;

  it("keeps the newest 1,250 beats of the last 300 s and fills the rest of 6,688 with other points", () => {
    const points: PresenterSample[] = [];
    // 2,000 beats over 400 s, then 6,000 fast samples in the last 1.2 s.
    for (let i = 0; i < 2000; i += 1) points.push(point(i * 200, i + 1));
    for (let i = 0; i < 6000; i += 1) points.push(point(400_000 + i * 0.2, null));
    const cut = cutHistory(points);
    const beats = cut.filter((p) => p.beat_sequence !== null);
    expect(beats.length).toBe(1250);
    expect(beats[0].beat_sequence).toBe(751);
    expect(cut.length).toBe(6688);
    expect(cut.at(-1)).toBe(points.at(-1));
    expect(cut.every((p, i) => i === 0 || p.host_arrival_ms >= cut[i - 1].host_arrival_ms)).toBe(true);
    // At the limit nothing is cut; one point over it cuts: 1,000 beats of the last 300 s and
    // every other point fit the budget.
    const full = points.slice(0, HISTORY_LIMIT);
    expect(cutHistory(full)).toBe(full);
    expect(cutHistory([...full, point(500_000, null)]).length).toBe(1000 + 5200 + 1);
  });

  it("drops beats older than 300 s even under the cap and leaves a short history alone", () => {
    const points: PresenterSample[] = [];
    for (let i = 0; i < 100; i += 1) points.push(point(i * 10_000, i + 1));
    for (let i = 0; i < HISTORY_LIMIT; i += 1) points.push(point(1_000_000 + i, null));
    const cut = cutHistory(points);
    expect(cut.filter((p) => p.beat_sequence !== null).map((p) => p.host_arrival_ms)[0]).toBe(710_000);
    const short = points.slice(0, 10);
    expect(cutHistory(short)).toBe(short);
  });
});

describe("HRV on the model", () => {
  // 200 beats at 800/860 ms alternating, arriving as they happen.
  function beats(n: number, start = 0) {
    const out: TelemetryRecord[] = [];
    let tick = 10_000;
    let at = 1_000_000 + start;
    for (let i = 0; i < n; i += 1) {
      const rr = i % 2 === 0 ? 800 : 860;
      tick += rr;
      at += rr;
      out.push({ ...beat(7, at, (i % 65535) + 1, tick, rr), hr_bpm: 72 });
    }
    return out;
  }

  it("stamps RMSSD and stress on accepted beats and becomes ready", () => {
    const m = merge(freshModel("ethernet"), summary(7, 1_000_000), ...beats(200));
    const d = device(m, 7);
    expect(d.hrvReady).toBe(true);
    expect(d.hrvRmssdMs).toBeCloseTo(60, 9);
    expect(d.hrvSource).toBe("beat_tick");
    expect(d.hrvBaselineRmssdMs).toBeCloseTo(60, 9);
    expect(d.hrvBaselineHeartRateBpm).toBe(72);
    expect(d.points.at(-1)!.hrv_rmssd_ms).toBeCloseTo(60, 9);
    // Before the session baseline is captured the reference (42 ms) stands in: calmer than 50.
    const stamped = d.points.filter((p) => p.stress_score !== null).map((p) => p.stress_score as number);
    expect(stamped[0]).toBeLessThan(45);
    expect(d.points.at(-1)!.stress_score).toBeCloseTo(50, 1);
    expect(d.points[0].stress_score).toBeNull();
  });

  it("recomputes with baselines cleared when the settings change", () => {
    const m = merge(freshModel("ethernet"), ...beats(200));
    const again = recomputeHrv(m, hrvSettings({ baselineMode: "reference" }));
    expect(device(again, 7).hrvBaselineRmssdMs).toBeNull();
    expect(device(again, 7).hrvRmssdMs).toBeCloseTo(60, 9);
  });

  // The next wearer on a device must not inherit the previous wearer's baseline or history.
  it("clears the history, the HRV and both baselines when the wearer is cleared", () => {
    const m = merge(freshModel("ethernet"), ...beats(200));
    const reset = device(resetDeviceForNewWearer(m, 7, 9_999_999), 7);
    expect(reset).toMatchObject({
      points: [],
      firstSeenMs: 9_999_999,
      lastSeenMs: 9_999_999,
      hrvReady: false,
      hrvRmssdMs: null,
      hrvBaselineRmssdMs: null,
      hrvBaselineHeartRateBpm: null,
      hrvAcceptedIntervals: 0,
      liveEcgSequenceGapTotal: 0,
    });
  });
});

describe("the Ethernet and browser feeds", () => {
  it("joins the snapshot and the control state into one status document", () => {
    const joined = joinSnapshot(
      {
        devices: [
          {
            device_id: 7,
            status: "online_acquiring",
            acquiring: true,
            sd_ok: true,
            last_seen_ms: 500,
            stale: false,
            recording: { intent: "start", device_actual: "recording", intent_at_ms: 400, device_summary_at_ms: 500 },
          },
        ],
        gateways: [{ gw_id: 1 }],
      } as unknown as Snapshot,
      { participants: { "7": { device_id: 7, stage: "main" } }, updated_ms: 9 },
    );
    // The members of the API's recording status object, the intent and the device's own report too.
    expect(joined.devices[0].recording_status).toEqual({
      status: "online_acquiring",
      acquiring: true,
      agreement: "confirmed",
      device_actual: "recording",
      device_summary_at_ms: 500,
      intent: "start",
      intent_at_ms: 400,
      sd_ok: true,
      finalize_seq: undefined,
      stale: false,
      last_seen_ms: 500,
    });
    expect(joined.gateways).toHaveLength(1);
    expect(joined.control.participants).toEqual([{ device_id: 7, stage: "main" }]);
    expect(joinSnapshot(null, null).devices).toEqual([]);
  });

  it("turns device entries into records: report time, flags, digit strings and camel case", () => {
    const records = statusRecords(
      {
        devices: [
          {
            device_id: 7,
            recording_status: { last_seen_ms: 1000, acquiring: true, sd_ok: true },
            last_imu_seen_ms: 1200,
            hr_bpm: "71",
            battery: 255,
          },
          { deviceId: "8", lastSeenMs: 900, hrBpm: 60, hrSource: "beat", sd_ok: true },
          { device_id: 9, hr_bpm: 60 },
          {
            device_id: 10,
            recording_status: {
              last_seen_ms: 800,
              acquiring: true,
              device_actual: "idle",
              sd_ok: true,
              status: "online_finalizing",
            },
          },
          { device_id: 0, last_seen_ms: 5 },
          "junk",
        ],
      },
      "wifi",
    );
    expect(records).toEqual([
      {
        device_id: 7,
        transport: "wifi",
        ts_ms: 1200,
        host_arrival_ms: 1200,
        flags: 5,
        hr_bpm: 71,
        battery: 255,
        hr_source: "summary",
      },
      { device_id: 8, transport: "wifi", ts_ms: 900, host_arrival_ms: 900, flags: 4, hr_bpm: 60, hr_source: "beat" },
      // The device's own report outranks the acquiring mirror; a finalizing status sets bit 32.
      { device_id: 10, transport: "wifi", ts_ms: 800, host_arrival_ms: 800, flags: 36 },
    ]);
  });

  it.each([
    [
      {
        kind: "beat_hr",
        device_id: 7,
        rr_ms: 750,
        flags: 5,
        confidence: 90,
        ecg_source: 2,
        beat_sequence: 3,
        beat_tick_ms: 99,
        ts_ms: 10,
      },
      {
        ts_ms: 10,
        hr_bpm: 80,
        beat_flags: 5,
        hr_valid: true,
        electrode_detached: true,
        beat_confidence: 90,
        hr_confidence: 90,
        beat_source: 2,
        beat_sequence: 3,
        beat_tick_ms: 99,
      },
    ],
    [
      { event_type: "beat_hr", device_id: 7, rr_ms: 0, beat_flags: 2, timestamp_ms: 20 },
      { ts_ms: 20, hr_bpm: null, beat_flags: 2, hr_valid: false },
    ],
    [
      { kind: "beat_hr", device_id: 7 },
      { ts_ms: 5000, hr_bpm: null, rr_ms: null },
    ],
  ])("reads beat payload %j", (payload, expected) => {
    expect(beatRecord(payload, "ethernet", 5000)).toMatchObject({
      ...expected,
      host_arrival_ms: 5000,
      hr_source: "beat",
    });
  });

  it.each([{ kind: "beat", device_id: 7 }, { kind: "beat_hr", device_id: "7" }, null, []])("ignores %j", (payload) => {
    expect(beatRecord(payload, "ethernet", 1)).toBeNull();
  });

  it.each([
    [{ command: " assign_wearer ", device_id: 7, value: { wearer_name: "  " } }, 7],
    [{ command: "assign_wearer", device_id: 7, value: { wearer_name: "Ann" } }, null],
    [{ command: "assign_wearer", device_id: "7", value: { wearer_name: "" } }, null],
    [{ command: "assign_wearer", device_id: 7, value: {} }, null],
    [{ command: "move_active", device_id: 7, value: { wearer_name: "" } }, null],
  ])("reads a cleared wearer from %j", (payload, id) => {
    expect(clearedWearerDevice(payload)).toBe(id);
  });
});

describe("output", () => {
  const base: OutputInput = {
    transport: "ethernet",
    aliases: {},
    profiles: {},
    selection: [],
    phaseIds: [],
    now: 200_000,
  };
  const model = () =>
    merge(freshModel("ethernet"), summary(7, 100_000), summary(8, 150_000), summary(9, 70_000), {
      ...summary(101, 150_000),
      transport: "mock",
    });

  it("keeps devices of the transport seen in the last 120 s, with aliases and wearers", () => {
    const { discoveredModel, model: shown } = outputModels(model(), {
      ...base,
      aliases: { 8: " Desk " },
      profiles: { "7": { wearerName: "Ann", profileImageDataUrl: "" } },
    });
    expect(discoveredModel.devices.map((d) => [d.deviceId, d.alias, d.wearerName])).toEqual([
      [7, "Unknown-7", "Ann"],
      [8, "Desk", null],
    ]);
    expect(discoveredModel.deviceNamesById).toEqual({ 8: "Desk" });
    expect(shown.sourceLabel).toBe("2 discovered via Ethernet gateway");
    expect(outputModels(model(), { ...base, transport: "mock" }).model.devices.map((d) => d.deviceId)).toEqual([101]);
  });

  it("narrows to the selection plus devices with a phase record", () => {
    const out = outputModels(model(), { ...base, selection: [8], phaseIds: [7] });
    expect(out.model.devices.map((d) => d.deviceId)).toEqual([7, 8]);
    expect(out.model.sourceLabel).toBe("2 selected / 2 discovered via Ethernet gateway");
    expect(outputModels(model(), { ...base, selection: [8] }).model.sourceLabel).toBe(
      "1 selected / 2 discovered via Ethernet gateway",
    );
  });

  it("keeps the fresh label while nothing is discovered", () => {
    const out = outputModels(freshModel("wifi"), { ...base, transport: "wifi", selection: [3] });
    expect(out.model.sourceLabel).toBe("Waiting for Wi\u2011Fi telemetry");
  });

  it.each([
    ["usb_serial", "USB serial"],
    ["wifi", "Wi-Fi gateway"],
    ["mock", "mock gateway"],
  ] as const)("names %s as %s", (transport, word) => {
    const m = merge(freshModel(transport), { ...summary(7, 199_000), transport });
    expect(outputModels(m, { ...base, transport }).model.sourceLabel).toBe(`1 discovered via ${word}`);
  });

  it("reads the rate from the median arrival gap of the newest 24 points", () => {
    const at = (gaps: number[]) => {
      let m = freshModel("ethernet");
      let t = 1000;
      m = merge(m, summary(7, t, { quality: 0 }));
      gaps.forEach((g, i) => {
        t += g;
        m = merge(m, summary(7, t, { quality: i + 1 }));
      });
      return effectiveSampleRateHz(m.devices);
    };
    expect(at(Array(30).fill(100))).toBe(10);
    expect(at([1, 1, 1, 250, 250])).toBe(4);
    expect(at([...Array(10).fill(1000), ...Array(23).fill(50)])).toBe(20);
    expect(at(Array(5).fill(2))).toBe(240);
    expect(at([])).toBe(12);
    expect(at(Array(5).fill(5000))).toBe(1);
  });
});

describe("schedules", () => {
  it.each([
    ["ethernet", 10, 500],
    ["wifi", 10, 500],
    ["usb_serial", 10, 100],
    ["mock", 10, 100],
    ["mock", 0, 1000],
    ["mock", 200, 10],
    ["mock", 30, 33],
  ] as const)("polls %s at %i Hz every %i ms", (transport, hz, ms) => {
    expect(pollIntervalMs(transport, hz)).toBe(ms);
  });

  it.each([
    [500, 0, 500],
    [500, 120, 380],
    [500, 500, 0],
    [500, 501, 250],
    [100, 900, 250],
  ])("after an interval of %i and a poll of %i ms waits %i ms", (interval, took, wait) => {
    expect(nextPollDelayMs(interval, took)).toBe(wait);
  });

  it("reconnects after 400 ms doubling to the cap, then gives up after 8", () => {
    const delays: (number | null)[] = [];
    let attempt = 0;
    for (let i = 0; i < 9; i += 1) {
      const plan = afterClose(attempt);
      delays.push(plan.delayMs);
      attempt = plan.attempt;
      if (plan.state === "offline") break;
    }
    expect(delays).toEqual([400, 800, 1600, 3200, 6400, 12_800, 25_600, 30_000, null]);
    expect(afterClose(8)).toEqual({ state: "offline", attempt: 8, delayMs: null });
  });

  it("opens the stream on the page's own host", () => {
    expect(streamUrl({ protocol: "http:", host: "127.0.0.1:8787" })).toBe("ws://127.0.0.1:8787/v1/stream");
    expect(streamUrl({ protocol: "https:", host: "lab.local" })).toBe("wss://lab.local/v1/stream");
  });
});
