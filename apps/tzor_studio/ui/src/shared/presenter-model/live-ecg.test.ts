import { describe, expect, it } from "vitest";
import { hrvSettings } from "../hrv/hrv";
import { applyFrames, browserFrame, desktopFrame, joinFrames, LiveEcgQueue, type LiveEcgFrame } from "./live-ecg";
import { mergeRecords } from "./merge";
import { freshModel, type PresenterModel } from "./types";

const hrv = hrvSettings();

// A frame as the studio publishes it on the stream and the desktop event.
const wire = (patch: Record<string, unknown> = {}) => ({
  kind: "live_ecg",
  ts_ms: 10_000,
  gw_id: 0,
  rssi: -40,
  gateway_rx_ms: 1234,
  device_id: 7,
  stream_id: 0,
  flags: 5,
  sample_rate_hz: 500,
  frame_seq: 1,
  tick_ms: 0,
  first_sample_index: 0,
  sample_count: 4,
  samples: [10, 20, 30, 40],
  alt_samples: null,
  sequence_gap: 0,
  sample_gap: 0,
  reordered: false,
  ...patch,
});

const frame = (patch: Partial<LiveEcgFrame> = {}): LiveEcgFrame => ({
  device_id: 7,
  ts_ms: 10_000,
  stream_id: 0,
  flags: 5,
  sample_rate_hz: 500,
  first_sample_index: 0,
  samples: [10, 20, 30, 40],
  alt_samples: null,
  sequence_gap: 0,
  sample_gap: 0,
  reordered: 0,
  ...patch,
});

const withDevice = (): PresenterModel =>
  mergeRecords(
    freshModel("ethernet"),
    [
      {
        device_id: 7,
        transport: "ethernet",
        host_arrival_ms: 9_000,
        ts_ms: 9_000,
        hr_bpm: 70,
        hr_source: "summary",
        quality: 88,
      },
    ],
    { hrv },
  );
const ecgPoints = (m: PresenterModel) => m.devices[0].points.filter((p) => p.ecg_sample_index !== undefined);

describe("frame checks", () => {
  it("takes a stream frame whose alternate lead is null as a single-lead frame", () => {
    expect(browserFrame(wire())).toMatchObject({
      device_id: 7,
      samples: [10, 20, 30, 40],
      alt_samples: null,
      reordered: 0,
    });
    expect(browserFrame(wire({ alt_samples: [1, 2, 3, 4], reordered: true }))).toMatchObject({
      alt_samples: [1, 2, 3, 4],
      reordered: 1,
    });
  });

  it.each([
    ["a missing gateway id", { gw_id: undefined }],
    ["a text number", { rssi: "-40" }],
    ["a non-finite time", { ts_ms: null }],
    ["a count that disagrees", { sample_count: 5 }],
    ["a sample that is not a number", { samples: [10, 20, "x", 40] }],
    ["an alternate lead of another length", { alt_samples: [1, 2] }],
    ["reordered as a number", { reordered: 0 }],
    ["another kind", { kind: "beat_hr" }],
  ])("refuses %s", (_name, patch) => {
    expect(browserFrame(wire(patch))).toBeNull();
  });

  it("asks only device, rate and samples of a desktop event", () => {
    expect(desktopFrame({ device_id: 7, sample_rate_hz: 250, samples: [1, 2] }, 77)).toMatchObject({
      ts_ms: 77,
      stream_id: 0,
      first_sample_index: null,
      alt_samples: null,
    });
    expect(desktopFrame({ device_id: 7, samples: [1] }, 0)).toBeNull();
    expect(desktopFrame({ device_id: 7, sample_rate_hz: 250, samples: "1,2" }, 0)).toBeNull();
  });
});

describe("the queue", () => {
  it("keeps the newest 256 frames and counts what it drops", () => {
    const q = new LiveEcgQueue();
    for (let i = 0; i < 300; i += 1) q.push(frame({ first_sample_index: i }));
    expect([q.length, q.dropped, q.highWater]).toEqual([256, 44, 256]);
    expect(q.take()[0].first_sample_index).toBe(44);
    q.push(frame());
    q.discard();
    expect([q.length, q.dropped]).toEqual([0, 45]);
  });
});

