import { describe, expect, it } from "vitest";
import { axesOf, clampX, minXSpan, panView, zoomView, type View } from "./view";

const close = (actual: readonly number[], expected: readonly number[]) =>
  actual.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 9));

describe("zoom", () => {
  const view: View = { x: [10, 20], y: [0, 100] };
  const data: [number, number] = [0, 100];
  it.each([
    // [name, deltaY, ctrl, shift, x, y]; the pointer at x 15, y 50
    ["wheel up zooms in by 0.88 around the pointer", -1, false, false, [10.6, 19.4], [6, 94]],
    ["wheel down zooms out by 1.14", 1, false, false, [9.3, 20.7], [-7, 107]],
    ["Ctrl: the x axis only", -1, true, false, [10.6, 19.4], [0, 100]],
    ["Shift: the y axis only", -1, false, true, [10, 20], [6, 94]],
    ["both keys: both axes", -1, true, true, [10.6, 19.4], [6, 94]],
  ])("%s", (_name, deltaY, ctrl, shift, x, y) => {
    const next = zoomView(view, data, { x: 15, y: 50 }, deltaY, axesOf(ctrl, shift));
    close(next.x, x);
    close(next.y, y);
  });

  it("stops at the x-span floor: max(0.02 s, data span / 1000)", () => {
    expect(minXSpan([0, 100])).toBe(0.1);
    expect(minXSpan([0, 5])).toBe(0.02);
    let v: View = { x: [40, 60], y: [0, 1] };
    for (let i = 0; i < 200; i += 1) v = zoomView(v, [0, 100], { x: 50, y: 0.5 }, -1, "x");
    expect(v.x[1] - v.x[0]).toBeCloseTo(0.1, 12);
    for (let i = 0; i < 200; i += 1) v = zoomView(v, [0, 100], { x: 50, y: 0.5 }, -1, "y");
    expect(v.y[1] - v.y[0]).toBeCloseTo(0.001, 12);
  });

  it("zooming out stops at the whole data range", () => {
    let v: View = { x: [40, 60], y: [0, 1] };
    for (let i = 0; i < 50; i += 1) v = zoomView(v, [0, 100], { x: 90, y: 0.5 }, 1, "x");
    expect(v.x).toEqual([0, 100]);
  });
});

describe("pan", () => {
  const view: View = { x: [10, 20], y: [0, 100] };
  it.each([
    // a 100 x 200 px plot: 1 px = 0.1 s, 0.5 units
    ["x against the pointer, y with it", 10, 20, "both", [9, 19], [10, 110]],
    ["Ctrl: x only", 10, 20, "x", [9, 19], [0, 100]],
    ["Shift: y only", 10, 20, "y", [10, 20], [10, 110]],
    ["stops at the data's left edge", 500, 0, "x", [0, 10], [0, 100]],
    ["stops at the data's right edge", -5000, 0, "x", [90, 100], [0, 100]],
  ] as const)("%s", (_name, dx, dy, axes, x, y) => {
    const next = panView(view, [0, 100], dx, dy, 100, 200, axes);
    close(next.x, x);
    close(next.y, y);
  });

  it("new data moving the range pushes the view back inside", () => {
    expect(clampX([5, 15], [8, 30])).toEqual([8, 18]);
    expect(clampX([25, 35], [8, 30])).toEqual([20, 30]);
    expect(clampX([0, 50], [8, 30])).toEqual([8, 30]);
  });
});
