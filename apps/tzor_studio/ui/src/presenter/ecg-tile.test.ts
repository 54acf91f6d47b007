import { describe, expect, it } from "vitest";
import {
  detectPeaks,
  ecgPicture,
  ecgWaveform,
  freshTileState,
  followScale,
  liveCaption,
  liveSamples,
  liveTrace,
  maxTracePoints,
  notchFilter,
  presetCutoffs,
  reconstructedCaption,
  reconstructedTarget,
  reconstructedTrace,
  readLive,
  redrawsOnClock,
  rrEstimate,
  sweepWindowMs,
  type EcgSettings,
  type EcgSource,
} from "./ecg-tile";
import { device, series } from "./test-fixtures";
import { hrvSettings } from "../shared/hrv/hrv";
import { applyFrames, type LiveEcgFrame } from "../shared/presenter-model/live-ecg";
import { mergeRecords } from "../shared/presenter-model/merge";
import { freshModel, type PresenterSample } from "../shared/presenter-model/types";

const S: EcgSettings = {
  sweepSec: 10,
  amplitude: 1,
  smoothing: 1,
  paddingPct: 20,
  preset: "clinical",
  notchHz: 50,
  bandpass: true,
  notch: true,
  qrsOverlay: true,
  lockClock: false,
  lockedBpm: 72,
};
const amplitude = (v: number[]) => Math.max(...v.map(Math.abs));
const sine = (hz: number, rate: number, n: number) =>
  Array.from({ length: n }, (_, i) => Math.sin((2 * Math.PI * hz * i) / rate));

// 500 Hz samples with a sharp R wave every 800 ms.
function ecgSamples(seconds: number, end: number) {
  const n = seconds * 500;
  const t = Array.from({ length: n }, (_, i) => end - (n - 1 - i) * 2);
  const v = t.map((time) => {
    const phase = ((time % 800) + 800) % 800;
    return 4096 * Math.exp(-0.5 * ((phase - 400) / 8) ** 2) + 200 * Math.sin(time / 300);
  });
  return { t, v };
}

