// The Gateway Fleet tool: the header, the tabs per transport and the feeds every panel shares. The
// tool's runtime and its stores live as long as the tab is open; every timer and the stream socket
// stop when it closes. The feed reads the snapshots and the live model and publishes what it
// derives into the stores; the frame and its panels draw from those stores, each the parts it shows.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { SessionEvent } from "../../../api/schemas/live-ops";
import { StudioApi } from "../../../api/studio-api";
import { isDesktopShell } from "../../../bridge";
import { applyIngressControlState, snapshotDevices, snapshotGateways } from "../../../live/control-state";
import { presenterSelectionKey, selectedDevicesOf } from "../../../prefs/selection";
import { usePreferences } from "../../../prefs/store";
import type { PhaseMap } from "../../../shared/participants/phases";
import type { ProfileMap } from "../../../shared/participants/wearers";
import type { ToolProps } from "../../../shell/tool-contract";
import { cn } from "../../../lib/cn";
import { Button } from "../../../ui/controls";
import { apiAddresses, toMockDeviceRecord } from "../connection/addresses";
import { ConnectionSection } from "../connection/ConnectionSection";
import { OverviewSection } from "../connection/OverviewSection";
import { RehearsalTab } from "../connection/RehearsalTab";
import { ShowSetupSection } from "../connection/ShowSetupSection";
import { buildFleetDeviceRows, FLAG_FINALIZING, FLAG_RECORDING, sortFleetDeviceRows } from "../devices/fleet-rows";
import { CommandsSection } from "../dispatch/CommandsSection";
import { PhotoDialog } from "../dispatch/PhotoDialog";
import { StatusSection } from "../dispatch/StatusSection";
import { LEASE_AUTO_START_MS, LEASE_MAINTENANCE_MS } from "../dispatch/lease";
import { createThrottledRunner } from "../lib/runner";
import { createReconnectingSocket } from "../lib/socket";
import { Badge, Card } from "../lib/ui";
import { CentralLogLocation } from "../settings/CentralLogLocation";
import { CoordinatorSettings } from "../settings/CoordinatorSettings";
import { controlStage, defaultSessionName, sortStageRows } from "../show-control/board";
import { ControlTab } from "../show-control/ControlTab";
import { PhaseSettingsSection } from "../show-control/PhaseSettingsSection";
import { ShowDialogs } from "../show-control/ShowDialogs";
import { useGatewayFleet } from "../slice";
import { rosterCounts, useParticipantRoster, useRosterLiveRefresh } from "../participants/roster";
import { ParticipantsTab, StudyInfoBarMount, StudyInfoTab } from "../study/mounts";
import { ROSTER_KEY } from "../participants/roster";
import type { Participant } from "../../../api/schemas/study";
import { useScopeReadiness } from "../study/stores";
import { studyVerificationState } from "../study/verification";
import { deviceLiveness } from "../../../shared/presenter-model/liveness";
import { ClearLocalDataCard } from "./ClearLocalDataCard";
import { keepUnchanged } from "../../../store/snapshot-store";
import {
  createFleetStores,
  FleetContext,
  useFleetRuntime,
  useFleetStores,
  useFleetView,
  type BoardRow,
  type DiscoveredEntry,
  type FleetStores,
  type FleetView,
  type RowExtras,
} from "./context";
import { DeviceSettingsCard, DeviceStatusCard } from "./DeviceSettings";
import { DevicesTab } from "./DevicesTab";
import {
  activeFleetTab,
  aliasMap,
  buildDeviceLabelList,
  buildGroupList,
  discoveredNames,
  FLEET_SNAPSHOT_KEY,
  fleetPollingProfile,
  fleetTransport,
  linkBadgeText,
  linkTooltip,
  nextFocusedDevice,
  offeredTabs,
  participantCountsText,
  sessionEventsWanted,
  TAB_LABELS,
  type FleetTab,
  type SettingsSection,
} from "./fleet";
import { activeGatewayIds, rateStatus, type TimeSyncDevice } from "../gateway/gateway";
import { rehearsalGatewayTelemetry } from "../command-lines/rehearsal";
import { GatewaySection } from "../gateway/GatewaySection";
import { SerialDebugSection } from "../gateway/SerialDebugSection";
import { TimeDialogs } from "../gateway/TimeDialogs";
import { MARKER_HISTORY_KEY, markerDeliveryKey, useMarkerAutomation } from "../markers/automation";
import { MarkersSection } from "../markers/MarkersSection";
import { CompactPhaseSettings, PresenterSection } from "../presenter-section/PresenterSection";
import { useFleetLiveModel } from "./live-model";
import { createFleetRuntime } from "./runtime";
import type { StageRow } from "./runtime-core";
import { SettingsTab } from "./SettingsTab";
import { createFleetUiStore } from "./store";

const SOURCE_LABELS: Record<string, string> = { mock: "Mock", ethernet: "Ethernet", wifi: "Wi-Fi" };
const finiteOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The clock every "ago" text reads: a tick a second while the page is shown, at once when it is
// shown again.
function useVisibleClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = () => {
      if (timer !== null || document.visibilityState === "hidden") return;
      setNow(Date.now());
      timer = setInterval(() => setNow(Date.now()), 1000);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => (document.visibilityState === "hidden" ? stop() : start());
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return now;
}

