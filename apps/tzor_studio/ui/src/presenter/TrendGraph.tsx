// The rolling trend graphs of a row: one metric's line, the motion pair, the ECG contrast lane.
// Their lines are drawn on canvases by the page's drawing pass; React shows only their texts,
// and renders again only when one of those changed.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { isSamplePoint } from "../shared/presenter-model/live-ecg";
import type { PresenterDevice, PresenterSample } from "../shared/presenter-model/types";
import { CanvasView, dot, polyline, sameTexts, smoothLine, strokePx, useDrawing } from "./canvas";
import type { LiveSource } from "./EcgTile";
import type { Drawing } from "./painter";
import {
  lateral,
  reduceIndices,
  TREND_POINTS,
  lttb,
  manualScale,
  MARGIN,
  metricSpec,
  newestReport,
  PLOT_H,
  PLOT_W,
  scaleOf,
  smoothSeries,
  trendLine,
  trendPoints,
  trendWindowMs,
  vertical,
  ecgTrendBox,
  VIEW_H,
  VIEW_W,
  waitingText,
  xOf,
  yOf,
  type Scale,
  type TrendLine,
} from "./trends";

export interface GraphSettings {
  metric: string;
  smoothing: number;
  lineWidth: number;
  autoScale: boolean;
  lockAcross: boolean;
  paddingPct: number;
  scaleMin: number;
  scaleMax: number;
  colorStart: string;
  colorEnd: string;
  areaFill: boolean;
}

export interface GraphLook {
  windowSec: number;
  guides: boolean;
  yLabels: boolean;
  currentDot: boolean;
  infoOverlays: boolean;
  labelSizePx: number;
  labels: boolean;
  // The rate a graph of a given record names; a live graph names its source's.
  rateHz?: number;
  motionScaleMax: number;
}

// Trend lines follow the clock a couple of pixels at a time, not on every frame.
export function quantizedNow(now: number, windowMs: number): number {
  const step = Math.max(50, (windowMs / PLOT_W) * 2);
  return Math.floor(now / step) * step;
}

export function computeLine(
  device: PresenterDevice,
  metricKey: string,
  windowSec: number,
  now: number,
  smoothing: number,
): TrendLine | null {
  const metric = metricSpec(metricKey);
  const series = trendPoints(device.points, metric, windowSec, now);
  return series ? trendLine(series, smoothing) : null;
}

export function lineScale(
  line: TrendLine | null,
  metricKey: string,
  s: GraphSettings,
  paddingPct = s.paddingPct,
): Scale {
  if (!s.autoScale) return manualScale(s.scaleMin, s.scaleMax);
  return scaleOf(line ? [...line.raw, ...line.smooth] : [], metricSpec(metricKey).minHalf, paddingPct);
}

// A graph's live inputs, read when it draws: the clock (the wall clock unless given) and the
// scale shared by the rows when it is locked across devices.
export interface GraphSource extends LiveSource {
  now?(): number;
  locked?(): Scale | null;
}

const sameKeys = (a: readonly unknown[] | null, b: readonly unknown[]) =>
  a !== null && a.length === b.length && a.every((k, i) => k === b[i]);

// The newest report of a device's history, found again only when the history grew.
class ReportVersion {
  private points: readonly PresenterSample[] | null = null;
  private length = -1;
  private newest: PresenterSample | null = null;
  of(points: readonly PresenterSample[]): PresenterSample | null {
    if (points !== this.points || points.length !== this.length) {
      this.points = points;
      this.length = points.length;
      this.newest = newestReport(points);
    }
    return this.newest;
  }
}

function guides(ctx: CanvasRenderingContext2D, view: CanvasView, scale: Scale) {
  const { text } = view.inherited();
  for (const v of [scale.centre - scale.half, scale.centre, scale.centre + scale.half]) {
    const y = yOf(v, scale);
    view.view(ctx, VIEW_W, VIEW_H);
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, y);
    ctx.lineTo(VIEW_W - MARGIN.right, y);
    strokePx(ctx, view, text, 1, 0.15, [6, 6]);
  }
}

