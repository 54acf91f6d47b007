// HRV Lab rules: the simulated beats the preview runs on, the preview figures and the reference
// scenarios through the live metrics themselves, the preset match and the percent views.
import type { HrvPreset, HrvResearchConfig } from "../../prefs/records";
import { computeLiveHrv, nextStressScore, type HeartRateSample, type LiveHrvResult } from "../../shared/hrv/hrv";

export const CONFIG_FILE = "tzor-hrv-research-config.json";
export const COPIED_FOR_MS = 1_400;
export const PROFILE_NAME_LIMIT = 60;
const SPACING_MS = 800;

export interface SimulatedSample extends HeartRateSample {
  ts_ms: number;
  hr_bpm: number;
  rr_ms: number;
  beat_sequence: number;
  beat_tick_ms: number;
  beat_flags: number;
  beat_source: number;
  beat_confidence: number;
  hr_source: string;
  motion: number;
  motion_activity: number;
  quality: number;
  motion_cadence: null;
  accel_x: null;
  accel_y: null;
  accel_z: null;
}

// Beats 800 ms apart ending now, their periods swaying around 805 ms: enough of them for the
// interval gate with five to spare, at least 95.
export function simulatedSeries(cfg: HrvResearchConfig, nowMs: number): SimulatedSample[] {
  const n = Math.max(95, cfg.minimumAcceptedIntervals + 5);
  const out: SimulatedSample[] = [];
  let tick = 1_000_000;
  for (let i = 0; i < n; i += 1) {
    const period = 805 + 34 * Math.sin(0.46 * i) + 18 * Math.sin(0.13 * i);
    if (i > 0) tick += Math.round(period);
    const at = nowMs - n * SPACING_MS + i * SPACING_MS;
    out.push({
      ts_ms: at,
      host_arrival_ms: at,
      hr_bpm: 60_000 / period,
      rr_ms: Math.round(805 + 5 * Math.sin(0.12 * i)),
      beat_sequence: i + 1,
      beat_tick_ms: tick,
      beat_flags: 1,
      beat_source: 4,
      beat_confidence: 94,
      hr_source: "beat",
      motion: 8,
      motion_activity: 9,
      quality: 94,
      motion_cadence: null,
      accel_x: null,
      accel_y: null,
      accel_z: null,
    });
  }
  return out;
}

export interface Preview {
  hrv: LiveHrvResult;
  stress: number | null;
}

export function preview(cfg: HrvResearchConfig, nowMs: number): Preview {
  const hrv = computeLiveHrv(simulatedSeries(cfg, nowMs), cfg);
  const reference = cfg.baselineMode === "reference";
  const stress = nextStressScore(
    {
      rmssdMs: hrv.rmssd,
      heartRateBpm: 75,
      baselineRmssdMs: reference ? cfg.referenceRmssdMs : 42,
      baselineHeartRateBpm: reference ? cfg.referenceHeartRateBpm : 70,
      previousScore: null,
    },
    cfg,
  );
  return { hrv, stress };
}

export const SCENARIOS = [
  { label: "High HRV", rmssdMs: 72, heartRateBpm: 62 },
  { label: "Baseline", rmssdMs: 42, heartRateBpm: 70 },
  { label: "Low HRV", rmssdMs: 18, heartRateBpm: 94 },
] as const;

// Eight updates from 50 against the references, whatever the baseline mode: how smoothing and the
// step cap shape a short run.
export function scenarioScore(cfg: HrvResearchConfig, rmssdMs: number, heartRateBpm: number): number {
  let score = 50;
  for (let i = 0; i < 8; i += 1) {
    score =
      nextStressScore(
        {
          rmssdMs,
          heartRateBpm,
          baselineRmssdMs: cfg.referenceRmssdMs,
          baselineHeartRateBpm: cfg.referenceHeartRateBpm,
          previousScore: score,
        },
        cfg,
      ) ?? 50;
  }
  return score;
}

// The first preset whose every field equals the current settings.
export function activePreset(cfg: HrvResearchConfig, presets: readonly HrvPreset[]): string | null {
  const keys = Object.keys(cfg) as (keyof HrvResearchConfig)[];
  const match = presets.find(
    (p) => keys.length === Object.keys(p.config).length && keys.every((k) => p.config[k] === cfg[k]),
  );
  return match?.id ?? null;
}

export const percentOf = (fraction: number) => Math.round(fraction * 100);
// One control for both weights: the heart-rate weight is what the HRV weight leaves.
export const hrvWeightPatch = (pct: number) => ({ stressHrvWeight: pct / 100, stressHrWeight: 1 - pct / 100 });
export const smoothingPatch = (pct: number) => ({ stressSmoothingAlpha: pct / 100 });
export const configJson = (cfg: HrvResearchConfig) => JSON.stringify(cfg, null, 2);
export const stressText = (score: number | null) =>
  score === null || !Number.isFinite(score) ? "—" : String(Math.round(score));
