// The shell's overlays: start-up overlay, runtime error popup and tool selector.
import { useEffect, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { cn } from "../lib/cn";
import { usePreferences } from "../prefs/store";
import { studioStore, useStudio } from "../store/studio-store";
import { Button, Input } from "../ui/controls";
import { isFinal, OVERLAY_DETAIL_FALLBACK, OVERLAY_EXIT_MS, OVERLAY_LINGER_MS, type BootState } from "./bootstrap";
import { selectableTools } from "./registry";
import { activeWorkspaceOf, shellStore, useShell } from "./shell-store";

export function BootOverlay({ boot }: { boot: BootState }) {
  const final = isFinal(boot.phase);
  const [stage, setStage] = useState<"shown" | "exiting" | "gone">(final ? "gone" : "shown");
  useEffect(() => {
    if (!final) {
      setStage("shown");
      return;
    }
    const linger = setTimeout(() => setStage("exiting"), OVERLAY_LINGER_MS);
    const gone = setTimeout(() => setStage("gone"), OVERLAY_LINGER_MS + OVERLAY_EXIT_MS);
    return () => {
      clearTimeout(linger);
      clearTimeout(gone);
    };
  }, [final]);
  if (stage === "gone") return null;
  const exiting = stage === "exiting";
  return (
    <div className={cn("tzor-boot-overlay", exiting && "tzor-boot-overlay--exit")} data-testid="boot-overlay">
      <div className={cn("tzor-boot-card", exiting && "tzor-boot-card--exit")}>
        <img
          src="./in_app_logo.png"
          alt="TZO Studio icon"
          className="tzor-brand-mark mx-auto h-16 w-24 object-contain"
        />
        <div className="mx-auto mt-4 inline-flex items-center gap-2 rounded-full bg-muted px-4 py-1 text-sm font-medium">
          <span className="tzor-boot-spinner" aria-hidden="true" />
          <span>{boot.message}</span>
        </div>
        <p className="mt-3 text-sm text-muted-foreground">{boot.detail || OVERLAY_DETAIL_FALLBACK}</p>
      </div>
    </div>
  );
}

export function RuntimeErrorPopup() {
  const popup = useStudio((s) => s.runtimeErrorPopup);
  const dismiss = () => studioStore.getState().dismissRuntimeError();
  return (
    <Dialog.Root open={popup !== null} onOpenChange={(open) => !open && dismiss()}>
      <Dialog.Portal>
        <Dialog.Overlay
          className="fixed inset-0 z-[60] bg-black/40"
          aria-label="Dismiss runtime error"
          onClick={dismiss}
        />
        <Dialog.Content
          className="tzor-elevated-panel fixed left-1/2 top-1/2 z-[61] w-[min(520px,92vw)] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-border bg-card p-6 text-card-foreground"
          data-testid="runtime-error-popup"
          aria-describedby={undefined}
        >
          <p className="text-xs font-semibold uppercase tracking-wide text-red-600">Runtime Error</p>
          <Dialog.Title className="mt-1 text-lg font-semibold">{popup?.title}</Dialog.Title>
          <p className="mt-3 whitespace-pre-wrap break-words text-sm">{popup?.detail}</p>
          {popup?.source ? <p className="mt-2 text-xs text-muted-foreground">Source: {popup.source}</p> : null}
          <div className="mt-5 flex justify-end">
            <Button onClick={dismiss}>Dismiss</Button>
          </div>
          <Dialog.Close asChild>
            <button
              type="button"
              aria-label="Dismiss runtime error"
              className="absolute right-3 top-3 rounded-lg p-1 hover:bg-muted"
            >
              <X className="h-4 w-4" />
            </button>
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function ToolSelector({
  targetWorkspaceId,
  onClose,
}: {
  targetWorkspaceId: string | null;
  onClose: () => void;
}) {
  const open = useShell((s) => s.toolSelectorOpen);
  const workspaces = useShell((s) => s.workspaces);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const diagnostics = usePreferences((s) => s.diagnosticsToolEnabled);
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const target =
    workspaces.find((w) => w.id === targetWorkspaceId) ??
    activeWorkspaceOf({ workspaces, activeWorkspaceId: activeId, selectedProfileId: "research_ops" });
  const needle = query.trim().toLowerCase();
  const tools = selectableTools(diagnostics).filter(
    (t) => needle === "" || [t.title, t.description, t.category].some((s) => s.toLowerCase().includes(needle)),
  );
  const close = () => {
    setQuery("");
    onClose();
  };
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
        <Dialog.Content
          className="tzor-elevated-panel fixed left-1/2 top-[10vh] z-50 max-h-[80vh] w-[min(860px,94vw)] -translate-x-1/2 overflow-auto rounded-2xl border border-border bg-card p-6 text-card-foreground"
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            search.current?.focus();
          }}
          aria-describedby={undefined}
        >
          <Dialog.Title className="text-xl font-semibold">Open Tool</Dialog.Title>
          <p className="mt-1 text-sm text-muted-foreground">
            Choose a tool for the current workspace. Existing tools are reactivated instead of duplicated.
          </p>
          <Input
            ref={search}
            className="mt-4"
            placeholder="Search tools, workflows, or categories"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <div className="mt-4 grid gap-3 sm:grid-cols-2">
            {tools.map((tool) => {
              const isOpen = target?.tabs.some((t) => t.tool === tool.key) ?? false;
              const Icon = tool.icon;
              return (
                <div
                  key={tool.key}
                  className="rounded-xl border border-border p-4"
                  data-testid={`selector-${tool.key}`}
                >
                  <div className="flex items-center gap-2">
                    <Icon className="h-4 w-4" aria-hidden="true" />
                    <span className="font-semibold">{tool.title}</span>
                    <span className="text-xs text-muted-foreground">{tool.category}</span>
                    {isOpen && <span className="ml-auto rounded-full bg-secondary px-2 text-xs">Open</span>}
                  </div>
                  <p className="mt-1 text-sm text-muted-foreground">{tool.description}</p>
                  <Button
                    size="sm"
                    className="mt-3"
                    variant={isOpen ? "secondary" : "default"}
                    onClick={() => {
                      if (target) shellStore().getState().openTool(tool.key, target.id);
                      close();
                    }}
                  >
                    {isOpen ? "Activate Tool" : "Open Tool"}
                  </Button>
                </div>
              );
            })}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
