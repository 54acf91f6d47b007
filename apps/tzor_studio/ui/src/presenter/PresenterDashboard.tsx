// The presenter dashboard: one row per wearer (or, in phase mode, the three stage rows), with the
// header's figures above them.
import { memo, useContext, useLayoutEffect, useMemo, useRef } from "react";
import { User } from "lucide-react";
import { preferencesStore } from "../prefs/store";
import type { PhaseRecord } from "../prefs/wearers";
import { deviceLiveness, hrStatus, hrStatusBadgeVariant, hrStatusShortLabel } from "../shared/presenter-model/liveness";
import type { PresenterDevice, PresenterModel, PresenterPerformanceStats } from "../shared/presenter-model/types";
import { PresenterVisibleContext, useRenderClock, useSecondClock } from "./clocks";
import { EcgTile } from "./EcgTile";
import type { EcgSource } from "./ecg-tile";
import {
  journeyPhaseState,
  SLOT_COLOURS,
  SLOT_WORDS,
  slotLiveness,
  stageRows,
  upNext,
  labelColumns,
  type JourneySettings,
  type RowStage,
} from "./journey";
import { JourneyGraph, type JourneyLane } from "./JourneyGraph";
import { usePresenterSettings, type PresenterSettings } from "./settings";
import { dataAge, batteryText, dash, rowHeartRate, transportWord } from "./tiles";
import { BeatTile, HrNumberTile, MotionTile, RespTile, StatusTile, type TileProps } from "./Tiles";
import {
  computeLine,
  ContrastLane,
  EcgTrendBox,
  lineScale,
  MotionPairGraph,
  motionSeries,
  quantizedNow,
  TrendGraph,
  type GraphLook,
  type GraphSettings,
} from "./TrendGraph";
import { scaleOf, trendWindowMs, metricSpec, type Scale } from "./trends";

const clampN = (v: unknown, lo: number, hi: number, fallback: number) => {
  const n = typeof v === "number" && Number.isFinite(v) ? v : fallback;
  return Math.min(hi, Math.max(lo, n));
};

function graphSettings(s: PresenterSettings, which: "Primary" | "Secondary"): GraphSettings {
  const r = s as unknown as Record<string, unknown>;
  const k = (name: string) => r[`presenter${which}Graph${name}`];
  return {
    metric: String(k("Metric")),
    smoothing: Number(k("Smoothing")),
    lineWidth: Number(k("LineWidth")),
    autoScale: k("AutoScale") === true,
    lockAcross: k("LockScaleAcrossDevices") === true,
    paddingPct: Number(k("AutoScalePaddingPct")),
    scaleMin: Number(k("ScaleMin")),
    scaleMax: Number(k("ScaleMax")),
    colorStart: String(k("ColorStart")),
    colorEnd: String(k("ColorEnd")),
    areaFill: k("AreaFill") === true,
  };
}

export function journeySettingsOf(s: PresenterSettings): JourneySettings {
  return {
    acclimationBoundaryPct: s.presenterPhaseAcclimationBoundaryPct,
    cooldownBoundaryPct: s.presenterPhaseCooldownBoundaryPct,
    mainBufferSharePct: 15,
    tailPct: 6,
    acclimationDurationSec: s.presenterPhaseAcclimationDurationSec,
    startBufferDurationSec: s.presenterPhaseStartBufferDurationSec,
    mainDurationSec: s.presenterPhaseMainDurationSec,
    endBufferDurationSec: s.presenterPhaseEndBufferDurationSec,
    cooldownDurationSec: s.presenterPhaseCooldownDurationSec,
  };
}

const BADGE: Record<string, string> = {
  default: "bg-emerald-500/15 text-emerald-600 dark:text-emerald-300",
  secondary: "bg-secondary text-secondary-foreground",
  outline: "border border-border text-muted-foreground",
  destructive: "bg-red-500/15 text-red-600 dark:text-red-300",
};