// The guides' values, top to bottom, as the graph's texts show them.
const guideTexts = (scale: Scale, decimals: number): [string, string, string] => [
  (scale.centre + scale.half).toFixed(decimals),
  scale.centre.toFixed(decimals),
  (scale.centre - scale.half).toFixed(decimals),
];

// Where a text of the view box stands on the graph, in percent of its box; the texts are sized
// with the box's height as the view box's were.
const pctX = (x: number) => `${(x / VIEW_W) * 100}%`;
const pctY = (y: number) => `${(y / VIEW_H) * 100}%`;
const textSize = (units: number) => `calc(100cqh * ${units} / ${VIEW_H})`;
const GUIDE_YS = [MARGIN.top, MARGIN.top + PLOT_H / 2, MARGIN.top + PLOT_H];

// The canvas of a graph with the texts a picture of it carried: its heading and, with labels
// on, the guides' values. Text stays in the page: a canvas would lay it out on every drawing.
function GraphFace({
  attach,
  label,
  heading,
  guides,
}: {
  attach: (c: HTMLCanvasElement | null) => void;
  label: string;
  heading?: string;
  guides: readonly string[] | null;
}) {
  return (
    <>
      <canvas ref={attach} className="block h-full w-full" role="img" aria-label={label} />
      {heading && (
        <span
          className="pointer-events-none absolute font-bold leading-none opacity-70"
          style={{
            left: pctX(MARGIN.left + 6),
            bottom: `calc(100% - ${pctY(MARGIN.top - 4)})`,
            fontSize: textSize(14),
          }}
        >
          {heading}
        </span>
      )}
      {guides?.map((v, i) => (
        <span
          key={i}
          className="pointer-events-none absolute leading-none opacity-50"
          style={{
            right: pctX(MARGIN.right + 6),
            bottom: `calc(100% - ${pctY(GUIDE_YS[i] - 3)})`,
            fontSize: textSize(14),
          }}
        >
          {v}
        </span>
      ))}
    </>
  );
}

// A drawing whose picture and texts follow a list of keys: it is due when one of them changed
// or its canvas was resized, and tells React only of changed texts.
abstract class KeyedDrawing<P, T extends object, G> implements Drawing {
  readonly view = new CanvasView();
  props: P;
  texts: T;
  onTexts: (t: T) => void = () => undefined;
  private drawnKeys: readonly unknown[] | null = null;
  private geometry: G | null = null;

  constructor(props: P, empty: T) {
    this.props = props;
    this.texts = empty;
  }

  // The texts of the first render, before the first drawing.
  prime(): this {
    const now = Date.now();
    const made = this.keys(now) ? this.make(now) : null;
    if (made) this.texts = made.texts;
    return this;
  }

  protected abstract keys(now: number): readonly unknown[] | null;
  protected abstract make(now: number): { geometry: G | null; texts: T } | null;
  protected abstract paint(ctx: CanvasRenderingContext2D, geometry: G): void;

  due(now: number): boolean {
    const keys = this.keys(now);
    if (keys === null) return false;
    return !sameKeys(this.drawnKeys, keys) || (this.view.resized && this.view.canvas !== null);
  }

  draw(now: number) {
    const keys = this.keys(now);
    if (keys === null) return;
    if (!sameKeys(this.drawnKeys, keys)) {
      const made = this.make(now);
      if (!made) return;
      this.drawnKeys = keys;
      this.geometry = made.geometry;
      if (!sameTexts(made.texts, this.texts)) {
        this.texts = made.texts;
        this.onTexts(made.texts);
      }
    }
    const ctx = this.view.begin();
    if (ctx && this.geometry) this.paint(ctx, this.geometry);
  }
}

