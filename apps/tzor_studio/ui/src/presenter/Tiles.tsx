// The square tiles of a row: heart rate, beat, respiration, status and motion. Each shows what it
// is given; the row's live tiles decide when that changed.
import { useRef } from "react";
import { Heart, Wind } from "lucide-react";
import type { PresenterDevice } from "../shared/presenter-model/types";
import { finite } from "../lib/guards";
import {
  batteryText,
  beatFlagChips,
  beatSourceWord,
  dash,
  heartbeatMs,
  hyphens,
  magnitude,
  motionDot,
  pushTrail,
  recordingWord,
  sdWord,
  trailOpacity,
  type RespTile as RespView,
  type TrailDot,
} from "./tiles";
import { interpolateToNow } from "./trends";
import { useUnseen } from "./unseen";

export interface TileProps {
  device: PresenterDevice;
  hr: number | null;
  labels: boolean;
  compact: boolean;
  minimal: boolean;
}

// The device fields each tile shows: a device record changes with every live ECG frame, these
// far less often.
export const TILE_FIELDS = {
  hr_number: ["flags"],
  beat: ["hrBpm", "rrMs", "beatSource", "beatSequence", "beatFlags", "beatConfidence", "hrConfidence"],
  status: ["flags", "battery", "quality", "contactQuality", "anomalyPct", "hrValid", "hrHeld", "electrodeDetached"],
} satisfies Record<string, (keyof PresenterDevice)[]>;

const num = (v: number | null | undefined, digits = 0) => (finite(v) ? v.toFixed(digits) : hyphens);

function Shell({
  title,
  corner,
  children,
  className = "",
  style,
  pulsing = false,
}: {
  title?: string;
  corner?: React.ReactNode;
  children: React.ReactNode;
  className?: string;
  style?: React.CSSProperties;
  pulsing?: boolean;
}) {
  const unseen = useUnseen("tile");
  return (
    <div
      ref={pulsing ? unseen : undefined}
      className={`presenter-tile relative flex h-full min-h-0 flex-col overflow-hidden rounded-2xl border border-border bg-card p-2 ${className}`}
      style={style}
    >
      {(title || corner) && (
        <div className="flex items-start justify-between text-[11px] uppercase tracking-wide text-muted-foreground">
          <span>{title}</span>
          <span className="text-right normal-case">{corner}</span>
        </div>
      )}
      {children}
    </div>
  );
}

function Chips({ chips }: { chips: string[] }) {
  if (chips.length === 0) return null;
  return (
    <div className="mt-auto flex flex-wrap gap-1">
      {chips.map((c) => (
        <span key={c} className="rounded-full bg-muted px-1.5 text-[10px] text-muted-foreground">
          {c}
        </span>
      ))}
    </div>
  );
}

// The heart beats at the wearer's rate: one animation cycle per beat.
function beating(hr: number | null) {
  const ms = heartbeatMs(hr);
  return ms === null ? null : { animationDuration: `${ms}ms` };
}

export function HrNumberTile({ device, hr, labels }: Pick<TileProps, "device" | "hr" | "labels">) {
  const recording = (device.flags & 1) !== 0;
  const shown = recording ? hr : null;
  const pulse = beating(shown);
  const icon = useUnseen("part");
  const value = useUnseen("part");
  return (
    <Shell
      title={labels ? "HR" : undefined}
      className={pulse ? "tzor-heartbeat-tile--active" : ""}
      style={pulse ?? undefined}
      pulsing={pulse !== null}
    >
      <div className="flex flex-1 items-center justify-center gap-2">
        <Heart
          ref={pulse ? icon : undefined}
          aria-hidden
          className={`h-7 w-7 text-rose-500 ${pulse ? "tzor-heartbeat-icon--active" : ""}`}
          style={pulse ?? undefined}
        />
        <span
          ref={pulse ? value : undefined}
          data-testid="hr-number-value"
          className={`text-4xl font-semibold tabular-nums ${pulse ? "tzor-heartbeat-value--active" : ""}`}
          style={pulse ?? undefined}
        >
          {finite(shown) ? Math.round(shown) : dash}
        </span>
        {labels && <span className="text-sm text-muted-foreground">bpm</span>}
      </div>
    </Shell>
  );
}

