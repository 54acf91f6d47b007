// The active workspace's tool tabs: click to activate, grip to drag into a new place, close.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import { GripVertical, Plus, X } from "lucide-react";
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

export function TabStrip({ workspace, onAdd }: { workspace: Workspace; onAdd(): void }) {
  const refs = useRef(new Map<string, HTMLDivElement>());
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

  return (
    <div className="tzor-tab-strip-shell border-b border-border px-4">
      <div className="tzor-tab-strip-scroll overflow-x-auto">
        <div className="tzor-tab-strip-rail flex items-end gap-1 pt-2" role="tablist" aria-label="Tools">
          {others.map((tab, i) => {
            const tool = toolOf(tab.tool);
            const Icon = tool.icon;
            return (
              <div key={tab.id} className="flex items-end">
                {drag && drag.index === i && <div className="tzor-tool-tab-placeholder" style={{ width: drag.box.width }} />}
                <div
                  ref={(el) => {
                    if (el) refs.current.set(tab.id, el);
                    else refs.current.delete(tab.id);
                  }}
                  className={cn("tzor-tool-tab flex items-center gap-1 px-2 py-2", tab.id === active ? "tzor-tool-tab--active" : "tzor-tool-tab--inactive")}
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
                  <button type="button" role="tab" aria-selected={tab.id === active} className="flex items-center gap-1.5 text-sm font-medium" onClick={() => shell().setActiveTab(tab.id, workspace.id)}>
                    <Icon className="h-4 w-4" aria-hidden="true" />
                    {tab.title}
                  </button>
                  <button type="button" aria-label={`Close ${tab.title}`} className="rounded p-0.5 hover:bg-muted" onClick={() => shell().closeTab(tab.id, workspace.id)}>
                    <X className="h-3.5 w-3.5" />
                  </button>
                </div>
              </div>
            );
          })}
          {drag && drag.index !== null && drag.index >= others.length && <div className="tzor-tool-tab-placeholder" style={{ width: drag.box.width }} />}
          <button type="button" aria-label="Add tool" className="tzor-tab-strip-action mb-1 ml-1 flex h-[34px] w-[34px] items-center justify-center rounded-xl border border-border" onClick={onAdd}>
            <Plus className="h-4 w-4" />
          </button>
        </div>
      </div>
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
