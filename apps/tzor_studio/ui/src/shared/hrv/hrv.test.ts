import { describe, expect, it } from "vitest";
import { computeLiveHrv, formatMetric, nextStressScore, plausibleHeartRate, type HeartRateSample } from "./hrv";

// A run of beats: each interval advances the device tick and the arrival by the same amount.
function beats(rr: number[], opts: { seq?: number; tick?: number; at?: number; flags?: number; conf?: number } = {}) {
  let seq = opts.seq ?? 10;
  let tick = opts.tick ?? 100_000;
  let at = opts.at ?? 1_000_000;
  const out: HeartRateSample[] = [
    {
      host_arrival_ms: at,
      hr_source: "beat",
      beat_sequence: seq,
      beat_tick_ms: tick,
      beat_flags: opts.flags ?? 1,
      beat_confidence: opts.conf ?? 95,
      rr_ms: rr[0],
    },
  ];
  for (const r of rr) {
    seq = seq === 65535 ? 1 : seq + 1;
    tick = (tick + r) % 2 ** 32;
    at += r;
    out.push({
      host_arrival_ms: at,
      hr_source: "beat",
      beat_sequence: seq,
      beat_tick_ms: tick,
      beat_flags: opts.flags ?? 1,
      beat_confidence: opts.conf ?? 95,
      rr_ms: r,
    });
  }
  return out;
}

// 80 alternating intervals of 800 and 860 ms: 66.4 s, every difference 60 ms.
const steady = Array.from({ length: 80 }, (_, i) => (i % 2 === 0 ? 800 : 860));

describe("plausibleHeartRate and formatMetric", () => {
  it.each([
    [35, 35, false],
    [220, 220, false],
    [72.5, 72.5, false],
    [34.9, null, true],
    [220.1, null, true],
    [0, null, true],
    [Number.NaN, null, false],
    [Number.POSITIVE_INFINITY, null, false],
    ["72", null, false],
    [null, null, false],
  ])("%s gives value %s, suspect %s", (input, value, suspect) => {
    expect(plausibleHeartRate(input)).toEqual({ value, suspect });
  });

  it.each([
    [null, undefined, "-"],
    [Number.NaN, 2, "-"],
    [Number.POSITIVE_INFINITY, 0, "-"],
    [3.14159, undefined, "3.1"],
    [3.14159, 3, "3.142"],
    [72, 0, "72"],
    [-0.05, 1, "-0.1"],
  ])("formatMetric(%s, %s) is %s", (value, decimals, text) => {
    expect(formatMetric(value, decimals)).toBe(text);
  });
});