function Badge({ children, variant = "outline", amber = false }: { children: React.ReactNode; variant?: string; amber?: boolean }) {
  return (
    <span className={`inline-flex items-center rounded-full px-2 py-0.5 text-[11px] font-medium ${amber ? "bg-amber-500/20 text-amber-600 dark:text-amber-300" : BADGE[variant]}`}>
      {children}
    </span>
  );
}

interface RowContext {
  s: PresenterSettings;
  rateHz: number;
  transport: string;
  labels: boolean;
  minimal: boolean;
  dark: boolean;
  phaseMode: boolean;
  primary: GraphSettings;
  secondary: GraphSettings;
  look: GraphLook;
  journey: JourneySettings;
  journeyLanes: JourneyLane[];
}

function SlotBadge({ state, record, now, dark }: { state: ReturnType<typeof journeyPhaseState>; record: PhaseRecord; now: number; dark: boolean }) {
  const live = slotLiveness(state, record, now);
  const colour = SLOT_COLOURS[live][dark ? "dark" : "light"];
  return (
    <span
      aria-label={`Fase: ${SLOT_WORDS[live]}`}
      className={`inline-flex items-center justify-center rounded-full border px-2 py-0.5 text-[11px] font-semibold ${live === "live" ? "tzor-phase-live--active" : ""}`}
      style={{ borderColor: colour, color: colour }}
      data-slot={live}
    >
      {SLOT_WORDS[live]}
    </span>
  );
}

interface WearerProps {
  device: PresenterDevice;
  hr: number | null;
  ctx: RowContext;
  record: PhaseRecord | null;
  now: number;
  second: number;
}

const WEARER_FIELDS: (keyof PresenterDevice)[] = ["wearerName", "alias", "profileImageDataUrl", "quality", "flags", "hrValid", "hrHeld", "electrodeDetached", "battery", "transport"];

// Drawn again when what it shows changed; "seen" is shown to the second.
const sameWearer = (a: WearerProps, b: WearerProps) =>
  a.hr === b.hr &&
  a.ctx === b.ctx &&
  a.record === b.record &&
  a.now === b.now &&
  a.second === b.second &&
  Math.floor(a.device.lastSeenMs / 1000) === Math.floor(b.device.lastSeenMs / 1000) &&
  WEARER_FIELDS.every((k) => a.device[k] === b.device[k]);

const WearerColumn = memo(function WearerColumn({ device, hr, ctx, record, now, second }: WearerProps) {
  const width = clampN(ctx.s.presenterWearerColumnWidthPx, 64, 220, 88);
  const status = hrStatus({ flags: device.flags, hr_bpm: hr, hrValid: device.hrValid, hrHeld: device.hrHeld, electrodeDetached: device.electrodeDetached });
  const name = device.wearerName ?? device.alias;
  return (
    <div className="flex shrink-0 flex-col items-center gap-1 overflow-hidden text-center" style={{ width }} data-testid="wearer-column">
      {ctx.phaseMode && record && <SlotBadge state={journeyPhaseState(record, second, ctx.journey)} record={record} now={second} dark={ctx.dark} />}
      <div className="aspect-square w-full max-w-[120px] overflow-hidden rounded-xl bg-muted">
        {device.profileImageDataUrl ? (
          <img src={device.profileImageDataUrl} alt="" className="h-full w-full object-cover" />
        ) : (
          <User aria-hidden className="h-full w-full p-3 text-muted-foreground" />
        )}
      </div>
      <div className="w-full truncate text-sm font-semibold" data-testid="wearer-name">
        {name}
      </div>
      {ctx.labels && (
        <>
          <div className="w-full truncate text-[11px] text-muted-foreground" data-testid="device-line">
            {device.wearerName ? device.alias : `Device ${device.deviceId}`}
          </div>
          <div className="w-full truncate text-[10px] text-muted-foreground">seen {new Date(device.lastSeenMs).toLocaleTimeString()}</div>
        </>
      )}
      {!ctx.minimal && (
        <div className="flex flex-wrap justify-center gap-1">
          <Badge>{deviceLiveness(device.lastSeenMs, now)}</Badge>
          <Badge>Q {Math.round(device.quality)}</Badge>
          <Badge variant={hrStatusBadgeVariant(status)}>{hrStatusShortLabel(status)}</Badge>
          <Badge>Batt {batteryText(device.battery)}</Badge>
          <Badge>{ctx.rateHz}Hz</Badge>
          <Badge>{transportWord(device.transport)}</Badge>
        </div>
      )}
    </div>
  );
}, sameWearer);

