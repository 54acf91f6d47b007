// A participant's journey track: their signals laid along the show's sections since the journey
// began, with the head where they stand now.
import { memo, useRef } from "react";
import type { PhaseRecord } from "../shared/participants/phases";
import { isSamplePoint } from "../shared/presenter-model/live-ecg";
import type { PresenterDevice } from "../shared/presenter-model/types";
import {
  journeyGeometry,
  journeyPhaseState,
  journeyTrackPosition,
  labelColumns,
  type JourneySettings,
} from "./journey";
import type { GraphSettings } from "./TrendGraph";
import {
  lateral,
  MARGIN,
  metricSpec,
  PLOT_H,
  PLOT_W,
  smoothPath,
  smoothSeries,
  vertical,
  VIEW_H,
  VIEW_W,
  type Scale,
} from "./trends";

export interface JourneyLane {
  key: string;
  metric: string;
  settings: GraphSettings;
  colour: [string, string];
  // The motion pair draws two lines.
  pair?: boolean;
}

export interface JourneyLook {
  guides: boolean;
  currentDot: boolean;
  labels: boolean;
  labelSizePx: number;
  labelsRow: [string, string, string];
  boundaryPct: [number, number];
}

interface PlacedLine {
  x: number[];
  v: number[];
}

const OFF_TRACK = 48;
const xOfPos = (pos: number) => MARGIN.left + pos * PLOT_W;

// Lane minimum half ranges of the journey graph.
export function laneHalf(metric: string, s: GraphSettings, values: readonly number[]): Scale {
  const spec = metricSpec(metric);
  const manualHalf = Math.abs(s.scaleMax - s.scaleMin) / 2;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    lo = Math.min(lo, v);
    hi = Math.max(hi, v);
  }
  const centre = lo === Infinity ? 0 : (lo + hi) / 2;
  const dataHalf = lo === Infinity ? 0 : (hi - lo) / 2;
  const floor =
    metric === "motion_pair" ? Math.max(1, manualHalf) : Math.max(spec.laneMin, 4 * spec.minHalf, manualHalf);
  return { centre, half: Math.max(dataHalf, floor) * (1 + Math.min(100, Math.max(0, s.paddingPct)) / 100) };
}

export function placeSamples(
  device: PresenterDevice,
  record: PhaseRecord,
  now: number,
  settings: JourneySettings,
  value: (p: PresenterDevice["points"][number]) => number | null,
  bySampleTime: boolean,
): { pos: number[]; v: number[] } {
  const newest = device.points.length ? device.points[device.points.length - 1].host_arrival_ms : now;
  const ref = Math.max(now, newest);
  const times: number[] = [];
  const values: number[] = [];
  let carried: [number, number] | null = null;
  for (const p of device.points) {
    if (!bySampleTime && isSamplePoint(p)) continue;
    const v = value(p);
    if (v === null) continue;
    const t = bySampleTime ? p.ts_ms : p.host_arrival_ms;
    if (t > ref) continue;
    if (t < record.journeyStartMs) {
      if (!carried || t >= carried[0]) carried = [t, v];
      continue;
    }
    times.push(t);
    values.push(v);
  }
  if (carried) {
    times.unshift(record.journeyStartMs);
    values.unshift(carried[1]);
  }
  return { pos: times.map((t) => journeyTrackPosition(t, record, ref, settings)), v: values };
}

// Lines break where positions go backwards; parts far off the track are dropped.
function splitLine(x: number[], v: number[]): PlacedLine[] {
  const out: PlacedLine[] = [];
  let cur: PlacedLine = { x: [], v: [] };
  for (let i = 0; i < x.length; i += 1) {
    if (x[i] < -OFF_TRACK || x[i] > VIEW_W + OFF_TRACK) continue;
    if (cur.x.length > 0 && x[i] < cur.x[cur.x.length - 1]) {
      out.push(cur);
      cur = { x: [], v: [] };
    }
    cur.x.push(x[i]);
    cur.v.push(v[i]);
  }
  if (cur.x.length > 0) out.push(cur);
  return out;
}