// Runs `task` at once and then every `intervalMs` while `enabled` (and, with `visibleOnly`, while
// the page is shown; it runs at once when the page is shown again).
function useInterval(task: () => void, intervalMs: number, enabled: boolean, visibleOnly = false) {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = () => {
      if (timer !== null || (visibleOnly && document.visibilityState === "hidden")) return;
      latest.current();
      timer = setInterval(() => latest.current(), intervalMs);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => (document.visibilityState === "hidden" ? stop() : start());
    start();
    if (visibleOnly) document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      if (visibleOnly) document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [enabled, intervalMs, visibleOnly]);
}

// The counts of the roster the Participants board reads, refetched when the back end says the
// roster changed.
function ParticipantCountsBadge() {
  useRosterLiveRefresh();
  const roster = useParticipantRoster();
  return (
    <Badge variant="outline" title="Participants by lifecycle status (Upcoming / Active / Done)">
      {participantCountsText(rosterCounts(roster.data ?? []))}
    </Badge>
  );
}

function Header() {
  const runtime = useFleetRuntime();
  const mock = useFleetView((v) => v.mock);
  const status = useFleetView((v) => v.snapshot?.session.status ?? "idle");
  const link = useStore(runtime.ui, (s) => s.directLink);
  const checking = useStore(runtime.ui, (s) => s.linkChecking);
  const refreshing = useStore(runtime.ui, (s) => s.refreshingHeader);
  return (
    <Card
      title="Gateway Fleet"
      aside={
        <div className="flex flex-wrap items-center gap-2">
          <ParticipantCountsBadge />
          <Badge variant={status === "running" ? "default" : "outline"}>{status}</Badge>
          <Badge variant={link ? "default" : "secondary"} title={linkTooltip(link)}>
            {linkBadgeText(link, checking)}
          </Badge>
          <Button
            variant="outline"
            size="sm"
            aria-label={`Transport ${mock ? "Mock" : "Ethernet"}`}
            onClick={() => void runtime.switchTransport(mock ? "ethernet" : "mock")}
          >
            {mock ? "Mock" : "Ethernet"}
          </Button>
          <Button variant="outline" size="sm" disabled={refreshing} onClick={() => void runtime.refreshHeader()}>
            {refreshing ? "Refreshing…" : "Refresh"}
          </Button>
        </div>
      }
    >
      {null}
    </Card>
  );
}

function Notes() {
  const ui = useFleetRuntime().ui;
  const info = useStore(ui, (s) => s.infoNote);
  const error = useStore(ui, (s) => s.errorNote);
  if (!info && !error) return null;
  return (
    <div className="space-y-1 text-sm" aria-live="polite">
      {error && (
        <p role="alert" className="text-red-600">
          {error}
        </p>
      )}
      {info && <p className="text-muted-foreground">{info}</p>}
    </div>
  );
}

const SETTINGS_SECTIONS: Record<SettingsSection, () => ReactNode> = {
  devices: () => (
    <>
      <DeviceSettingsCard />
      <DeviceStatusCard />
    </>
  ),
  phaseSettings: () => <PhaseSettingsSection />,
  commands: () => <CommandsSection />,
  status: () => <StatusSection />,
  logging: () => (
    <>
      <CentralLogLocation />
      <ClearLocalDataCard />
    </>
  ),
  coordinator: () => <CoordinatorSettings />,
  overview: () => <OverviewSection />,
  markers: () => <MarkersSection />,
  gateway: () => <GatewaySection />,
  connection: () => <ConnectionSection />,
  showSetup: () => <ShowSetupSection />,
  debug: () => <SerialDebugSection />,
  presenter: () => <PresenterSection />,
};

function TabContent({ tab }: { tab: FleetTab }) {
  switch (tab) {
    case "control":
      return <ControlTab phasePanel={<CompactPhaseSettings />} />;
    case "devices":
      return <DevicesTab />;
    case "participants":
      return <ParticipantsTab />;
    case "studyInfo":
      return <StudyInfoTab />;
    case "settings":
      return <SettingsTab sections={SETTINGS_SECTIONS} />;
    case "mock":
      return <RehearsalTab />;
  }
}

interface FeedState {
  savedAliases: ReadonlyMap<number, string>;
  sessionEvents: SessionEvent[];
}

function loadSessionEvents(feed: StoreApi<FeedState>) {
  StudioApi.getSessionEvents(null)
    .then((sessionEvents) => feed.setState({ sessionEvents }))
    .catch(() => feed.setState({ sessionEvents: [] }));
}

// Parts of the view compared by identity alone: the live model brings its own objects on every
// poll, and the snapshot is shared structurally by its query already.
const BY_IDENTITY = new Set<keyof FleetView>(["live", "snapshot", "discovered", "runtime"]);
// Lists of the snapshot stores' records, which keep their objects already: compared item by item.
const BY_ITEM = new Set<keyof FleetView>(["rows", "tableRows", "board"]);

