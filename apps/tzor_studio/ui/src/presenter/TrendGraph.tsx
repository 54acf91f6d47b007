// The rolling trend graphs of a row: one metric's line, the motion pair, the ECG contrast lane.
import { memo, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useKeyed } from "./keyed";
import { isSamplePoint } from "../shared/presenter-model/live-ecg";
import type { PresenterDevice, PresenterSample } from "../shared/presenter-model/types";
import {
  lateral,
  linePath,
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
  smoothPath,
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
  rateHz: number;
  motionScaleMax: number;
}

// Trend lines follow the clock a couple of pixels at a time, not on every render.
export function quantizedNow(now: number, windowMs: number): number {
  const step = Math.max(50, (windowMs / PLOT_W) * 2);
  return Math.floor(now / step) * step;
}

export function computeLine(device: PresenterDevice, metricKey: string, windowSec: number, now: number, smoothing: number): TrendLine | null {
  const metric = metricSpec(metricKey);
  const series = trendPoints(device.points, metric, windowSec, now);
  return series ? trendLine(series, smoothing) : null;
}

export function lineScale(line: TrendLine | null, metricKey: string, s: GraphSettings, paddingPct = s.paddingPct): Scale {
  if (!s.autoScale) return manualScale(s.scaleMin, s.scaleMax);
  return scaleOf(line ? [...line.raw, ...line.smooth] : [], metricSpec(metricKey).minHalf, paddingPct);
}

function Guides({ scale, decimals, yLabels, top = MARGIN.top, height = PLOT_H }: { scale: Scale; decimals: number; yLabels: boolean; top?: number; height?: number }) {
  const values = [scale.centre - scale.half, scale.centre, scale.centre + scale.half];
  return (
    <g>
      {values.map((v) => {
        const y = yOf(v, scale, top, height);
        return (
          <g key={v}>
            <line x1={MARGIN.left} x2={VIEW_W - MARGIN.right} y1={y} y2={y} stroke="currentColor" strokeOpacity={0.15} strokeDasharray="6 6" vectorEffect="non-scaling-stroke" />
            {yLabels && (
              <text x={VIEW_W - MARGIN.right - 6} y={y - 3} textAnchor="end" fontSize={14} fill="currentColor" fillOpacity={0.5}>
                {v.toFixed(decimals)}
              </text>
            )}
          </g>
        );
      })}
    </g>
  );
}

interface TrendProps {
  device: PresenterDevice;
  now: number;
  settings: GraphSettings;
  look: GraphLook;
  lockedScale: Scale | null;
  // The ECG trend graph: padding 20 %, never locked.
  ecgTrend?: boolean;
}

