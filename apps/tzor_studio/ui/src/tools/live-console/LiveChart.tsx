// One live chart: follows the buffered frames outside React's render (frames change every display
// frame), draws on a canvas sized by its container, and with auto scale off lets the operator
// zoom with the wheel, pan by dragging and double-click back to following the data.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePreferences } from "../../prefs/store";
import { studioStore } from "../../store/studio-store";
import { Badge, Button } from "../../ui/controls";
import { ChartModel, type Drawn } from "./chart-model";
import { displayName, GROUP_COLOURS, GROUPS } from "./channels";
import { CHART_HEIGHT, drawChart, MARGIN, plotSize } from "./draw";
import { axesOf, panView, zoomView, type View } from "./view";
import { createWorkerThinner } from "./worker-thinner";

export interface ChartProps {
  channel: string;
  windowSec: number;
  smoothing: number;
  autoScale: boolean;
  caption: string;
}

const fixed3 = (r: [number, number]) => `${r[0].toFixed(3)},${r[1].toFixed(3)}`;
const latestText = (v: number | undefined) => (v === undefined ? "-" : v.toFixed(2));
const FACTS_EVERY_MS = 250;

interface Facts {
  points: number;
  latest: (number | undefined)[];
  view: Drawn["view"];
}

export function LiveChart({ channel, windowSec, smoothing, autoScale, caption }: ChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const model = useRef<ChartModel | null>(null);
  const drawnRef = useRef<Drawn | null>(null);
  const settings = useRef({ windowSec, smoothing, autoScale, width: 0 });
  settings.current = { ...settings.current, windowSec, smoothing, autoScale };
  const dark = usePreferences((s) => s.darkModeEnabled);
  const darkRef = useRef(dark);
  darkRef.current = dark;
  const [facts, setFacts] = useState<Facts>({ points: 0, latest: [], view: autoScale ? "auto" : "follow" });
  const [dragging, setDragging] = useState(false);
  // The plot's data attributes are kept by paint(); React writes them once.
  const [initialView] = useState(autoScale ? "auto" : "follow");
  const group = GROUPS[channel];
  const title = displayName(channel);

  // The header's figures change with every frame; they are shown a few times a second.
  const factsAt = useRef(0);
  const onScreen = useRef(true);
  const stale = useRef(false);

  const paint = useCallback((fresh = true) => {
    const m = model.current;
    const el = box.current;
    const c = canvas.current;
    if (!m || !el || !c) return;
    const { width } = settings.current;
    if (width <= 0) return;
    const drawn = m.compute(settings.current, fresh);
    if (!drawn) return;
    drawnRef.current = drawn;
    // A chart scrolled out of sight draws again when it comes back.
    if (onScreen.current) drawChart(c, width, drawn, darkRef.current);
    else stale.current = true;
    el.dataset.points = String(drawn.points);
    el.dataset.xRange = fixed3(drawn.xRange);
    el.dataset.yRange = fixed3(drawn.yRange);
    el.dataset.breaks = String(drawn.breaks);
    el.dataset.view = drawn.view;
    const now = performance.now();
    setFacts((f) => {
      const sameShape = f.view === drawn.view && (f.points === 0) === (drawn.points === 0);
      if (sameShape && now - factsAt.current < FACTS_EVERY_MS) return f;
      if (
        sameShape &&
        f.points === drawn.points &&
        f.latest.every((v, i) => latestText(v) === latestText(drawn.latest[i]))
      )
        return f;
      factsAt.current = now;
      return { points: drawn.points, latest: drawn.latest, view: drawn.view };
    });
  }, []);

  useEffect(() => {
    const el = box.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      onScreen.current = entries[entries.length - 1].isIntersecting;
      if (onScreen.current && stale.current) {
        stale.current = false;
        const c = canvas.current;
        if (c && drawnRef.current) drawChart(c, settings.current.width, drawnRef.current, darkRef.current);
      }
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The model and its worker live as long as the chart shows this channel.
  useEffect(() => {
    const thinner = createWorkerThinner(() => paint(false));
    const m = new ChartModel(channel, thinner);
    model.current = m;
    m.ingest(studioStore.getState().frames, settings.current.smoothing);
    paint();
    const unsubscribe = studioStore.subscribe((s, prev) => {
      if (s.frames === prev.frames) return;
      if (m.ingest(s.frames, settings.current.smoothing)) paint();
    });
    return () => {
      unsubscribe();
      thinner.dispose();
      model.current = null;
    };
  }, [channel, paint]);

  useEffect(() => {
    const m = model.current;
    if (!m) return;
    m.ingest(studioStore.getState().frames, smoothing);
    paint();
  }, [smoothing, windowSec, autoScale, dark, paint]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const observer = new ResizeObserver((entries) => {
      const width = Math.floor(entries[0].contentRect.width);
      if (width === settings.current.width) return;
      settings.current = { ...settings.current, width };
      paint();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [paint]);

  // Wheel zoom needs a listener that may cancel the page's scroll.
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const m = model.current;
      const drawn = drawnRef.current;
      if (!m || !drawn || settings.current.autoScale) return;
      const plot = plotSize(settings.current.width);
      const rect = el.getBoundingClientRect();
      const ox = e.clientX - rect.left - MARGIN.left;
      const oy = e.clientY - rect.top - MARGIN.top;
      if (ox < 0 || oy < 0 || ox > plot.width || oy > plot.height) return;
      e.preventDefault();
      const view: View = m.manualView ?? { x: drawn.xRange, y: drawn.yRange };
      const at = {
        x: view.x[0] + (ox / plot.width) * (view.x[1] - view.x[0]),
        y: view.y[1] - (oy / plot.height) * (view.y[1] - view.y[0]),
      };
      // With Shift held the browser may turn the wheel's vertical turn into a horizontal one.
      const delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
      m.setManualView(zoomView(view, m.dataXRange(), at, delta, axesOf(e.ctrlKey, e.shiftKey)));
      paint();
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [paint]);

  const drag = useRef<{ x: number; y: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (settings.current.autoScale || e.button !== 0) return;
    drag.current = { x: e.clientX, y: e.clientY };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragging(true);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const m = model.current;
    const drawn = drawnRef.current;
    if (!drag.current || !m || !drawn) return;
    const dx = e.clientX - drag.current.x;
    const dy = e.clientY - drag.current.y;
    drag.current = { x: e.clientX, y: e.clientY };
    const plot = plotSize(settings.current.width);
    const view: View = m.manualView ?? { x: drawn.xRange, y: drawn.yRange };
    m.setManualView(panView(view, m.dataXRange(), dx, dy, plot.width, plot.height, axesOf(e.ctrlKey, e.shiftKey)));
    paint();
  };
  const endDrag = () => {
    if (!drag.current) return;
    drag.current = null;
    setDragging(false);
  };
  const resetView = () => {
    model.current?.setManualView(null);
    paint();
  };

  const hint = autoScale
    ? "Auto scale on"
    : dragging
      ? "Dragging view. Hold Ctrl for X-only or Shift for Y-only."
      : facts.view === "manual"
        ? "Manual view. Wheel/drag to adjust. Ctrl = X-axis, Shift = Y-axis."
        : "Wheel to zoom, drag to pan. Hold Ctrl for X-only or Shift for Y-only.";
  const keys = group ? group.keys : [channel];

  return (
    <article
      className="rounded-2xl border border-border p-3"
      aria-label={`${title} chart`}
      data-testid="live-chart"
      data-channel={channel}
    >
      <header className="mb-2 space-y-1">
        <div className="flex flex-wrap items-baseline justify-between gap-2">
          <h4 className="font-semibold">{title}</h4>
          <span className="text-xs text-muted-foreground">{caption}</span>
        </div>
        <p className="text-xs text-muted-foreground" data-testid="chart-hint">
          {hint}
        </p>
        <dl className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs">
          <div className="flex gap-1">
            <dt className="text-muted-foreground">{group ? "Channels" : "Channel"}</dt>
            <dd>{keys.map((k) => k.replace(/_/g, " ")).join(" / ")}</dd>
          </div>
          <div className="flex gap-1">
            <dt className="text-muted-foreground">Points</dt>
            <dd data-testid="chart-points">{facts.points}</dd>
          </div>
          <div className="flex gap-1">
            <dt className="text-muted-foreground">Window</dt>
            <dd>{windowSec}s</dd>
          </div>
          <div className="flex gap-1">
            <dt className="text-muted-foreground">Smooth</dt>
            <dd>{smoothing} pt</dd>
          </div>
          {group ? (
            group.keys.map((k, i) => (
              <Badge key={k} variant="plain">
                <span style={{ color: GROUP_COLOURS[i] }}>{displayName(k)}</span> {latestText(facts.latest[i])}
              </Badge>
            ))
          ) : (
            <div className="flex gap-1">
              <dt className="text-muted-foreground">Latest</dt>
              <dd data-testid="chart-latest">{latestText(facts.latest[0])}</dd>
            </div>
          )}
          <Button size="sm" variant="outline" disabled={facts.view !== "manual"} onClick={resetView}>
            Reset View
          </Button>
        </dl>
      </header>
      <div
        ref={box}
        className="relative w-full"
        style={{ height: CHART_HEIGHT }}
        data-testid="chart-plot"
        data-points="0"
        data-x-range="0.000,1.000"
        data-y-range="-1.000,1.000"
        data-breaks="0"
        data-view={initialView}
      >
        <canvas
          ref={canvas}
          className={autoScale ? "block" : "block cursor-grab touch-none"}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onDoubleClick={resetView}
        />
        {facts.points === 0 && (
          <p className="pointer-events-none absolute inset-0 flex items-center justify-center text-sm text-muted-foreground">
            {group ? `Waiting for ${title.toLowerCase()} frames` : "Waiting for signal frames"}
          </p>
        )}
      </div>
    </article>
  );
}
