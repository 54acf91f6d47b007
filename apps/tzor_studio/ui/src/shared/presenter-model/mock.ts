// Synthetic telemetry for rehearsals: up to 24 devices with heart, beat, respiration, motion and
// ECG signals that drift through calm and excited episodes.
import type { Preferences } from "../../prefs/defaults";
import type { HrvResearchConfig } from "../../prefs/records";
import { mergeRecords } from "./merge";
import { freshModel, type PresenterModel, type TelemetryRecord } from "./types";

export interface MockSettings {
  mockDeviceCount: unknown;
  mockUpdateHz?: unknown;
  mockHrBase: unknown;
  mockHrSwing: unknown;
  mockRrJitterMs: unknown;
  mockMotionIntensity: unknown;
  mockEcgRPeakAmpBase: unknown;
  mockEcgRPeakAmpSwing: unknown;
  mockEcgQrsWidthMs: unknown;
  mockEcgBaselineWander: unknown;
  mockEcgCleanPattern: unknown;
  mockBeatConfidence: unknown;
  mockRespRateBase: unknown;
  mockRespRateSwing: unknown;
  mockRespQuality: unknown;
  mockAnomalyPct: unknown;
}

type MockPreferenceKey = Extract<keyof Preferences, `presenterMock${string}`>;

