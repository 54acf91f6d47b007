// The main window's shell: header with workspaces, the active workspace's tool tabs, the
// on-demand tool surface and the overlays. It runs the start-up once per page load.
import { lazy, Suspense, useCallback, useEffect, useMemo, useState, type ComponentType, type LazyExoticComponent } from "react";
import { useQuery } from "@tanstack/react-query";
import { useStore } from "zustand";
import { Toaster } from "sonner";
import { isDesktopShell, listen } from "../bridge";
import { StudioApi } from "../api/studio-api";
import { useIngressControlSync } from "../live/control-state";
import { preferencesStore, usePreferences } from "../prefs/store";
import { studioStore, useStudio } from "../store/studio-store";
import { Button, LoadingPlaceholder } from "../ui/controls";
import { createBootStore, DEGRADED_DETAIL_FALLBACK, runBootstrap } from "./bootstrap";
import { engineContext } from "./engine-context";
import { Header } from "./Header";
import { InfraSummary } from "./InfraSummary";
import { ingressLog } from "./ingress-log";
import { BootOverlay, RuntimeErrorPopup, ToolSelector } from "./Overlays";
import { defaultToolsOf, profileOf, RPC_TOOLS, toolOf, type ToolKey, type ToolProps } from "./registry";
import { SettingsDrawer } from "./SettingsDrawer";
import { activeWorkspaceOf, shellStore, useShell } from "./shell-store";
import { TabStrip } from "./TabStrip";
import { applyColourScheme } from "./theme";

export const HEALTH_POLL_MS = 5_000;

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

// Each tool's code is fetched the first time its tab is shown.
const lazyTools = new Map<ToolKey, LazyExoticComponent<ComponentType<ToolProps>>>();
function lazyTool(key: ToolKey) {
  let component = lazyTools.get(key);
  if (!component) {
    component = lazy(toolOf(key).load);
    lazyTools.set(key, component);
  }
  return component;
}

function useIngressCapture() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("ingress/request-log", (payload) => ingressLog().getState().capture(payload))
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

function useColourScheme() {
  const dark = usePreferences((s) => s.darkModeEnabled);
  useEffect(() => applyColourScheme(document.documentElement, dark), [dark]);
}

function ContextPanel({ tool }: { tool: ToolKey }) {
  const logs = useStudio((s) => s.logs);
  const info = useStudio((s) => s.engineInfo);
  const profileId = useShell((s) => s.selectedProfileId);
  const outputDir = usePreferences((s) => s.hybridOutputDir);
  const featureProfiles = usePreferences((s) => s.hybridFeatureProfiles);
  const openSettings = () => shellStore().getState().setSettingsOpen(true);
  if (tool === "diagnostics") {
    return (
      <aside className="tzor-elevated-panel space-y-2 rounded-2xl border border-border bg-card p-4 text-sm" data-testid="context-panel">
        <h3 className="font-semibold">Diagnostics Context</h3>
        <p className="text-xs text-muted-foreground">Keep runtime visibility close to the diagnostic tools without reserving a global sidebar.</p>
        <p>Errors: {logs.filter((l) => l.level === "error").length}</p>
        <p>Profile: {profileOf(profileId).label}</p>
        <p className="break-all">Engine Log: {info?.logPath ?? "Unavailable"}</p>
        <div className="flex gap-2">
          <Button size="sm" variant="outline" onClick={() => void engineContext().ops.refreshInfo()}>
            Refresh Runtime
          </Button>
          <Button size="sm" variant="outline" onClick={openSettings}>
            Open Settings
          </Button>
        </div>
      </aside>
    );
  }
  return (
    <aside className="tzor-elevated-panel space-y-2 rounded-2xl border border-border bg-card p-4 text-sm" data-testid="context-panel">
      <h3 className="font-semibold">Hybrid Defaults</h3>
      <p className="text-xs text-muted-foreground">Tab-specific context for preprocessing and export review.</p>
      <p className="break-all">Output Root: {outputDir}</p>
      <p>Feature Profiles: {featureProfiles}</p>
      <p>Workspace Profile: {profileOf(profileId).label}</p>
      <Button size="sm" variant="outline" onClick={openSettings}>
        Adjust Defaults
      </Button>
    </aside>
  );
}