describe("ECG tile sizes and filters", () => {
  it.each([
    [10, 10_000, 900],
    [2, 4000, 420],
    [60, 30_000, 2700],
    [4.0004, 4000, 420],
  ])("a sweep of %s s gives a window of %i ms and at most %i points", (sec, W, N) => {
    expect(sweepWindowMs(sec)).toBe(W);
    expect(maxTracePoints(W)).toBe(N);
  });

  it("caps the point budget at 3,600", () => {
    expect(maxTracePoints(60_000)).toBe(3600);
  });

  it.each([
    ["soft", 0.35, 45],
    ["aggressive", 0.9, 32],
    ["clinical", 0.5, 40],
    ["anything", 0.5, 40],
  ])("cuts %s at %s and %s Hz", (preset, hp, lp) => {
    expect(presetCutoffs(preset)).toEqual({ highPass: hp, lowPass: lp });
  });

  it("notches its frequency and lets the others through", () => {
    const hum = notchFilter(sine(50, 500, 2000), 50, 500).slice(1000);
    const beat = notchFilter(sine(10, 500, 2000), 50, 500).slice(1000);
    expect(amplitude(hum)).toBeLessThan(0.05);
    expect(amplitude(beat)).toBeGreaterThan(0.9);
    // Below 80 Hz the rate counts as 80: a 250 Hz stream notches at w0 = 2 pi 50 / 250 still.
    expect(amplitude(notchFilter(sine(50, 250, 2000), 50, 250).slice(1000))).toBeLessThan(0.05);
  });

  it.each<[EcgSource, Partial<EcgSettings>, boolean]>([
    ["raw", {}, false],
    ["alt_raw", {}, false],
    ["filtered", { bandpass: false, notch: false }, false],
    ["filtered", {}, true],
    ["filtered", { bandpass: false }, true],
    ["qrs_enhanced", { notch: false }, true],
  ])("draws %s with %j filtered: %s", (source, patch, filtered) => {
    // 800 samples: under the 900-point budget, so nothing is reduced away.
    const samples = {
      t: Array.from({ length: 800 }, (_, i) => 10_000 + i * 2),
      v: sine(50, 500, 800).map((v) => v * 4096 + 8192),
    };
    const trace = liveTrace(samples, source, 500, 12_000, 10_000, { ...S, ...patch });
    const v = trace.segments.flatMap((s) => s.v);
    const raw = source.includes("raw");
    const expected = raw ? samples.v : samples.v.map((x) => x / 4096);
    const same = v.every((x, i) => Math.abs(x - expected[i]) < 1e-9);
    expect(same).toBe(!filtered);
  });

  it("multiplies raw samples by the gain and converts the others to millivolts", () => {
    const samples = { t: [0, 2, 4], v: [100, 200, 300] };
    expect(liveTrace(samples, "raw", 500, 4, 10_000, { ...S, amplitude: 2 }).segments[0].v).toEqual([200, 400, 600]);
    expect(
      liveTrace(samples, "filtered", 500, 4, 10_000, { ...S, bandpass: false, notch: false }).segments[0].v,
    ).toEqual([100 / 4096, 200 / 4096, 300 / 4096]);
  });

  it("breaks the trace where time goes back or jumps by more than 1.5 periods", () => {
    const samples = { t: [0, 2, 4, 8, 10, 12], v: [1, 2, 3, 4, 5, 6] };
    expect(liveTrace(samples, "raw", 500, 12, 10_000, S).segments.map((s) => s.t)).toEqual([
      [0, 2, 4],
      [8, 10, 12],
    ]);
  });

  it("finds one R peak per beat, at least 240 ms apart, and reduces to the budget", () => {
    const { t, v } = ecgSamples(10, 20_000);
    const trace = liveTrace({ t, v }, "qrs_enhanced", 500, 20_000, 10_000, S);
    expect(trace.peaks.length).toBeGreaterThanOrEqual(11);
    expect(trace.peaks.length).toBeLessThanOrEqual(13);
    const gaps = trace.peaks.slice(1).map((p, i) => p.t - trace.peaks[i].t);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(240);
    expect(trace.pointCount).toBeLessThanOrEqual(900 + 2);
    expect(trace.pointCount).toBeGreaterThan(800);
    expect(liveTrace({ t, v }, "filtered", 500, 20_000, 10_000, { ...S, qrsOverlay: false }).peaks).toEqual([]);
    expect(liveTrace({ t, v }, "raw", 500, 20_000, 10_000, S).peaks).toEqual([]);
    expect(detectPeaks([0, 1], [0, 1])).toEqual([]);
  });

  it("aims the scale at the 2nd to 98th percentile, within the kind's range", () => {
    const flat = { t: [0, 2, 4, 6], v: [10, 10, 10, 10] };
    expect(liveTrace(flat, "raw", 500, 6, 10_000, S).target).toEqual({ centre: 10, half: 32 });
    expect(liveTrace(flat, "filtered", 500, 6, 10_000, { ...S, bandpass: false, notch: false }).target.half).toBe(0.08);
  });

  it("takes the lead's samples that arrived around the window", () => {
    const pts = series(10, 1000, 1000, (i) => ({ ecg_raw_sample: i, ecg_alt_raw_sample: i % 3 === 0 ? -i : null }));
    expect(liveSamples(pts, "raw", 10_000, 4000)?.v).toEqual([4, 5, 6, 7, 8, 9]);
    expect(liveSamples(pts, "alt_filtered", 10_000, 4000)?.v).toEqual([-6, -9]);
    expect(liveSamples(pts.slice(0, 1), "raw", 10_000, 4000)).toBeNull();
  });
});

describe("ECG captions", () => {
  it.each<[EcgSource, string]>([
    ["raw", "ECG (raw stream) - 10.0s window - live sample trace"],
    ["alt_raw", "ECG (alt raw stream) - 10.0s window - live sample trace"],
    ["filtered", "ECG (filtered stream) - 10.0s window - bandpass/notch"],
    ["alt_filtered", "ECG (alt filtered stream) - 10.0s window - bandpass/notch"],
    ["qrs_enhanced", "ECG (QRS-enhanced) - 10.0s window - filtered + envelope"],
    ["alt_qrs_enhanced", "ECG (alt QRS-enhanced) - 10.0s window - filtered + envelope"],
  ])("captions %s", (source, caption) => {
    expect(liveCaption(source, 10_000)).toBe(caption);
  });

  it("captions the reconstructed trace, its fallback and its locked clock", () => {
    expect(reconstructedCaption("reconstructed", 10_000, S, false)).toBe(
      "ECG (QRS reconstructed) - R-peak + RR - 10.0s window - data-timed",
    );
    expect(reconstructedCaption("raw", 10_000, S, true)).toBe(
      "ECG (QRS reconstructed fallback) - waiting for live raw samples",
    );
    expect(reconstructedCaption("reconstructed", 12_500, { lockClock: true, lockedBpm: 75 }, false)).toBe(
      "ECG (QRS reconstructed) - R-peak + RR - 12.5s window - locked 75 bpm",
    );
  });
});

