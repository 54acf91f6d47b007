// The presenter dashboard: one row per wearer (or, in phase mode, the three stage rows), with the
// header's figures above them. Rows and their parts subscribe to their own device in the live
// feed; the traces and graphs are drawn by the page's one drawing pass.
import { memo, useContext, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { useStore } from "zustand";
import { User } from "lucide-react";
import { preferencesStore } from "../prefs/store";
import type { PhaseRecord } from "../shared/participants/phases";
import {
  figuresOf,
  setLimit,
  tickSecond,
  type FeedFigures,
  type FeedState,
  type FeedStore,
} from "../shared/presenter-model/feed";
import { deviceLiveness, hrStatus, hrStatusBadgeVariant, hrStatusShortLabel } from "../shared/presenter-model/liveness";
import type { PresenterDevice } from "../shared/presenter-model/types";
import { PresenterVisibleContext } from "./clocks";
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
import { RowSource, sameData, useDeviceView, useFeed, useFeedStore } from "./live";
import { heartRateOf, LIVE_TILES, type TileType } from "./LiveTiles";
import { painter, renderClock } from "./painter";
import { usePresenterSettings, type PresenterSettings } from "./settings";
import { dataAge, batteryText, dash, transportWord } from "./tiles";
import {
  computeLine,
  ContrastCanvas,
  EcgTrendBox,
  lineScale,
  MotionPairCanvas,
  motionSeries,
  quantizedNow,
  TrendCanvas,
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

function Badge({
  children,
  variant = "outline",
  amber = false,
}: {
  children: React.ReactNode;
  variant?: string;
  amber?: boolean;
}) {
  return (
    <span
      className={`inline-flex items-center rounded-full px-2 py-0.5 text-[11px] font-medium ${amber ? "bg-amber-500/20 text-amber-600 dark:text-amber-300" : BADGE[variant]}`}
    >
      {children}
    </span>
  );
}

interface RowContext {
  s: PresenterSettings;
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
  scales: LockedScales;
}

function SlotBadge({
  state,
  record,
  now,
  dark,
}: {
  state: ReturnType<typeof journeyPhaseState>;
  record: PhaseRecord;
  now: number;
  dark: boolean;
}) {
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

// The phase badge moves with the one-second clock.
function LiveSlotBadge({ record, ctx }: { record: PhaseRecord; ctx: RowContext }) {
  const second = useFeed((f) => f.second);
  return (
    <SlotBadge state={journeyPhaseState(record, second, ctx.journey)} record={record} now={second} dark={ctx.dark} />
  );
}

const wearerView = (d: PresenterDevice, f: FeedState) => {
  const hr = heartRateOf(d, f);
  return {
    name: d.wearerName ?? d.alias,
    line: d.wearerName ? d.alias : `Device ${d.deviceId}`,
    picture: d.profileImageDataUrl,
    liveness: deviceLiveness(d.lastSeenMs, f.second),
    quality: Math.round(d.quality),
    status: hrStatus({
      flags: d.flags,
      hr_bpm: hr,
      hrValid: d.hrValid,
      hrHeld: d.hrHeld,
      electrodeDetached: d.electrodeDetached,
    }),
    battery: batteryText(d.battery),
    rateHz: f.rateHz,
    transport: transportWord(d.transport),
  };
};

// "seen" is shown to the second: the device's last-seen time moves with every live frame.
const seenView = (d: PresenterDevice) => Math.floor(d.lastSeenMs / 1000);
function SeenText({ id }: { id: number }) {
  const second = useDeviceView(id, seenView, Object.is);
  return (
    <div className="w-full truncate text-[10px] text-muted-foreground">
      seen {second === null ? "" : new Date(second * 1000).toLocaleTimeString()}
    </div>
  );
}

const WearerColumn = memo(function WearerColumn({
  id,
  ctx,
  record,
}: {
  id: number;
  ctx: RowContext;
  record: PhaseRecord | null;
}) {
  const v = useDeviceView(id, wearerView, sameData);
  if (!v) return null;
  const width = clampN(ctx.s.presenterWearerColumnWidthPx, 64, 220, 88);
  return (
    <div
      className="flex shrink-0 flex-col items-center gap-1 overflow-hidden text-center"
      style={{ width }}
      data-testid="wearer-column"
    >
      {ctx.phaseMode && record && <LiveSlotBadge record={record} ctx={ctx} />}
      <div className="aspect-square w-full max-w-[120px] overflow-hidden rounded-xl bg-muted">
        {v.picture ? (
          <img src={v.picture} alt="" className="h-full w-full object-cover" />
        ) : (
          <User aria-hidden className="h-full w-full p-3 text-muted-foreground" />
        )}
      </div>
      <div className="w-full truncate text-sm font-semibold" data-testid="wearer-name">
        {v.name}
      </div>
      {ctx.labels && (
        <>
          <div className="w-full truncate text-[11px] text-muted-foreground" data-testid="device-line">
            {v.line}
          </div>
          <SeenText id={id} />
        </>
      )}
      {!ctx.minimal && (
        <div className="flex flex-wrap justify-center gap-1">
          <Badge>{v.liveness}</Badge>
          <Badge>Q {v.quality}</Badge>
          <Badge variant={hrStatusBadgeVariant(v.status)}>{hrStatusShortLabel(v.status)}</Badge>
          <Badge>Batt {v.battery}</Badge>
          <Badge>{v.rateHz}Hz</Badge>
          <Badge>{v.transport}</Badge>
        </div>
      )}
    </div>
  );
});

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

type PictureView = Pick<
  PresenterDevice,
  "wearerName" | "profileImageDataUrl" | "alias" | "rrMs" | "respRateBpm" | "battery" | "quality"
> & { hr: number | null };
const pictureView = (d: PresenterDevice, f: FeedState): PictureView => ({
  wearerName: d.wearerName,
  profileImageDataUrl: d.profileImageDataUrl,
  alias: d.alias,
  rrMs: d.rrMs,
  respRateBpm: d.respRateBpm,
  battery: d.battery,
  quality: d.quality,
  hr: heartRateOf(d, f),
});

function overlayValue(metric: string, v: PictureView): [string, string, string] {
  const fmt = (x: number | null, digits: number) =>
    typeof x === "number" && Number.isFinite(x) ? x.toFixed(digits) : dash;
  switch (metric) {
    case "hr_number":
      return [fmt(v.hr, 0), "HR", "BPM"];
    case "beat":
      return [fmt(v.rrMs, 0), "Beat", "RR ms"];
    case "resp":
      return [fmt(v.respRateBpm, 0), "Resp", "BR"];
    case "motion":
      return [dash, "Motion", "g"];
    case "battery":
      return [fmt(v.battery, 0), "Battery", "%"];
    case "quality":
      return [fmt(v.quality, 1), "Quality", "Q"];
    default:
      return [dash, "", ""];
  }
}

const PictureWidget = memo(function PictureWidget({ id, ctx }: { id: number; ctx: RowContext }) {
  const v = useDeviceView(id, pictureView, sameData);
  if (!v) return null;
  const width = clampN(ctx.s.presenterPictureColumnWidthPx, 180, 360, 280);
  const config = ctx.s.presenterPictureOverlayConfig as Record<Corner, { metric: string; enabled: boolean }>;
  const name = v.wearerName ?? "";
  return (
    <div
      className="relative shrink-0 overflow-hidden rounded-2xl bg-muted"
      style={{ width }}
      data-testid="picture-widget"
    >
      {v.profileImageDataUrl ? (
        <img src={v.profileImageDataUrl} alt="" className="absolute inset-0 h-full w-full object-cover" />
      ) : (
        <div className="absolute inset-0 flex items-center justify-center text-6xl font-bold text-muted-foreground">
          {name ? name[0].toUpperCase() : "?"}
        </div>
      )}
      <div className="absolute bottom-2 left-1/2 -translate-x-1/2 rounded-full bg-black/60 px-3 py-0.5 text-sm text-white">
        {name || v.alias}
      </div>
      {CORNERS.map((corner) => {
        const c = config?.[corner];
        if (!c) return null;
        const [value, label, unit] = overlayValue(c.metric, v);
        return (
          <div
            key={corner}
            className={`absolute ${CORNER_PLACE[corner]} flex flex-col gap-0.5 rounded-lg bg-black/50 p-1 text-white`}
          >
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
              onChange={(e) =>
                preferencesStore().getState().setPresenterPictureOverlayCorner(corner, { metric: e.target.value })
              }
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
});

const WIDGET_SLOTS = [
  ["presenterFirstWidgetType", "presenterFirstEcgSource"],
  ["presenterSecondWidgetType", "presenterSecondEcgSource"],
  ["presenterThirdWidgetType", "presenterThirdEcgSource"],
] as const;

// In phase mode the journey track follows the render clock, as the stage rows do.
function LiveJourney({ id, record, now, ctx }: { id: number; record: PhaseRecord; now: number; ctx: RowContext }) {
  const device = useDeviceView(id, (d) => d, Object.is);
  const s = ctx.s;
  if (!device) return null;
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

function GraphColumn({
  id,
  source,
  ctx,
  record,
  now,
}: {
  id: number;
  source: RowSource;
  ctx: RowContext;
  record: PhaseRecord | null;
  now: number;
}) {
  const s = ctx.s;
  const primary = useMemo(() => source.withScale(() => ctx.scales.get("primary")), [source, ctx.scales]);
  const secondary = useMemo(() => source.withScale(() => ctx.scales.get("secondary")), [source, ctx.scales]);
  if (ctx.phaseMode) {
    if (!record) return <div className="flex-1" />;
    return <LiveJourney id={id} record={record} now={now} ctx={ctx} />;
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
              <TrendCanvas source={source} settings={ctx.primary} look={ctx.look} ecgTrend />
            </EcgTrendBox>
          ) : (
            <TrendCanvas source={primary} settings={ctx.primary} look={ctx.look} />
          )}
        </div>
      )}
      {lower && (
        <div className="min-h-0 flex-1">
          {ctx.secondary.metric === "motion_pair" ? (
            <MotionPairCanvas source={secondary} settings={ctx.secondary} look={ctx.look} />
          ) : (
            <TrendCanvas source={secondary} settings={ctx.secondary} look={ctx.look} />
          )}
        </div>
      )}
      {ecgTrend && (
        <div className="min-h-0 flex-1">
          <ContrastCanvas source={source} look={ctx.look} colour={ctx.secondary.colorEnd} />
        </div>
      )}
    </div>
  );
}

interface RowProps {
  id: number;
  ctx: RowContext;
  compact: boolean;
  record: PhaseRecord | null;
  // The render clock, in phase mode only (the journey track moves with it).
  now: number;
}

const DeviceRow = memo(function DeviceRow({ id, ctx, compact, record, now }: RowProps) {
  const feed = useFeedStore();
  const source = useMemo(() => new RowSource(feed, id), [feed, id]);
  const s = ctx.s;
  const gap = Math.max(2, s.presenterRowGapPx / 2);
  const types = WIDGET_SLOTS.map(([type, source]) => [s[type] as string, s[source] as EcgSource] as const);
  const picture = types[0][0] === "presenter_picture";
  const tiles = types.filter(([t]) => t !== "none" && t !== "presenter_picture");
  const graphs = ctx.phaseMode || s.presenterShowHrGraph || s.presenterShowSecondaryGraph;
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
    <div
      className="presenter-row flex h-full min-h-0 w-full rounded-2xl border border-border bg-card/60 p-1.5"
      style={{ gap }}
      data-device-id={id}
      data-testid="presenter-row"
    >
      {picture ? (
        <PictureWidget id={id} ctx={ctx} />
      ) : (
        s.presenterShowWearerInfo && <WearerColumn id={id} ctx={ctx} record={record} />
      )}
      {tiles.length > 0 && (
        // Half the graph's share (at least 220 px), never more: the squares shrink with it rather
        // than reach over the graph column.
        <div
          className="presenter-tiles flex min-h-0 min-w-0 overflow-hidden"
          style={{ gap, minWidth: 220, flex: graphs ? `${picture ? 0.75 : 0.5} 1 0%` : "1 1 0%" }}
          data-testid="tile-area"
        >
          {tiles.map(([type, lead], i) => {
            const Tile = type === "ecg" ? null : LIVE_TILES[type as TileType];
            return (
              // Each tile is the largest square its share of the area holds.
              <div
                key={i}
                className="flex h-full min-h-0 min-w-0 flex-1 items-center justify-center"
                style={{ containerType: "size" }}
              >
                <div style={{ width: "min(100cqw, 100cqh)", height: "min(100cqw, 100cqh)" }} data-testid="tile-square">
                  {Tile && <Tile id={id} labels={ctx.labels} compact={compact} minimal={ctx.minimal} />}
                  {type === "ecg" && (
                    <EcgTile
                      source={source}
                      lead={lead}
                      settings={ecgSettings}
                      labels={ctx.labels}
                      debug={s.presenterEcgShowDebug && s.debugBadgesEnabled && !ctx.minimal}
                    />
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
      {graphs && (
        <div
          className="flex min-h-0 min-w-0"
          style={{ flex: picture ? "1.5 1 0%" : "1 1 0%" }}
          data-testid="graph-area"
        >
          <GraphColumn id={id} source={source} ctx={ctx} record={record} now={now} />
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

function lockedScale(
  devices: readonly PresenterDevice[],
  g: GraphSettings,
  look: GraphLook,
  now: number,
  motionPair: boolean,
): Scale | null {
  if (motionPair) {
    const values = devices.flatMap((d) => {
      const s = motionSeries(d, look.windowSec, now);
      return [...s.up, ...s.side];
    });
    return scaleOf(values, Math.max(0.1, look.motionScaleMax / 4), g.paddingPct);
  }
  const values = devices.flatMap((d) => {
    const line = computeLine(d, g.metric, look.windowSec, now, g.smoothing);
    return line ? [...line.raw, ...line.smooth] : [];
  });
  return lineScale(values.length ? { t: [], raw: values, smooth: [] } : null, g.metric, g);
}

// The scales of the graphs locked across devices: one per graph for all rows, worked out when a
// graph draws and kept until the snapshot or the graph's time step changes.
class LockedScales {
  settings: { primary: GraphSettings; secondary: GraphSettings; look: GraphLook; phaseMode: boolean } | null = null;
  private readonly kept = new Map<string, { keys: unknown[]; scale: Scale | null }>();
  constructor(private readonly feed: FeedStore) {}

  get(which: "primary" | "secondary"): Scale | null {
    const c = this.settings;
    if (!c || c.phaseMode) return null;
    const g = which === "primary" ? c.primary : c.secondary;
    const f = this.feed.getState();
    if (!g.autoScale || !g.lockAcross || f.visibleIds.length < 2) return null;
    const motion = which === "secondary" && g.metric === "motion_pair";
    const windowMs = motion
      ? Math.max(30, c.look.windowSec) * 1000
      : trendWindowMs(metricSpec(g.metric), c.look.windowSec);
    const tNow = quantizedNow(Date.now(), windowMs);
    const keys = [f.model, f.visibleIds, tNow, g, c.look];
    const last = this.kept.get(which);
    if (last && last.keys.every((k, i) => k === keys[i])) return last.scale;
    const devices = f.visibleIds.flatMap((id) => f.byId.get(id) ?? []);
    const scale = lockedScale(devices, g, c.look, tNow, motion);
    this.kept.set(which, { keys, scale });
    return scale;
  }
}

function TickBadge() {
  const stats = useFeed((f) => f.stats);
  return (
    <Badge>
      tick {Math.round(stats.lastTickMs)}ms - model {Math.round(stats.lastModelUpdateMs)}ms - lines{" "}
      {stats.lastSerialLines}
    </Badge>
  );
}

function QueueBadges() {
  const stats = useFeed((f) => f.stats);
  return (
    <>
      <Badge>
        live queue hwm {stats.liveEcgQueueHighWater} - batch {Math.round(stats.liveEcgBatchApplyMs)}ms
      </Badge>
      {stats.droppedLineRecoveries > 0 && <Badge amber>serial recoveries {stats.droppedLineRecoveries}</Badge>}
    </>
  );
}

// The data age moves four times a second: its text would otherwise lay the page out again on
// every frame.
const AGE_STEP_MS = 250;
function AgeBadge({ devices }: { devices: () => readonly PresenterDevice[] }) {
  const at = useStore(renderClock, (c) => Math.floor(c.now / AGE_STEP_MS) * AGE_STEP_MS);
  const age = dataAge(devices(), at);
  return (
    <Badge amber={age.p95 > 300}>
      data age p95 {Math.round(age.p95)}ms - max {Math.round(age.max)}ms
    </Badge>
  );
}

function Header({
  transport,
  figures,
  devices,
  debug,
}: {
  transport: string;
  figures: FeedFigures;
  devices: () => readonly PresenterDevice[];
  debug: boolean;
}) {
  const sourceLabel = useFeed((f) => f.model.sourceLabel);
  const gatewayCount = useFeed((f) => f.model.gatewayCount);
  const rateHz = useFeed((f) => f.rateHz);
  const gaps = figures.gaps;
  return (
    <header className="flex flex-wrap items-end justify-between gap-2">
      <div>
        <h1 className="text-2xl font-bold">Gateway Presenter</h1>
        <div className="text-sm text-muted-foreground" data-testid="source-label">
          {sourceLabel}
        </div>
      </div>
      <div className="flex flex-wrap gap-1" data-testid="header-badges">
        <Badge>{transport === "mock" ? "Mock data" : "Ethernet"}</Badge>
        <Badge>{rateHz} Hz observed</Badge>
        <Badge>{figures.visible} visible</Badge>
        <Badge>{gatewayCount} gateways</Badge>
        <Badge>
          quality {figures.avgQuality.toFixed(0)} - detached {figures.detached} - held {figures.held}
        </Badge>
        {debug && <TickBadge />}
        <AgeBadge devices={devices} />
        {gaps.some((g) => g > 0) && (
          <Badge amber>
            ECG gaps seq {gaps[0]} - sample {gaps[1]} - late/reorder {gaps[2]}
          </Badge>
        )}
        {debug && <QueueBadges />}
      </div>
    </header>
  );
}

function ErrorCard() {
  const error = useFeed((f) => f.error);
  return error ? (
    <div
      role="alert"
      className="rounded-xl border border-amber-400 bg-amber-100 px-3 py-2 text-sm text-amber-900 dark:bg-amber-500/15 dark:text-amber-200"
    >
      {error}
    </div>
  ) : null;
}

export interface DashboardProps {
  transport: string;
}

const STAGE_MARKS: Record<RowStage, string> = { cooldown: "cooldown", main: "active", acclimation: "anticipation" };

function Rows({
  slots,
  ctx,
  now,
  phaseMode,
  gapPx,
  transitionMs,
}: {
  slots: ({ id: number; record: PhaseRecord | null } | null)[];
  ctx: RowContext;
  now: number;
  phaseMode: boolean;
  gapPx: number;
  transitionMs: number;
}) {
  const ids = slots.map((x) => (x ? String(x.id) : "-")).join(",");
  const container = useRowMoves(ids, transitionMs);
  const rowCount = phaseMode ? 3 : Math.max(1, slots.length);
  if (!slots.some((x) => x)) return null;
  return (
    <div
      ref={container}
      className="grid min-h-0 flex-1"
      style={{
        gap: gapPx,
        gridTemplateRows: phaseMode ? "1fr 2fr 1fr" : `repeat(${rowCount}, minmax(0, 1fr))`,
      }}
    >
      {slots.map((slot, i) => {
        const stage = phaseMode ? (["cooldown", "main", "acclimation"] as RowStage[])[i] : null;
        if (!slot) {
          return (
            <div
              key={`empty-${i}`}
              data-row-stage={stage ?? undefined}
              data-testid="empty-row"
              aria-label={stage ? STAGE_MARKS[stage] : undefined}
            />
          );
        }
        const compact = phaseMode ? i !== 1 : slots.length >= 5;
        return (
          <div
            key={slot.id}
            data-row-key={slot.id}
            data-row-reorder-animated="true"
            data-row-stage={stage ?? undefined}
            className="min-h-0"
          >
            <DeviceRow id={slot.id} ctx={ctx} compact={compact} record={slot.record} now={now} />
          </div>
        );
      })}
    </div>
  );
}

// The rows of the first devices of the feed; no clock of their own.
function LiveBody({ ctx, debug, transport }: { ctx: RowContext; debug: boolean; transport: string }) {
  const feed = useFeedStore();
  const ids = useFeed((f) => f.visibleIds);
  const figures = useFeed((f) => f.figures);
  const slots = useMemo(() => ids.map((id) => ({ id, record: null })), [ids]);
  const devices = useMemo(
    () => () => {
      const f = feed.getState();
      return f.visibleIds.flatMap((id) => f.byId.get(id) ?? []);
    },
    [feed],
  );
  const s = ctx.s;
  return (
    <>
      {!ctx.minimal && <Header transport={transport} figures={figures} devices={devices} debug={debug} />}
      <ErrorCard />
      <Rows
        slots={slots}
        ctx={ctx}
        now={0}
        phaseMode={false}
        gapPx={s.presenterRowGapPx}
        transitionMs={s.presenterRowTransitionMs}
      />
    </>
  );
}

const allDevices = (f: FeedState) => f.model.devices;

// The three stage rows: who stands where moves with the render clock.
function PhaseBody({ ctx, debug, transport }: { ctx: RowContext; debug: boolean; transport: string }) {
  const now = useStore(renderClock, (c) => c.now);
  const second = useFeed((f) => f.second);
  const devices = useFeed(allDevices);
  const s = ctx.s;
  const phases = s.presenterPhaseAssignments as Record<string, PhaseRecord | undefined>;
  const rows = stageRows(devices, (d) => phases[String(d.deviceId)] ?? null, now, ctx.journey);
  const visibleDevices = rows.flatMap((x) => (x ? [x.item] : []));
  const slots = rows.map((x) => (x ? { id: x.item.deviceId, record: x.record } : null));
  return (
    <>
      {!ctx.minimal && (
        <Header
          transport={transport}
          figures={figuresOf(visibleDevices)}
          devices={() => visibleDevices}
          debug={debug}
        />
      )}
      <ErrorCard />
      <SessionFlow s={s} now={second} />
      <Rows
        slots={slots}
        ctx={ctx}
        now={now}
        phaseMode
        gapPx={s.presenterRowGapPx}
        transitionMs={s.presenterRowTransitionMs}
      />
    </>
  );
}

export function PresenterDashboard({ transport }: DashboardProps) {
  const s = usePresenterSettings();
  const feed = useFeedStore();
  const visible = useContext(PresenterVisibleContext);
  const minimal = s.presenterMinimalMode;
  const labels = !minimal || s.presenterMinimalShowLabels;
  const phaseMode = s.presenterPhaseModeEnabled;

  useEffect(() => painter.setActive(visible), [visible]);
  useEffect(() => {
    if (!visible) return;
    tickSecond(feed, Date.now());
    const timer = window.setInterval(() => tickSecond(feed, Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [feed, visible]);
  const limit = Math.max(1, s.presenterDeviceLimit);
  useLayoutEffect(() => setLimit(feed, limit), [feed, limit]);

  const journey = useMemo(() => journeySettingsOf(s), [s]);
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
      motionScaleMax: s.presenterMotionGraphScaleMax,
    }),
    [s, labels],
  );
  const journeyLanes = useMemo<JourneyLane[]>(() => {
    const lanes: JourneyLane[] = [
      { key: "primary", metric: primary.metric, settings: primary, colour: [primary.colorStart, primary.colorEnd] },
    ];
    if (s.presenterShowSecondaryGraph)
      lanes.push({
        key: "secondary",
        metric: secondary.metric,
        settings: secondary,
        colour: [secondary.colorStart, secondary.colorEnd],
      });
    if (s.presenterShowEcgTrendGraph) {
      lanes.push({
        key: "ecg",
        metric: "ecg_raw_sample",
        settings: {
          ...secondary,
          metric: "ecg_raw_sample",
          autoScale: true,
          paddingPct: 20,
          scaleMin: -2,
          scaleMax: 2,
          areaFill: false,
        },
        colour: ["#22c55e", "#22c55e"],
      });
    }
    return lanes;
  }, [primary, secondary, s.presenterShowSecondaryGraph, s.presenterShowEcgTrendGraph]);
  const scales = useMemo(() => new LockedScales(feed), [feed]);
  scales.settings = { primary, secondary, look, phaseMode };
  // Stable while the settings stay, so the rows' memo holds.
  const ctx = useMemo<RowContext>(
    () => ({
      s,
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
      scales,
    }),
    [s, transport, labels, minimal, phaseMode, primary, secondary, look, journey, journeyLanes, scales],
  );
  const debug = s.debugBadgesEnabled;

  return (
    <div
      className="flex h-screen w-screen flex-col gap-2 overflow-hidden bg-background p-3 text-foreground"
      data-testid="presenter-dashboard"
    >
      {phaseMode ? (
        <PhaseBody ctx={ctx} debug={debug} transport={transport} />
      ) : (
        <LiveBody ctx={ctx} debug={debug} transport={transport} />
      )}
    </div>
  );
}

function SessionFlow({ s, now }: { s: PresenterSettings; now: number }) {
  const queue = upNext(
    s.presenterPhaseAssignments as Record<string, PhaseRecord | undefined>,
    s.deviceWearerProfiles as Record<
      string,
      { wearerName: string; profileImageDataUrl?: string; queuePosition: number | null }
    >,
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
              <span className="flex h-5 w-5 items-center justify-center rounded-full bg-muted text-[10px]">
                {(q.name || "Participant")[0].toUpperCase()}
              </span>
            )}
            {q.name || "Participant"}
          </span>
        ))}
        {queue.length > 3 && <span className="text-xs">+{queue.length - 3}</span>}
      </div>
      <div
        className="ml-auto grid w-1/2 text-[10px] text-muted-foreground"
        style={{ gridTemplateColumns: `${c1}fr ${c2}fr ${c3}fr` }}
      >
        <span className="text-left">{s.presenterPhaseAcclimationLabel}</span>
        <span className="text-center">{s.presenterPhaseMainLabel}</span>
        <span className="text-right">{s.presenterPhaseCooldownLabel}</span>
      </div>
    </section>
  );
}
