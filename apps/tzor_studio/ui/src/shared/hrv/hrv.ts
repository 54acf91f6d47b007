// Live heart-rate variability over a device's recent beats, the stress score derived from it,
// the heart-rate plausibility check and the number formatter that goes with them. Pure
// functions: the caller hands in the samples and the settings.
import { normalizeHrvConfig, type HrvResearchConfig } from "../../prefs/records";
import { finite } from "../../lib/guards";

export interface HeartRateSample {
  host_arrival_ms: number;
  rr_ms?: number | null;
  hr_source?: string | null;
  beat_sequence?: number | null;
  beat_tick_ms?: number | null;
  beat_flags?: number | null;
  beat_confidence?: number | null;
}

export type HrvSource = "beat_tick" | "transmitted_rr" | "none";
export type HrvStatus = "unavailable" | "low_quality" | "ready" | "warming_up";

export interface LiveHrvResult {
  sdnn: number | null;
  rmssd: number | null;
  pnn50: number | null;
  meanNnMs: number | null;
  acceptedIntervals: number;
  rejectedIntervals: number;
  coveragePct: number;
  windowDurationMs: number;
  source: HrvSource;
  ready: boolean;
  status: HrvStatus;
  warnings: string[];
  acceptedRrMs: number[];
  latestIntervalAccepted: boolean;
}

export interface StressInput {
  rmssdMs: number | null | undefined;
  baselineRmssdMs: number | null | undefined;
  heartRateBpm: number | null | undefined;
  baselineHeartRateBpm: number | null | undefined;
  previousScore: number | null | undefined;
}

export const PLAUSIBLE_HR_MIN = 35;
export const PLAUSIBLE_HR_MAX = 220;

const TICK_MODULUS = 2 ** 32;

export function plausibleHeartRate(value: unknown): { value: number | null; suspect: boolean } {
  if (!finite(value)) return { value: null, suspect: false };
  if (value < PLAUSIBLE_HR_MIN || value > PLAUSIBLE_HR_MAX) return { value: null, suspect: true };
  return { value, suspect: false };
}

export function formatMetric(value: number | null | undefined, decimals = 1): string {
  return finite(value) ? value.toFixed(decimals) : "-";
}

// Settings that already came out of the normaliser are passed on as they are: the model runs the
// metrics on every beat of every device, and normalising twice changes nothing.
const normalized = new WeakSet<object>();

export function hrvSettings(settings?: Partial<HrvResearchConfig> | null): HrvResearchConfig {
  if (settings && normalized.has(settings)) return settings as HrvResearchConfig;
  const out = normalizeHrvConfig(settings ?? {});
  normalized.add(out);
  return out;
}

function rejectionReason(s: HeartRateSample, cfg: HrvResearchConfig): string | null {
  const flags = s.beat_flags;
  if (finite(flags)) {
    if ((flags & 1) === 0) return "firmware invalid";
    if (cfg.rejectFirmwareArtifactSuspect && (flags & 2) !== 0) return "firmware artifact";
    if ((flags & 4) !== 0) return "electrode detached";
  }
  const confidence = s.beat_confidence;
  if (finite(confidence) && confidence < cfg.minimumBeatConfidence) return "low confidence";
  return null;
}