type Corner = "topLeft" | "topRight" | "bottomLeft" | "bottomRight";
const CORNERS: Corner[] = ["topLeft", "topRight", "bottomLeft", "bottomRight"];
const CORNER_PLACE: Record<Corner, string> = {
  topLeft: "left-2 top-2",
  topRight: "right-2 top-2",
  bottomLeft: "left-2 bottom-10",
  bottomRight: "right-2 bottom-10",
};
const SELECT_LABELS: [string, string][] = [
  ["none", "Hidden"],
  ["hr_number", "HR"],
  ["beat", "Beat"],
  ["resp", "Resp"],
  ["motion", "Motion"],
  ["battery", "Battery"],
  ["quality", "Quality"],
];

function overlayValue(metric: string, device: PresenterDevice, hr: number | null): [string, string, string] {
  const fmt = (v: number | null, digits: number) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : dash);
  switch (metric) {
    case "hr_number":
      return [fmt(hr, 0), "HR", "BPM"];
    case "beat":
      return [fmt(device.rrMs, 0), "Beat", "RR ms"];
    case "resp":
      return [fmt(device.respRateBpm, 0), "Resp", "BR"];
    case "motion":
      return [dash, "Motion", "g"];
    case "battery":
      return [fmt(device.battery, 0), "Battery", "%"];
    case "quality":
      return [fmt(device.quality, 1), "Quality", "Q"];
    default:
      return [dash, "", ""];
  }
}