describe("the reconstructed trace", () => {
  it("estimates R-R from the last 45 s, then the device, then 900 ms", () => {
    const now = 100_000;
    const d = device({ points: series(10, now - 9000, 1000, (i) => ({ rr_ms: i < 5 ? 700 : 900 })) });
    expect(rrEstimate(d, now, 1)).toBe(800);
    expect(rrEstimate(device({ hrBpm: 50 }), now, 1)).toBe(1200);
    expect(rrEstimate(device({ rrMs: 2500 }), now, 1)).toBe(1800);
    expect(rrEstimate(device(), now, 1)).toBe(900);
  });

  it("beats at the locked rate whatever the wearer's heart rate", () => {
    const d = device({ hrBpm: 150, points: series(40, 0, 1000, () => ({ hr_bpm: 150, rr_ms: 400 })) });
    const locked = reconstructedTrace(
      null,
      d,
      "reconstructed",
      40_000,
      10_000,
      { ...S, lockClock: true, lockedBpm: 75 },
      1,
    );
    expect(locked.rr).toBe(800);
    // Steps of W / N = 11.1 ms across the whole window.
    expect(locked.trace.length).toBe(900);
    expect(locked.trace[1].t - locked.trace[0].t).toBeCloseTo(10_000 / 900, 9);
    expect(reconstructedTrace(null, d, "reconstructed", 40_000, 10_000, S, 1).rr).toBe(600);
  });

  it("continues the previous render and follows the estimate at a bounded pace", () => {
    const d = device({ points: series(40, 0, 1000, () => ({ rr_ms: 1000 })) });
    const first = reconstructedTrace(null, d, "reconstructed", 40_000, 10_000, S, 1);
    const faster = device({ points: series(40, 0, 1000, () => ({ rr_ms: 700 })) });
    const next = reconstructedTrace(first, faster, "reconstructed", 40_100, 10_000, S, 1);
    expect(next.rr).toBeCloseTo(1000 - 1.25, 9);
    // The window moved 100 ms: the older points went, the rest are the same points.
    expect(first.trace).toContain(next.trace[0]);
    expect(next.trace[0].t).toBeGreaterThanOrEqual(40_100 - 10_000 - 2 * (10_000 / 900));
    expect(next.trace.at(-1)!.t).toBeLessThanOrEqual(40_100);
    expect(reconstructedTrace(first, faster, "raw", 40_100, 10_000, S, 1).rr).toBe(700);
  });

  it("peaks near phase 0.31 with the R amplitude", () => {
    expect(ecgWaveform(0.31, 1, 34, 1, 0)).toBeCloseTo(1.35, 2);
    expect(ecgWaveform(0.9, 1, 34, 1, 0.1)).toBeCloseTo(0.1, 3);
    const state = reconstructedTrace(null, device(), "reconstructed", 1000, 10_000, S, 1);
    expect(reconstructedTarget(state, S)).toEqual({ centre: 0, half: 0.58 * 1.05 * 1.2 + 0.06 });
  });
});

describe("scale and redraw", () => {
  it("starts at the target, then follows at a bounded pace", () => {
    const first = followScale(null, { centre: 0, half: 1 }, 0, 0.4, false);
    expect(first).toEqual({ centre: 0, half: 1 });
    const next = followScale(first, { centre: 1, half: 3 }, 0.05, 0.4, false);
    expect(next.centre).toBeCloseTo(0.05 * (0.04 + 0.42 * 0.4), 9);
    expect(next.half).toBeCloseTo(1 + Math.max(0.007, 0.05 * (0.06 + 0.58 * 0.4)), 9);
    expect(followScale(null, { centre: 0, half: 9 }, 0, 0.4, false).half).toBe(4.8);
  });

  it("redraws a live tile on the clock only without recent samples of its lead", () => {
    const withEcg = device({ points: series(100, 0, 1, (i) => ({ ecg_raw_sample: i === 3 ? 5 : null })) });
    const recent = device({ points: series(100, 0, 1, (i) => ({ ecg_raw_sample: i === 50 ? 5 : null })) });
    expect(redrawsOnClock(withEcg, "raw", false)).toBe(true);
    expect(redrawsOnClock(recent, "raw", false)).toBe(false);
    expect(redrawsOnClock(recent, "alt_raw", false)).toBe(true);
    expect(redrawsOnClock(recent, "raw", true)).toBe(true);
    expect(redrawsOnClock(recent, "reconstructed", false)).toBe(true);
  });
});

