// The rehearsal's synthetic signal settings: their ranges and how each value is written.
export interface RehearsalSlider {
  label: string;
  key: string;
  min: number;
  max: number;
  step: number;
  format: (v: number) => string;
}

const fixed = (digits: number) => (v: number) => v.toFixed(digits);

export const REHEARSAL_SLIDERS: RehearsalSlider[] = [
  { label: "Mock update rate", key: "presenterMockUpdateHz", min: 1, max: 100, step: 1, format: (v) => `${v} Hz` },
  {
    label: "Mock base HR",
    key: "presenterMockHrBase",
    min: 40,
    max: 140,
    step: 1,
    format: (v) => `${v.toFixed(0)} bpm`,
  },
  { label: "HR swing", key: "presenterMockHrSwing", min: 0, max: 30, step: 1, format: (v) => `±${v} bpm` },
  { label: "ECG RR jitter", key: "presenterMockRrJitterMs", min: 0, max: 80, step: 1, format: (v) => `±${v} ms` },
  {
    label: "ECG R-peak base",
    key: "presenterMockEcgRPeakAmpBase",
    min: 0.3,
    max: 2.2,
    step: 0.01,
    format: (v) => `${fixed(2)(v)}x`,
  },
  {
    label: "ECG R-peak variation",
    key: "presenterMockEcgRPeakAmpSwing",
    min: 0,
    max: 1.2,
    step: 0.01,
    format: (v) => `±${fixed(2)(v)}x`,
  },
  { label: "ECG QRS width", key: "presenterMockEcgQrsWidthMs", min: 18, max: 90, step: 1, format: (v) => `${v} ms` },
  {
    label: "ECG baseline wander",
    key: "presenterMockEcgBaselineWander",
    min: 0,
    max: 0.2,
    step: 0.001,
    format: (v) => `${fixed(3)(v)}x`,
  },
  {
    label: "Motion intensity",
    key: "presenterMockMotionIntensity",
    min: 0.1,
    max: 2.5,
    step: 0.05,
    format: (v) => `${fixed(2)(v)}x`,
  },
  { label: "Beat confidence", key: "presenterMockBeatConfidence", min: 0, max: 100, step: 1, format: (v) => `${v}%` },
  {
    label: "Resp base rate",
    key: "presenterMockRespRateBase",
    min: 6,
    max: 32,
    step: 0.5,
    format: (v) => `${fixed(1)(v)} bpm`,
  },
  {
    label: "Resp swing",
    key: "presenterMockRespRateSwing",
    min: 0,
    max: 12,
    step: 0.5,
    format: (v) => `±${fixed(1)(v)} bpm`,
  },
  { label: "Resp/ICG quality", key: "presenterMockRespQuality", min: 0, max: 100, step: 1, format: (v) => `${v}%` },
  {
    label: "Status anomaly",
    key: "presenterMockAnomalyPct",
    min: 0,
    max: 100,
    step: 0.5,
    format: (v) => `${fixed(1)(v)}%`,
  },
  { label: "Mock device quantity", key: "presenterMockDeviceCount", min: 1, max: 64, step: 1, format: (v) => `${v}` },
];

export function rehearsalSliderText(slider: RehearsalSlider, value: number): string {
  return slider.format(Number.isFinite(value) ? value : slider.min);
}
