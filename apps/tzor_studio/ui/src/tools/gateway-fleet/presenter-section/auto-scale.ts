// Keeps the presenter's top and bottom graph scales fitted to the live data while the Presenter
// section is shown. Only bounds that moved by more than 0.01 are written, so a steady stream
// leaves the stored preferences alone; the ECG trend keeps its own scale.
import { collectWindowValues, metricValue, minimumHalfSpan, paddedRange, type ChartSample } from "../lib/chart-values";

export const GRAPH_METRICS: [string, string][] = [
  ["hr_bpm", "Heart rate (bpm)"],
  ["rr_ms", "RR interval (ms)"],
  ["hrv_rmssd_ms", "HRV RMSSD (ms)"],
  ["stress_score", "Stress score"],
  ["quality", "Signal quality (%)"],
  ["motion_activity", "Motion activity (%)"],
  ["motion_magnitude", "Motion magnitude (g)"],
  ["ecg_raw_sample", "Raw ECG sample (counts)"],
  ["ecg_alt_raw_sample", "Alt ECG sample (counts)"],
  ["motion_pair", "Motion pair (up/down + side/side)"],
  ["motion_vertical", "Motion vertical (g)"],
  ["motion_lateral", "Motion lateral (g)"],
];
const LABEL = new Map(GRAPH_METRICS);
const choices = (ids: string[]): [string, string][] => ids.map((id) => [id, LABEL.get(id) ?? id]);

export const TOP_GRAPH_METRICS = GRAPH_METRICS.slice(0, 9);
export const BOTTOM_GRAPH_METRICS = choices([
  "motion_pair",
  "motion_magnitude",
  "motion_vertical",
  "motion_lateral",
  "rr_ms",
  "hrv_rmssd_ms",
  "stress_score",
  "quality",
  "hr_bpm",
  "ecg_raw_sample",
  "ecg_alt_raw_sample",
]);

export interface AutoScalePrefs {
  presenterGraphWindowSec: number;
  presenterDeviceLimit: number;
  presenterPrimaryGraphAutoScale: boolean;
  presenterPrimaryGraphMetric: string;
  presenterPrimaryGraphAutoScalePaddingPct: number;
  presenterPrimaryGraphScaleMin: number;
  presenterPrimaryGraphScaleMax: number;
  presenterSecondaryGraphAutoScale: boolean;
  presenterShowSecondaryGraph: boolean;
  presenterSecondaryGraphMetric: string;
  presenterSecondaryGraphAutoScalePaddingPct: number;
  presenterSecondaryGraphScaleMin: number;
  presenterSecondaryGraphScaleMax: number;
}

export type ScaleKey =
  | "presenterPrimaryGraphScaleMin"
  | "presenterPrimaryGraphScaleMax"
  | "presenterSecondaryGraphScaleMin"
  | "presenterSecondaryGraphScaleMax";

// Any sample with an arrival time; the metric reader looks its fields up by name.
type Sample = { host_arrival_ms: number };

const round2 = (v: number) => Math.round(v * 100) / 100;

function fitted(
  devices: readonly { points: readonly Sample[] }[],
  start: number,
  end: number,
  metric: string,
  paddingPct: number,
) {
  const parts = metric === "motion_pair" ? ["motion_vertical", "motion_lateral"] : [metric];
  const values = parts.flatMap((m) =>
    collectWindowValues(devices, start, end, (s) => metricValue(s as unknown as ChartSample, m)),
  );
  if (values.length < 2) return null;
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const halfSpan = metric === "motion_pair" ? 0.1 : minimumHalfSpan(metric);
  const range = paddedRange(min, max, halfSpan, paddingPct);
  return { min: round2(range.min), max: round2(range.max) };
}

// The preference writes one pass of the fit asks for (empty when nothing moved).
export function autoScaleWrites(
  prefs: AutoScalePrefs,
  devices: readonly { points: readonly Sample[] }[],
  updatedAtMs: number,
  nowMs: number,
): Partial<Record<ScaleKey, number>> {
  const end = updatedAtMs > 0 ? updatedAtMs : nowMs;
  const start = end - Math.max(30_000, prefs.presenterGraphWindowSec * 1000);
  const shown = devices.slice(0, Math.max(0, prefs.presenterDeviceLimit));
  const writes: Partial<Record<ScaleKey, number>> = {};
  const apply = (range: { min: number; max: number } | null, minKey: ScaleKey, maxKey: ScaleKey) => {
    if (!range) return;
    if (Math.abs(range.min - prefs[minKey]) > 0.01) writes[minKey] = range.min;
    if (Math.abs(range.max - prefs[maxKey]) > 0.01) writes[maxKey] = range.max;
  };
  if (prefs.presenterPrimaryGraphAutoScale) {
    apply(
      fitted(shown, start, end, prefs.presenterPrimaryGraphMetric, prefs.presenterPrimaryGraphAutoScalePaddingPct),
      "presenterPrimaryGraphScaleMin",
      "presenterPrimaryGraphScaleMax",
    );
  }
  if (prefs.presenterSecondaryGraphAutoScale && prefs.presenterShowSecondaryGraph) {
    apply(
      fitted(shown, start, end, prefs.presenterSecondaryGraphMetric, prefs.presenterSecondaryGraphAutoScalePaddingPct),
      "presenterSecondaryGraphScaleMin",
      "presenterSecondaryGraphScaleMax",
    );
  }
  return writes;
}

// "5 min" for 300 s: the graph window is shown in whole minutes.
export const graphWindowText = (sec: number) => `${Math.round(sec / 60)} min`;

// The stored minimum is kept below the stored maximum, so a range that moved above the old
// maximum writes its maximum first; otherwise the new minimum would be clamped to the old one.
export function orderedScaleWrites(
  writes: Partial<Record<ScaleKey, number>>,
  prefs: Pick<AutoScalePrefs, ScaleKey>,
): [ScaleKey, number][] {
  const out: [ScaleKey, number][] = [];
  for (const [minKey, maxKey] of [
    ["presenterPrimaryGraphScaleMin", "presenterPrimaryGraphScaleMax"],
    ["presenterSecondaryGraphScaleMin", "presenterSecondaryGraphScaleMax"],
  ] as const) {
    const min = writes[minKey];
    const max = writes[maxKey];
    const pair: [ScaleKey, number | undefined][] = [
      [minKey, min],
      [maxKey, max],
    ];
    if (min !== undefined && min >= prefs[maxKey]) pair.reverse();
    for (const [k, v] of pair) if (v !== undefined) out.push([k, v]);
  }
  return out;
}