// The texts state of a drawing's component, kept in step with what the drawing last computed.
function useTexts<T extends object>(drawing: { texts: T; onTexts: (t: T) => void }): T {
  const [texts, setTexts] = useState(drawing.texts);
  useEffect(() => {
    drawing.onTexts = setTexts;
    setTexts(drawing.texts);
  }, [drawing]);
  return texts;
}

export interface TrendCanvasProps {
  source: GraphSource;
  settings: GraphSettings;
  look: GraphLook;
  // The ECG trend graph: padding 20 %, never locked.
  ecgTrend?: boolean;
}

interface TrendTexts {
  waiting: string | null;
  short: string;
  guides: readonly string[] | null;
  detail: string;
  value: string;
  info: string;
}

interface TrendGeometry {
  scale: Scale;
  xs: number[];
  ys: number[];
  fill: boolean;
  width: number;
  settings: GraphSettings;
  look: GraphLook;
}

const NO_TREND_TEXTS: TrendTexts = { waiting: null, short: "", guides: null, detail: "", value: "", info: "" };

class TrendDrawing extends KeyedDrawing<TrendCanvasProps, TrendTexts, TrendGeometry> {
  private readonly reports = new ReportVersion();

  constructor(props: TrendCanvasProps) {
    super(props, NO_TREND_TEXTS);
  }

  protected keys(now: number) {
    const { source, settings, look, ecgTrend } = this.props;
    const d = source.device();
    if (!d) return null;
    const metricKey = ecgTrend ? "ecg_raw_sample" : settings.metric;
    const metric = metricSpec(metricKey);
    const tNow = quantizedNow(source.now?.() ?? now, trendWindowMs(metric, look.windowSec));
    const locked = ecgTrend ? null : (source.locked?.() ?? null);
    // The ECG metric changes with every frame; the others only with a report.
    const version = metric.ecg ? d.points.length : this.reports.of(d.points);
    return [
      metric.ecg ? d : null,
      version,
      metricKey,
      tNow,
      settings,
      look,
      ecgTrend,
      locked?.centre,
      locked?.half,
      d.hrvReady,
      d.hrvAcceptedIntervals,
      d.hrvWindowDurationMs,
      source.rateHz(),
    ];
  }

  protected make(now: number) {
    const { source, settings, look, ecgTrend } = this.props;
    const device = source.device();
    if (!device) return null;
    const metricKey = ecgTrend ? "ecg_raw_sample" : settings.metric;
    const metric = metricSpec(metricKey);
    const windowMs = trendWindowMs(metric, look.windowSec);
    const tNow = quantizedNow(source.now?.() ?? now, windowMs);
    const lockedScale = ecgTrend ? null : (source.locked?.() ?? null);
    const preview = (metricKey === "hrv_rmssd_ms" || metricKey === "stress_score") && !device.hrvReady;
    const short = preview ? `${metric.short} PREVIEW` : metric.short;
    const line = computeLine(device, metricKey, look.windowSec, tNow, settings.smoothing);
    if (!line)
      return {
        geometry: null,
        texts: { ...NO_TREND_TEXTS, waiting: waitingText(metric, device.hrvAcceptedIntervals) },
      };
    const scale =
      ecgTrend || !lockedScale
        ? lineScale(line, metricKey, settings, ecgTrend ? 20 : settings.paddingPct)
        : { centre: lockedScale.centre, half: lockedScale.half };
    const start = line.t[0];
    const end = line.t[line.t.length - 1];
    const width = settings.lineWidth;
    const clampY = (y: number) => Math.min(MARGIN.top + PLOT_H - width, Math.max(MARGIN.top + width, y));
    const xs = line.t.map((t) => xOf(t, start, end));
    const ys = line.smooth.map((v) => clampY(yOf(v, scale)));
    const newest = line.smooth[line.smooth.length - 1];
    const mode = ecgTrend
      ? "auto"
      : !settings.autoScale
        ? "manual"
        : lockedScale
          ? "auto (locked across devices)"
          : "auto";
    const windowText = metric.ecg
      ? `Raw window ${Math.round(windowMs / 1000)}s`
      : `Fixed ${Math.round(windowMs / 60000)} min window`;
    const lo = scale.centre - scale.half;
    const hi = scale.centre + scale.half;
    const detail =
      `${preview ? `Preview \u00b7 warming up (${device.hrvAcceptedIntervals} intervals, ${Math.round(device.hrvWindowDurationMs / 1000)}s) \u00b7 ` : ""}${windowText} - smoothing ${settings.smoothing} - ${source.rateHz()} Hz - ${mode} scale ${lo.toFixed(metric.decimals)}-${hi.toFixed(metric.decimals)} ${metric.unit}`.trim();
    const info = [
      metric.title,
      newest.toFixed(metric.decimals),
      metric.unit,
      `${short} - ${settings.autoScale ? "auto scale" : "manual scale"} - ${Math.round(windowMs / 1000)}s`,
    ]
      .filter(Boolean)
      .join(" - ");
    return {
      geometry: { scale, xs, ys, fill: settings.areaFill && !metric.ecg, width, settings, look },
      texts: {
        waiting: null,
        short,
        guides: look.guides && look.yLabels ? guideTexts(scale, metric.decimals) : null,
        detail,
        value: `${newest.toFixed(metric.decimals)} ${metric.unit}`,
        info,
      },
    };
  }

