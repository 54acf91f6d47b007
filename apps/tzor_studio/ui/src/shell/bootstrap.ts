// The shell's start-up: read the runtime configuration, tell the back end the shell mounted,
// attach to (or start) the engine, and report the first final phase exactly once. A 15 s timer
// degrades a start-up that hangs, so the shell never stays behind its overlay.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../bridge";
import type { EngineConnection } from "../live/records";

export type BootPhase = "config" | "runtime-check" | "engine-start" | "ready" | "degraded";

export interface BootState {
  phase: BootPhase;
  message: string;
  detail: string;
}

export const BOOTSTRAP_TIMEOUT_MS = 15_000;
export const OVERLAY_LINGER_MS = 80;
export const OVERLAY_EXIT_MS = 260;
export const OVERLAY_DETAIL_FALLBACK = "Preparing TZO Studio.";
export const DEGRADED_DETAIL_FALLBACK = "Studio is available, but startup did not complete cleanly.";
export const TIMED_OUT_DETAIL = "Startup timed out while waiting for runtime bootstrap. The shell is available.";

export const isFinal = (phase: BootPhase) => phase === "ready" || phase === "degraded";

export function createBootStore(): StoreApi<BootState> {
  return createStore<BootState>()(() => ({
    phase: "config",
    message: "Loading Studio runtime configuration.",
    detail: "Preparing the TZO Studio shell.",
  }));
}

export interface BootDeps {
  boot: StoreApi<BootState>;
  isDesktop: () => boolean;
  loadRuntimeConfig: () => Promise<unknown>;
  shellMounted: () => Promise<unknown>;
  bootstrapComplete: (phase: "ready" | "degraded", detail: string) => Promise<unknown>;
  refreshInfo: () => Promise<EngineConnection | null>;
  startEngine: () => Promise<unknown>;
  log: (level: "info" | "warn", message: string) => void;
  timers?: { setTimeout(fn: () => void, ms: number): unknown; clearTimeout(h: unknown): void };
}

export function runBootstrap(deps: BootDeps): Promise<void> {
  const { boot } = deps;
  const timers = deps.timers ?? globalThis;
  const setPhase = (phase: BootPhase, message: string, detail: string) => boot.setState({ phase, message, detail });

  let reported = false;
  const unsubscribe = boot.subscribe((s) => {
    if (reported || !isFinal(s.phase)) return;
    reported = true;
    if (deps.isDesktop()) {
      deps.bootstrapComplete(s.phase as "ready" | "degraded", s.detail || s.message).catch((error) => {
        console.warn("studio_bootstrap_complete failed:", error);
      });
    }
    unsubscribe();
  });

  const config = (async () => {
    await deps.loadRuntimeConfig().catch(() => ({}));
    setPhase(
      "runtime-check",
      "Checking engine runtime and Studio services.",
      "Inspecting the local TZOR engine state.",
    );
    if (deps.isDesktop()) {
      deps.shellMounted().catch((error) => console.warn("studio_shell_mounted failed:", error));
    }
  })();

  const engine = (async () => {
    await config;
    const timer = timers.setTimeout(() => {
      if (!isFinal(boot.getState().phase)) setPhase("degraded", "Studio initialized with warnings.", TIMED_OUT_DETAIL);
    }, BOOTSTRAP_TIMEOUT_MS);
    setPhase("runtime-check", "Checking engine runtime and Studio services.", "Connecting Studio to the TZOR engine.");
    try {
      const info = await deps.refreshInfo();
      if (info && !info.running) {
        deps.log("info", "engine not running on app load; starting automatically");
        setPhase(
          "engine-start",
          "Starting TZOR engine for Studio.",
          "Bootstrapping the local runtime before the shell becomes interactive.",
        );
        await deps.startEngine();
        setPhase("ready", "Studio initialized.", "Engine started and the workspace shell is ready.");
      } else {
        setPhase("ready", "Studio initialized.", "Connected to an existing runtime.");
      }
    } catch (error) {
      const text = errorText(error);
      deps.log("warn", `engine bootstrap on load failed: ${text}`);
      setPhase("degraded", "Studio initialized with warnings.", `Bootstrap failed: ${text}`);
    } finally {
      timers.clearTimeout(timer);
    }
  })();
  return engine;
}
