// The presenter's canvases: a canvas sized from its layout box, the hook that registers a
// drawing with the page's one pass, and the shapes the tiles and graphs draw in the view boxes
// they compute in, stretched over the canvas.
import { useEffect, useState } from "react";
import { painter, type Drawing } from "./painter";

export class CanvasView {
  canvas: HTMLCanvasElement | null = null;
  width = 0;
  height = 0;
  // Set when the box changed since the last drawing: the drawing is due however old its data.
  resized = true;
  private stop: () => void = () => undefined;
  private ratio = 1;
  private colours: { dark: boolean; text: string } | null = null;

  attach = (canvas: HTMLCanvasElement | null) => {
    if (canvas === this.canvas) return;
    this.stop();
    this.stop = () => undefined;
    this.canvas = canvas;
    this.resized = true;
    if (!canvas) return;
    this.stop = painter.observe(canvas, (width, height) => {
      if (width === this.width && height === this.height) return;
      this.width = width;
      this.height = height;
      this.resized = true;
    });
  };

  // A cleared context, or null while the canvas has no area to draw on.
  begin(): CanvasRenderingContext2D | null {
    const c = this.canvas;
    this.resized = false;
    if (!c || this.width < 1 || this.height < 1) return null;
    this.ratio = window.devicePixelRatio || 1;
    const w = Math.round(this.width * this.ratio);
    const h = Math.round(this.height * this.ratio);
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    const ctx = c.getContext("2d");
    if (!ctx) return null;
    this.pixels(ctx);
    ctx.clearRect(0, 0, this.width, this.height);
    return ctx;
  }

  // Coordinates of a view box of vw x vh stretched over the canvas, as a picture with
  // preserveAspectRatio "none" is: paths and fills are built in it.
  view(ctx: CanvasRenderingContext2D, vw: number, vh: number) {
    ctx.setTransform((this.ratio * this.width) / vw, 0, 0, (this.ratio * this.height) / vh, 0, 0);
  }

  // CSS pixels: strokes are drawn in them, so a line keeps its width however the box stretches.
  pixels(ctx: CanvasRenderingContext2D) {
    ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
  }

  // The text colour the canvas inherits, for what is drawn in "currentColor"; read again only
  // when the theme changes.
  inherited(): { text: string } {
    const dark = document.documentElement.classList.contains("dark");
    if (!this.colours || this.colours.dark !== dark) {
      this.colours = { dark, text: (this.canvas ? getComputedStyle(this.canvas).color : "") || "#888" };
    }
    return this.colours;
  }
}

// A drawing made once per component and drawn by the page's pass while the component is mounted.
export function useDrawing<T extends Drawing>(make: () => T): T {
  const [drawing] = useState(make);
  useEffect(() => painter.add(drawing), [drawing]);
  return drawing;
}

// Texts of a drawing shown by React: set only when one of them changed, so a drawing that only
// moves its line renders nothing.
export function sameTexts<T extends object>(a: T, b: T): boolean {
  for (const k in a) {
    const x: unknown = a[k];
    const y: unknown = b[k];
    if (x === y) continue;
    // A list of texts (the guides' values) is made afresh on each drawing.
    if (!Array.isArray(x) || !Array.isArray(y) || x.length !== y.length || x.some((v, i) => v !== y[i])) return false;
  }
  return true;
}

// A polyline in view coordinates with at most four vertices per pixel column (`pxPerUnit`
// columns per view unit): within a column only its first, lowest, highest and last points show.
export function polyline(
  ctx: CanvasRenderingContext2D,
  xs: ArrayLike<number>,
  ys: ArrayLike<number>,
  pxPerUnit: number,
) {
  const n = xs.length;
  if (n === 0) return;
  let column = Math.floor(xs[0] * pxPerUnit);
  let lo = ys[0];
  let hi = lo;
  let loAt = 0;
  let hiAt = 0;
  let lastX = xs[0];
  let lastY = lo;
  ctx.moveTo(lastX, lastY);
  const flush = () => {
    if (loAt < hiAt) {
      ctx.lineTo(lastX, lo);
      ctx.lineTo(lastX, hi);
    } else if (hiAt < loAt) {
      ctx.lineTo(lastX, hi);
      ctx.lineTo(lastX, lo);
    }
    ctx.lineTo(lastX, lastY);
  };
  for (let i = 1; i < n; i += 1) {
    const x = xs[i];
    const y = ys[i];
    const c = Math.floor(x * pxPerUnit);
    if (c !== column) {
      flush();
      column = c;
      lo = hi = y;
      loAt = hiAt = i;
    } else {
      if (y < lo) {
        lo = y;
        loAt = i;
      }
      if (y > hi) {
        hi = y;
        hiAt = i;
      }
    }
    lastX = x;
    lastY = y;
  }
  flush();
}

// Cubic segments with their control points at the horizontal midpoints.
export function smoothLine(ctx: CanvasRenderingContext2D, xs: readonly number[], ys: readonly number[]) {
  if (xs.length === 0) return;
  ctx.moveTo(xs[0], ys[0]);
  for (let i = 1; i < xs.length; i += 1) {
    const mx = (xs[i - 1] + xs[i]) / 2;
    ctx.bezierCurveTo(mx, ys[i - 1], mx, ys[i], xs[i], ys[i]);
  }
}

// A circle of the view box (an ellipse once stretched).
export function dot(ctx: CanvasRenderingContext2D, x: number, y: number, r: number, fill: string, alpha = 1) {
  ctx.globalAlpha = alpha;
  ctx.fillStyle = fill;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  ctx.fill();
  ctx.globalAlpha = 1;
}

// A stroke of the path built so far, `width` CSS pixels wide.
export function strokePx(
  ctx: CanvasRenderingContext2D,
  view: CanvasView,
  style: string | CanvasGradient,
  width: number,
  alpha = 1,
  dash: number[] = [],
) {
  ctx.save();
  view.pixels(ctx);
  ctx.globalAlpha = alpha;
  ctx.strokeStyle = style;
  ctx.lineWidth = width;
  ctx.lineJoin = "round";
  ctx.setLineDash(dash);
  ctx.stroke();
  ctx.restore();
}
