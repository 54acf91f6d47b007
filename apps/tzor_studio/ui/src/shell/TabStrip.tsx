// The active workspace's tool tabs: click to activate, grip to drag into a new place, close.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MutableRefObject,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";
import { ChevronLeft, ChevronRight, GripVertical, Plus, X } from "lucide-react";
import { cn } from "../lib/cn";
import { toolOf } from "./registry";
import { dropIndex, shellStore, type Workspace } from "./shell-store";

interface Drag {
  tabId: string;
  box: DOMRect;
  offsetX: number;
  x: number;
  index: number | null;
}

// Which sides of the scrolled rail hide tabs.
export function hiddenSides(
  scrollLeft: number,
  clientWidth: number,
  scrollWidth: number,
): { left: boolean; right: boolean } {
  return { left: scrollLeft > 1, right: scrollLeft + clientWidth < scrollWidth - 1 };
}

// The rail scrolls once the tabs outgrow the window; the "+" stays outside it, and an arrow on
// each side that hides tabs says there are more.
function useRailOverflow(
  rail: RefObject<HTMLDivElement>,
  tabs: number,
  active: string | null,
  refs: MutableRefObject<Map<string, HTMLDivElement>>,
) {
  const [sides, setSides] = useState({ left: false, right: false });
  useLayoutEffect(() => {
    const el = rail.current;
    if (!el) return;
    const measure = () => {
      const next = hiddenSides(el.scrollLeft, el.clientWidth, el.scrollWidth);
      setSides((s) => (s.left === next.left && s.right === next.right ? s : next));
    };
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => {
      el.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, [rail, tabs]);
  // A tab that becomes active (a new one lands at the end) is scrolled into sight.
  useEffect(() => {
    if (active) refs.current.get(active)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active, tabs, refs]);
  return sides;
}

export function TabStrip({ workspace, onAdd }: { workspace: Workspace; onAdd(): void }) {
  const refs = useRef(new Map<string, HTMLDivElement>());
  const rail = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const shell = shellStore().getState;

  const start = (e: ReactPointerEvent, tabId: string) => {
    const el = refs.current.get(tabId);
    if (!el) return;
    const box = el.getBoundingClientRect();
    (e.target as Element).setPointerCapture?.(e.pointerId);
    setDrag({ tabId, box, offsetX: e.clientX - box.left, x: e.clientX, index: null });
  };
  const move = (e: ReactPointerEvent) => {
    if (!drag) return;
    const centres = workspace.tabs
      .filter((t) => t.id !== drag.tabId)
      .map((t) => {
        const r = refs.current.get(t.id)?.getBoundingClientRect();
        return r ? r.left + r.width / 2 : 0;
      });
    setDrag({ ...drag, x: e.clientX, index: dropIndex(e.clientX, centres) });
  };
  const end = () => {
    if (drag && drag.index !== null) shell().reorderTab(drag.tabId, drag.index, workspace.id);
    setDrag(null);
  };

  const others = drag ? workspace.tabs.filter((t) => t.id !== drag.tabId) : workspace.tabs;
  const dragged = drag ? workspace.tabs.find((t) => t.id === drag.tabId) : undefined;
  const active = workspace.activeTabId;
  const sides = useRailOverflow(rail, workspace.tabs.length, active, refs);
  const scrollBy = (dx: number) => rail.current?.scrollBy({ left: dx, behavior: "smooth" });

  return (
    <div className="tzor-tab-strip-shell flex items-end gap-1 border-b border-border px-4">
      {sides.left && (
        <button
          type="button"
          aria-label="Scroll tabs left"
          className="tzor-tab-strip-action mb-1 flex items-center justify-center rounded-xl border border-border"
          onClick={() => scrollBy(-240)}
        >
          <ChevronLeft className="h-4 w-4" />
        </button>
      )}
      <div
        ref={rail}
        className={cn(
          "tzor-tab-strip-scroll min-w-0 flex-1 overflow-x-auto",
          sides.left && "tzor-tab-strip-scroll--left",
          sides.right && "tzor-tab-strip-scroll--right",
        )}
        data-testid="tab-rail"
      >
        <div className="tzor-tab-strip-rail flex items-end gap-1 pt-2" role="tablist" aria-label="Tools">
          {others.map((tab, i) => {
            const tool = toolOf(tab.tool);
            const Icon = tool.icon;
            return (
              <div key={tab.id} className="flex items-end">
                {drag && drag.index === i && (
                  <div className="tzor-tool-tab-placeholder" style={{ width: drag.box.width }} />
                )}
                <div
                  ref={(el) => {
                    if (el) refs.current.set(tab.id, el);
                    else refs.current.delete(tab.id);
                  }}
                  className={cn(
                    "tzor-tool-tab flex items-center gap-1 px-2 py-2",
                    tab.id === active ? "tzor-tool-tab--active" : "tzor-tool-tab--inactive",
                  )}
                  data-testid="tool-tab"
                  data-tool={tab.tool}
                >
                  <button
                    type="button"
                    aria-label={`Reorder ${tab.title}`}
                    className="cursor-grab touch-none rounded p-0.5 text-muted-foreground"
                    onPointerDown={(e) => start(e, tab.id)}
                    onPointerMove={move}
                    onPointerUp={end}
                    onPointerCancel={() => setDrag(null)}
                  >
                    <GripVertical className="h-3.5 w-3.5" />
                  </button>
                  <button
                    type="button"
                    role="tab"
                    aria-selected={tab.id === active}
                    className="flex items-center gap-1.5 text-sm font-medium"
                    onClick={() => shell().setActiveTab(tab.id, workspace.id)}
                  >
                    <Icon className="h-4 w-4" aria-hidden="true" />
                    {tab.title}
                  </button>
                  <button
                    type="button"
                    aria-label={`Close ${tab.title}`}
                    className="rounded p-0.5 hover:bg-muted"
                    onClick={() => shell().closeTab(tab.id, workspace.id)}
                  >
                    <X className="h-3.5 w-3.5" />
                  </button>
                </div>
              </div>
            );
          })}
          {drag && drag.index !== null && drag.index >= others.length && (
            <div className="tzor-tool-tab-placeholder" style={{ width: drag.box.width }} />
          )}
        </div>
      </div>
      {sides.right && (
        <button
          type="button"
          aria-label="Scroll tabs right"
          className="tzor-tab-strip-action mb-1 flex items-center justify-center rounded-xl border border-border"
          onClick={() => scrollBy(240)}
        >
          <ChevronRight className="h-4 w-4" />
        </button>
      )}
      <button
        type="button"
        aria-label="Add tool"
        className="tzor-tab-strip-action mb-1 ml-1 flex h-[34px] w-[34px] flex-none items-center justify-center rounded-xl border border-border"
        onClick={onAdd}
      >
        <Plus className="h-4 w-4" />
      </button>
      {drag &&
        dragged &&
        createPortal(
          <div
            className="tzor-tool-tab tzor-tool-tab--dragging pointer-events-none fixed z-[100] flex items-center gap-1.5 px-3 py-2 text-sm font-medium"
            style={{ left: drag.x - drag.offsetX, top: drag.box.top, width: drag.box.width, height: drag.box.height }}
          >
            {dragged.title}
          </div>,
          document.body,
        )}
    </div>
  );
}
