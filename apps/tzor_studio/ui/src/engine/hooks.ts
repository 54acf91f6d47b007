// How a tool reaches the engine: `useEngine()` for the engine operations and `rpcCall`,
// `useHealth()` for the engine record, the last health answer and the engine actions. The shell
// runs the health poll once (`useHealthPoll`), so every reader sees the same answer.
import { useEffect, useMemo } from "react";
import { useQuery } from "@tanstack/react-query";
import { preferencesStore } from "../prefs/store";
import { studioStore, useStudio } from "../store/studio-store";
import { engineContext } from "./context";
import type { EngineOps } from "./engine-ops";

export const HEALTH_POLL_MS = 5_000;
export const HEALTH_QUERY_KEY = ["engine-health"] as const;

export interface Engine {
  ops: EngineOps;
  rpcCall: EngineOps["rpcCall"];
}

export function useEngine(): Engine {
  return useMemo(() => {
    const { ops } = engineContext();
    return { ops, rpcCall: ops.rpcCall };
  }, []);
}

// The shell's poll: `engine.health` every 5 s, and only while the link is connected.
export function useHealthPoll() {
  const connection = useStudio((s) => s.connectionStatus);
  const { rpcCall } = useEngine();
  const health = useQuery({
    queryKey: HEALTH_QUERY_KEY,
    queryFn: () => rpcCall("engine.health"),
    enabled: connection === "connected",
    refetchInterval: connection === "connected" ? HEALTH_POLL_MS : false,
    retry: false,
  });
  useEffect(() => {
    if (health.data !== undefined) studioStore.getState().setHealth(health.data);
  }, [health.data]);
}

export function useHealth() {
  const health = useStudio((s) => s.health);
  const engineInfo = useStudio((s) => s.engineInfo);
  const connectionStatus = useStudio((s) => s.connectionStatus);
  const { ops } = useEngine();
  const actions = useMemo(
    () => ({
      // Failures of these reach the page's error handling as unhandled rejections when a
      // caller does not catch them, which the main window shows in the runtime error popup.
      start: () => ops.startEngine(),
      stop: () => ops.stopEngine(),
      restart: (addr?: string) => ops.restartEngine(addr || preferencesStore().getState().defaultAddr),
      refresh: () => ops.refreshInfo(),
    }),
    [ops],
  );
  return { health, engineInfo, connectionStatus, ...actions };
}