describe("joining frames", () => {
  it("joins frames of one device, stream and rate that continue each other", () => {
    const joined = joinFrames([
      frame({ first_sample_index: 0, ts_ms: 1 }),
      frame({ device_id: 8, first_sample_index: 4 }),
      frame({ first_sample_index: 4, ts_ms: 2, sample_gap: 3, flags: 1 }),
      frame({ first_sample_index: 9, ts_ms: 3 }),
      frame({ first_sample_index: 13, ts_ms: 4, alt_samples: [1, 1, 1, 1] }),
      frame({ first_sample_index: 13, ts_ms: 5, sample_rate_hz: 250 }),
    ]);
    expect(joined.map((f) => [f.device_id, f.first_sample_index, f.samples.length, f.ts_ms])).toEqual([
      [7, 0, 8, 2],
      [8, 4, 4, 10_000],
      [7, 9, 4, 3],
      [7, 13, 4, 4],
      [7, 13, 4, 5],
    ]);
    expect([joined[0].sample_gap, joined[0].flags]).toEqual([3, 1]);
  });
});

describe("applying frames", () => {
  it("times the samples so the last falls on the frame's time, then continues from the previous point", () => {
    let m = applyFrames(withDevice(), [frame({ samples: [4096, -20_000, 30, 40] })]);
    const first = ecgPoints(m);
    expect(first.map((p) => p.ts_ms)).toEqual([9994, 9996, 9998, 10_000]);
    expect(first.map((p) => p.host_arrival_ms)).toEqual([10_000, 10_000, 10_000, 10_000]);
    expect(first.map((p) => p.ecg_r_peak_amp)).toEqual([1, -2.5, 30 / 4096, 40 / 4096]);
    expect(first[0]).toMatchObject({
      ecg_raw_sample: 4096,
      ecg_alt_raw_sample: null,
      ecg_qrs_width_ms: 34,
      ecg_baseline_wander: 0,
      ecg_stream_id: 0,
      ecg_sample_rate_hz: 500,
      hr_bpm: 70,
      quality: 88,
    });
    // A frame that starts two samples later than expected leaves a gap of three periods.
    m = applyFrames(m, [frame({ first_sample_index: 6, ts_ms: 10_100, samples: [1, 2] })]);
    expect(
      ecgPoints(m)
        .slice(4)
        .map((p) => [p.ecg_sample_index, p.ts_ms]),
    ).toEqual([
      [6, 10_006],
      [7, 10_008],
    ]);
  });

  it("adds only the samples not applied before, and nothing for a frame of old samples", () => {
    let m = applyFrames(withDevice(), [frame()]);
    m = applyFrames(m, [frame({ first_sample_index: 2, samples: [30, 40, 50, 60], ts_ms: 10_004 })]);
    expect(ecgPoints(m).map((p) => p.ecg_raw_sample)).toEqual([10, 20, 30, 40, 50, 60]);
    const before = ecgPoints(m).length;
    m = applyFrames(m, [frame({ first_sample_index: 1, samples: [20, 30], reordered: 1 })]);
    expect(ecgPoints(m).length).toBe(before);
    expect(m.devices[0].liveEcgLateOrReorderedTotal).toBe(1);
  });

  it("moves the device's time, flags and gap counters", () => {
    const m = applyFrames(withDevice(), [
      frame({ flags: 1, sequence_gap: 2, sample_gap: -4, ts_ms: 12_000 }),
      frame({ first_sample_index: 4, sequence_gap: 1, sample_gap: 3, ts_ms: 12_008 }),
    ]);
    const d = m.devices[0];
    expect([d.lastSeenMs, d.lastLiveEcgSeenMs, d.flags]).toEqual([12_008, 12_008, 5]);
    expect([d.liveEcgSequenceGapTotal, d.liveEcgSampleGapTotal]).toEqual([3, 3]);
  });

  it("keeps the alternate lead beside the first and leaves beats out of the samples", () => {
    let m = mergeRecords(
      withDevice(),
      [{ device_id: 7, host_arrival_ms: 9_500, hr_source: "beat", beat_sequence: 4, beat_tick_ms: 400, rr_ms: 800 }],
      { hrv },
    );
    m = applyFrames(m, [frame({ alt_samples: [-1, -2, -3, -4] })]);
    const pts = ecgPoints(m);
    expect(pts.map((p) => p.ecg_alt_raw_sample)).toEqual([-1, -2, -3, -4]);
    expect(pts.every((p) => p.beat_sequence === null && p.hr_source === null)).toBe(true);
  });

  it("creates a device it has not seen", () => {
    const m = applyFrames(freshModel("wifi"), [frame({ device_id: 12 })]);
    expect(m.devices.map((d) => [d.deviceId, d.transport, d.points.length])).toEqual([[12, "wifi", 4]]);
    expect(m.sourceLabel).toBe("1 device via Wi\u2011Fi");
  });
});
