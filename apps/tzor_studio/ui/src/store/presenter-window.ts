// Whether the presenter window is shown, and in full screen, as the desktop last said: its
// presenter/visibility event on every show and hide, and the answers of the window commands. It
// lives beside the page, not in a tool, so a tool opened after the window reads it too.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface PresenterWindow {
  shown: boolean;
  fullscreen: boolean;
}

export const presenterWindowStore = createStore<PresenterWindow>(() => ({ shown: false, fullscreen: false }));

export function usePresenterWindow<T>(select: (s: PresenterWindow) => T): T {
  return useStore(presenterWindowStore, select);
}

// The event's payload: true when the window was shown (opened or its full screen changed), false
// when a close request hid it.
export function followPresenterVisibility(payload: unknown): void {
  const shown = payload !== false && payload !== "false";
  presenterWindowStore.setState((s) => ({ shown, fullscreen: shown && s.fullscreen }));
}