function Surface({ toolProps, onOpenSelector }: { toolProps: Omit<ToolProps, "toolKey">; onOpenSelector(): void }) {
  const workspaces = useShell((s) => s.workspaces);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const profileId = useShell((s) => s.selectedProfileId);
  const diagnostics = usePreferences((s) => s.diagnosticsToolEnabled);
  const contextPanels = usePreferences((s) => s.contextPanelsEnabled);
  const workspace = activeWorkspaceOf({ workspaces, activeWorkspaceId: activeId, selectedProfileId: profileId });
  const tab = workspace.tabs.find((t) => t.id === workspace.activeTabId) ?? workspace.tabs[0];
  if (!tab) {
    return (
      <div className="m-6 rounded-2xl border border-dashed border-border p-8" data-testid="empty-workspace">
        <h2 className="text-lg font-semibold">Empty Workspace</h2>
        <p className="mt-1 text-sm text-muted-foreground">
          This workspace has no open tools yet. Start with the recommended profile tools or open any tool from the selector.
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
  const key = toolOf(tab.tool).key;
  const Tool = lazyTool(key);
  const props: ToolProps = { toolKey: key };
  if (RPC_TOOLS.has(key)) props.rpcCall = toolProps.rpcCall;
  if (key === "dashboard") Object.assign(props, { health: toolProps.health, onStart: toolProps.onStart, onStop: toolProps.onStop, onRestart: toolProps.onRestart, onRefresh: toolProps.onRefresh });
  const withContext = contextPanels && (key === "diagnostics" || key === "hybrid");
  return (
    <div className={withContext ? "flex flex-col gap-4 min-[1800px]:flex-row" : undefined}>
      <div className="min-w-0 flex-1">
        <Suspense fallback={<LoadingPlaceholder title="Loading tool" text="Loading only the active Studio tab to keep scrolling and dragging smooth." />}>
          <Tool key={key} {...props} />
        </Suspense>
      </div>
      {withContext && (
        <div className="px-6 pb-6 min-[1800px]:w-[300px] min-[1800px]:shrink-0 min-[1800px]:px-0 min-[1800px]:pr-6 min-[1800px]:pt-6">
          <ContextPanel tool={key} />
        </div>
      )}
    </div>
  );
}

export function App() {
  const boot = useStore(bootStore);
  const connection = useStudio((s) => s.connectionStatus);
  const workspaces = useShell((s) => s.workspaces);
  const activeId = useShell((s) => s.activeWorkspaceId);
  const defaultAddr = usePreferences((s) => s.defaultAddr);
  const [selectorTarget, setSelectorTarget] = useState<string | null>(null);
  const { ops } = useMemo(() => engineContext(), []);

  useEffect(() => startBootstrapOnce(), []);
  useIngressCapture();
  useIngressControlSync();
  useColourScheme();

  const health = useQuery({
    queryKey: ["engine-health"],
    queryFn: () => ops.rpcCall("engine.health"),
    enabled: connection === "connected",
    refetchInterval: connection === "connected" ? HEALTH_POLL_MS : false,
    retry: false,
  });

  const openSelector = useCallback((workspaceId: string | null) => {
    setSelectorTarget(workspaceId);
    shellStore().getState().setToolSelectorOpen(true);
  }, []);

  const workspace = activeWorkspaceOf({ workspaces, activeWorkspaceId: activeId, selectedProfileId: "research_ops" });
  // Failures of these buttons reach the page's error handling as unhandled rejections, which the
  // main window shows in the runtime error popup.
  const toolProps = {
    rpcCall: ops.rpcCall,
    health: health.data ?? null,
    onStart: () => ops.startEngine(),
    onStop: () => ops.stopEngine(),
    onRestart: (addr?: string) => ops.restartEngine(addr || preferencesStore().getState().defaultAddr),
    onRefresh: () => ops.refreshInfo(),
  };

  return (
    <div className="tzor-shell-bg flex min-h-screen flex-col text-foreground" data-testid="studio-shell" data-boot-phase={boot.phase} data-connection-status={connection}>
      <Header
        onRefresh={() => void ops.refreshInfo()}
        onStart={() => void ops.startEngine()}
        onStop={() => void ops.stopEngine()}
        onOpenSelectorFor={(id) => openSelector(id)}
      />
      <TabStrip workspace={workspace} onAdd={() => openSelector(null)} />
      <main className="tzor-workspace-surface flex-1">
        {boot.phase === "degraded" && (
          <div className="mx-6 mt-4 rounded-xl border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900" role="status" data-testid="degraded-notice">
            <p className="font-semibold">{boot.message}</p>
            <p>{boot.detail || DEGRADED_DETAIL_FALLBACK}</p>
          </div>
        )}
        <Surface toolProps={toolProps} onOpenSelector={() => openSelector(null)} />
      </main>
      <InfraSummary enabled={isDesktopShell()} />
      <ToolSelector targetWorkspaceId={selectorTarget} onClose={() => shellStore().getState().setToolSelectorOpen(false)} />
      <SettingsDrawer onRestart={(addr) => void ops.restartEngine(addr || defaultAddr)} />
      <RuntimeErrorPopup />
      <BootOverlay boot={boot} />
      <Toaster position="bottom-left" />
    </div>
  );
}