describe("the live window over frames' blocks", () => {
  // Eight frames of 32 samples at 500 Hz, 64 ms apart, the later ones with an alternate lead,
  // and then a status poll whose arrival is older than the last frames'.
  const frame = (i: number): LiveEcgFrame => ({
    device_id: 7,
    ts_ms: 20_000 + 64 * i,
    stream_id: 0,
    flags: 5,
    sample_rate_hz: 500,
    first_sample_index: 32 * i,
    samples: Array.from({ length: 32 }, (_, k) => 1000 * i + k),
    alt_samples: i >= 4 ? Array.from({ length: 32 }, (_, k) => -(1000 * i + k)) : null,
    sequence_gap: 0,
    sample_gap: 0,
    reordered: 0,
  });
  const hrv = hrvSettings();
  const start = mergeRecords(
    freshModel("ethernet"),
    [
      {
        device_id: 7,
        transport: "ethernet",
        host_arrival_ms: 19_000,
        ts_ms: 19_000,
        hr_bpm: 70,
        hr_source: "summary",
        quality: 88,
      },
    ],
    { hrv },
  );
  const live = applyFrames(
    start,
    Array.from({ length: 8 }, (_, i) => frame(i)),
  );
  const polled = mergeRecords(
    live,
    [
      {
        device_id: 7,
        transport: "ethernet",
        host_arrival_ms: 20_200,
        ts_ms: 20_200,
        hr_bpm: 71,
        hr_source: "summary",
        quality: 88,
      },
    ],
    { hrv },
  ).devices[0];
  // The window read point by point, as each point presents itself.
  const plain = (points: readonly PresenterSample[], alt: boolean, T: number, W: number) => {
    const kept = points.filter((p) => {
      const v = alt ? p.ecg_alt_raw_sample : p.ecg_raw_sample;
      return (
        p.host_arrival_ms >= T - W - 1500 &&
        p.host_arrival_ms <= T + 1000 &&
        typeof v === "number" &&
        Number.isFinite(v)
      );
    });
    return kept
      .map((p) => [p.ts_ms, (alt ? p.ecg_alt_raw_sample : p.ecg_raw_sample) as number])
      .sort((a, b) => a[0] - b[0]);
  };
  const read = (points: readonly PresenterSample[], source: EcgSource, T: number, W: number) => {
    const w = readLive(points, source, T, W);
    return w && Array.from(w.t, (t, i) => [t, w.v[i]]);
  };

  it.each<[string, EcgSource, number, number, number]>([
    ["every block", "raw", 0, 20_448, 10_000],
    ["a window that starts inside the blocks", "raw", 0, 20_448, 1_000 - 1_500 + 256],
    ["the alternate lead of the later blocks", "alt_raw", 0, 20_448, 10_000],
    ["points trimmed from the front of the first block", "raw", 5, 20_448, 10_000],
    ["a window that ends before the last blocks", "filtered", 0, 20_100, 10_000],
  ])("reads the samples a point-by-point reading finds: %s", (_, source, trim, T, W) => {
    const points = polled.points.slice(trim);
    const expected = plain(points, source.startsWith("alt"), T, W);
    expect(expected.length).toBeGreaterThan(16);
    expect(read(points, source, T, W)).toEqual(expected);
  });

  it("ends a live frame's window at the newest arrival among the recent points, not at the status poll's", () => {
    const settings = { ...S, lineWidth: 2, autoScale: true, scaleMin: -1, scaleMax: 1, follow: 1 };
    expect(polled.points.at(-1)?.host_arrival_ms).toBe(20_200);
    const p = ecgPicture(freshTileState(), polled, "raw", 20_600, 500, settings);
    expect(p.T).toBe(20_448);
    expect(p.segments.flatMap((seg) => seg.t).at(-1)).toBe(20_448);
  });
});
