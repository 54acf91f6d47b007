// The main window's shell: header with workspaces, the active workspace's tool tabs, the
// on-demand tool surface and the overlays. It runs the start-up once per page load.
import {
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useState,
  type ComponentType,
  type LazyExoticComponent,
} from "react";
import { useStore } from "zustand";
import { toast, Toaster } from "sonner";
import { isDesktopShell, listen } from "../bridge";
import { onAnswerMisfit, onEventMisfit } from "../api/answer";
import {
  DownloadFailedEvent,
  DownloadSavedEvent,
  PresenterVisibilityEvent,
  RequestLogEvent,
} from "../api/schemas/events";
import { StudioApi } from "../api/studio-api";
import { engineContext } from "../engine/context";
import { useHealthPoll } from "../engine/hooks";
import { useIngressControlSync } from "../live/control-state";
import { usePreferences } from "../prefs/store";
import { failedText, savedText, type DownloadNotice } from "../shared/downloads/download";
import { followPresenterVisibility } from "../store/presenter-window";
import { studioStore, useStudio } from "../store/studio-store";
import { Button, LoadingPlaceholder } from "../ui/controls";
import { createBootStore, DEGRADED_DETAIL_FALLBACK, runBootstrap } from "./bootstrap";
import { Header } from "./Header";
import { InfraSummary } from "./InfraSummary";
import { ingressLog } from "./ingress-log";
import { BootOverlay, RuntimeErrorPopup, ToolSelector } from "./Overlays";
import { defaultToolsOf, profileOf, toolInfoOf, toolOf } from "./registry";
import { SettingsDrawer } from "./SettingsDrawer";
import { activeWorkspaceOf, shellStore, useShell } from "./shell-store";
import { TabStrip } from "./TabStrip";
import { applyColourScheme } from "./theme";
import {
  ShellServicesContext,
  type ShellServices,
  type ToolEntry,
  type ToolKey,
  type ToolProps,
} from "./tool-contract";

// An answer or event that does not fit its schema is logged as such, apart from the back end's own errors.
onAnswerMisfit((error) =>
  studioStore.getState().appendLog("error", `answer does not fit its schema: ${error.message}`),
);
onEventMisfit((error) => studioStore.getState().appendLog("error", `event does not fit its schema: ${error.message}`));

const bootStore = createBootStore();
let bootstrapStarted = false;

function startBootstrapOnce() {
  if (bootstrapStarted) return;
  bootstrapStarted = true;
  const { ops } = engineContext();
  void runBootstrap({
    boot: bootStore,
    isDesktop: isDesktopShell,
    loadRuntimeConfig: () => (isDesktopShell() ? StudioApi.appGetRuntimeConfig() : Promise.resolve({})),
    shellMounted: () => StudioApi.studioShellMounted(),
    bootstrapComplete: (phase, detail) => StudioApi.studioBootstrapComplete(phase, detail),
    refreshInfo: () => ops.refreshInfo(),
    startEngine: () => ops.startEngine(),
    log: (level, message) => studioStore.getState().appendLog(level, message),
  });
}

// Each tool's code is fetched the first time its tab is shown. The tool and the context panel it
// may bring come from the same module, so they load together.
const lazyTools = new Map<ToolKey, LazyExoticComponent<ComponentType<ToolProps>>>();
function lazyTool(entry: ToolEntry) {
  let component = lazyTools.get(entry.key);
  if (!component) {
    component = lazy(async () => {
      const { default: Tool, contextPanel: Context } = await entry.load();
      return { default: (props: ToolProps) => <ToolWithContext props={props} Tool={Tool} Context={Context} /> };
    });
    lazyTools.set(entry.key, component);
  }
  return component;
}

function ToolWithContext({
  props,
  Tool,
  Context,
}: {
  props: ToolProps;
  Tool: ComponentType<ToolProps>;
  Context?: ComponentType<ToolProps>;
}) {
  const contextPanels = usePreferences((s) => s.contextPanelsEnabled);
  const withContext = contextPanels && Context !== undefined;
  return (
    <div className={withContext ? "flex flex-col gap-4 min-[1800px]:flex-row" : undefined}>
      <div className="min-w-0 flex-1">
        <Tool {...props} />
      </div>
      {withContext && (
        <div className="px-6 pb-6 min-[1800px]:w-[300px] min-[1800px]:shrink-0 min-[1800px]:px-0 min-[1800px]:pr-6 min-[1800px]:pt-6">
          <Context {...props} />
        </div>
      )}
    </div>
  );
}

function useIngressCapture() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("ingress/request-log", RequestLogEvent, (record) => ingressLog().getState().capture(record))
      .then((u) => {
        if (gone) u();
        else unlisten = u;
      })
      .catch((error) => console.warn("[ingress-log] failed to register listener:", error));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}

// Where each file a tool saved went, as the desktop reports it.
function useDownloadNotices() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    const stops: (() => void)[] = [];
    let gone = false;
    const follow = (
      event: string,
      schema: typeof DownloadSavedEvent | typeof DownloadFailedEvent,
      show: (n: DownloadNotice) => void,
    ) =>
      listen(event, schema, show)
        .then((u) => (gone ? u() : stops.push(u)))
        .catch((error) => console.warn(`[downloads] failed to follow ${event}:`, error));
    void follow("download/saved", DownloadSavedEvent, (n) => toast.success(savedText(n)));
    void follow("download/failed", DownloadFailedEvent, (n) => toast.error(failedText(n)));
    return () => {
      gone = true;
      for (const stop of stops.splice(0)) stop();
    };
  }, []);
}