describe("computeLiveHrv", () => {
  it("computes SDNN, RMSSD and pNN50 over a clean window and reads ready", () => {
    const r = computeLiveHrv(beats(steady), { analysisWindowSeconds: 120 });
    expect(r.source).toBe("beat_tick");
    expect(r.status).toBe("ready");
    expect(r.ready).toBe(true);
    expect(r.acceptedIntervals).toBe(80);
    expect(r.rmssd).toBeCloseTo(60, 9);
    expect(r.pnn50).toBe(100);
    expect(r.meanNnMs).toBeCloseTo(830, 9);
    // 40 values of 800 and 40 of 860 around 830.
    expect(r.sdnn).toBeCloseTo(Math.sqrt((900 * 80) / 79), 9);
    expect(r.coveragePct).toBe(100);
    expect(r.windowDurationMs).toBe(66_400);
    expect(r.warnings).toEqual([]);
    expect(r.latestIntervalAccepted).toBe(true);
  });

  it("keeps the intervals observed inside the window", () => {
    const r = computeLiveHrv(beats(Array.from({ length: 100 }, () => 1000)));
    // Observed at the newest arrival and 60 whole seconds back.
    expect(r.acceptedIntervals).toBe(61);
    expect(r.windowDurationMs).toBe(61_000);
  });

  it("counts a difference of exactly 50 ms as not above 50", () => {
    const r = computeLiveHrv(beats(Array.from({ length: 80 }, (_, i) => (i % 2 === 0 ? 800 : 850))), {
      analysisWindowSeconds: 120,
    });
    expect(r.pnn50).toBe(0);
    expect(r.rmssd).toBeCloseTo(50, 9);
  });

  it("treats 65535 then 1 as consecutive and 65535 then 0 as a gap", () => {
    const wrap = beats([800, 800, 800], { seq: 65534 });
    expect(wrap.map((s) => s.beat_sequence)).toEqual([65534, 65535, 1, 2]);
    expect(computeLiveHrv(wrap).acceptedIntervals).toBe(3);

    const zero = beats([800, 800, 800], { seq: 65534 });
    zero[2] = { ...zero[2], beat_sequence: 0 };
    zero[3] = { ...zero[3], beat_sequence: 1 };
    const r = computeLiveHrv(zero);
    expect(r.acceptedIntervals).toBe(2);
    expect(r.warnings[0]).toBe("Rejected 1 interval: beat sequence gap.");
  });

  it("measures a tick that wrapped past 2^32 and refuses equal ticks", () => {
    const wrapped: HeartRateSample[] = [
      { host_arrival_ms: 1000, hr_source: "beat", beat_sequence: 1, beat_tick_ms: 2 ** 32 - 296, beat_flags: 1 },
      { host_arrival_ms: 1496, hr_source: "beat", beat_sequence: 2, beat_tick_ms: 200, beat_flags: 1 },
    ];
    expect(computeLiveHrv(wrapped).acceptedRrMs).toEqual([496]);

    const equal: HeartRateSample[] = [
      { host_arrival_ms: 1000, beat_sequence: 1, beat_tick_ms: 500, beat_flags: 1, rr_ms: 800 },
      { host_arrival_ms: 1800, beat_sequence: 2, beat_tick_ms: 500, beat_flags: 1, rr_ms: 800 },
    ];
    // The only beat-tick interval is refused, so the transmitted intervals take over.
    const fallback = computeLiveHrv(equal);
    expect(fallback.source).toBe("transmitted_rr");
    expect(fallback.acceptedRrMs).toEqual([800, 800]);
    const withGood = [...equal, { host_arrival_ms: 2600, beat_sequence: 3, beat_tick_ms: 1300, beat_flags: 1 }];
    const r = computeLiveHrv(withGood);
    expect([r.source, r.acceptedRrMs]).toEqual(["beat_tick", [800]]);
    expect(r.warnings[0]).toBe("Rejected 1 interval: invalid beat tick.");
  });

  it("counts two samples with the same sequence and tick once, and keeps arrival order stable", () => {
    const run = beats([800, 810, 820]);
    const withCopy = [run[0], run[1], { ...run[1], host_arrival_ms: run[1].host_arrival_ms + 5 }, run[2], run[3]];
    expect(computeLiveHrv(withCopy).acceptedRrMs).toEqual([800, 810, 820]);
    const shuffled = [run[3], run[1], run[0], run[2]];
    expect(computeLiveHrv(shuffled).acceptedRrMs).toEqual([800, 810, 820]);
    // Without a sequence, arrival and interval form the key.
    const bare: HeartRateSample[] = [
      { host_arrival_ms: 5000, hr_source: "beat", rr_ms: 800 },
      { host_arrival_ms: 5000, hr_source: "beat", rr_ms: 800 },
      { host_arrival_ms: 5000, hr_source: "beat", rr_ms: 810 },
    ];
    expect(computeLiveHrv(bare).acceptedRrMs).toEqual([800, 810]);
  });

  it.each([
    ["bit 0 clear", { beat_flags: 0 }, {}, "firmware invalid"],
    ["bit 1 while artifacts are refused", { beat_flags: 3 }, {}, "firmware artifact"],
    ["bit 2", { beat_flags: 5 }, {}, "electrode detached"],
    [
      "bits 1 and 2 with artifacts allowed",
      { beat_flags: 7 },
      { rejectFirmwareArtifactSuspect: false },
      "electrode detached",
    ],
    ["bit 0 clear before a low confidence", { beat_flags: 0, beat_confidence: 10 }, {}, "firmware invalid"],
    ["a low confidence", { beat_confidence: 59 }, {}, "low confidence"],
  ])("refuses %s", (_name, patch, settings, reason) => {
    // The previous sample's reason wins, so the faulty beat spoils the interval that ends after it.
    const run = beats([800, 800, 800, 800]);
    run[2] = { ...run[2], ...patch };
    const r = computeLiveHrv(run, settings);
    expect(r.rejectedIntervals).toBe(2);
    expect(r.warnings[0]).toBe(`Rejected 2 intervals: ${reason}.`);
  });

  it("accepts bit 1 when artifacts are allowed and a confidence at the minimum", () => {
    const run = beats([800, 800, 800]);
    run[1] = { ...run[1], beat_flags: 3, beat_confidence: 60 };
    expect(computeLiveHrv(run, { rejectFirmwareArtifactSuspect: false }).rejectedIntervals).toBe(0);
  });

  it("gates physiology first, and filters local artifacts only after three accepted", () => {
    const early = computeLiveHrv(beats([800, 1200, 800, 800]));
    // The 1200 ms outlier lies inside the gate and comes before three were accepted.
    expect(early.acceptedRrMs).toEqual([800, 1200, 800, 800]);

    const late = computeLiveHrv(beats([800, 800, 800, 1200, 290, 800]));
    expect(late.acceptedRrMs).toEqual([800, 800, 800, 800]);
    expect(late.warnings.slice(0, 2)).toEqual([
      "Rejected 1 interval: local artifact filter.",
      "Rejected 1 interval: physiological RR gate.",
    ]);
    // Exactly at the threshold is not above it: 800 * 1.2 = 960.
    expect(computeLiveHrv(beats([800, 800, 800, 960])).acceptedIntervals).toBe(4);
    expect(computeLiveHrv(beats([800, 800, 800, 961])).acceptedIntervals).toBe(3);
  });

  it("falls back to transmitted intervals when every beat-tick interval is refused", () => {
    const run = beats([800, 810, 820, 830]).map((s, i) => ({ ...s, beat_sequence: i * 2 + 1 }));
    const r = computeLiveHrv(run);
    expect(r.source).toBe("transmitted_rr");
    expect(r.acceptedRrMs).toEqual([800, 800, 810, 820, 830]);
    expect(r.warnings).toContain("Using transmitted RR fallback; firmware smoothing can attenuate variability.");
    expect(computeLiveHrv(run.map((s) => ({ ...s, rr_ms: null }))).source).toBe("none");
  });

  it("reports a single interval as warming up, or low quality when coverage fails with enough candidates", () => {
    const single = computeLiveHrv(beats([800]));
    expect([single.acceptedIntervals, single.windowDurationMs, single.status]).toEqual([1, 0, "warming_up"]);
    expect(single.warnings).toEqual(["Collecting intervals (1/30).", "Observation window is 0 s; 60 s required."]);

    const run = beats(Array.from({ length: 30 }, () => 800));
    const spoiled = run.map((s, i) => (i > 0 && i < 29 ? { ...s, beat_flags: 0 } : s));
    const r = computeLiveHrv(spoiled);
    expect(r.acceptedIntervals).toBe(1);
    expect(r.status).toBe("low_quality");
    expect(r.coveragePct).toBeCloseTo(100 / 30, 9);
  });

  it("reads unavailable with nothing usable and the window from the newest of all samples", () => {
    expect(computeLiveHrv([]).status).toBe("unavailable");
    expect(computeLiveHrv([{ host_arrival_ms: 5, hr_source: "summary", rr_ms: 800 }]).source).toBe("none");
    const run = beats([800, 800, 800]);
    const later = [...run, { host_arrival_ms: run[3].host_arrival_ms + 61_000, hr_source: "summary" }];
    const r = computeLiveHrv(later);
    expect(r.status).toBe("unavailable");
    expect(r.latestIntervalAccepted).toBe(false);
  });

  it("marks the latest interval accepted only when the input ends on the beat that closed it", () => {
    const run = beats([800, 800, 800, 800]);
    expect(computeLiveHrv(run).latestIntervalAccepted).toBe(true);
    const bad = [...run.slice(0, 4), { ...run[4], beat_flags: 0 }];
    expect(computeLiveHrv(bad).latestIntervalAccepted).toBe(false);
    expect(computeLiveHrv([...run, { host_arrival_ms: run[4].host_arrival_ms + 1 }]).latestIntervalAccepted).toBe(
      false,
    );
  });

  it("passes its settings through the normaliser", () => {
    // A 5 s window is raised to the lowest 10 s, and the minimum window cut down to it.
    const r = computeLiveHrv(beats(Array.from({ length: 20 }, () => 800)), {
      minimumAcceptedIntervals: 5,
      analysisWindowSeconds: 5,
      minimumWindowSeconds: 300,
    });
    expect(r.acceptedIntervals).toBe(13);
    expect(r.windowDurationMs).toBe(10_400);
    expect(r.warnings).toEqual([]);
    expect(r.status).toBe("ready");
  });
});