function PictureWidget({ device, hr, ctx }: { device: PresenterDevice; hr: number | null; ctx: RowContext }) {
  const width = clampN(ctx.s.presenterPictureColumnWidthPx, 180, 360, 280);
  const config = ctx.s.presenterPictureOverlayConfig as Record<Corner, { metric: string; enabled: boolean }>;
  const name = device.wearerName ?? "";
  return (
    <div className="relative shrink-0 overflow-hidden rounded-2xl bg-muted" style={{ width }} data-testid="picture-widget">
      {device.profileImageDataUrl ? (
        <img src={device.profileImageDataUrl} alt="" className="absolute inset-0 h-full w-full object-cover" />
      ) : (
        <div className="absolute inset-0 flex items-center justify-center text-6xl font-bold text-muted-foreground">{name ? name[0].toUpperCase() : "?"}</div>
      )}
      <div className="absolute bottom-2 left-1/2 -translate-x-1/2 rounded-full bg-black/60 px-3 py-0.5 text-sm text-white">{name || device.alias}</div>
      {CORNERS.map((corner) => {
        const c = config?.[corner];
        if (!c) return null;
        const [value, label, unit] = overlayValue(c.metric, device, hr);
        return (
          <div key={corner} className={`absolute ${CORNER_PLACE[corner]} flex flex-col gap-0.5 rounded-lg bg-black/50 p-1 text-white`}>
            {c.enabled && c.metric !== "none" && (
              <div className="text-center">
                <div className="text-lg font-semibold tabular-nums">{value}</div>
                <div className="text-[10px]">
                  {label} {unit}
                </div>
              </div>
            )}
            <select
              aria-label={`${corner} overlay`}
              className="rounded bg-black/40 text-[10px]"
              value={c.metric}
              onChange={(e) => preferencesStore().getState().setPresenterPictureOverlayCorner(corner, { metric: e.target.value })}
            >
              {SELECT_LABELS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </div>
        );
      })}
    </div>
  );
}

const WIDGET_SLOTS = [
  ["presenterFirstWidgetType", "presenterFirstEcgSource"],
  ["presenterSecondWidgetType", "presenterSecondEcgSource"],
  ["presenterThirdWidgetType", "presenterThirdEcgSource"],
] as const;

function GraphColumn({ device, ctx, record, now, locked }: { device: PresenterDevice; ctx: RowContext; record: PhaseRecord | null; now: number; locked: [Scale | null, Scale | null] }) {
  const s = ctx.s;
  if (ctx.phaseMode) {
    if (!record) return <div className="flex-1" />;
    return (
      <JourneyGraph
        device={device}
        record={record}
        now={quantizedNow(now, 60_000)}
        settings={ctx.journey}
        lanes={ctx.journeyLanes}
        look={{
          guides: s.presenterShowGraphGuides,
          currentDot: s.presenterShowGraphCurrentDot,
          labels: ctx.labels,
          labelSizePx: s.presenterGraphLabelSizePx,
          labelsRow: [s.presenterPhaseAcclimationLabel, s.presenterPhaseMainLabel, s.presenterPhaseCooldownLabel],
          boundaryPct: [s.presenterPhaseAcclimationBoundaryPct, s.presenterPhaseCooldownBoundaryPct],
        }}
      />
    );
  }
  const upper = s.presenterShowHrGraph;
  const lower = s.presenterShowSecondaryGraph;
  const ecgTrend = upper && s.presenterShowEcgTrendGraph;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-1">
      {upper && (
        <div className="min-h-0 flex-1">
          {ecgTrend ? (
            <EcgTrendBox>
              <TrendGraph device={device} now={now} settings={ctx.primary} look={ctx.look} lockedScale={null} ecgTrend />
            </EcgTrendBox>
          ) : (
            <TrendGraph device={device} now={now} settings={ctx.primary} look={ctx.look} lockedScale={locked[0]} />
          )}
        </div>
      )}
      {lower && (
        <div className="min-h-0 flex-1">
          {ctx.secondary.metric === "motion_pair" ? (
            <MotionPairGraph device={device} now={now} settings={ctx.secondary} look={ctx.look} lockedScale={locked[1]} />
          ) : (
            <TrendGraph device={device} now={now} settings={ctx.secondary} look={ctx.look} lockedScale={locked[1]} />
          )}
        </div>
      )}
      {ecgTrend && (
        <div className="min-h-0 flex-1">
          <ContrastLane device={device} now={quantizedNow(now, 60_000)} look={ctx.look} colour={ctx.secondary.colorEnd} />
        </div>
      )}
    </div>
  );
}

interface RowProps {
  device: PresenterDevice;
  ctx: RowContext;
  locked: [Scale | null, Scale | null];
  compact: boolean;
  record: PhaseRecord | null;
  now: number;
  second: number;
}

