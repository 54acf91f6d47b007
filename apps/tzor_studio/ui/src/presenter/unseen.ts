// A beat or a breath drawn where a squeezed row clips it away shows nothing, yet the browser
// keeps ticking its animation on the main thread every frame: it hands the compositor only the
// animations it can see. Such an element is marked and the stylesheet holds its animation
// still; it runs again as soon as any part of it, at its largest, could show.
//
// Each element is watched against the box that clips it: a tile's pulsing parts against their
// tile, a tile against the row's tile area. The margin of each kind covers how far its
// animation can carry it past its box. A clipping box with no area shows nothing at all.
import { useState } from "react";

export const UNSEEN = "data-unseen";

export type Pulsing = "tile" | "part" | "ring";

const MARGIN_PX: Record<Pulsing, number> = {
  // A tile grows by under 1.5 % of its size.
  tile: 16,
  // Icons and values grow or move by a few pixels.
  part: 4,
  // A breathing ring reaches half its size again beyond its box, and may be held at its smallest.
  ring: 32,
};

interface Watched {
  root: Element;
  margin: number;
  own: boolean;
  tile: Element | null;
}

const watched = new Map<Element, Watched>();
// One observer per clipping box and margin, with the count of elements it watches.
const observers = new Map<Element, Map<number, { observer: IntersectionObserver; count: number }>>();
let resizes: ResizeObserver | null = null;

function seen(element: Element): boolean {
  const w = watched.get(element);
  if (!w) return true;
  return w.own && (w.tile === null || seen(w.tile));
}

function mark(element: Element) {
  const hidden = !seen(element);
  if (element.hasAttribute(UNSEEN) !== hidden) element.toggleAttribute(UNSEEN, hidden);
}

function update(entries: IntersectionObserverEntry[]) {
  for (const e of entries) {
    const w = watched.get(e.target);
    if (!w) continue;
    const box = e.rootBounds;
    const clipped = box !== null && (box.width <= 2 * w.margin || box.height <= 2 * w.margin);
    const own = e.isIntersecting && !clipped;
    const changed = own !== w.own;
    w.own = own;
    mark(e.target);
    if (changed) for (const [part, pw] of watched) if (pw.tile === e.target) mark(part);
  }
}

// A clipping box that changes size is asked again: the observer reports only crossings.
function resized(list: ResizeObserverEntry[]) {
  for (const entry of list)
    for (const [element, w] of watched)
      if (w.root === entry.target) {
        const observer = observers.get(w.root)?.get(w.margin)?.observer;
        observer?.unobserve(element);
        observer?.observe(element);
      }
}

function hold(root: Element, margin: number): IntersectionObserver {
  let byMargin = observers.get(root);
  if (!byMargin) {
    byMargin = new Map();
    observers.set(root, byMargin);
    if (typeof ResizeObserver !== "undefined") {
      resizes ??= new ResizeObserver(resized);
      resizes.observe(root);
    }
  }
  let o = byMargin.get(margin);
  if (!o) {
    o = { observer: new IntersectionObserver(update, { root, rootMargin: `${margin}px`, threshold: 0 }), count: 0 };
    byMargin.set(margin, o);
  }
  o.count += 1;
  return o.observer;
}

function release(root: Element, margin: number) {
  const byMargin = observers.get(root);
  const o = byMargin?.get(margin);
  if (!byMargin || !o) return;
  o.count -= 1;
  if (o.count > 0) return;
  o.observer.disconnect();
  byMargin.delete(margin);
  if (byMargin.size > 0) return;
  observers.delete(root);
  resizes?.unobserve(root);
}

function watch(element: Element, kind: Pulsing): () => void {
  if (typeof IntersectionObserver === "undefined") return () => undefined;
  const root =
    kind === "tile"
      ? element.parentElement?.closest(".presenter-tiles")
      : element.parentElement?.closest(".presenter-tile");
  // Where the stylesheet turns an animation off (the Linux web view's breathing), nothing ticks.
  if (!root || getComputedStyle(element).animationName === "none") return () => undefined;
  const margin = MARGIN_PX[kind];
  watched.set(element, { root, margin, own: true, tile: kind === "tile" ? null : root });
  const observer = hold(root, margin);
  observer.observe(element);
  return () => {
    observer.unobserve(element);
    release(root, margin);
    watched.delete(element);
    element.removeAttribute(UNSEEN);
  };
}

// A ref for an element that may pulse or breathe.
export function useUnseen(kind: Pulsing): (element: Element | null) => void {
  const [ref] = useState(() => {
    let current: Element | null = null;
    let stop = () => undefined as void;
    return (element: Element | null) => {
      if (element === current) return;
      stop();
      current = element;
      stop = element ? watch(element, kind) : () => undefined;
    };
  });
  return ref;
}
