// The presenter view: the live model published into its feed, the preferences kept in step with
// the main window, the start-up and performance stages, and the choice between the dashboard and
// the collective view.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { currentWindowLabel, isDesktopShell, listen } from "../bridge";
import { PresenterVisibilityEvent } from "../api/schemas/events";
import { StudioApi } from "../api/studio-api";
import { useIngressControlSync } from "../live/control-state";
import { PREFERENCES_KEY } from "../prefs/defaults";
import { preferencesStore } from "../prefs/store";
import { mockSettingsOf } from "../shared/presenter-model/mock";
import type { FeedStore } from "../shared/presenter-model/feed";
import { usePresenterFeed } from "../shared/presenter-model/usePresenterFeed";
import { PresenterVisibleContext, usePageVisible } from "./clocks";
import { CollectiveView } from "./CollectiveView";
import { FeedContext } from "./live";
import { PERFORMANCE_MS, performanceDetail, PREFERENCE_REREAD_MS, streamBanner } from "./page-start";
import { PresenterDashboard } from "./PresenterDashboard";
import { usePresenterSettings } from "./settings";
import "./presenter.css";

const stage = (name: string, detail: string) => {
  if (isDesktopShell()) StudioApi.presenterLogStage(name, detail).catch(() => undefined);
};

// The presenter window's own visibility: the desktop announces its show and hide.
function useHostWindowVisible(enabled: boolean): boolean {
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    if (!enabled) return;
    let open = true;
    let stop: (() => void) | null = null;
    listen("presenter/visibility", PresenterVisibilityEvent, (shown) => {
      if (open) setVisible(shown);
    })
      .then((unlisten) => {
        if (open) stop = unlisten;
        else unlisten();
      })
      .catch(() => undefined);
    return () => {
      open = false;
      stop?.();
    };
  }, [enabled]);
  return visible;
}

// A preference written by the main window reaches this page 50 ms later; while hidden, when it
// shows again.
function usePreferencesFollowMainWindow(visible: boolean) {
  const pending = useRef(false);
  const timer = useRef<number | null>(null);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const schedule = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      pending.current = false;
      try {
        preferencesStore().getState().rereadStoredPreferences();
      } catch {
        // The record stays as it was; the next change tries again.
      }
    }, PREFERENCE_REREAD_MS);
  };
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== PREFERENCES_KEY) return;
      pending.current = true;
      if (visibleRef.current) schedule();
    };
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("storage", onStorage);
      if (timer.current !== null) window.clearTimeout(timer.current);
    };
  }, []);
  useEffect(() => {
    if (!visible && timer.current !== null) {
      window.clearTimeout(timer.current);
      timer.current = null;
    }
    if (visible && pending.current) schedule();
  }, [visible]);
}

// The collective view reads the whole model, as it draws every participant at once.
function FeedCollective({ feed }: { feed: FeedStore }) {
  const model = useStore(feed, (f) => f.model);
  const error = useStore(feed, (f) => f.error);
  return <CollectiveView model={model} error={error} />;
}

function StreamBanner({ feed, reconnect }: { feed: FeedStore; reconnect: () => void }) {
  const state = useStore(feed, (f) => f.connectionState);
  const attempt = useStore(feed, (f) => f.reconnectAttempt);
  const banner = streamBanner(state, attempt);
  if (!banner) return null;
  return (
    <div
      role="status"
      className={`absolute inset-x-0 top-0 z-30 flex items-center justify-center gap-3 px-3 py-1 text-sm ${state === "offline" ? "bg-red-600 text-white" : "bg-amber-400 text-amber-950"}`}
      data-testid="stream-banner"
    >
      <span>{banner}</span>
      {state === "offline" && (
        <button type="button" className="rounded-full border border-current px-2" onClick={reconnect}>
          Reconnect now
        </button>
      )}
    </div>
  );
}

export function PresenterScreen() {
  useIngressControlSync();
  const s = usePresenterSettings();
  const desktop = isDesktopShell();
  const inPresenterWindow = desktop && currentWindowLabel() === "presenter";
  const hostVisible = useHostWindowVisible(inPresenterWindow);
  const pageVisible = usePageVisible();
  const visible = pageVisible && hostVisible;
  const { feed, controller } = usePresenterFeed({
    ...mockSettingsOf(s),
    transport: s.presenterTransport,
    followHostWindow: inPresenterWindow,
  });
  usePreferencesFollowMainWindow(visible);

  const transport = s.presenterTransport;
  useEffect(() => {
    stage("presenter-screen-mounted", `transport=${transport}`);
  }, [transport]);

  useEffect(() => {
    if (!desktop) return;
    const timer = window.setInterval(
      () => stage("presenter-performance", performanceDetail(transport, controller.getSnapshot().stats)),
      PERFORMANCE_MS,
    );
    return () => window.clearInterval(timer);
  }, [desktop, transport, controller]);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.toggle("dark", s.darkModeEnabled === true);
    root.style.colorScheme = s.darkModeEnabled === true ? "dark" : "light";
  }, [s.darkModeEnabled]);

  return (
    <FeedContext.Provider value={feed}>
      <PresenterVisibleContext.Provider value={visible}>
        <div className="relative">
          <StreamBanner feed={feed} reconnect={() => controller.reconnectStream()} />
          {s.presenterGroupModeEnabled ? (
            <FeedCollective feed={feed} />
          ) : (
            <PresenterDashboard transport={s.presenterTransport} />
          )}
        </div>
      </PresenterVisibleContext.Provider>
    </FeedContext.Provider>
  );
}
