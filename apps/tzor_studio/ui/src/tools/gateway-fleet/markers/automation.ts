// The automatic flow markers of the open tool: one scheduler, primed again whenever the rules,
// the phase durations, the phase records or the phase mode change, and caught up when the page
// is shown again.
import { useEffect, useRef, useState } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { StudioApi } from "../../../api/studio-api";
import type { MarkerAutomationConfig } from "../../../prefs/records";
import type { PhaseMap } from "../../../shared/participants/phases";
import type { FleetRuntime } from "../frame/runtime";
import { createSentCache, quantize, type MarkerCandidate, type PhaseDurations } from "./engine";
import { createLedgerReader, findLedgerEntry } from "./ledger";
import { createMarkerScheduler, type MarkerScheduler } from "./scheduler";

export const MARKER_HISTORY_KEY = ["firmware-markers"] as const;
export const markerDeliveryKey = (markerId: string | null) => ["firmware-marker-delivery", markerId] as const;

type HistoryRows = Awaited<ReturnType<typeof StudioApi.getMarkerHistory>>;

export function loadMarkerHistory(client: QueryClient): Promise<HistoryRows> {
  return client.fetchQuery({
    queryKey: MARKER_HISTORY_KEY,
    queryFn: () => StudioApi.getMarkerHistory(null),
    staleTime: 0,
  });
}

export interface AutomationInputs {
  config: MarkerAutomationConfig;
  threePhase: boolean;
  phases: PhaseMap;
  durations: PhaseDurations;
  // The runtime's current session: its ledger rows tell what was sent before the tool opened.
  sessionId: number | null;
}

// A ledger row older than this is of an earlier wearer or journey on the device: the earlier of
// the journey's start and the wearer's assignment, less a second for the quantised times.
export function ledgerFloor(
  candidate: Pick<MarkerCandidate, "journeyStartMs">,
  assignedMs: number | null | undefined,
): number {
  const assigned =
    typeof assignedMs === "number" && Number.isFinite(assignedMs) && assignedMs > 0
      ? assignedMs
      : candidate.journeyStartMs;
  return Math.min(candidate.journeyStartMs, assigned) - 1000;
}

function localStore() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function useMarkerAutomation(
  runtime: FleetRuntime,
  client: QueryClient,
  inputs: AutomationInputs,
): MarkerScheduler {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [readLedger] = useState(() =>
    createLedgerReader({
      history: () => loadMarkerHistory(client),
      delivery: (markerId) => StudioApi.getMarkerDelivery(markerId),
      sessionId: () => latest.current.sessionId,
      codes: () => new Set(latest.current.config.rules.map((r) => r.markerCode)),
    }),
  );
  const [scheduler] = useState(() =>
    createMarkerScheduler({
      armed: () => latest.current.config.enabled && latest.current.threePhase,
      phases: () => latest.current.phases,
      rules: () => latest.current.config.rules,
      durations: () => latest.current.durations,
      sentCache: createSentCache(localStore(), () => Date.now()),
      resolver: runtime.resolver,
      loadHistory: async () => {
        await loadMarkerHistory(client);
      },
      historyStatus: (markerId) =>
        client.getQueryData<HistoryRows>(MARKER_HISTORY_KEY)?.find((row) => Number(row.marker_id) === markerId)?.status,
      ledger: async (candidate, markerId) => {
        const entries = await readLedger();
        const assigned = runtime.inputs.profiles[String(candidate.deviceId)]?.queueAssignedAtMs;
        const found = findLedgerEntry(entries, {
          deviceId: candidate.deviceId,
          code: candidate.rule.markerCode,
          markerId,
          floorMs: ledgerFloor(candidate, assigned),
        });
        return found ? { state: found.state, markerId: found.markerId } : null;
      },
      awaitAck: (candidate, markerId) => runtime.awaitMarkerAck(candidate.deviceId, markerId),
      sendPending: (deviceId) => runtime.markerPending.has(deviceId),
      send: (candidate, markerId) =>
        runtime.sendMarkers([candidate.deviceId], {
          markerCode: candidate.rule.markerCode,
          label: candidate.rule.label,
          marker_id: markerId,
          rule_id: candidate.rule.id,
          due_ms: quantize(candidate.dueMs),
        }),
      setStatusNote: (text) => runtime.ui.setState({ markerNote: text }),
      now: () => Date.now(),
    }),
  );
  useEffect(() => () => scheduler.dispose(), [scheduler]);

  const { config, threePhase, phases, durations } = inputs;
  const primeKey = JSON.stringify([config, threePhase, phases, durations]);
  useEffect(() => {
    void scheduler.prime();
  }, [scheduler, primeKey]);

  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "visible") scheduler.catchUp();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [scheduler]);
  return scheduler;
}