function TrendGraphView({ device, now, settings, look, lockedScale, ecgTrend }: TrendProps) {
  const id = useId().replace(/:/g, "");
  const metricKey = ecgTrend ? "ecg_raw_sample" : settings.metric;
  const metric = metricSpec(metricKey);
  const windowMs = trendWindowMs(metric, look.windowSec);
  const tNow = quantizedNow(now, windowMs);
  const lockedCentre = lockedScale?.centre;
  const lockedHalf = lockedScale?.half;
  // The ECG metric changes with every frame; the others only with a report.
  const version = metric.ecg ? device : newestReport(device.points);
  // The line, its scale and its path are drawn again only when the data or the shifted window
  // change, not on every render clock tick.
  const g = useKeyed([version, metricKey, look.windowSec, tNow, settings, ecgTrend, lockedCentre, lockedHalf], () => {
    const line = computeLine(device, metricKey, look.windowSec, tNow, settings.smoothing);
    if (!line) return null;
    const scale =
      ecgTrend || lockedCentre === undefined || lockedHalf === undefined
        ? lineScale(line, metricKey, settings, ecgTrend ? 20 : settings.paddingPct)
        : { centre: lockedCentre, half: lockedHalf };
    const start = line.t[0];
    const end = line.t[line.t.length - 1];
    const width = settings.lineWidth;
    const clampY = (y: number) => Math.min(MARGIN.top + PLOT_H - width, Math.max(MARGIN.top + width, y));
    const xs = line.t.map((t) => xOf(t, start, end));
    const ys = line.smooth.map((v) => clampY(yOf(v, scale)));
    const d = smoothPath(xs, ys);
    const bottom = MARGIN.top + PLOT_H;
    return {
      scale,
      d,
      area: `${d} L${Math.round(xs[xs.length - 1])},${bottom} L${Math.round(xs[0])},${bottom} Z`,
      tip: { x: xs[xs.length - 1], y: ys[ys.length - 1] },
      newest: line.smooth[line.smooth.length - 1],
    };
  });
  const preview = (metricKey === "hrv_rmssd_ms" || metricKey === "stress_score") && !device.hrvReady;
  const short = preview ? `${metric.short} PREVIEW` : metric.short;
  if (!g) {
    return (
      <div className="flex h-full items-center justify-center text-xs text-muted-foreground" data-testid="trend-waiting">
        {waitingText(metric, device.hrvAcceptedIntervals)}
      </div>
    );
  }
  const { scale, d, newest } = g;
  const width = settings.lineWidth;
  const fill = settings.areaFill && !metric.ecg;
  const mode = ecgTrend ? "auto" : !settings.autoScale ? "manual" : lockedScale ? "auto (locked across devices)" : "auto";
  const windowText = metric.ecg ? `Raw window ${Math.round(windowMs / 1000)}s` : `Fixed ${Math.round(windowMs / 60000)} min window`;
  const lo = scale.centre - scale.half;
  const hi = scale.centre + scale.half;
  const detail = `${preview ? `Preview \u00b7 warming up (${device.hrvAcceptedIntervals} intervals, ${Math.round(device.hrvWindowDurationMs / 1000)}s) \u00b7 ` : ""}${windowText} - smoothing ${settings.smoothing} - ${look.rateHz} Hz - ${mode} scale ${lo.toFixed(metric.decimals)}-${hi.toFixed(metric.decimals)} ${metric.unit}`.trim();
  return (
    <div className="relative h-full min-h-0" data-testid="trend-graph" data-metric={metricKey}>
      <svg viewBox={`0 0 ${VIEW_W} ${VIEW_H}`} preserveAspectRatio="none" className="h-full w-full" role="img" aria-label={metric.title}>
        <defs>
          <linearGradient id={`g${id}`} x1="0" x2="1" y1="0" y2="0">
            <stop offset="0%" stopColor={settings.colorStart} />
            <stop offset="100%" stopColor={settings.colorEnd} />
          </linearGradient>
          <linearGradient id={`f${id}`} x1="0" x2="0" y1="0" y2="1">
            <stop offset="0%" stopColor="#22c55e" stopOpacity={0.28} />
            <stop offset="100%" stopColor="#38bdf8" stopOpacity={0} />
          </linearGradient>
        </defs>
        {look.guides && <Guides scale={scale} decimals={metric.decimals} yLabels={look.yLabels} />}
        {fill && <path d={g.area} fill={`url(#f${id})`} />}
        <path d={d} fill="none" stroke="#38bdf8" strokeOpacity={0.25} strokeWidth={width * 2.4} vectorEffect="non-scaling-stroke" />
        <path d={d} fill="none" stroke={`url(#g${id})`} strokeWidth={width} vectorEffect="non-scaling-stroke" />
        {look.currentDot && (
          <g>
            <circle cx={g.tip.x} cy={g.tip.y} r={9} fill={settings.colorEnd} fillOpacity={0.3} />
            <circle cx={g.tip.x} cy={g.tip.y} r={4} fill="white" />
          </g>
        )}
        <text x={MARGIN.left + 6} y={MARGIN.top - 4} fontSize={14} fontWeight={700} fill="currentColor" fillOpacity={0.7}>
          {short}
        </text>
      </svg>
      {look.labels && (
        <div className="pointer-events-none absolute left-2 top-3 flex flex-col text-muted-foreground">
          <span style={{ fontSize: look.labelSizePx }} className="font-semibold text-foreground">
            {metric.title}
          </span>
          <span className="text-[10px]">{detail}</span>
        </div>
      )}
      {look.labels && (
        <span className="absolute right-2 top-2 rounded-full bg-muted px-2 text-xs tabular-nums" data-testid="trend-value">
          {newest.toFixed(metric.decimals)} {metric.unit}
        </span>
      )}
      {look.infoOverlays && (
        <div className="absolute bottom-1 left-2 text-[10px] text-muted-foreground">
          {[metric.title, newest.toFixed(metric.decimals), metric.unit, `${short} - ${settings.autoScale ? "auto scale" : "manual scale"} - ${Math.round(windowMs / 1000)}s`].filter(Boolean).join(" - ")}
        </div>
      )}
    </div>
  );
}

export const TrendGraph = memo(TrendGraphView);

