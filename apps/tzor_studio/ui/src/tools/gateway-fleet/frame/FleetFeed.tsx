// The tool's feed: the snapshot and marker queries, the stream socket, the alias, session-event,
// direct-link and rehearsal timers, the orchestrator, routing and lease ticks, and the view it derives
// from them for the stores.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";
import type { SessionEvent } from "../../../api/schemas/live-ops";
import { StudioApi } from "../../../api/studio-api";
import { isDesktopShell } from "../../../bridge";
import { applyIngressControlState, snapshotDevices, snapshotGateways } from "../../../live/control-state";
import { presenterSelectionKey, selectedDevicesOf } from "../../../prefs/selection";
import { usePreferences } from "../../../prefs/store";
import type { PhaseMap } from "../../../shared/participants/phases";
import type { ProfileMap } from "../../../shared/participants/wearers";
import { apiAddresses, toMockDeviceRecord } from "../connection/addresses";
import { buildFleetDeviceRows, FLAG_FINALIZING, FLAG_RECORDING, sortFleetDeviceRows } from "../devices/fleet-rows";
import { LEASE_AUTO_START_MS, LEASE_MAINTENANCE_MS } from "../dispatch/lease";
import { createThrottledRunner } from "../lib/runner";
import { createReconnectingSocket } from "../lib/socket";
import { controlStage, sortStageRows } from "../show-control/board";
import { useGatewayFleet } from "../slice";
import { useScopeReadiness } from "../study/stores";
import { studyVerificationState } from "../study/verification";
import { deviceLiveness } from "../../../shared/presenter-model/liveness";
import { useFleetStores, type BoardRow, type DiscoveredEntry, type FleetView, type RowExtras } from "./context";
import {
  activeFleetTab,
  aliasMap,
  buildDeviceLabelList,
  buildGroupList,
  discoveredNames,
  FLEET_SNAPSHOT_KEY,
  fleetPollingProfile,
  fleetTransport,
  nextFocusedDevice,
  sessionEventsWanted,
} from "./fleet";
import { activeGatewayIds, rateStatus, type TimeSyncDevice } from "../gateway/gateway";
import { rehearsalGatewayTelemetry } from "../command-lines/rehearsal";
import { MARKER_HISTORY_KEY, markerDeliveryKey, useMarkerAutomation } from "../markers/automation";
import { useFleetLiveModel } from "./live-model";
import type { StageRow } from "./runtime-core";
import { useInterval, useKept, useVisibleClock } from "./feed-hooks";
import { publish } from "./publish";

const SOURCE_LABELS: Record<string, string> = { mock: "Mock", ethernet: "Ethernet", wifi: "Wi-Fi" };
const finiteOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export interface FeedState {
  savedAliases: ReadonlyMap<number, string>;
  sessionEvents: SessionEvent[];
}

export function loadSessionEvents(feed: StoreApi<FeedState>) {
  StudioApi.getSessionEvents(null)
    .then((sessionEvents) => feed.setState({ sessionEvents }))
    .catch(() => feed.setState({ sessionEvents: [] }));
}

