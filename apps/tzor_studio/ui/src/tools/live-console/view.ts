// The manual view of a chart with auto scale off: wheel zoom around the pointer, drag to pan,
// Ctrl for the x axis alone and Shift for the y axis alone, the x view kept inside the data.
import type { Range } from "./series";

export const ZOOM_OUT = 1.14;
export const ZOOM_IN = 0.88;
export const MIN_Y_SPAN = 0.001;

export interface View {
  x: Range;
  y: Range;
}

export type Axes = "x" | "y" | "both";

export function axesOf(ctrl: boolean, shift: boolean): Axes {
  if (ctrl && !shift) return "x";
  if (shift && !ctrl) return "y";
  return "both";
}

export const minXSpan = (data: Range) => Math.max(0.02, (data[1] - data[0]) / 1000);

// Keeps an x view inside the data's x range; a view as wide as the data shows all of it.
export function clampX(x: Range, data: Range): Range {
  const dataSpan = data[1] - data[0];
  const span = Math.min(x[1] - x[0], dataSpan);
  let lo = x[0];
  if (lo < data[0]) lo = data[0];
  if (lo + span > data[1]) lo = data[1] - span;
  return [lo, lo + span];
}

function scaleAround(range: Range, at: number, factor: number, floor: number): Range {
  const span = range[1] - range[0];
  const next = Math.max(floor, span * factor);
  const share = span > 0 ? (at - range[0]) / span : 0.5;
  const lo = at - share * next;
  return [lo, lo + next];
}

// `at` is the data point under the pointer; a wheel turned down (positive delta) zooms out.
export function zoomView(view: View, data: Range, at: { x: number; y: number }, deltaY: number, axes: Axes): View {
  const factor = deltaY > 0 ? ZOOM_OUT : ZOOM_IN;
  const x = axes === "y" ? view.x : clampX(scaleAround(view.x, at.x, factor, minXSpan(data)), data);
  const y = axes === "x" ? view.y : scaleAround(view.y, at.y, factor, MIN_Y_SPAN);
  return { x, y };
}

// The pointer moved by (dx, dy) pixels over a plot of `width` x `height`: the view moves so that
// the data follows the pointer.
export function panView(
  view: View,
  data: Range,
  dx: number,
  dy: number,
  width: number,
  height: number,
  axes: Axes,
): View {
  const xs = ((view.x[1] - view.x[0]) * dx) / Math.max(1, width);
  const ys = ((view.y[1] - view.y[0]) * dy) / Math.max(1, height);
  const x: Range = axes === "y" ? view.x : clampX([view.x[0] - xs, view.x[1] - xs], data);
  const y: Range = axes === "x" ? view.y : [view.y[0] + ys, view.y[1] + ys];
  return { x, y };
}
