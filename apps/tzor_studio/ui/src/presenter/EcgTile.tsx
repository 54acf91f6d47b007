// The ECG monitor tile: the live trace of a lead, or the synthetic trace timed by real beats,
// drawn on a canvas by the page's drawing pass; React shows only its caption and debug line.
import { memo, useEffect, useState } from "react";
import type { PresenterDevice } from "../shared/presenter-model/types";
import { CanvasView, dot, polyline, sameTexts, strokePx, useDrawing } from "./canvas";
import {
  ecgCaption,
  ecgPicture,
  ecgX,
  ecgY,
  freshTileState,
  redrawsOnClock,
  type EcgPicture,
  type EcgSource,
  type EcgTileSettings,
  type EcgTileState,
} from "./ecg-tile";
import { RENDER_CLOCK_MS, type Drawing } from "./painter";

// Where a drawing reads its device and the observed rate, at the moment it draws.
export interface LiveSource {
  device(): PresenterDevice | undefined;
  rateHz(): number;
}

export interface EcgTileProps {
  source: LiveSource;
  lead: EcgSource;
  settings: EcgTileSettings;
  labels: boolean;
  debug: boolean;
}

// A live trace is drawn at most this often, however often frames come: new samples wait for the
// next drawing instead of each redrawing the whole window. Without new samples it is not drawn
// again at all (live traces move with the data); reconstructed traces move with the clock.
export const LIVE_REDRAW_MS = 120;

interface EcgTexts {
  caption: string;
  debugLine: string;
}

const VIEW_W = 1800;
const VIEW_H = 220;

function drawTrace(ctx: CanvasRenderingContext2D, view: CanvasView, p: EcgPicture, lineWidth: number) {
  const width = Math.max(1.8, lineWidth);
  const pxPerUnit = view.width / VIEW_W;
  for (const seg of p.segments) {
    view.view(ctx, VIEW_W, VIEW_H);
    ctx.beginPath();
    polyline(
      ctx,
      seg.t.map((t) => ecgX(t, p.T, p.W)),
      seg.v.map((v) => ecgY(v, p.scale)),
      pxPerUnit,
    );
    strokePx(ctx, view, "#22c55e", Math.max(2.8, 2.8 * width), 0.25);
    strokePx(ctx, view, "#4ade80", width);
  }
  view.view(ctx, VIEW_W, VIEW_H);
  for (const peak of p.peaks) dot(ctx, ecgX(peak.t, p.T, p.W), ecgY(peak.v, p.scale), 6, "#f59e0b");
  const last = p.segments[p.segments.length - 1];
  if (last && last.t.length > 0)
    dot(ctx, ecgX(last.t[last.t.length - 1], p.T, p.W), ecgY(last.v[last.v.length - 1], p.scale), 5, "#bbf7d0");
}

class EcgDrawing implements Drawing {
  readonly view = new CanvasView();
  props: EcgTileProps;
  private state: EcgTileState = freshTileState();
  private drawnAt = -Infinity;
  private drawnDevice: PresenterDevice | undefined;
  private drawnLength = -1;
  private drawnProps: EcgTileProps | null = null;
  texts: EcgTexts;
  onTexts: (t: EcgTexts) => void = () => undefined;

  constructor(props: EcgTileProps) {
    this.props = props;
    this.texts = this.picture(Date.now())?.texts ?? { caption: "", debugLine: "" };
  }

  private picture(now: number) {
    const d = this.props.source.device();
    if (!d) return null;
    if (this.drawnProps && this.drawnProps.lead !== this.props.lead) this.state = freshTileState();
    const p = ecgPicture(this.state, d, this.props.lead, now, this.props.source.rateHz(), this.props.settings);
    this.drawnDevice = d;
    this.drawnLength = d.points.length;
    this.drawnProps = this.props;
    return { p, texts: { caption: p.caption, debugLine: p.debugLine } };
  }

  due(now: number): boolean {
    const d = this.props.source.device();
    if (!d || !this.view.canvas) return false;
    if (this.view.resized || this.drawnProps !== this.props) return true;
    const { lead, settings } = this.props;
    if (lead === "reconstructed" || redrawsOnClock(d, lead, settings.lockClock))
      return now - this.drawnAt >= RENDER_CLOCK_MS;
    const moved = d !== this.drawnDevice || d.points.length !== this.drawnLength;
    return moved && now - this.drawnAt >= LIVE_REDRAW_MS;
  }

  draw(now: number) {
    this.drawnAt = now;
    const { source, lead, settings, labels, debug } = this.props;
    const d = source.device();
    if (d && !(labels && debug) && (this.view.width < 1 || this.view.height < 1)) {
      // Nothing to draw on and no debug line to show: only the caption is kept true.
      this.view.resized = false;
      this.drawnDevice = d;
      this.drawnLength = d.points.length;
      this.drawnProps = this.props;
      this.show({ caption: ecgCaption(d, lead, now, settings), debugLine: this.texts.debugLine });
      return;
    }
    const made = this.picture(now);
    if (!made) return;
    const ctx = this.view.begin();
    if (ctx) drawTrace(ctx, this.view, made.p, this.props.settings.lineWidth);
    this.show(made.texts);
  }

  private show(texts: EcgTexts) {
    if (sameTexts(texts, this.texts)) return;
    this.texts = texts;
    this.onTexts(texts);
  }
}

function EcgTileView(props: EcgTileProps) {
  const drawing = useDrawing(() => new EcgDrawing(props));
  drawing.props = props;
  const [texts, setTexts] = useState(drawing.texts);
  useEffect(() => {
    drawing.onTexts = setTexts;
    setTexts(drawing.texts);
  }, [drawing]);
  const { lead, labels, debug } = props;
  return (
    <div
      className="relative flex h-full min-h-0 flex-col overflow-hidden rounded-2xl border border-border bg-slate-950 p-1"
      data-testid="ecg-tile"
      data-ecg-source={lead}
    >
      {labels && (
        <div className="truncate px-1 text-[10px] text-emerald-300" data-testid="ecg-caption">
          {texts.caption}
        </div>
      )}
      {labels && debug && <div className="truncate px-1 text-[9px] text-emerald-200/70">{texts.debugLine}</div>}
      <canvas ref={drawing.view.attach} className="block min-h-0 w-full flex-1" role="img" aria-label="ECG trace" />
    </div>
  );
}

export const EcgTile = memo(EcgTileView);