interface Props {
  device: PresenterDevice;
  record: PhaseRecord;
  now: number;
  settings: JourneySettings;
  lanes: JourneyLane[];
  look: JourneyLook;
}

function JourneyGraphView({ device, record, now, settings, lanes, look }: Props) {
  const scales = useRef(new Map<string, Scale>());
  const g = journeyGeometry(settings);
  const state = journeyPhaseState(record, now, settings);
  const head = state.headPct;
  const count = Math.max(1, lanes.length);
  const laneH = Math.max(18, (PLOT_H - 8 * (count - 1)) / count);
  const used = new Set<string>();
  const sectionStart = (() => {
    switch (state.currentSection) {
      case "acclimation":
        return 0;
      case "buffer1":
        return g.a;
      case "presenting":
        return g.f;
      case "buffer2":
        return g.e;
      default:
        return g.c;
    }
  })();
  const span: [number, number] | null =
    state.currentSection === "acclimation"
      ? [g.a - 0.04, g.a]
      : state.currentSection === "cooldown"
        ? [g.c, 1.06]
        : state.currentSection === "done"
          ? [1.06, 1.06]
          : null;

  const drawn = lanes.map((lane, li) => {
    const top = MARGIN.top + li * (laneH + 8);
    const valueOf =
      lane.metric === "motion_pair"
        ? [vertical, lateral]
        : [(p: PresenterDevice["points"][number]) => metricSpec(lane.metric).value(p)];
    const lines = valueOf.map((fn) => {
      const placed = placeSamples(device, record, now, settings, fn, metricSpec(lane.metric).ecg);
      let pos = placed.pos;
      let v = placed.v;
      if (pos.length === 1) {
        pos = [Math.max(pos[0] - 0.004, sectionStart), pos[0]];
        v = [v[0], v[0]];
      } else if (pos.length > 1 && span) {
        const last = pos[pos.length - 1];
        const limit = state.currentSection === "cooldown" ? Math.min(head, 1.06 + 0.34) : head;
        if (last >= span[0] && last <= span[1] && last < limit) {
          pos = [...pos, limit];
          v = [...v, v[v.length - 1]];
        }
      }
      const k = lane.settings.smoothing;
      const smooth = k > 1 && v.length >= k ? smoothSeries(v, k) : v;
      return { pos, v: smooth };
    });
    return { lane, top, lines };
  });

  const lanesOut = drawn.map(({ lane, top, lines }) => {
    const key = [
      device.deviceId,
      record.journeyStartMs,
      record.releasedToMainAtMs,
      record.mainConfirmedAtMs,
      record.forcedCooldownAtMs,
      record.offboardingStartMs,
      lane.metric,
      lane.settings.paddingPct,
      lane.settings.scaleMin,
      lane.settings.scaleMax,
    ].join(":");
    used.add(key);
    let scale: Scale;
    if (!lane.settings.autoScale) {
      const hi = Math.max(lane.settings.scaleMax, lane.settings.scaleMin + 0.1);
      scale = { centre: (lane.settings.scaleMin + hi) / 2, half: (hi - lane.settings.scaleMin) / 2 };
    } else {
      // Kept while the participant stays in one phase step, so the scale does not breathe.
      const cached = scales.current.get(key);
      const values = lines.flatMap((l) => l.v);
      scale = cached ?? laneHalf(lane.metric, lane.settings, values);
      if (!cached && values.length > 0) scales.current.set(key, scale);
    }
    const y = (v: number) => top + laneH / 2 - ((v - scale.centre) / (scale.half || 1)) * (laneH / 2);
    return { lane, top, lines, scale, y };
  });
  for (const key of Array.from(scales.current.keys())) if (!used.has(key)) scales.current.delete(key);

  const [c1, c2, c3] = labelColumns(look.boundaryPct[0], look.boundaryPct[1]);
  return (
    <div className="relative flex h-full min-h-0 min-w-0 flex-1 flex-col" data-testid="journey-graph">
      {look.labels && (
        <div
          className="grid text-muted-foreground"
          style={{ gridTemplateColumns: `${c1}fr ${c2}fr ${c3}fr`, fontSize: look.labelSizePx }}
        >
          <span className="text-left">{look.labelsRow[0]}</span>
          <span className="text-center">{look.labelsRow[1]}</span>
          <span className="text-right">{look.labelsRow[2]}</span>
        </div>
      )}
      <svg
        viewBox={`0 0 ${VIEW_W} ${VIEW_H}`}
        preserveAspectRatio="none"
        className="min-h-0 w-full flex-1"
        role="img"
        aria-label="Journey track"
      >
        <rect
          x={xOfPos(g.a)}
          y={MARGIN.top}
          width={xOfPos(g.f) - xOfPos(g.a)}
          height={PLOT_H}
          fill="currentColor"
          fillOpacity={0.06}
        />
        <rect
          x={xOfPos(g.e)}
          y={MARGIN.top}
          width={xOfPos(g.c) - xOfPos(g.e)}
          height={PLOT_H}
          fill="currentColor"
          fillOpacity={0.06}
        />
        {[look.boundaryPct[0], look.boundaryPct[1]].map((pct) => (
          <line
            key={pct}
            x1={xOfPos(pct / 100)}
            x2={xOfPos(pct / 100)}
            y1={MARGIN.top}
            y2={MARGIN.top + PLOT_H}
            stroke="currentColor"
            strokeOpacity={0.3}
            strokeDasharray="8 6"
            vectorEffect="non-scaling-stroke"
          />
        ))}
        {lanesOut.map(({ lane, top, lines, scale, y }) => (
          <g key={lane.key} data-lane={lane.metric}>
            {look.guides &&
              [scale.centre - scale.half, scale.centre, scale.centre + scale.half].map((v) => (
                <line
                  key={v}
                  x1={MARGIN.left}
                  x2={VIEW_W - MARGIN.right}
                  y1={y(v)}
                  y2={y(v)}
                  stroke="currentColor"
                  strokeOpacity={0.12}
                  strokeDasharray="6 6"
                  vectorEffect="non-scaling-stroke"
                />
              ))}
            {lines.every((l) => l.pos.length === 0) && (
              <text
                x={VIEW_W / 2}
                y={top + laneH / 2}
                textAnchor="middle"
                fontSize={16}
                fill="currentColor"
                fillOpacity={0.5}
              >
                {"\u2014"}
              </text>
            )}
            {lines.map((l, i) =>
              splitLine(l.pos.map(xOfPos), l.v).map((part, j) => (
                <path
                  key={`${i}-${j}`}
                  d={smoothPath(part.x, part.v.map(y))}
                  fill="none"
                  stroke={lane.metric === "ecg_raw_sample" ? "#22c55e" : lane.colour[i === 0 ? 0 : 1]}
                  strokeWidth={lane.settings.lineWidth}
                  vectorEffect="non-scaling-stroke"
                />
              )),
            )}
            {look.currentDot && lines[0].v.length > 0 && (
              <circle
                cx={xOfPos(head)}
                cy={y(lines[0].v[lines[0].v.length - 1])}
                r={5}
                fill="white"
                stroke={lane.colour[1]}
                strokeWidth={2}
                vectorEffect="non-scaling-stroke"
              />
            )}
          </g>
        ))}
        <line
          x1={xOfPos(head)}
          x2={xOfPos(head)}
          y1={MARGIN.top}
          y2={MARGIN.top + PLOT_H}
          stroke="currentColor"
          strokeOpacity={0.5}
          vectorEffect="non-scaling-stroke"
          data-testid="journey-head"
          data-head-pct={head.toFixed(4)}
        />
      </svg>
      <div className="pointer-events-none absolute bottom-0 right-2 flex gap-2 text-[10px]">
        {lanes.map((lane) =>
          lane.metric === "motion_pair" ? (
            <span key={lane.key}>
              <span style={{ color: lane.colour[0] }}>U/D</span> <span style={{ color: lane.colour[1] }}>S/S</span>
            </span>
          ) : (
            <span key={lane.key} style={{ color: lane.colour[1] }}>
              {metricSpec(lane.metric).short}
            </span>
          ),
        )}
      </div>
    </div>
  );
}

export const JourneyGraph = memo(JourneyGraphView);