// Reads the snapshots, the live model and the preferences, keeps the runtime's inputs current and
// runs the tool's timers; draws nothing. Everything it derives goes to the tool's stores.
export function FleetFeed({ feed }: { feed: StoreApi<FeedState> }) {
  const stores = useFleetStores();
  const { runtime } = stores;
  const ui = runtime.ui;
  const prefs = usePreferences((s) => s);
  const transport = fleetTransport(prefs.presenterTransport);
  const mock = transport === "mock";
  const desktop = isDesktopShell();
  const queryClient = useQueryClient();
  const now = useVisibleClock();

  const savedAliases = useStore(feed, (s) => s.savedAliases);
  const sessionEvents = useStore(feed, (s) => s.sessionEvents);

  const section = useStore(ui, (s) => s.section);
  const sort = useStore(ui, (s) => s.sort);
  const focused = useStore(ui, (s) => s.focused);
  const directLink = useStore(ui, (s) => s.directLink);
  const streamConnected = useStore(ui, (s) => s.streamConnected);
  const dispatchRunning = useStore(ui, (s) => s.dispatch.running);
  const rateMs = useStore(ui, (s) => rateStatus(s.dispatch.statuses)?.ms ?? null);
  const configRunning = useStore(ui, (s) => s.configRunning);
  const discovering = useStore(ui, (s) => s.discovering);
  const selectedMarkerId = useGatewayFleet((s) => s.selectedFirmwareMarkerId);
  const tabsByMode = useGatewayFleet((s) => s.firmwareTabsByMode);
  const lastTab = useGatewayFleet((s) => s.firmwareTab);
  const tab = activeFleetTab(transport, tabsByMode, lastTab);

  const markersShown = tab === "settings" && section === "markers";
  const polling = fleetPollingProfile({ rateMs, streamConnected, markersShown, selectedMarkerId });
  const snapshotQuery = useQuery({
    queryKey: FLEET_SNAPSHOT_KEY,
    queryFn: () => StudioApi.getSnapshot(),
    refetchInterval: polling.snapshotIntervalMs,
    // A failed load keeps the last snapshot.
    retry: false,
  });
  useQuery({
    queryKey: MARKER_HISTORY_KEY,
    queryFn: () => StudioApi.getMarkerHistory(null),
    enabled: polling.markerHistoryIntervalMs !== false,
    refetchInterval: polling.markerHistoryIntervalMs,
    retry: false,
  });
  useQuery({
    queryKey: markerDeliveryKey(selectedMarkerId),
    queryFn: () => StudioApi.getMarkerDelivery(Number(selectedMarkerId)),
    enabled: polling.markerDeliveryIntervalMs !== false,
    refetchInterval: polling.markerDeliveryIntervalMs,
    retry: false,
  });
  const snapshot = snapshotQuery.data;
  const addresses = useMemo(
    () => apiAddresses(snapshot, prefs.localNetworkConfig.apiBind),
    [snapshot, prefs.localNetworkConfig.apiBind],
  );

  const live = useFleetLiveModel(transport, savedAliases);
  const selectionKey = presenterSelectionKey(transport, mock ? null : directLink?.gateway_ipv4);
  const selection = useMemo(
    () => selectedDevicesOf(prefs.usbGatewaySelectedDeviceIdsByPort, selectionKey),
    [prefs.usbGatewaySelectedDeviceIdsByPort, selectionKey],
  );
  const profiles = prefs.deviceWearerProfiles as ProfileMap;
  const phases = prefs.presenterPhaseAssignments as PhaseMap;
  const originalNames = prefs.deviceOriginalNames as Record<string, string>;
  const groupAssignments = prefs.deviceGroupAssignments as Record<string, number>;

  const snapshotAliases = useMemo(() => {
    const map = new Map<number, string>();
    for (const d of snapshotDevices(snapshot))
      if (typeof d.alias === "string" && d.alias.trim() !== "") map.set(d.device_id, d.alias.trim());
    return map;
  }, [snapshot]);

  const modelDevices = live.discoveredModel.devices;
  const discovered: (DiscoveredEntry & (typeof modelDevices)[number])[] = useMemo(
    () =>
      modelDevices.map((d) => ({
        ...d,
        deviceId: d.deviceId,
        ...discoveredNames({
          deviceId: d.deviceId,
          savedAlias: savedAliases.get(d.deviceId),
          snapshotAlias: snapshotAliases.get(d.deviceId),
          originalName: originalNames[String(d.deviceId)],
          modelAlias: d.alias,
        }),
      })),
    [modelDevices, savedAliases, snapshotAliases, originalNames],
  );

  const word = mock ? "Mock" : "Ethernet";
  const queuePositions = useMemo(() => {
    const map = new Map<number, number>();
    for (const [id, p] of Object.entries(profiles))
      if (typeof p.queuePosition === "number" && p.queuePosition > 0) map.set(Number(id), p.queuePosition);
    return map;
  }, [profiles]);
  const rows = useMemo(
    () => buildFleetDeviceRows(discovered, word, now, queuePositions, live.effectiveSampleRateHz || 12),
    [discovered, word, now, queuePositions, live.effectiveSampleRateHz],
  );
  const tableRows = useMemo(() => sortFleetDeviceRows(rows, sort), [rows, sort]);
  const wearerNames = useMemo(
    () => Object.fromEntries(Object.entries(profiles).map(([id, p]) => [id, p.wearerName])),
    [profiles],
  );
  // The names change far less often than the live values beside them.
  const labelInputs = useKept(
    discovered.map((d) => ({ deviceId: d.deviceId, savedAlias: d.savedAlias, discoveredName: d.discoveredName })),
  );
  const labels = useMemo(
    () => buildDeviceLabelList(labelInputs, selection, wearerNames, groupAssignments),
    [labelInputs, selection, wearerNames, groupAssignments],
  );
  const groups = useMemo(() => buildGroupList(labels), [labels]);

  const board: BoardRow[] = useMemo(() => {
    const chosen = new Set(selection);
    const pool = selection.length > 0 ? discovered.filter((d) => chosen.has(d.deviceId)) : discovered;
    // In stage order, then queue order: each column's first card is its occupant or the next up.
    return sortStageRows(
      pool.map((d) => {
        const id = d.deviceId;
        const profile = profiles[String(id)];
        const assignment = phases[String(id)] ?? null;
        const wearerName = profile?.wearerName ?? "";
        const alias = savedAliases.get(id) ?? snapshotAliases.get(id) ?? (d.alias.trim() || `Device ${id}`);
        const group = groupAssignments[String(id)];
        return {
          deviceId: id,
          alias,
          controlStage: controlStage(assignment, wearerName),
          wearerName,
          profileImageDataUrl: profile?.profileImageDataUrl ?? "",
          queuePosition: profile?.queuePosition ?? null,
          assignment,
          originalName: originalNames[String(id)]?.trim() || d.alias.trim() || `Device ${id}`,
          groupId: typeof group === "number" && group > 0 ? group : null,
          hrBpm: finiteOrNull(d.hrBpm),
          battery: finiteOrNull(d.battery),
          quality: finiteOrNull(d.quality) ?? 0,
          sourceLabel: SOURCE_LABELS[d.transport] ?? word,
          liveness: deviceLiveness(d.lastSeenMs, now),
          isRecording: (d.flags & FLAG_RECORDING) !== 0,
          isFinalizing: (d.flags & FLAG_FINALIZING) !== 0,
          electrodeDetached: d.electrodeDetached ?? null,
          timeTrustState: d.timeTrustState || "unknown",
          mainActivatedAtMs: assignment?.mainActivatedAtMs ?? null,
          mainConfirmedAtMs: assignment?.mainConfirmedAtMs ?? null,
        };
      }),
    );
  }, [
    discovered,
    selection,
    profiles,
    phases,
    savedAliases,
    snapshotAliases,
    groupAssignments,
    originalNames,
    word,
    now,
  ]);
  const stageRows: StageRow[] = board;

  // The runtime reads the newest state, not the state of the render that started a wait.
  runtime.inputs = {
    transport,
    selectionKey,
    selection,
    rows,
    tableRows,
    labels,
    groups,
    stageRows,
    phases,
    profiles,
    savedAliases,
    snapshotAliases,
    threePhase: prefs.presenterPhaseModeEnabled,
    apiBase: addresses.internalBase,
    addresses,
    prefs,
  };

  // Feeds. The stream socket makes snapshot polling unnecessary while it is open.
  const streamUrl = addresses.internalStream;
  useEffect(() => {
    const refetch = createThrottledRunner(() => queryClient.refetchQueries({ queryKey: FLEET_SNAPSHOT_KEY }), 250);
    const socket = createReconnectingSocket({
      url: streamUrl,
      onConnectionChange: (connected) => ui.setState({ streamConnected: connected }),
      onPayload: (payload) => {
        const kind = payload.kind;
        if (kind === "ingress.status") applyIngressControlState(payload);
        if (
          kind === "ingress.status" ||
          kind === "ingress.control" ||
          kind === "session.event" ||
          kind === "timer.state"
        )
          refetch.request();
      },
    });
    return () => {
      socket.dispose();
      refetch.dispose();
      ui.setState({ streamConnected: false });
    };
  }, [streamUrl, queryClient, ui]);

  useInterval(
    () => {
      StudioApi.getDeviceAliases()
        .then((answer) => {
          const next = aliasMap(answer);
          if (!sameAliases(feed.getState().savedAliases, next)) feed.setState({ savedAliases: next });
        })
        .catch(() => undefined);
    },
    2000,
    true,
    true,
  );

  const wantEvents = sessionEventsWanted(tab, section);
  useInterval(() => loadSessionEvents(feed), 3000, wantEvents);

  useInterval(() => void runtime.detectLink("poll"), 2000, desktop);

  // The auto-orchestrator runs whenever its inputs change.
  const orchestratorKey = JSON.stringify([
    prefs.gatewayAutoOrchestratorEnabled,
    prefs.gatewayAutoOrchestratorMode,
    prefs.gatewayAutoOrchestratorMaxDevicesPerGateway,
    snapshotDevices(snapshot).map((d) => [d.device_id, d.gw_last]),
    activeGatewayIds(snapshotGateways(snapshot)),
    selectionKey,
  ]);
  useEffect(() => {
    runtime.orchestrate(snapshotDevices(snapshot), activeGatewayIds(snapshotGateways(snapshot)));
    // The key holds what the step reads; the snapshot object itself changes on every poll.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runtime, orchestratorKey]);

  // The runtime announces the host name the operator chose; on open and on every change.
  const apiHostname = prefs.localNetworkConfig.apiHostname;
  useEffect(() => {
    if (!desktop) return;
    StudioApi.setLocalNetworkConfig({ apiHostname }).catch(() =>
      console.warn("[settings] failed to push api hostname to runtime"),
    );
  }, [desktop, apiHostname]);

  // The rehearsal devices reach the back end as a mock gateway; outside the rehearsal one push
  // tells it that there is none.
  const modelRef = useRef(live.model.devices);
  modelRef.current = live.model.devices;
  // Opening in Ethernet mode says so once; leaving the rehearsal later says it in the switch.
  const [openedInMock] = useState(mock);
  useEffect(() => {
    if (!desktop || openedInMock) return;
    void StudioApi.setMockRuntimeSnapshot({ enabled: false, gatewayId: 1, devices: [] }).catch(() => undefined);
  }, [desktop, openedInMock]);
  useInterval(
    () => {
      if (runtime.switching || runtime.mockPushHeld) return;
      const at = Date.now();
      void StudioApi.setMockRuntimeSnapshot({
        enabled: true,
        gatewayId: 1,
        devices: modelRef.current.map((d) => toMockDeviceRecord(d, at)),
      }).catch(() => undefined);
    },
    1000,
    desktop && mock,
  );

  useMarkerAutomation(runtime, queryClient, {
    config: prefs.presenterMarkerAutomationConfig,
    threePhase: prefs.presenterPhaseModeEnabled,
    phases,
    durations: {
      anticipationSec: prefs.presenterPhaseAcclimationDurationSec,
      presentationSec: prefs.presenterPhaseMainDurationSec,
      recoverySec: prefs.presenterPhaseCooldownDurationSec,
    },
    sessionId: snapshot?.session.id ?? null,
  });

  // The gateway routes exactly the selection; a change goes out once nothing else talks to it.
  const selectionText = selection.join(",");
  const gatewayBusy = useRef(false);
  gatewayBusy.current = dispatchRunning || configRunning || discovering;
  useEffect(() => {
    // A change made while another line runs is left to that line's own routing.
    if (gatewayBusy.current) return;
    const ids = selectionText === "" ? [] : selectionText.split(",").map(Number);
    runtime.routing
      .sync(selectionKey, ids)
      .catch((error: unknown) =>
        runtime.setError(
          `Failed to sync selected devices to gateway: ${error instanceof Error ? error.message : String(error)}`,
        ),
      );
  }, [runtime, selectionKey, selectionText, transport]);

  useInterval(() => runtime.lease.autoStartTick(), LEASE_AUTO_START_MS, !mock);
  useInterval(() => void runtime.lease.maintain(), LEASE_MAINTENANCE_MS, !mock);
  useEffect(() => runtime.lease.onFleetUpdate(), [runtime, rows]);

  // Names the devices report are remembered; the focused device follows the rows.
  useEffect(() => {
    for (const d of modelDevices) {
      const name = (d.alias ?? "").trim();
      if (name !== "" && name !== (originalNames[String(d.deviceId)] ?? ""))
        prefs.setDeviceOriginalName(d.deviceId, name);
    }
  }, [modelDevices, originalNames, prefs]);
  const rowIds = rows.map((r) => r.deviceId).join(",");
  useEffect(() => {
    const next = nextFocusedDevice(focused, rowIds === "" ? [] : rowIds.split(",").map(Number));
    if (next !== focused) ui.setState({ focused: next });
  }, [focused, rowIds, ui]);

  const studyReadiness = useScopeReadiness(selectionKey);
  const liveDevices = live.model.devices;
  const gatewayRows = mock ? [rehearsalGatewayTelemetry(liveDevices, now)] : snapshotGateways(snapshot);
  const timeSyncDevices: TimeSyncDevice[] = (() => {
    const byId = new Map(liveDevices.map((d) => [d.deviceId, d]));
    const fromSnapshot = snapshotDevices(snapshot).map((d) => ({ id: d.device_id, gw: d.gw_last ?? null }));
    const list = mock ? liveDevices.map((d) => ({ id: d.deviceId, gw: 1 })) : fromSnapshot;
    return list.map(({ id, gw }) => {
      const d = byId.get(id);
      return {
        gw_last: gw,
        hasStageRow: d !== undefined,
        gatewayNtpSynced: d?.gatewayNtpSynced,
        gatewaySkewMs: d?.gatewaySkewMs,
        gatewayLastSyncMs: d?.gatewayLastSyncMs,
      };
    });
  })();
  const liveRef = useRef(live);
  liveRef.current = live;
  const rebuildSerial = useCallback(() => liveRef.current.rebuildSerialState(), []);
  const studyState = useCallback(
    (deviceId: number) => studyVerificationState(studyReadiness, deviceId),
    [studyReadiness],
  );
  // The lease reads the runtime's inputs of this render; its own changes count up leaseVersion.
  useStore(ui, (s) => s.leaseVersion);
  const discoveredNameOf = useMemo(() => new Map(discovered.map((d) => [d.deviceId, d.discoveredName])), [discovered]);
  const rowExtras: Record<number, RowExtras> = {};
  for (const row of rows) {
    const lease = runtime.lease.rowState(row.deviceId);
    rowExtras[row.deviceId] = {
      originalName: discoveredNameOf.get(row.deviceId) ?? null,
      liveEcgState: lease.state,
      liveEcgRemainingSeconds: lease.remainingSec,
      liveEcgUnavailableReason: lease.message,
      studyVerificationState: studyVerificationState(studyReadiness, row.deviceId),
    };
  }
  const view: FleetView = {
    runtime,
    transport,
    mock,
    desktop,
    now,
    selectionKey,
    selection,
    rows,
    tableRows,
    discovered,
    labels,
    groups,
    board,
    snapshot,
    gatewayRows,
    timeSyncDevices,
    linkUp: mock || directLink !== null,
    threePhase: prefs.presenterPhaseModeEnabled,
    sourceLabel: live.model.sourceLabel,
    serialConnected: live.serialSnapshot?.connected === true,
    live,
    rebuildSerial,
    sessionEvents,
    studyState,
    rowExtras,
    // A marker waiting for its acknowledgement holds back only another marker to its device.
    commandPending: dispatchRunning,
  };

  useLayoutEffect(() => publish(stores, view));
  return null;
}

function sameAliases(a: ReadonlyMap<number, string>, b: ReadonlyMap<number, string>) {
  return a.size === b.size && [...a].every(([id, alias]) => b.get(id) === alias);
}