export function BeatTile({ device, hr, labels }: Pick<TileProps, "device" | "hr" | "labels">) {
  const rate = hr ?? device.hrBpm;
  const pulse = beating(rate);
  const flags = device.beatFlags;
  const valid = finite(flags) && (flags & 1) !== 0;
  const conf = device.beatConfidence ?? device.hrConfidence;
  const chips = [`conf ${num(conf)}%`, ...beatFlagChips(flags)];
  const icon = useUnseen("part");
  const value = useUnseen("part");
  return (
    <Shell
      title="Beat"
      corner={
        <>
          <div>{beatSourceWord(device.beatSource)}</div>
          {labels && <div>beat seq {num(device.beatSequence)}</div>}
        </>
      }
      className={pulse ? "tzor-heartbeat-tile--active" : ""}
      style={pulse ?? undefined}
      pulsing={pulse !== null}
    >
      <div className="flex flex-1 flex-col items-center justify-center">
        <div className="flex items-center gap-2">
          <Heart
            ref={pulse ? icon : undefined}
            aria-hidden
            className={`h-6 w-6 text-rose-500 ${pulse ? "tzor-heartbeat-icon--active" : ""}`}
            style={pulse ?? undefined}
          />
          <span
            ref={pulse ? value : undefined}
            data-testid="beat-value"
            className={`text-4xl font-semibold tabular-nums ${valid ? "text-emerald-500" : "text-amber-500"} ${pulse ? "tzor-heartbeat-value--active" : ""}`}
            style={pulse ?? undefined}
          >
            {finite(rate) ? Math.round(rate) : dash}
          </span>
        </div>
        <div className="text-xs text-muted-foreground">RR {num(device.rrMs)} ms</div>
      </div>
      <Chips chips={chips} />
    </Shell>
  );
}

export function RespTile({ r, labels }: { r: RespView; labels: boolean }) {
  const active = r.breathing;
  const style = active ? ({ "--tzor-resp-duration": `${r.periodMs}ms` } as React.CSSProperties) : undefined;
  const ring = useUnseen("ring");
  const lateRing = useUnseen("ring");
  const wind = useUnseen("part");
  const value = useUnseen("part");
  return (
    <Shell
      title={labels ? "Resp" : undefined}
      corner={
        labels ? (
          <>
            <div>{r.sourceWord}</div>
            <div>{r.runningWord}</div>
          </>
        ) : undefined
      }
      className={active ? "tzor-resp-tile--active" : ""}
      style={style}
      pulsing={active}
    >
      <div
        className="relative flex flex-1 items-center justify-center gap-2"
        data-testid="resp-tile"
        data-breathing={active ? "true" : "false"}
      >
        {active && (
          <>
            <span
              ref={ring}
              aria-hidden
              className="tzor-resp-ring--active pointer-events-none absolute h-16 w-16 rounded-full border-2 border-cyan-400/60"
              style={style}
            />
            <span
              ref={lateRing}
              aria-hidden
              className="tzor-resp-ring--active tzor-resp-ring--delay pointer-events-none absolute h-16 w-16 rounded-full border-2 border-cyan-400/40"
              style={style}
            />
          </>
        )}
        <Wind
          ref={active ? wind : undefined}
          aria-hidden
          className={`h-6 w-6 text-cyan-500 ${active ? "tzor-resp-wind--active" : ""}`}
          style={style}
        />
        <span
          ref={active ? value : undefined}
          data-testid="resp-value"
          className={`text-3xl font-semibold tabular-nums ${r.degraded ? "text-amber-500" : "text-cyan-500"} ${active ? "tzor-resp-value--active" : ""}`}
          style={style}
        >
          {r.valueText}
        </span>
        <span className="text-sm text-muted-foreground">rpm</span>
      </div>
      {labels && <div className="text-center text-xs text-muted-foreground">{r.caption}</div>}
      {labels && <Chips chips={r.chips} />}
    </Shell>
  );
}