  protected paint(ctx: CanvasRenderingContext2D, g: TrendGeometry) {
    const view = this.view;
    const { xs, ys, settings, look } = g;
    const last = xs.length - 1;
    if (look.guides) guides(ctx, view, g.scale);
    view.view(ctx, VIEW_W, VIEW_H);
    if (g.fill) {
      const bottom = MARGIN.top + PLOT_H;
      ctx.beginPath();
      smoothLine(ctx, xs, ys);
      ctx.lineTo(Math.round(xs[last]), bottom);
      ctx.lineTo(Math.round(xs[0]), bottom);
      ctx.closePath();
      const top = Math.min(...ys);
      const fill = ctx.createLinearGradient(0, top, 0, bottom);
      fill.addColorStop(0, "rgba(34, 197, 94, 0.28)");
      fill.addColorStop(1, "rgba(56, 189, 248, 0)");
      ctx.fillStyle = fill;
      ctx.fill();
    }
    ctx.beginPath();
    smoothLine(ctx, xs, ys);
    strokePx(ctx, view, "#38bdf8", g.width * 2.4, 0.25);
    const sx = view.width / VIEW_W;
    const stroke = ctx.createLinearGradient(xs[0] * sx, 0, Math.max(xs[last], xs[0] + 1) * sx, 0);
    stroke.addColorStop(0, settings.colorStart);
    stroke.addColorStop(1, settings.colorEnd);
    strokePx(ctx, view, stroke, g.width);
    if (look.currentDot) {
      view.view(ctx, VIEW_W, VIEW_H);
      dot(ctx, xs[last], ys[last], 9, settings.colorEnd, 0.3);
      dot(ctx, xs[last], ys[last], 4, "white");
    }
  }
}

