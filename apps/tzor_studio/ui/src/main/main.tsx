import { Component, type ErrorInfo, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { currentWindowLabel, errorText, isDesktopShell } from "../bridge";
import { storageChoice } from "../prefs/storage";
import { studioStore } from "../store/studio-store";
import { StudioApi } from "../api/studio-api";
import { FailureCard } from "./FailureCard";
import { createCrashReporter, detectWindowKind, platformMark, startupDiagnostics, type WindowKind } from "./startup";

let kind: WindowKind = "main";
let mounted = false;
let boundaryBusy = false;
let root: Root | null = null;

const report = createCrashReporter(
  (r) => (isDesktopShell() ? StudioApi.appLogFrontendCrash(r) : Promise.resolve(null)),
  () => ({ windowLabel: kind, href: window.location.href }),
);

function showFailureCard(detail: string) {
  const element = document.getElementById("root");
  if (!element) return;
  const title = kind === "presenter" ? "Presenter frontend failed" : "Studio frontend failed";
  const card = (
    <FailureCard
      title={title}
      line="Studio failed during frontend startup."
      detail={startupDiagnostics(detail, window.location.href, window.location.search, window.location.hash, kind)}
    />
  );
  if (!root) {
    element.replaceChildren();
    root = createRoot(element);
  }
  root.render(card);
}

function onFailure(failure: unknown, event: Event, source: "error" | "unhandledrejection") {
  console.error(failure);
  if (boundaryBusy) return;
  if (mounted && kind === "main") {
    // Once the shell is up it stays usable: the failure goes to its runtime error popup.
    event.preventDefault();
    studioStore.getState().showRuntimeError("Runtime Request Failed", errorText(failure), source);
    return;
  }
  showFailureCard(failure instanceof Error ? failure.message : String(failure));
}

window.addEventListener("error", (event) => {
  void report("window_error", event.error ?? event.message, event.filename || "window.error");
  onFailure(event.error ?? event.message, event, "error");
});
window.addEventListener("unhandledrejection", (event) => {
  void report("window_unhandledrejection", event.reason, "unhandledrejection");
  onFailure(event.reason, event, "unhandledrejection");
});

class StartupErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    boundaryBusy = true;
    queueMicrotask(() => {
      boundaryBusy = false;
    });
    console.error("Studio render failed:", error);
    const stack = [error.stack, "--- component stack ---", info.componentStack].filter(Boolean).join("\n");
    void report("render_failed", { message: error.message, stack }, "StartupErrorBoundary");
  }
  render() {
    if (this.state.error) {
      return (
        <FailureCard
          title="Studio frontend crashed"
          line="Rendering the Studio shell failed."
          detail={String(this.state.error)}
        />
      );
    }
    return this.props.children;
  }
}

const queryClient = new QueryClient({
  defaultOptions: { queries: { retry: 1, refetchOnWindowFocus: false } },
});

async function start() {
  // Choose the storage (its probe writes and removes one key) while the page is still loading, so
  // the probe's storage events reach only windows that were open before this one finished loading.
  storageChoice();
  document.documentElement.setAttribute("data-platform", platformMark(navigator.userAgent, navigator.platform));
  const element = document.getElementById("root");
  if (!element) throw new Error("Studio root element not found.");
  kind = await detectWindowKind({
    search: window.location.search,
    hash: window.location.hash,
    readLabel: currentWindowLabel,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  try {
    const Screen =
      kind === "presenter"
        ? (await import("../presenter/PresenterScreen")).PresenterScreen
        : (await import("../shell/App")).App;
    root = createRoot(element);
    root.render(
      <StartupErrorBoundary>
        <QueryClientProvider client={queryClient}>
          <Screen />
        </QueryClientProvider>
      </StartupErrorBoundary>,
    );
    mounted = true;
  } catch (error) {
    console.error("Studio root mount failed:", error);
    void report("root_mount_failed", error, "startup_root_mount");
    showFailureCard(error instanceof Error ? error.message : String(error));
  }
}

void start();
