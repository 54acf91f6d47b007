// One drawing pass per animation frame for every canvas of the page. Each drawing says whether
// it has something new to draw; those that do are drawn longest-waiting first until the frame's
// budget is spent, and the rest come first in the next frame. No React render is involved: the
// drawings read the live state themselves.
import { createStore } from "zustand/vanilla";

export interface Drawing {
  // Whether it would draw something new at `now` (wall clock, ms).
  due(now: number): boolean;
  draw(now: number): void;
}

// Main-thread time the pass may take per frame; at least one drawing is drawn in each.
export const FRAME_BUDGET_MS = 5;

// The clock of the parts of the page that still move with time through React (the motion dot,
// the header's data age): moved from the drawing pass at most every RENDER_CLOCK_MS.
export const RENDER_CLOCK_MS = 50;
export const renderClock = createStore<{ now: number }>(() => ({ now: Date.now() }));

interface Entry {
  drawing: Drawing;
  drawnAt: number;
}

class Painter {
  private readonly entries = new Set<Entry>();
  private frame = 0;
  private active = true;
  private readonly sizes = new Map<Element, (width: number, height: number) => void>();
  private observer: ResizeObserver | null = null;

  add(drawing: Drawing): () => void {
    const entry: Entry = { drawing, drawnAt: 0 };
    this.entries.add(entry);
    this.schedule();
    return () => {
      this.entries.delete(entry);
    };
  }

  // Sizes come from a resize observer, so the pass never reads layout.
  observe(element: Element, onSize: (width: number, height: number) => void): () => void {
    if (typeof ResizeObserver === "undefined") return () => undefined;
    this.observer ??= new ResizeObserver((list) => {
      for (const e of list) this.sizes.get(e.target)?.(e.contentRect.width, e.contentRect.height);
    });
    this.sizes.set(element, onSize);
    this.observer.observe(element);
    return () => {
      this.sizes.delete(element);
      this.observer?.unobserve(element);
    };
  }

  setActive(active: boolean) {
    this.active = active;
    if (active) this.schedule();
  }

  private schedule() {
    if (this.frame === 0 && this.active && typeof requestAnimationFrame === "function")
      this.frame = requestAnimationFrame(this.pass);
  }

  private pass = () => {
    this.frame = 0;
    if (!this.active) return;
    const now = Date.now();
    if (now - renderClock.getState().now >= RENDER_CLOCK_MS) renderClock.setState({ now });
    const due: Entry[] = [];
    for (const e of this.entries) if (e.drawing.due(now)) due.push(e);
    due.sort((a, b) => a.drawnAt - b.drawnAt);
    const start = performance.now();
    for (const e of due) {
      e.drawing.draw(now);
      e.drawnAt = now;
      if (performance.now() - start >= FRAME_BUDGET_MS) break;
    }
    this.schedule();
  };
}

export const painter = new Painter();
