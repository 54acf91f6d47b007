import { describe, expect, it } from "vitest";
import { hrvDefaults, hrvPresets, normalizeHrvConfig } from "../../prefs/records";
import { formatMetric } from "../../shared/hrv/hrv";
import {
  activePreset,
  hrvWeightPatch,
  percentOf,
  preview,
  scenarioScore,
  SCENARIOS,
  simulatedSeries,
  smoothingPatch,
  stressText,
} from "./lab";

const NOW = 1_767_225_600_000;
const cfg = (patch = {}) => normalizeHrvConfig({ ...hrvDefaults(), ...patch });

describe("simulated beats", () => {
  it.each([
    [30, 95],
    [90, 95],
    [150, 155],
  ])("%i accepted intervals give %i samples", (intervals, n) => {
    expect(simulatedSeries(cfg({ minimumAcceptedIntervals: intervals }), NOW)).toHaveLength(n);
  });

  it("800 ms apart ending a step before now, the tick growing by the rounded period", () => {
    const s = simulatedSeries(cfg(), NOW);
    expect(s[0]).toMatchObject({
      ts_ms: NOW - 95 * 800,
      host_arrival_ms: NOW - 95 * 800,
      beat_tick_ms: 1_000_000,
      rr_ms: 805,
      beat_sequence: 1,
      beat_confidence: 94,
      beat_flags: 1,
      hr_source: "beat",
    });
    const f1 = 805 + 34 * Math.sin(0.46) + 18 * Math.sin(0.13);
    expect(s[1].beat_tick_ms).toBe(1_000_000 + Math.round(f1));
    expect(s[1].hr_bpm).toBeCloseTo(60_000 / f1, 9);
    expect(s[94].ts_ms).toBe(NOW - 800);
    expect(s[10].rr_ms).toBe(Math.round(805 + 5 * Math.sin(1.2)));
  });
});

describe("preview and scenarios", () => {
  it("the defaults read RMSSD 11.1, SDNN 26.9, pNN50 0.0, stress 94 at full coverage", () => {
    const p = preview(cfg(), NOW);
    expect([formatMetric(p.hrv.rmssd), formatMetric(p.hrv.sdnn), formatMetric(p.hrv.pnn50)]).toEqual([
      "11.1",
      "26.9",
      "0.0",
    ]);
    expect(p.hrv.ready).toBe(true);
    expect(Math.round(p.hrv.coveragePct)).toBe(100);
    expect(stressText(p.stress)).toBe("94");
  });

  it("a maximum RR below the simulated periods leaves nothing ready", () => {
    const p = preview(cfg({ rrMaximumMs: 700 }), NOW);
    expect(p.hrv.ready).toBe(false);
  });

  it("reference mode scores the preview against the references, session mode against 42 ms and 70 bpm", () => {
    const session = preview(cfg({ referenceRmssdMs: 11, referenceHeartRateBpm: 75 }), NOW).stress;
    const reference = preview(
      cfg({ baselineMode: "reference", referenceRmssdMs: 11, referenceHeartRateBpm: 75 }),
      NOW,
    ).stress;
    expect(session).toBe(preview(cfg(), NOW).stress);
    expect(reference).not.toBeNull();
    expect(reference!).toBeLessThan(60);
    expect(reference!).toBeGreaterThan(40);
  });

  it("the three scenarios read 34, 50 and 66 with the defaults, and follow the references in both modes", () => {
    const scores = (c: ReturnType<typeof cfg>) =>
      SCENARIOS.map((s) => Math.round(scenarioScore(c, s.rmssdMs, s.heartRateBpm)));
    expect(scores(cfg())).toEqual([34, 50, 66]);
    expect(scores(cfg({ baselineMode: "reference" }))).toEqual([34, 50, 66]);
    const faster = scores(cfg({ stressSmoothingAlpha: 1, stressMaximumStep: 20 }));
    expect(faster[0]).toBeLessThan(34);
    expect(faster[2]).toBeGreaterThan(66);
  });
});

describe("presets and percent views", () => {
  const presets = hrvPresets();
  it("the defaults are the 60 s research preset; any edit drops the match, the preset restores it", () => {
    expect(activePreset(cfg(), presets)).toBe("research_60s");
    expect(activePreset(cfg({ minimumCoveragePct: 81 }), presets)).toBeNull();
    for (const p of presets) expect(activePreset(p.config, presets)).toBe(p.id);
  });

  it.each([
    [100, { stressHrvWeight: 1, stressHrWeight: 0 }],
    [0, { stressHrvWeight: 0, stressHrWeight: 1 }],
    [65, { stressHrvWeight: 0.65, stressHrWeight: 0.35 }],
  ])("HRV contribution %i%% sends both weights", (pct, patch) => {
    const sent = hrvWeightPatch(pct);
    expect(sent.stressHrvWeight).toBeCloseTo(patch.stressHrvWeight, 12);
    expect(sent.stressHrWeight).toBeCloseTo(patch.stressHrWeight, 12);
  });

  it("percent views round; smoothing sends a fraction; no score reads as a dash", () => {
    expect([percentOf(0.65), percentOf(0.125), percentOf(0.12)]).toEqual([65, 13, 12]);
    expect(smoothingPatch(20)).toEqual({ stressSmoothingAlpha: 0.2 });
    expect([stressText(null), stressText(93.6)]).toEqual(["—", "94"]);
  });
});
