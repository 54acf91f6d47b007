// One live chart's state from frames to what it draws: its smoothed series (one, or three for a
// group), the shown window, thinning (a single series through the background worker, a group in
// the page), gap breaks, the steadied y range and the manual view.
import type { StreamFrame } from "../../live/records";
import { GROUP_COLOURS, GROUPS } from "./channels";
import {
  groupBudget,
  insertGaps,
  isGyro,
  singleBudget,
  SmoothedChannel,
  steadyRange,
  thinEvery,
  xRangeOf,
  yRangeOf,
  type Range,
} from "./series";
import { clampX, type View } from "./view";

export interface DrawnSeries {
  x: Float64Array;
  y: Float64Array;
  colour: string;
  lineWidth: number;
}

export interface Drawn {
  series: DrawnSeries[];
  xRange: Range;
  yRange: Range;
  points: number;
  breaks: number;
  // The newest smoothed value of each series.
  latest: (number | undefined)[];
  view: "auto" | "follow" | "manual";
}

// Thins a series off the page's thread: `request` is called with every series over budget, and
// `latest` is the last answer (or null before the first).
export interface Thinner {
  // `x` and `y` may be views the chart writes on later; the thinner copies what it keeps.
  request(x: Float64Array, y: Float64Array, maxPoints: number): void;
  latest(): { x: Float64Array; y: Float64Array } | null;
  dispose(): void;
}

export function singleStyle(key: string): { colour: string; lineWidth: number } {
  return key.includes("ecg") ? { colour: "#2b6cb0", lineWidth: 1.1 } : { colour: "#1f9b8a", lineWidth: 1.5 };
}

export interface ChartSettings {
  windowSec: number;
  smoothing: number;
  width: number;
  autoScale: boolean;
}

export class ChartModel {
  readonly keys: readonly string[];
  readonly group: boolean;
  private channels: SmoothedChannel[];
  private steadied: Range | null = null;
  private manual: View | null = null;
  private dataX: Range = [0, 1];

  constructor(
    readonly channel: string,
    private readonly thinner: Thinner | null,
  ) {
    this.group = channel in GROUPS;
    this.keys = this.group ? GROUPS[channel].keys : [channel];
    this.channels = this.keys.map((k) => new SmoothedChannel(k, 3));
  }

  // Returns whether the series changed. A new smoothing window starts every series over from the
  // buffered frames.
  ingest(frames: readonly StreamFrame[], smoothing: number): boolean {
    let restarted = false;
    if (this.channels[0].points !== Math.max(1, smoothing)) {
      this.channels = this.keys.map((k) => new SmoothedChannel(k, Math.max(1, smoothing)));
      restarted = true;
    }
    let changed = restarted;
    for (const c of this.channels) if (c.ingest(frames)) changed = true;
    return changed;
  }

  get manualView(): View | null {
    return this.manual;
  }

  setManualView(view: View | null) {
    this.manual = view;
  }

  dataXRange(): Range {
    return this.dataX;
  }

  // `send` is false when only the worker's answer is new: the series is not sent again. Null when
  // the series went to the worker and the chart draws on its answer (one draw per answer, not two
  // per frame).
  compute(settings: ChartSettings, send = true): Drawn | null {
    const newest = Math.max(...this.channels.map((c) => c.series.lastX() ?? -Infinity));
    const from = newest - settings.windowSec;
    const series: DrawnSeries[] = [];
    let breaks = 0;
    if (this.group) {
      const budget = groupBudget(settings.width);
      this.channels.forEach((c, i) => {
        const w = c.series.from(from);
        const gapped = insertGaps(w.x, w.y);
        const thin = thinEvery(gapped.x, gapped.y, budget, gapped.breaks > 0);
        for (let k = 0; k < thin.y.length; k += 1) if (Number.isNaN(thin.y[k])) breaks += 1;
        series.push({ x: thin.x, y: thin.y, colour: GROUP_COLOURS[i], lineWidth: 1.5 });
      });
    } else {
      const w = this.channels[0].series.from(from);
      const budget = singleBudget(settings.width);
      let drawn = w;
      if (w.x.length > budget) {
        if (this.thinner) {
          const answered = this.thinner.latest() !== null;
          if (send) this.thinner.request(w.x, w.y, budget);
          if (send && answered) return null;
          drawn = this.thinner.latest() ?? w;
        }
      }
      const gapped = insertGaps(drawn.x, drawn.y);
      breaks = gapped.breaks;
      series.push({ x: gapped.x, y: gapped.y, ...singleStyle(this.channel) });
    }
    const points = series.reduce((n, s) => n + s.x.length, 0) - breaks;
    const xRange = xRangeOf(series.map((s) => s.x));
    this.dataX = xRange;
    const fresh = yRangeOf(
      series.map((s) => s.y),
      isGyro(this.channel),
    );
    this.steadied = steadyRange(this.steadied, fresh);
    const latest = this.channels.map((c) => c.series.lastY());
    if (settings.autoScale) {
      this.manual = null;
      return { series, xRange, yRange: this.steadied, points, breaks, latest, view: "auto" };
    }
    if (this.manual) {
      // New data moving the x range pushes a manual view back inside it.
      this.manual = { x: clampX(this.manual.x, xRange), y: this.manual.y };
      return { series, xRange: this.manual.x, yRange: this.manual.y, points, breaks, latest, view: "manual" };
    }
    return { series, xRange, yRange: this.steadied, points, breaks, latest, view: "follow" };
  }
}