export function StatusTile({ device, labels }: Pick<TileProps, "device" | "labels">) {
  const chips: string[] = [];
  if (labels) {
    if (finite(device.contactQuality)) chips.push(`contact ${Math.round(device.contactQuality)}%`);
    if (finite(device.anomalyPct)) chips.push(`anomaly ${Math.round(device.anomalyPct)}%`);
    if (device.hrValid !== null) chips.push(device.hrValid ? "hr valid" : "hr invalid");
    if (device.hrHeld) chips.push("held");
    if (device.electrodeDetached) chips.push("detached");
  }
  return (
    <Shell
      title="Status"
      corner={
        <>
          <div>{recordingWord(device.flags)}</div>
          <div>{sdWord(device.flags)}</div>
        </>
      }
    >
      <div className="grid flex-1 grid-cols-2 items-center gap-2 text-center">
        <div>
          <div className="text-[11px] text-muted-foreground">Battery</div>
          <div className="text-2xl font-semibold tabular-nums">{batteryText(device.battery)}</div>
        </div>
        <div>
          <div className="text-[11px] text-muted-foreground">Quality</div>
          <div className="text-2xl font-semibold tabular-nums">{Math.round(device.quality)}%</div>
        </div>
      </div>
      <Chips chips={chips} />
    </Shell>
  );
}

export function MotionTile({
  device,
  now,
  rateHz,
  labels,
  compact,
  minimal,
}: Omit<TileProps, "hr"> & { now: number; rateHz: number }) {
  const trail = useRef<TrailDot[]>([]);
  const dot = motionDot(device, now, rateHz);
  const last = trail.current[trail.current.length - 1];
  if (!last || last.at !== now)
    trail.current = pushTrail(trail.current, { at: now, leftPct: dot.leftPct, topPct: dot.topPct }, now);
  const accel = dot.imu ? device.imuAccel : { ...device.accel };
  const gyro = device.imuGyro
    ? {
        x: interpolateToNow(device.points, (p) => p.imu_gyro_x, now, rateHz) ?? device.imuGyro.x,
        y: interpolateToNow(device.points, (p) => p.imu_gyro_y, now, rateHz) ?? device.imuGyro.y,
        z: interpolateToNow(device.points, (p) => p.imu_gyro_z, now, rateHz) ?? device.imuGyro.z,
      }
    : null;
  const a = magnitude(accel ? { x: dot.x, y: dot.y, z: accel.z } : null);
  const w = magnitude(gyro);
  return (
    <Shell title={labels ? "Motion" : undefined}>
      <div className="relative flex-1" data-testid="motion-field">
        <div aria-hidden className="absolute left-1/2 top-[7%] h-[86%] w-px bg-border" />
        <div aria-hidden className="absolute left-[7%] top-1/2 h-px w-[86%] bg-border" />
        {trail.current.map((p) => (
          <span
            key={p.at}
            aria-hidden
            className="absolute h-1 w-1 -translate-x-1/2 -translate-y-1/2 rounded-full bg-violet-400"
            style={{ left: `${p.leftPct}%`, top: `${p.topPct}%`, opacity: trailOpacity(now - p.at) }}
          />
        ))}
        <span
          data-testid="motion-dot"
          className="absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full bg-cyan-400"
          style={{
            left: `${dot.leftPct}%`,
            top: `${dot.topPct}%`,
            transition: `left ${dot.moveMs}ms linear, top ${dot.moveMs}ms linear`,
          }}
        />
      </div>
      {!compact && !minimal && (
        <div className="flex gap-1 text-[10px] text-muted-foreground">
          <span className="rounded-full bg-muted px-1.5">|a| {num(a, 2)} g</span>
          <span className="rounded-full bg-muted px-1.5">|w| {num(w, 1)} deg/s</span>
        </div>
      )}
    </Shell>
  );
}