// The rehearsal's signal settings as the stored preferences hold them: every window that opens
// its own model reads them the same way.
export function mockSettingsOf(p: Pick<Preferences, MockPreferenceKey>): MockSettings {
  return {
    mockDeviceCount: p.presenterMockDeviceCount,
    mockUpdateHz: p.presenterMockUpdateHz,
    mockHrBase: p.presenterMockHrBase,
    mockHrSwing: p.presenterMockHrSwing,
    mockRrJitterMs: p.presenterMockRrJitterMs,
    mockMotionIntensity: p.presenterMockMotionIntensity,
    mockEcgRPeakAmpBase: p.presenterMockEcgRPeakAmpBase,
    mockEcgRPeakAmpSwing: p.presenterMockEcgRPeakAmpSwing,
    mockEcgQrsWidthMs: p.presenterMockEcgQrsWidthMs,
    mockEcgBaselineWander: p.presenterMockEcgBaselineWander,
    mockEcgCleanPattern: p.presenterMockEcgCleanPattern,
    mockBeatConfidence: p.presenterMockBeatConfidence,
    mockRespRateBase: p.presenterMockRespRateBase,
    mockRespRateSwing: p.presenterMockRespRateSwing,
    mockRespQuality: p.presenterMockRespQuality,
    mockAnomalyPct: p.presenterMockAnomalyPct,
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function setting(value: unknown, lo: number, hi: number, fallback: number): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? clamp(n, lo, hi) : fallback;
}

export function mockDeviceCount(value: unknown): number {
  const n = Math.round(typeof value === "number" ? value : Number(value));
  return Number.isFinite(n) && n !== 0 ? clamp(n, 1, 24) : 4;
}

export const mockDeviceId = (k: number) => 101 + 103 * k;
export const mockAlias = (k: number) => `Mock Device ${k + 1}`;

export function mockLabel(count: number, clean: boolean): string {
  const devices = `${count} ${count === 1 ? "device" : "devices"}`;
  return `Mock Ethernet gateway \u00b7 ${devices} \u00b7 synthetic telemetry${clean ? " \u00b7 clean ECG loop" : ""}`;
}

interface Clamped {
  count: number;
  hrBase: number;
  hrSwing: number;
  jitter: number;
  intensity: number;
  ampBase: number;
  ampSwing: number;
  qrs: number;
  wander: number;
  clean: boolean;
  beatConfidence: number;
  respBase: number;
  respSwing: number;
  respQuality: number;
  anomaly: number;
}

export function clampMockSettings(s: MockSettings): Clamped {
  return {
    count: mockDeviceCount(s.mockDeviceCount),
    hrBase: setting(s.mockHrBase, 40, 140, 72),
    hrSwing: setting(s.mockHrSwing, 0, 30, 6),
    jitter: setting(s.mockRrJitterMs, 0, 80, 4),
    intensity: setting(s.mockMotionIntensity, 0.1, 2.5, 1),
    ampBase: setting(s.mockEcgRPeakAmpBase, 0.3, 2.2, 1.05),
    ampSwing: setting(s.mockEcgRPeakAmpSwing, 0, 1.2, 0.18),
    qrs: setting(s.mockEcgQrsWidthMs, 18, 90, 34),
    wander: setting(s.mockEcgBaselineWander, 0, 0.2, 0.015),
    clean: s.mockEcgCleanPattern === true,
    beatConfidence: setting(s.mockBeatConfidence, 0, 100, 92),
    respBase: setting(s.mockRespRateBase, 6, 32, 14),
    respSwing: setting(s.mockRespRateSwing, 0, 12, 3),
    respQuality: setting(s.mockRespQuality, 0, 100, 88),
    anomaly: setting(s.mockAnomalyPct, 0, 100, 3),
  };
}

const frac = (v: number) => v - Math.floor(v);

export function hash(x: number, y: number): number {
  return frac(Math.sin(12.9898 * x + 78.233 * y) * 43758.5453123);
}

// Value noise: the hash at the two integers around t, blended with a smoothstep.
export function smoothNoise(t: number, seed: number): number {
  const i = Math.floor(t);
  const s = t - i;
  const a = hash(i, seed);
  const b = hash(i + 1, seed);
  return a + (b - a) * (3 * s * s - 2 * s * s * s);
}

const gauss = (p: number, m: number, s: number) => Math.exp(-0.5 * ((p - m) / s) ** 2);

interface DeviceState {
  hr: number;
  activity: number;
  motion: number;
  accel: [number, number, number];
  amp: number;
  sequence: number;
  tick: number;
}

const TICK = 2 ** 32;

export interface MockGenerator {
  // One record per mock device for the time `now`.
  step(now: number): TelemetryRecord[];
  readonly count: number;
  readonly label: string;
}

export interface MockOptions {
  random?: () => number;
  // Whether a rehearsed device records now; without it every device reads as recording.
  rehearsalRecording?: (deviceId: number) => boolean;
}

export function createMockGenerator(settings: MockSettings, options: MockOptions = {}): MockGenerator {
  const c = clampMockSettings(settings);
  const random = options.random ?? Math.random;
  const states = new Map<number, DeviceState>();
  const spread = (width: number) => (random() - 0.5) * width;

  function record(k: number, now: number): TelemetryRecord {
    const d = mockDeviceId(k);
    const t = now / 1000;
    const p = t + 0.9 * k;
    const X = clamp((smoothNoise(0.012 * t, 41 * d) - 0.62) / 0.38, 0, 1);
    const Y = clamp((smoothNoise(0.045 * t, 53 * d) - 0.78) / 0.22, 0, 1);
    let st = states.get(d);
    if (!st) {
      st = {
        hr: c.hrBase + 1.2 * k,
        activity: 12,
        motion: 10,
        accel: [0, 0, 0],
        amp: c.ampBase,
        sequence: ((1000 * k) % 65535) + 1,
        tick: Math.floor(now) % TICK,
      };
      states.set(d, st);
    } else {
      const target =
        c.hrBase +
        1.2 * k +
        c.hrSwing * (0.5 * (2 * smoothNoise(0.03 * t, 17 * d) - 1) + 0.3 * (2 * smoothNoise(0.22 * t, 29 * d) - 1)) +
        X * (12 + 0.8 * c.hrSwing) +
        Y * (18 + c.hrSwing);
      st.hr = clamp(st.hr + (target - st.hr) * (0.08 + 0.09 * X + 0.16 * Y) + spread(0.8 + 1.8 * X + 1.8 * Y), 42, 178);
    }

    let rr = clamp(
      60000 / Math.max(st.hr, 40) + (2 * smoothNoise(0.35 * t, 61 * d) - 1) * c.jitter + spread(0.35 * c.jitter),
      500,
      1600,
    );
    let hr = st.hr;
    let amp: number;
    let qrs: number;
    let baseline: number;
    if (c.clean) {
      rr = clamp(60000 / Math.max(40, c.hrBase + 0.4 * k), 550, 1400);
      hr = clamp(60000 / rr, 42, 178);
      amp = 1.05;
      qrs = 34;
      baseline = 0;
    } else {
      st.amp = clamp(st.amp + (c.ampBase + 0.24 * c.ampSwing * Math.sin(0.13 * p + 0.7 * k) - st.amp) * 0.08, 0.2, 2.5);
      amp = st.amp;
      qrs = clamp(c.qrs + 2.5 * Math.sin(0.16 * p + 0.4 * k), 16, 100);
      baseline = clamp(c.wander * Math.sin(0.1 * p + 0.85 * k), -0.5, 0.5);
    }

    st.activity = clamp(st.activity + ((12 + 56 * X + 20 * Y + spread(6)) * c.intensity - st.activity) * 0.16, 3, 98);
    st.motion = clamp(st.motion + ((10 + 52 * X + 24 * Y + spread(6)) * c.intensity - st.motion) * 0.18, 2, 96);

    // A step cycle with two impacts, in a direction drawn per cycle, over slow sway and a tremor.
    const period = 2.6 + 2.1 * hash(0.77 * d, 211);
    const cycle = (t + 0.7 * k) / period;
    const phase = frac(cycle);
    const angle = 2 * Math.PI * hash(Math.floor(cycle), 97 * d);
    const impact = (gauss(phase, 0.11, 0.028) + 0.8 * gauss(phase, 0.56, 0.038)) * 0.32 * c.intensity;
    const tremor = Y * 0.05 * Math.sin(2 * Math.PI * 6 * t);
    const targets = [
      impact * Math.cos(angle) + 0.06 * (2 * smoothNoise(0.5 * t, 71 * d) - 1) + tremor,
      impact * Math.sin(angle) + 0.06 * (2 * smoothNoise(0.5 * t, 73 * d) - 1) + tremor,
      0.5 * impact + 0.04 * (2 * smoothNoise(0.4 * t, 83 * d) - 1),
    ];
    for (let i = 0; i < 3; i += 1) st.accel[i] += (clamp(targets[i], -0.46, 0.46) - st.accel[i]) * 0.34;

    // A tick never runs ahead of the clock, so a poll faster than the beat spread finds no beat.
    const since = ((((Math.floor(now) - st.tick) % TICK) + TICK + 2 ** 31) % TICK) - 2 ** 31;
    if (since >= 0.9 * rr) {
      st.tick = (st.tick + Math.round(rr + spread(16)) + TICK) % TICK;
      st.sequence = st.sequence >= 65535 ? 1 : st.sequence + 1;
    }

    const offset = 0.02 * (2 * hash(d, 7) - 1);
    const raw = clamp(amp * Math.sin(2 * Math.PI * phase) + baseline + offset, -2.5, 2.5);
    const alt = clamp(0.85 * amp * Math.sin(2 * Math.PI * (phase + 0.5)) + 0.8 * baseline + offset, -2.5, 2.5);

    const quality = Math.round(clamp(84 + 11 * Math.cos(0.38 * p) - 2 * k, 55, 99));
    const respRate = clamp(c.respBase + c.respSwing * Math.sin(0.18 * p + 0.45 * k) + 2.2 * X, 6, 40);
    const q = Math.round(clamp(c.respQuality - 9 * Y + 5 * Math.sin(0.21 * p), 0, 100));
    const invalid = q < 45;
    const confidence = Math.round(clamp(c.beatConfidence - 8 * X - 12 * Y + 3 * Math.sin(0.3 * p), 0, 100));
    const shownHr = Math.round(hr);
    const recording = options.rehearsalRecording ? options.rehearsalRecording(d) : true;

    return {
      device_id: d,
      alias: mockAlias(k),
      transport: "mock",
      ts_ms: now,
      host_arrival_ms: now,
      hr_bpm: shownHr,
      rr_ms: Math.round(rr),
      hr_source: "beat",
      hr_valid: shownHr > 0,
      hr_held: false,
      electrode_detached: false,
      hr_confidence: confidence,
      beat_confidence: confidence,
      beat_sequence: st.sequence,
      beat_tick_ms: st.tick,
      beat_flags: 1,
      beat_source: 4,
      quality,
      contact_quality: quality,
      battery: Math.round(clamp(91 - 7 * k + 3 * Math.sin(0.11 * p), 42, 100)),
      flags: recording ? 13 : 12,
      motion: st.motion,
      motion_activity: st.activity,
      motion_cadence: Math.round(clamp(88 + 22 * Math.sin(0.55 * p) + 4 * k, 45, 160)),
      anomaly_pct: clamp(c.anomaly + 10 * Y + 4 * X + 0.18 * Math.max(0, 70 - quality), 0, 100),
      accel_x: st.accel[0],
      accel_y: st.accel[1],
      accel_z: st.accel[2],
      ecg_r_peak_amp: amp,
      ecg_qrs_width_ms: qrs,
      ecg_baseline_wander: baseline,
      ecg_raw_sample: raw,
      ecg_alt_raw_sample: alt,
      resp_rate_bpm: respRate,
      resp_interval_ms: clamp(Math.round(60000 / respRate), 800, 12000),
      resp_confidence: Math.round(clamp(c.respQuality - 7 * X + 4 * Math.cos(0.11 * p), 0, 100)),
      resp_signal_quality: q,
      resp_z_signal_quality: Math.round(clamp(q - 4 + 3 * Math.cos(0.16 * p + 0.4), 0, 100)),
      resp_phase_deg: Math.round((((28 * p + 34 * k) % 360) + 360) % 360),
      resp_age_ms: Math.round(120 + 180 * X + 9 * k),
      resp_invalidation_reason: invalid ? 2 : 0,
      resp_flags: invalid ? 2 : 3,
      resp_source: 3,
      resp_z_sample: 0.42 * Math.sin(0.9 * p + k),
      resp_envelope: clamp(0.35 + 0.46 * Math.abs(Math.sin(0.18 * p + 0.45 * k)) + 0.12 * X, 0, 1),
    };
  }

  return {
    count: c.count,
    label: mockLabel(c.count, c.clean),
    step(now) {
      return Array.from({ length: c.count }, (_, k) => record(k, now));
    },
  };
}

export const MOCK_HISTORY_STEP_MS = 100;

// How far back a fresh mock model is filled: long enough for the HRV window and, with a session
// baseline, for the baseline capture.
export function mockHistorySteps(cfg: HrvResearchConfig): number {
  const seconds = Math.max(cfg.analysisWindowSeconds, cfg.baselineMode === "session" ? cfg.baselineCaptureSeconds : 0);
  return Math.max(1, Math.ceil((1.2 * seconds * 1000) / MOCK_HISTORY_STEP_MS));
}

// One mock poll. A model without mock data yet (of another transport, or fresh) gets a history
// generated first, ending at now, so graphs and HRV have data from the first frame.
export function mockPoll(
  model: PresenterModel,
  gen: MockGenerator,
  now: number,
  hrv: HrvResearchConfig,
): PresenterModel {
  let next = model;
  if (model.transport !== "mock" || model.devices.length === 0) {
    next = freshModel("mock");
    const steps = mockHistorySteps(hrv);
    for (let i = steps - 1; i >= 1; i -= 1)
      next = mergeRecords(next, gen.step(now - i * MOCK_HISTORY_STEP_MS), { hrv });
  }
  next = mergeRecords(next, gen.step(now), { hrv });
  return { ...next, gatewayCount: 1, sourceLabel: gen.label };
}