// The box of the ECG trend graph (`ecgTrendBox`), measured from the space the row gives it.
export function EcgTrendBox({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [space, setSpace] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSpace((before) => (before && before.width === el.clientWidth && before.height === el.clientHeight ? before : { width: el.clientWidth, height: el.clientHeight }));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const box = space ? ecgTrendBox(space.width, space.height) : null;
  return (
    <div ref={ref} className="flex h-full min-h-0 w-full items-center justify-center overflow-hidden" data-testid="ecg-trend-box">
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

function MotionPairView({ device, now, settings, look, lockedScale }: TrendProps) {
  const tNow = quantizedNow(now, Math.max(30, look.windowSec) * 1000);
  const lockedCentre = lockedScale?.centre;
  const lockedHalf = lockedScale?.half;
  const version = newestReport(device.points);
  const g = useKeyed([version, look.windowSec, look.motionScaleMax, tNow, settings, lockedCentre, lockedHalf], () => {
    const s = motionSeries(device, look.windowSec, tNow);
    if (s.t.length === 0) return null;
    const twice = (v: number[]) => smoothSeries(smoothSeries(v, settings.smoothing), settings.smoothing);
    const up = twice(s.up);
    const side = twice(s.side);
    const minHalf = Math.max(0.1, look.motionScaleMax / 4);
    const scale = !settings.autoScale
      ? manualScale(settings.scaleMin, settings.scaleMax)
      : lockedCentre !== undefined && lockedHalf !== undefined
        ? { centre: lockedCentre, half: lockedHalf }
        : scaleOf([...up, ...side], minHalf, settings.paddingPct);
    const idx = reduceIndices(s.t.length, TREND_POINTS);
    const xs = idx.map((i) => xOf(s.t[i], s.start, s.end));
    return {
      scale,
      upPath: smoothPath(xs, idx.map((i) => yOf(up[i], scale))),
      sidePath: smoothPath(xs, idx.map((i) => yOf(side[i], scale))),
      u: up[up.length - 1],
      s: side[side.length - 1],
    };
  });
  if (!g) {
    return <div className="flex h-full items-center justify-center text-xs text-muted-foreground">Waiting for motion trend...</div>;
  }
  const { scale, upPath, sidePath, u, s } = g;
  return (
    <div className="relative h-full min-h-0" data-testid="motion-pair">
      <svg viewBox={`0 0 ${VIEW_W} ${VIEW_H}`} preserveAspectRatio="none" className="h-full w-full" role="img" aria-label="MOTION">
        {look.guides && <Guides scale={scale} decimals={2} yLabels={look.yLabels} />}
        <path d={upPath} fill="none" stroke={settings.colorStart} strokeWidth={settings.lineWidth} vectorEffect="non-scaling-stroke" />
        <path d={sidePath} fill="none" stroke={settings.colorEnd} strokeWidth={settings.lineWidth} vectorEffect="non-scaling-stroke" />
        <text x={MARGIN.left + 6} y={MARGIN.top - 4} fontSize={14} fontWeight={700} fill="currentColor" fillOpacity={0.7}>
          MOTION
        </text>
      </svg>
      {look.labels && (
        <div className="absolute right-2 top-2 flex gap-1 text-xs tabular-nums">
          <span className="rounded-full bg-muted px-2">U/D {u.toFixed(2)} g</span>
          <span className="rounded-full bg-muted px-2">S/S {s.toFixed(2)} g</span>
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
          {`Movement - U/D ${u.toFixed(2)} - S/S ${s.toFixed(2)} - g - cyan = up/down - violet = side-to-side`}
        </div>
      )}
    </div>
  );
}

export const MotionPairGraph = memo(MotionPairView);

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

export function ContrastLane({ device, now, look, colour }: { device: PresenterDevice; now: number; look: GraphLook; colour: string }) {
  const lane = useMemo(() => contrastLane(device.points, look.windowSec, now), [device, look.windowSec, now]);
  const scale = { centre: 0, half: CONTRAST_HALF_MV };
  // Broken where time goes backwards.
  const parts: string[] = [];
  let from = 0;
  for (let i = 1; i <= lane.t.length; i += 1) {
    if (i === lane.t.length || lane.t[i] < lane.t[i - 1]) {
      const seg = lane.t.slice(from, i);
      if (seg.length > 1) parts.push(linePath(seg.map((t) => xOf(t, lane.start, lane.end)), lane.v.slice(from, i).map((v) => yOf(v, scale))));
      from = i;
    }
  }
  const newest = lane.v[lane.v.length - 1];
  return (
    <div className="relative h-full min-h-0" data-testid="ecg-contrast">
      <svg viewBox={`0 0 ${VIEW_W} ${VIEW_H}`} preserveAspectRatio="none" className="h-full w-full" role="img" aria-label="ECG contrast">
        {look.guides && <Guides scale={scale} decimals={2} yLabels={look.yLabels} />}
        {parts.map((d, i) => (
          <path key={i} d={d} fill="none" stroke={colour} strokeWidth={1.6} vectorEffect="non-scaling-stroke" />
        ))}
      </svg>
      <span className="absolute left-2 top-1 text-[11px] font-semibold">ECG contrast</span>
      <span className="absolute right-2 top-1 text-[11px] tabular-nums">{newest === undefined ? "--" : newest.toFixed(3)} mV</span>
      <span className="absolute bottom-1 right-2 text-[10px] text-muted-foreground">
        {lane.t.length > 0 ? `${lane.t.length} pts \u00b7 \u00b1${CONTRAST_HALF_MV.toFixed(2)} mV` : "waiting for ECG samples"}
      </span>
    </div>
  );
}
