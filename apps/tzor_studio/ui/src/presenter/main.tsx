// The presenter page's start: safety nets first, then the screen, loaded on demand.
import { Component, lazy, Suspense, useEffect, type ErrorInfo, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { isDesktopShell } from "../bridge";
import { StudioApi } from "../api/studio-api";
import { platformMark } from "../main/startup";
import {
  CRASH_LINE,
  errorText,
  FAILURE_LINE,
  hintBlock,
  LOADING_DETAIL,
  LOADING_TITLE,
  MOUNTED_MARK,
  presenterDiagnostics,
  RENDER_FAILED_STAGE,
} from "./page-start";

declare global {
  interface Window {
    __cancelPresenterBootTimeout?: () => void;
  }
}

let root: Root | null = null;
let started = false;

const diagnostics = () => presenterDiagnostics(window.location.href, window.location.search, window.location.hash);

// Stages reach the program's log only in the desktop; a failing call is not worth more noise.
function stage(name: string, detail: string | null) {
  if (!isDesktopShell()) return;
  StudioApi.presenterLogStage(name, detail).catch(() => undefined);
}

function Card({ title, line, detail, onRetry }: { title: string; line: string; detail: string; onRetry?: () => void }) {
  return (
    <div className="boot-fallback">
      <div className="boot-card">
        <img className="boot-emblem" src="/in_app_logo.png" alt="TZO Studio icon" />
        <h1>{title}</h1>
        <p>{line}</p>
        {onRetry && (
          <button type="button" onClick={onRetry}>
            Retry
          </button>
        )}
        <pre className="boot-hint boot-detail">{hintBlock(detail, diagnostics())}</pre>
      </div>
    </div>
  );
}

function showFailureCard(title: string, detail: string) {
  stage("fatal-startup-error", detail);
  const element = document.getElementById("root");
  if (!element) return;
  if (!root) {
    element.replaceChildren();
    root = createRoot(element);
  }
  root.render(<Card title={title} line={FAILURE_LINE} detail={detail} />);
}

function failure(kind: "error" | "rejection", value: unknown) {
  const text = errorText(value);
  console.error(kind === "error" ? "Presenter startup error:" : "Presenter startup promise rejection:", value);
  stage(kind === "error" ? "window-error" : "unhandledrejection", text);
  // Once started, the view stays: the failure is only logged.
  if (!started) showFailureCard("Presenter frontend failed", text);
}

window.addEventListener("error", (event) => failure("error", event.error ?? event.message));
window.addEventListener("unhandledrejection", (event) => failure("rejection", event.reason));
window.addEventListener("keydown", (event) => {
  if (event.key === "F11") {
    event.preventDefault();
    StudioApi.presenterWindowToggleFullscreen().catch((e) => stage("fullscreen-toggle-failed", errorText(e)));
  } else if (event.key === "Escape") {
    StudioApi.presenterWindowSetFullscreen(false).catch((e) => stage("fullscreen-exit-failed", errorText(e)));
  }
});

class RenderBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    if (!started) {
      // A view that cannot even render once: the start-up failure card, not the crash card.
      stage("mount-failed", [error.message, error.stack].filter(Boolean).join("\n"));
      queueMicrotask(() => showFailureCard("Presenter failed during frontend startup", error.message));
      return;
    }
    console.error("Presenter render failed:", error);
    stage(RENDER_FAILED_STAGE, `${error.message}\n${info.componentStack ?? ""}`);
  }
  render() {
    if (this.state.error) {
      if (!started) return null;
      return (
        <Card
          title="Presenter frontend crashed"
          line={CRASH_LINE}
          detail={String(this.state.error)}
          onRetry={() => this.setState({ error: null })}
        />
      );
    }
    return this.props.children;
  }
}

// Set on the first turn of the event loop after the view's first render.
function Started({ children }: { children: ReactNode }) {
  useEffect(() => {
    const timer = window.setTimeout(() => {
      started = true;
      stage("render-dispatched", diagnostics());
    }, 0);
    return () => window.clearTimeout(timer);
  }, []);
  return <>{children}</>;
}

const PresenterScreen = lazy(() => import("./PresenterScreen").then((m) => ({ default: m.PresenterScreen })));

const queryClient = new QueryClient({ defaultOptions: { queries: { retry: 1, refetchOnWindowFocus: false } } });

function start() {
  const element = document.getElementById("root");
  if (!element) {
    stage("root-missing", "Presenter root element not found.");
    throw new Error("Presenter root element not found.");
  }
  document.documentElement.setAttribute("data-platform", platformMark(navigator.userAgent, navigator.platform));
  stage("root-found", diagnostics());
  try {
    root = createRoot(element);
    root.render(
      <RenderBoundary>
        <QueryClientProvider client={queryClient}>
          <Suspense fallback={<Card title={LOADING_TITLE} line={FAILURE_LINE} detail={LOADING_DETAIL} />}>
            <Started>
              <PresenterScreen />
            </Started>
          </Suspense>
        </QueryClientProvider>
      </RenderBoundary>,
    );
    element.setAttribute(MOUNTED_MARK, "true");
    window.__cancelPresenterBootTimeout?.();
  } catch (error) {
    const detail = error instanceof Error ? [error.message, error.stack].filter(Boolean).join("\n") : String(error);
    stage("mount-failed", detail);
    showFailureCard("Presenter failed during frontend startup", errorText(error));
  }
}

start();
