// Draws one chart on its canvas: light grid, about five y ticks, x ticks every ~120 px labelled in
// seconds, and straight segments broken at value-less points.
import type { Drawn } from "./chart-model";
import { tickLabel, xTicks, yTicks } from "./series";

export const CHART_HEIGHT = 240;
export const MARGIN = { top: 18, right: 16, bottom: 28, left: 44 };
export const MIN_PLOT = { width: 120, height: 96 };

export function plotSize(width: number): { width: number; height: number } {
  return {
    width: Math.max(MIN_PLOT.width, width - MARGIN.left - MARGIN.right),
    height: Math.max(MIN_PLOT.height, CHART_HEIGHT - MARGIN.top - MARGIN.bottom),
  };
}

export function drawChart(canvas: HTMLCanvasElement, width: number, drawn: Drawn, dark: boolean) {
  const ratio = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
  const w = Math.max(1, Math.round(width));
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(CHART_HEIGHT * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(CHART_HEIGHT * ratio);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${CHART_HEIGHT}px`;
  }
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, CHART_HEIGHT);
  const plot = plotSize(w);
  const [x0, x1] = drawn.xRange;
  const [y0, y1] = drawn.yRange;
  const sx = plot.width / (x1 - x0 || 1);
  const sy = plot.height / (y1 - y0 || 1);
  const px = (x: number) => MARGIN.left + (x - x0) * sx;
  const py = (y: number) => MARGIN.top + plot.height - (y - y0) * sy;

  ctx.font = "11px sans-serif";
  ctx.lineWidth = 1;
  ctx.strokeStyle = dark ? "rgba(148,163,184,0.18)" : "rgba(100,116,139,0.16)";
  ctx.fillStyle = dark ? "#cbd5e1" : "#475569";
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  const ySpan = y1 - y0;
  for (const t of yTicks(drawn.yRange)) {
    const y = Math.round(py(t)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, y);
    ctx.lineTo(MARGIN.left + plot.width, y);
    ctx.stroke();
    ctx.fillText(tickLabel(t, ySpan), MARGIN.left - 6, y);
  }
  ctx.textAlign = "center";
  ctx.textBaseline = "top";
  const xSpan = x1 - x0;
  for (const t of xTicks(drawn.xRange, plot.width)) {
    const x = Math.round(px(t)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(x, MARGIN.top);
    ctx.lineTo(x, MARGIN.top + plot.height);
    ctx.stroke();
    ctx.fillText(`${tickLabel(t, xSpan)}s`, x, MARGIN.top + plot.height + 6);
  }

  ctx.save();
  ctx.beginPath();
  ctx.rect(MARGIN.left, MARGIN.top, plot.width, plot.height);
  ctx.clip();
  for (const s of drawn.series) {
    ctx.strokeStyle = s.colour;
    ctx.lineWidth = s.lineWidth;
    ctx.beginPath();
    let open = false;
    for (let i = 0; i < s.x.length; i += 1) {
      const v = s.y[i];
      if (!Number.isFinite(v)) {
        open = false;
        continue;
      }
      const x = px(s.x[i]);
      const y = py(v);
      if (open) ctx.lineTo(x, y);
      else ctx.moveTo(x, y);
      open = true;
    }
    ctx.stroke();
  }
  ctx.restore();
}