const DeviceRow = memo(function DeviceRow({ device, ctx, locked, compact, record, now, second }: RowProps) {
  const s = ctx.s;
  const hr = rowHeartRate(device, now, ctx.rateHz);
  const gap = Math.max(2, s.presenterRowGapPx / 2);
  const types = WIDGET_SLOTS.map(([type, source]) => [s[type] as string, s[source] as EcgSource] as const);
  const picture = types[0][0] === "presenter_picture";
  const tiles = types.filter(([t]) => t !== "none" && t !== "presenter_picture");
  const graphs = ctx.phaseMode || s.presenterShowHrGraph || s.presenterShowSecondaryGraph;
  const base: TileProps = { device, hr, now, rateHz: ctx.rateHz, labels: ctx.labels, compact, minimal: ctx.minimal };
  // The tiles that do not move with the clock see it only to the second.
  const still: TileProps = { ...base, now: second };
  const ecgSettings = useMemo(
    () => ({
      sweepSec: s.presenterEcgSweepSec,
      amplitude: s.presenterEcgAmplitude,
      smoothing: s.presenterEcgSmoothing,
      paddingPct: s.presenterEcgAutoScalePaddingPct,
      preset: s.presenterEcgFilterPreset,
      notchHz: s.presenterEcgNotchHz,
      bandpass: s.presenterEcgBandpassEnabled,
      notch: s.presenterEcgNotchEnabled,
      qrsOverlay: s.presenterEcgQrsOverlayEnabled,
      lockClock: s.presenterEcgLockRenderClock,
      lockedBpm: s.presenterEcgLockedBpm,
      lineWidth: s.presenterEcgLineWidth,
      autoScale: s.presenterEcgAutoScale,
      scaleMin: s.presenterEcgScaleMin,
      scaleMax: s.presenterEcgScaleMax,
      follow: s.presenterEcgScaleFollow,
    }),
    [s],
  );
  return (
    <div className="presenter-row flex h-full min-h-0 w-full rounded-2xl border border-border bg-card/60 p-1.5" style={{ gap }} data-device-id={device.deviceId} data-testid="presenter-row">
      {picture ? <PictureWidget device={device} hr={hr} ctx={ctx} /> : s.presenterShowWearerInfo && <WearerColumn device={device} hr={hr} ctx={ctx} record={record} now={second} second={second} />}
      {tiles.length > 0 && (
        // Half the graph's share (at least 220 px), never more: the squares shrink with it rather
        // than reach over the graph column.
        <div className="flex min-h-0 min-w-0 overflow-hidden" style={{ gap, minWidth: 220, flex: graphs ? `${picture ? 0.75 : 0.5} 1 0%` : "1 1 0%" }} data-testid="tile-area">
          {tiles.map(([type, source], i) => (
            // Each tile is the largest square its share of the area holds.
            <div key={i} className="flex h-full min-h-0 min-w-0 flex-1 items-center justify-center" style={{ containerType: "size" }}>
              <div style={{ width: "min(100cqw, 100cqh)", height: "min(100cqw, 100cqh)" }} data-testid="tile-square">
              {type === "hr_number" && <HrNumberTile {...still} />}
              {type === "beat" && <BeatTile {...still} />}
              {type === "resp" && <RespTile {...still} />}
              {type === "status" && <StatusTile {...still} />}
              {type === "motion" && <MotionTile {...base} />}
              {type === "ecg" && (
                <EcgTile device={device} source={source} now={now} rateHz={ctx.rateHz} settings={ecgSettings} labels={ctx.labels} debug={s.presenterEcgShowDebug && s.debugBadgesEnabled && !ctx.minimal} />
              )}
              </div>
            </div>
          ))}
        </div>
      )}
      {graphs && (
        <div className="flex min-h-0 min-w-0" style={{ flex: picture ? "1.5 1 0%" : "1 1 0%" }} data-testid="graph-area">
          <GraphColumn device={device} ctx={ctx} record={record} now={now} locked={locked} />
        </div>
      )}
    </div>
  );
});

// Rows that moved slide to their new place; new rows fade in from below. Not on the first
// layout, on Linux or with reduced motion.
function useRowMoves(ids: string, duration: number) {
  const container = useRef<HTMLDivElement>(null);
  const places = useRef<Map<string, number> | null>(null);
  useLayoutEffect(() => {
    const el = container.current;
    if (!el) return;
    const rows = Array.from(el.querySelectorAll<HTMLElement>("[data-row-key]"));
    const next = new Map(rows.map((r) => [r.dataset.rowKey as string, r.getBoundingClientRect().top]));
    const previous = places.current;
    places.current = next;
    const still =
      previous === null ||
      document.documentElement.getAttribute("data-platform") === "linux" ||
      window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    if (still) return;
    for (const row of rows) {
      const key = row.dataset.rowKey as string;
      const before = previous.get(key);
      const after = next.get(key) as number;
      if (before === undefined) {
        row.animate?.(
          [
            { opacity: 0, transform: "translateY(32px) scale(0.985)" },
            { opacity: 1, transform: "none" },
          ],
          { duration: Math.max(160, duration), easing: "cubic-bezier(0.2, 0.8, 0.2, 1)" },
        );
      } else if (before !== after) {
        row.animate?.([{ transform: `translateY(${before - after}px)` }, { transform: "none" }], {
          duration,
          easing: "cubic-bezier(0.2, 0.8, 0.2, 1)",
        });
      }
    }
  }, [ids, duration]);
  return container;
}