describe("nextStressScore", () => {
  const base = { rmssdMs: 42, baselineRmssdMs: 42, heartRateBpm: 70, baselineHeartRateBpm: 70, previousScore: null };

  it.each([
    ["a missing RMSSD", { rmssdMs: null }, 33, 33],
    ["a negative RMSSD", { rmssdMs: -1 }, 33, 33],
    ["an infinite RMSSD", { rmssdMs: Number.POSITIVE_INFINITY }, null, null],
    ["a zero baseline", { baselineRmssdMs: 0 }, 40, 40],
    ["a missing baseline", { baselineRmssdMs: null }, undefined, null],
  ])("returns the previous score for %s", (_name, patch, previous, expected) => {
    expect(nextStressScore({ ...base, ...patch, previousScore: previous })).toBe(expected);
  });

  it("maps the baseline to 50 and leans on lower RMSSD and higher heart rate", () => {
    expect(nextStressScore(base)).toBe(50);
    const raw = Math.log2(42 / 21) * 0.65 + ((90 - 70) / 20) * 0.35;
    expect(nextStressScore({ ...base, rmssdMs: 21, heartRateBpm: 90 })).toBeCloseTo(50 + Math.tanh(raw) * 50, 12);
    // Without a baseline heart rate the rate is its own reference: only the HRV term counts.
    expect(nextStressScore({ ...base, rmssdMs: 21, heartRateBpm: 90, baselineHeartRateBpm: null })).toBeCloseTo(
      50 + Math.tanh(0.65) * 50,
      12,
    );
  });

  it("treats an RMSSD of 0 as 1 ms", () => {
    expect(nextStressScore({ ...base, rmssdMs: 0 })).toBeCloseTo(
      nextStressScore({ ...base, rmssdMs: 1 }) as number,
      12,
    );
  });

  it("smooths toward the target and clamps the step", () => {
    // Target near 100; smoothing 0.12 would move 6 from 50, the step is held to 2.
    expect(nextStressScore({ ...base, rmssdMs: 5, previousScore: 50 })).toBe(52);
    const target = nextStressScore({ ...base, rmssdMs: 40 }) as number;
    expect(nextStressScore({ ...base, rmssdMs: 40, previousScore: 50 })).toBeCloseTo(50 + (target - 50) * 0.12, 12);
    expect(nextStressScore({ ...base, rmssdMs: 5, previousScore: 150 })).toBe(100);
    expect(nextStressScore({ ...base, previousScore: -10 })).toBe(0);
    expect(
      nextStressScore({ ...base, rmssdMs: 5, previousScore: 50 }, { stressMaximumStep: 20, stressSmoothingAlpha: 1 }),
    ).toBeCloseTo(70, 12);
  });
});