function sameItems(a: unknown, b: unknown): boolean {
  return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => item === b[i]);
}

// The devices' and the board's rows go to their snapshot stores; the view lists the stores' own
// records, then keeps every part that did not change.
function publish(stores: FleetStores, view: FleetView) {
  stores.devices.apply(view.tableRows, view.now);
  stores.board.apply(view.board, view.now);
  const devices = stores.devices.getState().byId;
  const board = stores.board.getState().byId;
  publishView(stores, {
    ...view,
    rows: view.rows.map((r) => devices.get(r.deviceId) ?? r),
    tableRows: view.tableRows.map((r) => devices.get(r.deviceId) ?? r),
    board: view.board.map((r) => board.get(r.deviceId) ?? r),
  });
}

function publishView(stores: FleetStores, view: FleetView) {
  const before = stores.view.getState();
  if (before === null) {
    stores.view.setState(view, true);
    return;
  }
  const next = { ...view } as Record<string, unknown>;
  let same = true;
  for (const key of Object.keys(view) as (keyof FleetView)[]) {
    let kept: unknown;
    if (BY_IDENTITY.has(key) || typeof view[key] === "function") kept = view[key];
    else if (BY_ITEM.has(key)) kept = sameItems(before[key], view[key]) ? before[key] : view[key];
    else kept = keepUnchanged(before[key], view[key]);
    next[key] = kept;
    if (!Object.is(kept, before[key])) same = false;
  }
  if (!same) stores.view.setState(next as unknown as FleetView, true);
}

export function FirmwareSuite(_props: ToolProps) {
  const queryClient = useQueryClient();
  const [ui] = useState(() => createFleetUiStore({ sessionName: defaultSessionName(new Date()) }));
  const [feed] = useState(() => createStore<FeedState>()(() => ({ savedAliases: new Map(), sessionEvents: [] })));
  const [runtime] = useState(() =>
    createFleetRuntime(ui, {
      roster: () => queryClient.getQueryData<Participant[]>(ROSTER_KEY) ?? [],
      refreshFleet: async () => {
        await Promise.all(
          [FLEET_SNAPSHOT_KEY, ["firmware-markers"], ["firmware-marker-delivery"]].map((queryKey) =>
            queryClient.invalidateQueries({ queryKey }),
          ),
        );
      },
      reloadSessionEvents: () => loadSessionEvents(feed),
      setSavedAlias: (id, alias) =>
        feed.setState((before) => {
          const next = new Map(before.savedAliases);
          if (alias === null || alias === "") next.delete(id);
          else next.set(id, alias);
          return { savedAliases: next };
        }),
    }),
  );
  const [stores] = useState(() => createFleetStores(runtime));
  const ready = useStore(stores.view, (v) => v !== null);
  // Closing the tool ends the waits it started.
  useEffect(() => () => runtime.dispose(), [runtime]);
  return (
    <FleetContext.Provider value={stores}>
      <FleetFeed feed={feed} />
      {ready && <FleetFrame />}
    </FleetContext.Provider>
  );
}

// Reads the snapshots, the live model and the preferences, keeps the runtime's inputs current and
// runs the tool's timers; draws nothing. Everything it derives goes to the tool's stores.
function FleetFeed({ feed }: { feed: StoreApi<FeedState> }) {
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

// The value of the last render when it has the same contents, else this one.
function useKept<T>(value: T): T {
  const last = useRef(value);
  last.current = keepUnchanged(last.current, value);
  return last.current;
}

function sameAliases(a: ReadonlyMap<number, string>, b: ReadonlyMap<number, string>) {
  return a.size === b.size && [...a].every(([id, alias]) => b.get(id) === alias);
}

// The header, the tab strip and the open tab, drawn from the stores: a snapshot draws only the
// panels whose parts it changed.
const FleetFrame = memo(function FleetFrame() {
  const transport = useFleetView((v) => v.transport);
  const tabsByMode = useGatewayFleet((s) => s.firmwareTabsByMode);
  const lastTab = useGatewayFleet((s) => s.firmwareTab);
  const setFirmwareTab = useGatewayFleet((s) => s.setFirmwareTab);
  const tab = activeFleetTab(transport, tabsByMode, lastTab);
  const tabs = offeredTabs(transport);
  return (
    <div className="space-y-4" data-testid="tool-firmware">
      <Header />
      <div
        role="tablist"
        aria-label="Gateway Fleet tabs"
        className="flex flex-wrap gap-1 rounded-xl border border-border p-1"
      >
        {tabs.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={t === tab}
            className={cn(
              "rounded-lg px-3 py-1.5 text-sm",
              t === tab ? "bg-primary text-primary-foreground" : "hover:bg-muted",
            )}
            onClick={() => setFirmwareTab(t, transport)}
          >
            {TAB_LABELS[t]}
          </button>
        ))}
      </div>
      <Notes />
      <StudyInfoBarMount />
      <div role="tabpanel" aria-label={TAB_LABELS[tab]}>
        <TabContent tab={tab} />
      </div>
      <ShowDialogs />
      <TimeDialogs />
      <PhotoDialog />
    </div>
  );
});