function lockedScale(devices: readonly PresenterDevice[], g: GraphSettings, look: GraphLook, now: number, motionPair: boolean): Scale | null {
  if (!g.autoScale || !g.lockAcross || devices.length < 2) return null;
  if (motionPair) {
    const values = devices.flatMap((d) => {
      const s = motionSeries(d, look.windowSec, now);
      return [...s.up, ...s.side];
    });
    return scaleOf(values, Math.max(0.1, look.motionScaleMax / 4), g.paddingPct);
  }
  const tNow = quantizedNow(now, trendWindowMs(metricSpec(g.metric), look.windowSec));
  const values = devices.flatMap((d) => {
    const line = computeLine(d, g.metric, look.windowSec, tNow, g.smoothing);
    return line ? [...line.raw, ...line.smooth] : [];
  });
  return lineScale(values.length ? { t: [], raw: values, smooth: [] } : null, g.metric, g);
}

export interface DashboardProps {
  model: PresenterModel;
  transport: string;
  error: string | null;
  sampleRateHz: number;
  stats: PresenterPerformanceStats;
}

const STAGE_MARKS: Record<RowStage, string> = { cooldown: "cooldown", main: "active", acclimation: "anticipation" };

export function PresenterDashboard({ model, transport, error, sampleRateHz, stats }: DashboardProps) {
  const s = usePresenterSettings();
  const visible = useContext(PresenterVisibleContext);
  const now = useRenderClock(visible);
  const second = useSecondClock(visible);
  const minimal = s.presenterMinimalMode;
  const labels = !minimal || s.presenterMinimalShowLabels;
  const phaseMode = s.presenterPhaseModeEnabled;
  const journey = useMemo(() => journeySettingsOf(s), [s]);
  const phases = s.presenterPhaseAssignments as Record<string, PhaseRecord | undefined>;

  const slots = phaseMode
    ? stageRows(model.devices, (d) => phases[String(d.deviceId)] ?? null, now, journey)
    : model.devices.slice(0, Math.max(1, s.presenterDeviceLimit)).map((d) => ({ item: d, record: null as PhaseRecord | null }));
  const visibleDevices = slots.flatMap((x) => (x ? [x.item] : []));

  const primary = useMemo(() => graphSettings(s, "Primary"), [s]);
  const secondary = useMemo(() => graphSettings(s, "Secondary"), [s]);
  const look = useMemo<GraphLook>(
    () => ({
      windowSec: s.presenterGraphWindowSec,
      guides: s.presenterShowGraphGuides,
      yLabels: s.presenterShowGraphYLabels,
      currentDot: s.presenterShowGraphCurrentDot,
      infoOverlays: s.presenterShowGraphInfoOverlays,
      labelSizePx: s.presenterGraphLabelSizePx,
      labels,
      rateHz: sampleRateHz,
      motionScaleMax: s.presenterMotionGraphScaleMax,
    }),
    [s, labels, sampleRateHz],
  );
  const journeyLanes = useMemo<JourneyLane[]>(() => {
    const lanes: JourneyLane[] = [{ key: "primary", metric: primary.metric, settings: primary, colour: [primary.colorStart, primary.colorEnd] }];
    if (s.presenterShowSecondaryGraph) lanes.push({ key: "secondary", metric: secondary.metric, settings: secondary, colour: [secondary.colorStart, secondary.colorEnd] });
    if (s.presenterShowEcgTrendGraph) {
      lanes.push({
        key: "ecg",
        metric: "ecg_raw_sample",
        settings: { ...secondary, metric: "ecg_raw_sample", autoScale: true, paddingPct: 20, scaleMin: -2, scaleMax: 2, areaFill: false },
        colour: ["#22c55e", "#22c55e"],
      });
    }
    return lanes;
  }, [primary, secondary, s.presenterShowSecondaryGraph, s.presenterShowEcgTrendGraph]);

  const lockedPrimary = phaseMode ? null : lockedScale(visibleDevices, primary, look, now, false);
  const lockedSecondary = phaseMode ? null : lockedScale(visibleDevices, secondary, look, now, secondary.metric === "motion_pair");
  const locked: [Scale | null, Scale | null] = [lockedPrimary, lockedSecondary];
  // Stable between clock ticks, so the rows' memo holds.
  const ctx = useMemo<RowContext>(() => ({
    s,
    rateHz: sampleRateHz,
    transport,
    labels,
    minimal,
    dark: s.darkModeEnabled,
    phaseMode,
    primary,
    secondary,
    look,
    journey,
    journeyLanes,
  }), [s, sampleRateHz, transport, labels, minimal, phaseMode, primary, secondary, look, journey, journeyLanes]);

  const ids = slots.map((x) => (x ? String(x.item.deviceId) : "-")).join(",");
  const container = useRowMoves(ids, s.presenterRowTransitionMs);
  // The header's figures move four times a second: their text would otherwise lay the whole
  // page out again on every render clock tick.
  const age = dataAge(visibleDevices, Math.floor(now / 250) * 250);
  const qualities = visibleDevices.map((d) => d.quality);
  const avgQuality = qualities.length ? qualities.reduce((a, b) => a + b, 0) / qualities.length : 0;
  const detached = visibleDevices.filter((d) => d.electrodeDetached === true).length;
  const held = visibleDevices.filter((d) => d.hrHeld === true).length;
  const gaps = visibleDevices.reduce(
    (acc, d) => [acc[0] + d.liveEcgSequenceGapTotal, acc[1] + d.liveEcgSampleGapTotal, acc[2] + d.liveEcgLateOrReorderedTotal],
    [0, 0, 0],
  );
  const rowCount = phaseMode ? 3 : Math.max(1, slots.length);

  return (
    <div className="flex h-screen w-screen flex-col gap-2 overflow-hidden bg-background p-3 text-foreground" data-testid="presenter-dashboard">
      {!minimal && (
        <header className="flex flex-wrap items-end justify-between gap-2">
          <div>
            <h1 className="text-2xl font-bold">Gateway Presenter</h1>
            <div className="text-sm text-muted-foreground" data-testid="source-label">
              {model.sourceLabel}
            </div>
          </div>
          <div className="flex flex-wrap gap-1" data-testid="header-badges">
            <Badge>{transport === "mock" ? "Mock data" : "Ethernet"}</Badge>
            <Badge>{sampleRateHz} Hz observed</Badge>
            <Badge>{visibleDevices.length} visible</Badge>
            <Badge>{model.gatewayCount} gateways</Badge>
            <Badge>
              quality {avgQuality.toFixed(0)} - detached {detached} - held {held}
            </Badge>
            {s.debugBadgesEnabled && (
              <Badge>
                tick {Math.round(stats.lastTickMs)}ms - model {Math.round(stats.lastModelUpdateMs)}ms - lines {stats.lastSerialLines}
              </Badge>
            )}
            <Badge amber={age.p95 > 300}>
              data age p95 {Math.round(age.p95)}ms - max {Math.round(age.max)}ms
            </Badge>
            {gaps.some((g) => g > 0) && (
              <Badge amber>
                ECG gaps seq {gaps[0]} - sample {gaps[1]} - late/reorder {gaps[2]}
              </Badge>
            )}
            {s.debugBadgesEnabled && (
              <Badge>
                live queue hwm {stats.liveEcgQueueHighWater} - batch {Math.round(stats.liveEcgBatchApplyMs)}ms
              </Badge>
            )}
            {s.debugBadgesEnabled && stats.droppedLineRecoveries > 0 && <Badge amber>serial recoveries {stats.droppedLineRecoveries}</Badge>}
          </div>
        </header>
      )}
      {error && (
        <div role="alert" className="rounded-xl border border-amber-400 bg-amber-100 px-3 py-2 text-sm text-amber-900 dark:bg-amber-500/15 dark:text-amber-200">
          {error}
        </div>
      )}
      {phaseMode && <SessionFlow s={s} now={second} />}
      {visibleDevices.length > 0 && (
        <div
          ref={container}
          className="grid min-h-0 flex-1"
          style={{
            gap: s.presenterRowGapPx,
            gridTemplateRows: phaseMode ? "1fr 2fr 1fr" : `repeat(${rowCount}, minmax(0, 1fr))`,
          }}
        >
          {slots.map((slot, i) => {
            const stage = phaseMode ? (["cooldown", "main", "acclimation"] as RowStage[])[i] : null;
            if (!slot) {
              return <div key={`empty-${i}`} data-row-stage={stage ?? undefined} data-testid="empty-row" aria-label={stage ? STAGE_MARKS[stage] : undefined} />;
            }
            const compact = phaseMode ? i !== 1 : slots.length >= 5;
            return (
              <div key={slot.item.deviceId} data-row-key={slot.item.deviceId} data-row-reorder-animated="true" data-row-stage={stage ?? undefined} className="min-h-0">
                <DeviceRow device={slot.item} ctx={ctx} locked={locked} compact={compact} record={slot.record} now={now} second={second} />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

function SessionFlow({ s, now }: { s: PresenterSettings; now: number }) {
  const queue = upNext(
    s.presenterPhaseAssignments as Record<string, PhaseRecord | undefined>,
    s.deviceWearerProfiles as Record<string, { wearerName: string; profileImageDataUrl?: string; queuePosition: number | null }>,
    now,
  );
  const shown = queue.slice(0, 3);
  const [c1, c2, c3] = labelColumns(s.presenterPhaseAcclimationBoundaryPct, s.presenterPhaseCooldownBoundaryPct);
  return (
    <section className="flex items-center gap-4 rounded-xl border border-border px-3 py-1.5" aria-label="Session flow">
      <span className="text-sm font-semibold">Session flow</span>
      <span className="text-xs text-muted-foreground">Up next</span>
      <div className="flex items-center gap-2" data-testid="up-next">
        {shown.length === 0 && <span className="text-xs text-muted-foreground">No one queued</span>}
        {shown.map((q) => (
          <span key={q.deviceId} className="flex items-center gap-1 text-xs" data-testid="queued">
            {q.picture ? (
              <img src={q.picture} alt="" className="h-5 w-5 rounded-full object-cover" />
            ) : (
              <span className="flex h-5 w-5 items-center justify-center rounded-full bg-muted text-[10px]">{(q.name || "Participant")[0].toUpperCase()}</span>
            )}
            {q.name || "Participant"}
          </span>
        ))}
        {queue.length > 3 && <span className="text-xs">+{queue.length - 3}</span>}
      </div>
      <div className="ml-auto grid w-1/2 text-[10px] text-muted-foreground" style={{ gridTemplateColumns: `${c1}fr ${c2}fr ${c3}fr` }}>
        <span className="text-left">{s.presenterPhaseAcclimationLabel}</span>
        <span className="text-center">{s.presenterPhaseMainLabel}</span>
        <span className="text-right">{s.presenterPhaseCooldownLabel}</span>
      </div>
    </section>
  );
}

