// The ECG monitor tile: the live trace of a lead, or the synthetic trace timed by real beats.
import { memo, useRef } from "react";
import type { PresenterDevice } from "../shared/presenter-model/types";
import {
  ecgX,
  ecgY,
  followScale,
  isRawKind,
  liveCaption,
  liveSamples,
  liveTrace,
  reconstructedCaption,
  reconstructedSegment,
  reconstructedTarget,
  reconstructedTrace,
  redrawsOnClock,
  sweepWindowMs,
  type EcgSettings,
  type EcgSource,
  type ReconState,
  type ScaleFollower,
} from "./ecg-tile";
import { linePath } from "./trends";

export interface EcgTileProps {
  device: PresenterDevice;
  source: EcgSource;
  now: number;
  rateHz: number;
  settings: EcgSettings & {
    lineWidth: number;
    autoScale: boolean;
    scaleMin: number;
    scaleMax: number;
    follow: number;
  };
  labels: boolean;
  debug: boolean;
}

const fmt = (v: number | null) => (v === null || !Number.isFinite(v) ? "--" : v.toFixed(3));

// A live trace is drawn at most this often, however often frames come: new samples wait for the
// next drawing instead of each redrawing the whole window. Without new samples it is not drawn
// again at all (live traces move with the data); reconstructed traces scroll with the clock.
export const LIVE_REDRAW_MS = 120;

function EcgTileView(props: EcgTileProps) {
  const { device, source, settings, labels, debug } = props;
  const cache = useRef<{ device: PresenterDevice; at: number; key: string; out: React.ReactElement } | null>(null);
  const key = `${source}:${labels}:${debug}`;
  const live = source !== "reconstructed" && !redrawsOnClock(device, source, settings.lockClock);
  const last = cache.current;
  const wall = Date.now();
  if (live && last && last.key === key && last.out.props.settings === settings && (last.device === device || wall - last.at < LIVE_REDRAW_MS)) {
    return last.out;
  }
  const out = <EcgTileDrawing {...props} />;
  cache.current = { device, at: wall, key, out };
  return out;
}

// A status poll reports the device's last-seen time, which can be older than live frames that
// came just before it: the window ends at the newest arrival among the recent points, not at the
// last point's, or the trace would blank until the next frame.
const NEWEST_SCAN = 64;
function newestArrival(points: readonly { host_arrival_ms: number }[], fallback: number): number {
  if (points.length === 0) return fallback;
  let newest = points[points.length - 1].host_arrival_ms;
  for (let i = points.length - 2; i >= Math.max(0, points.length - NEWEST_SCAN); i -= 1) newest = Math.max(newest, points[i].host_arrival_ms);
  return newest;
}

function EcgTileDrawing({ device, source, now, rateHz, settings, labels, debug }: EcgTileProps) {
  const recon = useRef<ReconState | null>(null);
  const scale = useRef<ScaleFollower | null>(null);
  const lastRender = useRef(now);
  const newest = newestArrival(device.points, now);
  const T = settings.lockClock ? now : newest;
  const W = sweepWindowMs(settings.sweepSec);
  const dt = Math.max(0, (now - lastRender.current) / 1000);
  lastRender.current = now;

  const live = source === "reconstructed" ? null : liveSamples(device.points, source, T, W);
  let segments: { t: number[]; v: number[] }[];
  let peaks: { t: number; v: number }[] = [];
  let target: { centre: number; half: number };
  let caption: string;
  let debugLine: string;
  const raw = isRawKind(source) && live !== null;
  if (live) {
    recon.current = null;
    const rate = device.points[device.points.length - 1]?.ecg_sample_rate_hz ?? 500;
    const trace = liveTrace(live, source, rate, T, W, settings);
    segments = trace.segments;
    peaks = trace.peaks;
    target = trace.target;
    caption = liveCaption(source, W);
    debugLine = `${source}/${settings.preset} n=${trace.pointCount} - q02=${fmt(trace.q02)} - q98=${fmt(trace.q98)} - latest=${fmt(trace.latest)} - peaks ${trace.peaks.length} - gain ${settings.amplitude}x - data ${Math.round(now - newest)}ms behind`;
  } else {
    const state = reconstructedTrace(recon.current, device, source, T, W, settings, rateHz);
    recon.current = state;
    segments = [reconstructedSegment(state, T, W, settings.smoothing)];
    target = reconstructedTarget(state, settings);
    const fallback = source !== "reconstructed";
    caption = reconstructedCaption(source, W, settings, fallback);
    debugLine = `${fallback ? `fallback from ${source} - ` : ""}RR in ${Math.round(state.rr)}ms - RR render ${Math.round(state.rr)}ms - phase ${Math.round(state.phase * 100)}% - data ${Math.round(now - newest)}ms behind`;
  }
  const shown: ScaleFollower = settings.autoScale
    ? followScale(scale.current, target, dt, settings.follow, raw)
    : {
        centre: (settings.scaleMin + Math.max(settings.scaleMax, settings.scaleMin + 0.05)) / 2,
        half: (Math.max(settings.scaleMax, settings.scaleMin + 0.05) - settings.scaleMin) / 2,
      };
  scale.current = shown;

  const width = Math.max(1.8, settings.lineWidth);
  const paths = segments.map((s) => linePath(s.t.map((t) => ecgX(t, T, W)), s.v.map((v) => ecgY(v, shown))));
  const last = segments[segments.length - 1];
  const tip = last && last.t.length > 0 ? { x: ecgX(last.t[last.t.length - 1], T, W), y: ecgY(last.v[last.v.length - 1], shown) } : null;
  return (
    <div className="relative flex h-full min-h-0 flex-col overflow-hidden rounded-2xl border border-border bg-slate-950 p-1" data-testid="ecg-tile" data-ecg-source={source}>
      {labels && (
        <div className="truncate px-1 text-[10px] text-emerald-300" data-testid="ecg-caption">
          {caption}
        </div>
      )}
      {labels && debug && <div className="truncate px-1 text-[9px] text-emerald-200/70">{debugLine}</div>}
      <svg viewBox="0 0 1800 220" preserveAspectRatio="none" className="min-h-0 w-full flex-1" role="img" aria-label="ECG trace">
        {paths.map((d, i) => (
          <g key={i}>
            <path d={d} fill="none" stroke="#22c55e" strokeOpacity={0.25} strokeWidth={Math.max(2.8, 2.8 * width)} vectorEffect="non-scaling-stroke" />
            <path d={d} fill="none" stroke="#4ade80" strokeWidth={width} vectorEffect="non-scaling-stroke" />
          </g>
        ))}
        {peaks.map((p) => (
          <circle key={p.t} cx={ecgX(p.t, T, W)} cy={ecgY(p.v, shown)} r={6} fill="#f59e0b" />
        ))}
        {tip && <circle cx={tip.x} cy={tip.y} r={5} fill="#bbf7d0" />}
      </svg>
    </div>
  );
}

export const EcgTile = memo(EcgTileView);