// A trend graph drawn from a live source.
export const TrendCanvas = memo(function TrendCanvas(props: TrendCanvasProps) {
  const drawing = useDrawing(() => new TrendDrawing(props).prime());
  drawing.props = props;
  const texts = useTexts(drawing);
  const { settings, look, ecgTrend } = props;
  const metricKey = ecgTrend ? "ecg_raw_sample" : settings.metric;
  const metric = metricSpec(metricKey);
  if (texts.waiting !== null) {
    return (
      <div
        className="flex h-full items-center justify-center text-xs text-muted-foreground"
        data-testid="trend-waiting"
      >
        {texts.waiting}
      </div>
    );
  }
  return (
    <div
      className="relative h-full min-h-0"
      style={{ containerType: "size" }}
      data-testid="trend-graph"
      data-metric={metricKey}
    >
      <GraphFace attach={drawing.view.attach} label={metric.title} heading={texts.short} guides={texts.guides} />
      {look.labels && (
        <div className="pointer-events-none absolute left-2 top-3 flex flex-col text-muted-foreground">
          <span style={{ fontSize: look.labelSizePx }} className="font-semibold text-foreground">
            {metric.title}
          </span>
          <span className="text-[10px]">{texts.detail}</span>
        </div>
      )}
      {look.labels && (
        <span
          className="absolute right-2 top-2 rounded-full bg-muted px-2 text-xs tabular-nums"
          data-testid="trend-value"
        >
          {texts.value}
        </span>
      )}
      {look.infoOverlays && (
        <div className="absolute bottom-1 left-2 text-[10px] text-muted-foreground">{texts.info}</div>
      )}
    </div>
  );
});

