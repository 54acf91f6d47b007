// Windowing of long lists, tables and boards: only the items near the visible part of the page
// are drawn, the others stand as empty space of their measured size (or of the average size of
// those measured, before they are). An item that holds the keyboard focus (with its neighbours),
// and the pinned ones (a selected card, the card being dragged), stay drawn wherever they are, so
// focus, selection and a drag survive a scroll; the space kept for the others keeps the scroll
// position.
//
// The list's element carries `ref`; each drawn item's element carries the key attribute named in
// the options (e.g. data-device-id), which the window reads to measure items and to find the
// focused one. Items laid out in a grid of several lanes are windowed by lines of `lanes` items.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

export type WindowPiece<K> = { key: K; index: number } | { gap: number; before: K };

export interface WindowOptions<K> {
  keys: readonly K[];
  // The attribute on each item's element that holds its key.
  keyAttr: string;
  // The size of an item along the axis, margins included, until one is measured.
  estimate: number;
  axis?: "x" | "y";
  // Drawn beyond each edge of the visible part.
  overscan?: number;
  // A list this short is drawn whole.
  minItems?: number;
  pinned?: readonly K[];
  // Items side by side per line (a grid's columns); read from the element when "grid".
  lanes?: number | "grid";
  // Each item not drawn stands as a gap of its own (its `before` is that item), for a table whose
  // rows are counted and read by position; one lane only.
  gapPerItem?: boolean;
}

interface Seen {
  // The visible part in the list's own coordinates.
  start: number;
  end: number;
  lanes: number;
}

const EVERYTHING: Seen = { start: 0, end: Number.POSITIVE_INFINITY, lanes: 1 };

function scrollParents(el: HTMLElement, axis: "x" | "y"): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (
    let p = el.parentElement;
    p !== null && p !== document.body && p !== document.documentElement;
    p = p.parentElement
  ) {
    const style = getComputedStyle(p);
    const overflow = axis === "y" ? style.overflowY : style.overflowX;
    if (overflow === "auto" || overflow === "scroll" || overflow === "hidden") out.push(p);
  }
  return out;
}

function laneCount(el: HTMLElement, lanes: WindowOptions<unknown>["lanes"]): number {
  if (typeof lanes === "number") return Math.max(1, lanes);
  if (lanes !== "grid") return 1;
  const columns = getComputedStyle(el).gridTemplateColumns;
  return columns && columns !== "none" ? Math.max(1, columns.trim().split(/\s+/).length) : 1;
}

