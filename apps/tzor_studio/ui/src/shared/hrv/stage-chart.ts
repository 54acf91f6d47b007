// Geometry of the stage-averages chart: three lanes (heart rate, R-R interval, motion) with one
// point per recorded stage. Pure, so the drawing and its tests read the same numbers.

export interface StageSnapshot {
  stage: string;
  avg_hr: number | null;
  avg_rr: number | null;
  avg_motion: number | null;
}

export const CHART_WIDTH = 760;
export const CHART_HEIGHT = 252;
export const PLOT_LEFT = 96;
export const PLOT_RIGHT = CHART_WIDTH - 24;
export const DEFAULT_STAGE_CAPTION = "Recorded stage-end snapshots. Each signal uses its own scale.";
export const NO_STAGES_TEXT = "No recorded stage snapshots yet";

interface LaneSpec {
  key: "avg_hr" | "avg_rr" | "avg_motion";
  label: string;
  unit: string;
  colour: string;
  decimals: number;
  zeroValid: boolean;
}

export const STAGE_LANES: readonly LaneSpec[] = [
  { key: "avg_hr", label: "Heart rate", unit: "bpm", colour: "hsl(154 78% 40%)", decimals: 0, zeroValid: false },
  { key: "avg_rr", label: "R-R interval", unit: "ms", colour: "hsl(188 79% 43%)", decimals: 0, zeroValid: false },
  { key: "avg_motion", label: "Motion", unit: "relative", colour: "hsl(263 77% 62%)", decimals: 1, zeroValid: true },
];

export interface LanePoint {
  x: number;
  y: number;
  value: number;
  title: string;
}

export interface LaneLayout {
  label: string;
  colour: string;
  top: number;
  height: number;
  bandTop: number;
  bandBottom: number;
  rangeText: string;
  points: LanePoint[];
}

export interface StageLabel {
  x: number;
  text: string;
}

export interface StageChartLayout {
  lanes: LaneLayout[];
  stages: StageLabel[];
}

export function stageName(key: string): string {
  const text = key.replace(/_/g, " ");
  return text.length === 0 ? text : text[0].toUpperCase() + text.slice(1);
}

export function stageX(index: number, count: number): number {
  if (count <= 1) return (PLOT_LEFT + PLOT_RIGHT) / 2;
  return PLOT_LEFT + (index / (count - 1)) * (PLOT_RIGHT - PLOT_LEFT);
}

export function stageChartLayout(snapshots: readonly StageSnapshot[]): StageChartLayout {
  const count = snapshots.length;
  const lanes = STAGE_LANES.map((spec, n): LaneLayout => {
    const top = 18 + n * 66;
    const bandTop = top + 8;
    const bandBottom = top + 52 - 8;
    const present: { index: number; value: number }[] = [];
    snapshots.forEach((s, index) => {
      const v = s[spec.key];
      if (typeof v === "number" && Number.isFinite(v) && (spec.zeroValid ? v >= 0 : v > 0))
        present.push({ index, value: v });
    });
    let rangeText = "not recorded";
    const points: LanePoint[] = [];
    if (present.length > 0) {
      const values = present.map((p) => p.value);
      const min = Math.min(...values);
      const max = Math.max(...values);
      rangeText = `${min.toFixed(spec.decimals)}-${max.toFixed(spec.decimals)} ${spec.unit}`;
      const lo = min === max ? min - 1 : min;
      const hi = min === max ? max + 1 : max;
      for (const p of present) {
        const y = bandBottom - ((p.value - lo) / (hi - lo)) * (bandBottom - bandTop);
        const name = stageName(snapshots[p.index].stage);
        points.push({
          x: stageX(p.index, count),
          y,
          value: p.value,
          title: `${name}: ${p.value.toFixed(spec.decimals)} ${spec.unit}`,
        });
      }
    }
    return { label: spec.label, colour: spec.colour, top, height: 52, bandTop, bandBottom, rangeText, points };
  });
  const stages = snapshots.map((s, i) => ({ x: stageX(i, count), text: stageName(s.stage) }));
  return { lanes, stages };
}