function isBeatSample(s: HeartRateSample): boolean {
  return s.hr_source === "beat" || finite(s.beat_sequence);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

interface Interval {
  rrMs: number;
  startedAtMs: number;
  observedAtMs: number;
  reason: string | null;
}

// The beat samples of the input, first of each duplicate kept, in arrival order (stable), and
// the newest arrival of all samples.
function beatSamples(samples: readonly HeartRateSample[]): { beats: HeartRateSample[]; newest: number } {
  const bySequence = new Set<number>();
  let byArrival: Set<string> | null = null;
  const beats: HeartRateSample[] = [];
  let newest = -Infinity;
  let sorted = true;
  for (let i = 0; i < samples.length; i += 1) {
    const s = samples[i];
    const at = s.host_arrival_ms;
    if (!finite(at)) continue;
    if (at > newest) newest = at;
    const seq = s.beat_sequence;
    const hasSeq = finite(seq);
    if (!hasSeq && s.hr_source !== "beat") continue;
    if (hasSeq) {
      // Sequence (16 bits) and tick (32 bits, or one past for "none") in one exact number.
      const tick = s.beat_tick_ms;
      const key = Math.trunc(seq) * 2 ** 33 + (finite(tick) ? Math.trunc(tick) : TICK_MODULUS);
      if (bySequence.has(key)) continue;
      bySequence.add(key);
    } else {
      const key = `${at}:${finite(s.rr_ms) ? s.rr_ms : "none"}`;
      byArrival ??= new Set<string>();
      if (byArrival.has(key)) continue;
      byArrival.add(key);
    }
    if (beats.length > 0 && beats[beats.length - 1].host_arrival_ms > at) sorted = false;
    beats.push(s);
  }
  if (!sorted) beats.sort((a, b) => a.host_arrival_ms - b.host_arrival_ms);
  return { beats, newest };
}

export function computeLiveHrv(
  samples: readonly HeartRateSample[],
  settings?: Partial<HrvResearchConfig> | null,
): LiveHrvResult {
  const cfg = hrvSettings(settings);
  const { beats, newest } = beatSamples(samples);
  const windowStart = newest === -Infinity ? -Infinity : newest - cfg.analysisWindowSeconds * 1000;
  // Only intervals observed inside the window count: the beats before it matter only as the
  // start of the first interval.
  let from = 0;
  while (from < beats.length && beats[from].host_arrival_ms < windowStart) from += 1;
  const reasons: (string | null | undefined)[] = new Array(beats.length);
  const reasonOf = (i: number) => {
    let r = reasons[i];
    if (r === undefined) r = reasons[i] = rejectionReason(beats[i], cfg);
    return r;
  };

  const tickIntervals: Interval[] = [];
  for (let i = Math.max(1, from); i < beats.length; i += 1) {
    const prev = beats[i - 1];
    const cur = beats[i];
    if (!finite(prev.beat_sequence) || !finite(prev.beat_tick_ms)) continue;
    if (!finite(cur.beat_sequence) || !finite(cur.beat_tick_ms)) continue;
    const arrival = cur.host_arrival_ms;
    const prevSeq = Math.trunc(prev.beat_sequence);
    const successor = prevSeq === 65535 ? 1 : prevSeq + 1;
    if (Math.trunc(cur.beat_sequence) !== successor) {
      tickIntervals.push({ rrMs: 0, startedAtMs: arrival, observedAtMs: arrival, reason: "beat sequence gap" });
      continue;
    }
    const length =
      (((Math.trunc(cur.beat_tick_ms) - Math.trunc(prev.beat_tick_ms)) % TICK_MODULUS) + TICK_MODULUS) % TICK_MODULUS;
    const invalid = length === 0;
    tickIntervals.push({
      rrMs: length,
      startedAtMs: invalid ? arrival : arrival - length,
      observedAtMs: arrival,
      reason: reasonOf(i - 1) ?? reasonOf(i) ?? (invalid ? "invalid beat tick" : null),
    });
  }

  const transmitted: Interval[] = [];
  for (let i = from; i < beats.length; i += 1) {
    const s = beats[i];
    if (!finite(s.rr_ms) || s.rr_ms <= 0) continue;
    transmitted.push({
      rrMs: s.rr_ms,
      startedAtMs: s.host_arrival_ms - s.rr_ms,
      observedAtMs: s.host_arrival_ms,
      reason: reasonOf(i),
    });
  }

  const inGate = (rr: number) => rr >= cfg.rrMinimumMs && rr <= cfg.rrMaximumMs;
  let source: HrvSource;
  let candidates: Interval[];
  if (tickIntervals.some((iv) => iv.reason === null && inGate(iv.rrMs))) {
    source = "beat_tick";
    candidates = tickIntervals;
  } else {
    candidates = transmitted;
    source = transmitted.length > 0 ? "transmitted_rr" : "none";
  }

  const accepted: Interval[] = [];
  const rejectedBy = new Map<string, number>();
  let lastAccepted = false;
  for (const iv of candidates) {
    let reason = iv.reason;
    if (reason === null && !inGate(iv.rrMs)) reason = "physiological RR gate";
    if (reason === null && cfg.artifactFilterEnabled && accepted.length >= 3) {
      const recent = accepted.slice(-cfg.artifactLocalWindow).map((a) => a.rrMs);
      const m = median(recent);
      if ((Math.abs(iv.rrMs - m) / m) * 100 > cfg.artifactRelativeThresholdPct) reason = "local artifact filter";
    }
    if (reason === null) {
      accepted.push(iv);
      lastAccepted = true;
    } else {
      rejectedBy.set(reason, (rejectedBy.get(reason) ?? 0) + 1);
      lastAccepted = false;
    }
  }

  const acceptedCount = accepted.length;
  const coveragePct = candidates.length === 0 ? 0 : (acceptedCount / candidates.length) * 100;
  const windowDurationMs =
    acceptedCount < 2 ? 0 : Math.max(0, accepted[acceptedCount - 1].observedAtMs - accepted[0].startedAtMs);
  const enough = acceptedCount >= cfg.minimumAcceptedIntervals;
  const longEnough = windowDurationMs >= cfg.minimumWindowSeconds * 1000;
  const covered = coveragePct >= cfg.minimumCoveragePct;
  const ready = acceptedCount >= 2 && enough && longEnough && covered;
  let status: HrvStatus;
  if (source === "none") status = "unavailable";
  else if (!covered && candidates.length >= cfg.minimumAcceptedIntervals) status = "low_quality";
  else status = ready ? "ready" : "warming_up";

  const warnings: string[] = [];
  for (const [reason, count] of rejectedBy) {
    warnings.push(`Rejected ${count} ${count === 1 ? "interval" : "intervals"}: ${reason}.`);
  }
  if (source === "transmitted_rr") {
    warnings.push("Using transmitted RR fallback; firmware smoothing can attenuate variability.");
  }
  if (!enough && source !== "none") {
    warnings.push(`Collecting intervals (${acceptedCount}/${cfg.minimumAcceptedIntervals}).`);
  }
  if (!longEnough && source !== "none" && cfg.minimumWindowSeconds > 0) {
    warnings.push(
      `Observation window is ${Math.round(windowDurationMs / 1000)} s; ${cfg.minimumWindowSeconds} s required.`,
    );
  }

  const last = samples.length > 0 ? samples[samples.length - 1] : null;
  const lastCandidate = candidates.length > 0 ? candidates[candidates.length - 1] : null;
  const latestIntervalAccepted =
    last !== null &&
    isBeatSample(last) &&
    lastCandidate !== null &&
    lastCandidate.observedAtMs === last.host_arrival_ms &&
    lastAccepted;

  const rr = accepted.map((a) => a.rrMs);
  const meanNnMs = acceptedCount === 0 ? null : rr.reduce((a, b) => a + b, 0) / acceptedCount;
  let sdnn: number | null = null;
  let rmssd: number | null = null;
  let pnn50: number | null = null;
  if (ready && meanNnMs !== null) {
    let squares = 0;
    for (const v of rr) squares += (v - meanNnMs) ** 2;
    sdnn = Math.sqrt(squares / (acceptedCount - 1));
    rmssd = successiveRms(rr);
    let over = 0;
    for (let i = 1; i < rr.length; i += 1) if (Math.abs(rr[i] - rr[i - 1]) > 50) over += 1;
    pnn50 = (over / (rr.length - 1)) * 100;
  }

  return {
    sdnn,
    rmssd,
    pnn50,
    meanNnMs,
    acceptedIntervals: acceptedCount,
    rejectedIntervals: candidates.length - acceptedCount,
    coveragePct,
    windowDurationMs,
    source,
    ready,
    status,
    warnings,
    acceptedRrMs: rr,
    latestIntervalAccepted,
  };
}

// Root mean square of the successive differences; null with fewer than two intervals.
export function successiveRms(rr: readonly number[]): number | null {
  if (rr.length < 2) return null;
  let sum = 0;
  for (let i = 1; i < rr.length; i += 1) sum += (rr[i] - rr[i - 1]) ** 2;
  return Math.sqrt(sum / (rr.length - 1));
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function nextStressScore(input: StressInput, settings?: Partial<HrvResearchConfig> | null): number | null {
  const cfg = hrvSettings(settings);
  const previous = finite(input.previousScore) ? input.previousScore : null;
  const rmssd = input.rmssdMs;
  const baseline = input.baselineRmssdMs;
  if (!finite(rmssd) || rmssd < 0 || !finite(baseline) || baseline <= 0) {
    return input.previousScore ?? null;
  }
  const r = Math.max(1, rmssd);
  const baselineHr = finite(input.baselineHeartRateBpm) ? input.baselineHeartRateBpm : null;
  const hr = finite(input.heartRateBpm) ? input.heartRateBpm : baselineHr;
  const referenceHr = baselineHr ?? hr;
  const hrvTerm = Math.log2(baseline / r);
  const hrTerm = hr !== null && referenceHr !== null ? (hr - referenceHr) / 20 : 0;
  const raw = hrvTerm * cfg.stressHrvWeight + hrTerm * cfg.stressHrWeight;
  const target = 50 + Math.tanh(raw * cfg.stressSensitivity) * 50;
  if (previous === null) return clamp(target, 0, 100);
  const smoothed = previous + (target - previous) * cfg.stressSmoothingAlpha;
  const step = clamp(smoothed - previous, -cfg.stressMaximumStep, cfg.stressMaximumStep);
  return clamp(previous + step, 0, 100);
}