export function useWindow<K extends string | number>(
  options: WindowOptions<K>,
): { ref: (el: HTMLElement | null) => void; pieces: WindowPiece<K>[] } {
  const { keys, keyAttr, estimate, axis = "y", overscan = 400, minItems = 0, lanes, gapPerItem = false } = options;
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [seen, setSeen] = useState<Seen | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const sizes = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const whole = keys.length <= minItems;

  const read = useCallback(() => {
    if (!element) return;
    const rect = element.getBoundingClientRect();
    let low = 0;
    let high = axis === "y" ? window.innerHeight : window.innerWidth;
    for (const p of scrollParents(element, axis)) {
      const r = p.getBoundingClientRect();
      low = Math.max(low, axis === "y" ? r.top : r.left);
      high = Math.min(high, axis === "y" ? r.bottom : r.right);
    }
    const origin = axis === "y" ? rect.top : rect.left;
    const next: Seen = { start: low - origin, end: high - origin, lanes: laneCount(element, lanes) };
    setSeen((before) =>
      before && before.start === next.start && before.end === next.end && before.lanes === next.lanes ? before : next,
    );
  }, [element, axis, lanes]);

  // Scrolls of the page or of any area around the list, and size changes, move the visible part.
  const soon = useRef<() => void>(() => undefined);
  useEffect(() => {
    if (!element || whole) return;
    let frame = 0;
    const later = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          read();
        });
    };
    soon.current = later;
    // Read in the next frame, where the layout it needs is made anyway, not forced here.
    later();
    window.addEventListener("scroll", later, { capture: true, passive: true });
    window.addEventListener("resize", later);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(later);
    observer?.observe(element);
    return () => {
      soon.current = () => undefined;
      if (frame !== 0) cancelAnimationFrame(frame);
      window.removeEventListener("scroll", later, { capture: true });
      window.removeEventListener("resize", later);
      observer?.disconnect();
    };
  }, [element, whole, read]);

  // The item holding the focus stays drawn until the focus leaves it.
  useEffect(() => {
    if (!element) return;
    const keyOf = (target: EventTarget | null) =>
      target instanceof Element ? (target.closest(`[${keyAttr}]`)?.getAttribute(keyAttr) ?? null) : null;
    const onIn = (e: FocusEvent) => setFocused(keyOf(e.target));
    const onOut = (e: FocusEvent) => {
      if (!(e.relatedTarget instanceof Node) || !element.contains(e.relatedTarget)) setFocused(null);
    };
    element.addEventListener("focusin", onIn);
    element.addEventListener("focusout", onOut);
    return () => {
      element.removeEventListener("focusin", onIn);
      element.removeEventListener("focusout", onOut);
    };
  }, [element, keyAttr]);

  // Drawn items are measured as they are laid out (a resize observer reads the sizes the page's
  // own layout found, so measuring forces no extra layout); a new size moves the space kept.
  const watcher = useRef<{ observer: ResizeObserver; watched: Set<Element>; margins: WeakMap<Element, number> } | null>(
    null,
  );
  useEffect(() => {
    if (!element || whole || typeof ResizeObserver === "undefined") return;
    const margins = new WeakMap<Element, number>();
    let pending = false;
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const key = entry.target.getAttribute(keyAttr);
        if (key === null) continue;
        let margin = margins.get(entry.target);
        if (margin === undefined) {
          const style = getComputedStyle(entry.target);
          margin =
            axis === "y"
              ? parseFloat(style.marginTop) + parseFloat(style.marginBottom)
              : parseFloat(style.marginLeft) + parseFloat(style.marginRight);
          margins.set(entry.target, margin);
        }
        const box = entry.borderBoxSize?.[0];
        const size =
          (box
            ? axis === "y"
              ? box.blockSize
              : box.inlineSize
            : axis === "y"
              ? entry.contentRect.height
              : entry.contentRect.width) + margin;
        if (size > 0 && Math.abs((sizes.current.get(key) ?? -1) - size) > 0.5) {
          sizes.current.set(key, size);
          pending = true;
        }
      }
      if (pending) {
        pending = false;
        setMeasured((n) => n + 1);
      }
    });
    watcher.current = { observer, watched: new Set(), margins };
    return () => {
      observer.disconnect();
      watcher.current = null;
    };
  }, [element, whole, keyAttr, axis]);
  useLayoutEffect(() => {
    const w = watcher.current;
    if (!element || !w) return;
    for (const el of w.watched) {
      if (el.isConnected) continue;
      w.observer.unobserve(el);
      w.watched.delete(el);
    }
    for (const el of element.querySelectorAll(`[${keyAttr}]`)) {
      const outer = el.parentElement?.closest(`[${keyAttr}]`);
      if ((outer && element.contains(outer) && outer !== element) || w.watched.has(el)) continue;
      w.watched.add(el);
      w.observer.observe(el);
    }
    // The list may have moved on the page with what was drawn above it.
    soon.current();
  });

  const pinnedKey = (options.pinned ?? []).join(",");
  const pieces = useMemo(() => {
    // Until the list is on the page and has read its place, it is drawn as if its top were at the
    // top of the view: a first screenful, not the whole list.
    const view = whole
      ? EVERYTHING
      : (seen ?? { start: 0, end: (axis === "y" ? window.innerHeight : window.innerWidth) + overscan, lanes: 1 });
    const known = [...sizes.current.values()];
    const fallback = known.length > 0 ? known.reduce((a, b) => a + b, 0) / known.length : estimate;
    const keep = new Set(pinnedKey === "" ? [] : pinnedKey.split(","));
    if (focused !== null) {
      // Its neighbours too, so Tab and Shift+Tab move to the next and the previous item, not past
      // the list, when the view has left it.
      const at = keys.findIndex((k) => String(k) === focused);
      for (const i of [at - 1, at, at + 1]) if (at >= 0 && i >= 0 && i < keys.length) keep.add(String(keys[i]));
      keep.add(focused);
    }
    const perLine = Math.max(1, view.lanes);
    const out: WindowPiece<K>[] = [];
    let gap = 0;
    let offset = 0;
    for (let line = 0; line * perLine < keys.length; line += 1) {
      const items = keys.slice(line * perLine, line * perLine + perLine);
      const size = Math.max(...items.map((k) => sizes.current.get(String(k)) ?? fallback));
      const near = offset + size > view.start - overscan && offset < view.end + overscan;
      items.forEach((key, i) => {
        if (near || keep.has(String(key))) {
          if (gap > 0) out.push({ gap, before: key });
          gap = 0;
          out.push({ key, index: line * perLine + i });
        }
      });
      if (!near && !items.some((k) => keep.has(String(k)))) {
        if (gapPerItem) items.forEach((key) => out.push({ gap: size, before: key }));
        else gap += size;
      }
      offset += size;
    }
    if (gap > 0) out.push({ gap, before: keys[keys.length - 1] });
    return out;
    // `measured` counts the measurements that changed a size.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keys, whole, element, seen, estimate, overscan, axis, pinnedKey, focused, measured, gapPerItem]);

  return { ref: setElement, pieces };
}

export const isGap = <K>(piece: WindowPiece<K>): piece is { gap: number; before: K } => "gap" in piece;