// The box of the ECG trend graph (`ecgTrendBox`), measured from the space the row gives it.
export function EcgTrendBox({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [space, setSpace] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () =>
      setSpace((before) =>
        before && before.width === el.clientWidth && before.height === el.clientHeight
          ? before
          : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const box = space ? ecgTrendBox(space.width, space.height) : null;
  return (
    <div
      ref={ref}
      className="flex h-full min-h-0 w-full items-center justify-center overflow-hidden"
      data-testid="ecg-trend-box"
    >
      {box ? (
        <div style={{ width: box.width, height: box.height }} data-testid="ecg-trend-frame">
          {children}
        </div>
      ) : (
        space && <span className="text-xs text-muted-foreground">Waiting for ECG</span>
      )}
    </div>
  );
}

export function motionSeries(device: PresenterDevice, windowSec: number, now: number) {
  const windowMs = Math.max(30, windowSec) * 1000;
  const end = Math.max(now, device.points.length ? device.points[device.points.length - 1].host_arrival_ms : now);
  const start = end - windowMs;
  const t: number[] = [];
  const up: number[] = [];
  const side: number[] = [];
  for (const p of device.points) {
    if (p.host_arrival_ms < start || isSamplePoint(p)) continue;
    const v = vertical(p);
    const l = lateral(p);
    if (v === null || l === null) continue;
    t.push(p.host_arrival_ms);
    up.push(v);
    side.push(l);
  }
  return { start, end, t, up, side };
}

interface MotionTexts {
  waiting: boolean;
  guides: readonly string[] | null;
  u: string;
  s: string;
}

interface MotionGeometry {
  scale: Scale;
  xs: number[];
  up: number[];
  side: number[];
  settings: GraphSettings;
  look: GraphLook;
}

const NO_MOTION_TEXTS: MotionTexts = { waiting: false, guides: null, u: "", s: "" };

class MotionPairDrawing extends KeyedDrawing<TrendCanvasProps, MotionTexts, MotionGeometry> {
  private readonly reports = new ReportVersion();

  constructor(props: TrendCanvasProps) {
    super(props, NO_MOTION_TEXTS);
  }

  protected keys(now: number) {
    const { source, settings, look } = this.props;
    const d = source.device();
    if (!d) return null;
    const tNow = quantizedNow(source.now?.() ?? now, Math.max(30, look.windowSec) * 1000);
    const locked = source.locked?.() ?? null;
    return [this.reports.of(d.points), tNow, settings, look, locked?.centre, locked?.half];
  }

  protected make(now: number) {
    const { source, settings, look } = this.props;
    const device = source.device();
    if (!device) return null;
    const lockedScale = source.locked?.() ?? null;
    const s = motionSeries(
      device,
      look.windowSec,
      quantizedNow(source.now?.() ?? now, Math.max(30, look.windowSec) * 1000),
    );
    if (s.t.length === 0) return { geometry: null, texts: { ...NO_MOTION_TEXTS, waiting: true } };
    const twice = (v: number[]) => smoothSeries(smoothSeries(v, settings.smoothing), settings.smoothing);
    const up = twice(s.up);
    const side = twice(s.side);
    const minHalf = Math.max(0.1, look.motionScaleMax / 4);
    const scale = !settings.autoScale
      ? manualScale(settings.scaleMin, settings.scaleMax)
      : lockedScale
        ? { centre: lockedScale.centre, half: lockedScale.half }
        : scaleOf([...up, ...side], minHalf, settings.paddingPct);
    const idx = reduceIndices(s.t.length, TREND_POINTS);
    return {
      geometry: {
        scale,
        xs: idx.map((i) => xOf(s.t[i], s.start, s.end)),
        up: idx.map((i) => yOf(up[i], scale)),
        side: idx.map((i) => yOf(side[i], scale)),
        settings,
        look,
      },
      texts: {
        waiting: false,
        guides: look.guides && look.yLabels ? guideTexts(scale, 2) : null,
        u: up[up.length - 1].toFixed(2),
        s: side[side.length - 1].toFixed(2),
      },
    };
  }

  protected paint(ctx: CanvasRenderingContext2D, g: MotionGeometry) {
    const view = this.view;
    if (g.look.guides) guides(ctx, view, g.scale);
    for (const [ys, colour] of [
      [g.up, g.settings.colorStart],
      [g.side, g.settings.colorEnd],
    ] as const) {
      view.view(ctx, VIEW_W, VIEW_H);
      ctx.beginPath();
      smoothLine(ctx, g.xs, ys);
      strokePx(ctx, view, colour, g.settings.lineWidth);
    }
  }
}

export const MotionPairCanvas = memo(function MotionPairCanvas(props: TrendCanvasProps) {
  const drawing = useDrawing(() => new MotionPairDrawing(props).prime());
  drawing.props = props;
  const texts = useTexts(drawing);
  const { settings, look } = props;
  if (texts.waiting) {
    return (
      <div className="flex h-full items-center justify-center text-xs text-muted-foreground">
        Waiting for motion trend...
      </div>
    );
  }
  return (
    <div className="relative h-full min-h-0" style={{ containerType: "size" }} data-testid="motion-pair">
      <GraphFace attach={drawing.view.attach} label="MOTION" heading="MOTION" guides={texts.guides} />
      {look.labels && (
        <div className="absolute right-2 top-2 flex gap-1 text-xs tabular-nums">
          <span className="rounded-full bg-muted px-2">U/D {texts.u} g</span>
          <span className="rounded-full bg-muted px-2">S/S {texts.s} g</span>
        </div>
      )}
      {look.labels && (
        <div className="absolute bottom-1 right-2 flex gap-2 text-[10px]">
          <span style={{ color: settings.colorStart }}>Up/down</span>
          <span style={{ color: settings.colorEnd }}>Side-to-side</span>
        </div>
      )}
      {look.infoOverlays && (
        <div className="absolute bottom-1 left-2 text-[10px] text-muted-foreground">
          {`Movement - U/D ${texts.u} - S/S ${texts.s} - g - cyan = up/down - violet = side-to-side`}
        </div>
      )}
    </div>
  );
});

export const CONTRAST_POINTS = Math.max(180, Math.round(1.5 * 299));
export const CONTRAST_HALF_MV = 0.6;

// Every alternate-lead sample of the device, reduced to 449 points, then cut to the ECG window.
export function contrastLane(points: readonly PresenterSample[], windowSec: number, now: number) {
  const t: number[] = [];
  const v: number[] = [];
  for (const p of points) {
    if (typeof p.ecg_alt_raw_sample !== "number" || !Number.isFinite(p.ecg_alt_raw_sample)) continue;
    t.push(p.ts_ms);
    v.push(p.ecg_alt_raw_sample / 4096);
  }
  const keep = lttb(t, v, CONTRAST_POINTS);
  const windowMs = Math.min(60, Math.max(30, windowSec)) * 1000;
  const end = Math.max(now, t.length ? t[t.length - 1] : now);
  const start = end - windowMs;
  const kt: number[] = [];
  const kv: number[] = [];
  for (const i of keep) {
    if (t[i] < start) continue;
    kt.push(t[i]);
    kv.push(v[i]);
  }
  return { start, end, t: kt, v: kv };
}

export interface ContrastProps {
  source: GraphSource;
  look: GraphLook;
  colour: string;
}

interface ContrastTexts {
  guides: readonly string[] | null;
  newest: string;
  count: string;
}

interface ContrastGeometry {
  parts: { xs: number[]; ys: number[] }[];
  look: GraphLook;
  colour: string;
}

const NO_CONTRAST_TEXTS: ContrastTexts = { guides: null, newest: "--", count: "waiting for ECG samples" };

class ContrastDrawing extends KeyedDrawing<ContrastProps, ContrastTexts, ContrastGeometry> {
  constructor(props: ContrastProps) {
    super(props, NO_CONTRAST_TEXTS);
  }

  protected keys(now: number) {
    const { source, look, colour } = this.props;
    const d = source.device();
    if (!d) return null;
    return [d, d.points.length, look, colour, quantizedNow(source.now?.() ?? now, 60_000)];
  }

  protected make(now: number) {
    const { source, look, colour } = this.props;
    const device = source.device();
    if (!device) return null;
    const lane = contrastLane(device.points, look.windowSec, quantizedNow(source.now?.() ?? now, 60_000));
    const scale = { centre: 0, half: CONTRAST_HALF_MV };
    // Broken where time goes backwards.
    const parts: { xs: number[]; ys: number[] }[] = [];
    let from = 0;
    for (let i = 1; i <= lane.t.length; i += 1) {
      if (i === lane.t.length || lane.t[i] < lane.t[i - 1]) {
        if (i - from > 1) {
          parts.push({
            xs: lane.t.slice(from, i).map((t) => xOf(t, lane.start, lane.end)),
            ys: lane.v.slice(from, i).map((v) => yOf(v, scale)),
          });
        }
        from = i;
      }
    }
    const newest = lane.v[lane.v.length - 1];
    return {
      geometry: { parts, look, colour },
      texts: {
        guides: look.guides && look.yLabels ? guideTexts(scale, 2) : null,
        newest: newest === undefined ? "--" : newest.toFixed(3),
        count:
          lane.t.length > 0
            ? `${lane.t.length} pts \u00b7 \u00b1${CONTRAST_HALF_MV.toFixed(2)} mV`
            : "waiting for ECG samples",
      },
    };
  }

  protected paint(ctx: CanvasRenderingContext2D, g: ContrastGeometry) {
    const view = this.view;
    if (g.look.guides) guides(ctx, view, { centre: 0, half: CONTRAST_HALF_MV });
    for (const part of g.parts) {
      view.view(ctx, VIEW_W, VIEW_H);
      ctx.beginPath();
      polyline(ctx, part.xs, part.ys, view.width / VIEW_W);
      strokePx(ctx, view, g.colour, 1.6);
    }
  }
}

export const ContrastCanvas = memo(function ContrastCanvas(props: ContrastProps) {
  const drawing = useDrawing(() => new ContrastDrawing(props).prime());
  drawing.props = props;
  const texts = useTexts(drawing);
  return (
    <div className="relative h-full min-h-0" style={{ containerType: "size" }} data-testid="ecg-contrast">
      <GraphFace attach={drawing.view.attach} label="ECG contrast" guides={texts.guides} />
      <span className="absolute left-2 top-1 text-[11px] font-semibold">ECG contrast</span>
      <span className="absolute right-2 top-1 text-[11px] tabular-nums">{texts.newest} mV</span>
      <span className="absolute bottom-1 right-2 text-[10px] text-muted-foreground">{texts.count}</span>
    </div>
  );
});