// The page lives as long as the program, so it hears every show and hide of the presenter window.
function usePresenterWindowFollow() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("presenter/visibility", PresenterVisibilityEvent, followPresenterVisibility)
      .then((u) => {
        if (gone) u();
        else unlisten = u;
      })
      .catch((error) => console.warn("[presenter] failed to follow the window's visibility:", error));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}

function useColourScheme() {
  const dark = usePreferences((s) => s.darkModeEnabled);
  useEffect(() => applyColourScheme(document.documentElement, dark), [dark]);
}

function Surface({ onOpenSelector }: { onOpenSelector(): void }) {
  const workspaces = useShell((s) => s.workspaces);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const profileId = useShell((s) => s.selectedProfileId);
  const diagnostics = usePreferences((s) => s.diagnosticsToolEnabled);
  const workspace = activeWorkspaceOf({ workspaces, activeWorkspaceId: activeId, selectedProfileId: profileId });
  const tab = workspace.tabs.find((t) => t.id === workspace.activeTabId) ?? workspace.tabs[0];
  if (!tab) {
    return (
      <div className="m-6 rounded-2xl border border-dashed border-border p-8" data-testid="empty-workspace">
        <h2 className="text-lg font-semibold">Empty Workspace</h2>
        <p className="mt-1 text-sm text-muted-foreground">
          This workspace has no open tools yet. Start with the recommended profile tools or open any tool from the
          selector.
        </p>
        <div className="mt-4 flex flex-wrap gap-2">
          {defaultToolsOf(profileId, diagnostics).map((key) => (
            <Button key={key} variant="outline" size="sm" onClick={() => shellStore().getState().openTool(key)}>
              {toolOf(key).title}
            </Button>
          ))}
          <Button size="sm" onClick={onOpenSelector}>
            Open Tool Selector
          </Button>
        </div>
      </div>
    );
  }
  const entry = toolOf(tab.tool);
  const Tool = lazyTool(entry);
  const tool = toolInfoOf(entry);
  return (
    // Every tool gets the same page margins from here, none of its own.
    <div className="tzor-tool-page min-w-0 p-6" data-testid="tool-page">
      <Suspense
        fallback={
          <LoadingPlaceholder
            title="Loading tool"
            text="Loading only the active Studio tab to keep scrolling and dragging smooth."
          />
        }
      >
        <Tool key={entry.key} tool={tool} />
      </Suspense>
    </div>
  );
}

function useShellServices(): ShellServices {
  const profileId = useShell((s) => s.selectedProfileId);
  return useMemo(
    () => ({
      profileLabel: profileOf(profileId).label,
      openSettings: () => shellStore().getState().setSettingsOpen(true),
      openTool: (key: ToolKey) => shellStore().getState().openTool(key),
    }),
    [profileId],
  );
}

export function App() {
  const boot = useStore(bootStore);
  const connection = useStudio((s) => s.connectionStatus);
  const services = useShellServices();
  const workspaces = useShell((s) => s.workspaces);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const defaultAddr = usePreferences((s) => s.defaultAddr);
  const [selectorTarget, setSelectorTarget] = useState<string | null>(null);
  const { ops } = useMemo(() => engineContext(), []);

  useEffect(() => startBootstrapOnce(), []);
  useIngressCapture();
  usePresenterWindowFollow();
  useDownloadNotices();
  useIngressControlSync();
  useColourScheme();
  useHealthPoll();

  const openSelector = useCallback((workspaceId: string | null) => {
    setSelectorTarget(workspaceId);
    shellStore().getState().setToolSelectorOpen(true);
  }, []);

  const workspace = activeWorkspaceOf({ workspaces, activeWorkspaceId: activeId, selectedProfileId: "research_ops" });
  return (
    <div
      className="tzor-shell-bg flex min-h-screen flex-col text-foreground"
      data-testid="studio-shell"
      data-boot-phase={boot.phase}
      data-connection-status={connection}
    >
      <Header
        onRefresh={() => void ops.refreshInfo()}
        onStart={() => void ops.startEngine()}
        onStop={() => void ops.stopEngine()}
        onOpenSelectorFor={(id) => openSelector(id)}
      />
      <TabStrip workspace={workspace} onAdd={() => openSelector(null)} />
      <main className="tzor-workspace-surface flex-1">
        {boot.phase === "degraded" && (
          <div
            className="mx-6 mt-4 rounded-xl border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900"
            role="status"
            data-testid="degraded-notice"
          >
            <p className="font-semibold">{boot.message}</p>
            <p>{boot.detail || DEGRADED_DETAIL_FALLBACK}</p>
          </div>
        )}
        <ShellServicesContext.Provider value={services}>
          <Surface onOpenSelector={() => openSelector(null)} />
        </ShellServicesContext.Provider>
      </main>
      <InfraSummary enabled={isDesktopShell()} />
      <ToolSelector
        targetWorkspaceId={selectorTarget}
        onClose={() => shellStore().getState().setToolSelectorOpen(false)}
      />
      <SettingsDrawer onRestart={(addr) => void ops.restartEngine(addr || defaultAddr)} />
      <RuntimeErrorPopup />
      <BootOverlay boot={boot} />
      <Toaster position="bottom-left" />
    </div>
  );
}
