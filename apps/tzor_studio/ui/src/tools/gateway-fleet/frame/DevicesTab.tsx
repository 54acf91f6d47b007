// The Devices tab: the discovered Core devices, the selection that takes part in the show and the
// mock quantity in rehearsal.
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";
import { REHEARSAL_GATEWAY_IPV4 } from "../command-lines/rehearsal";
import { formatClock } from "../lib/format";
import { Badge, Card } from "../lib/ui";
import { useSnapshotAggregate } from "../../../store/snapshot-store";
import { useFleetRuntime, useFleetStores, useFleetUi, useFleetView } from "./context";
import { DeviceTable } from "./DeviceTable";

// The line under the Devices tab's and the Device Status section's controls.
export function useSelectionStatusLine(): string {
  const mock = useFleetView((v) => v.mock);
  const selectionKey = useFleetView((v) => v.selectionKey);
  const mockCount = usePresenterPreferences((s) => s.presenterMockDeviceCount);
  const error = useFleetUi((s) => s.errorNote);
  const ack = useFleetUi((s) => [...s.configAcks].reverse().find((a) => a.setting === "selected_devices"));
  if (mock) return `Mock Ethernet gateway currently simulates ${mockCount} device(s) at ${REHEARSAL_GATEWAY_IPV4}.`;
  if (error) return error;
  if (ack?.message) return ack.message;
  return `Gateway selection currently tracks ${ack?.selectedCount ?? 0} device(s); Studio remembers the set for ${selectionKey}.`;
}

export function EmptyDevices({ mock }: { mock: boolean }) {
  if (mock)
    return (
      <p className="text-sm text-muted-foreground">
        No mock gateway devices are currently generated. Increase the mock quantity above to populate this tab.
      </p>
    );
  return (
    <p className="text-sm text-muted-foreground">
      No core devices have been observed on the active gateway transport yet. Wait for <code>gateway_telemetry</code>{" "}
      lines, then this tab will populate automatically.
    </p>
  );
}

export function DevicesTab() {
  const runtime = useFleetRuntime();
  const { devices } = useFleetStores();
  const { mock, selection, linkUp, commandPending } = useFleetView((v) => ({
    mock: v.mock,
    selection: v.selection,
    linkUp: v.linkUp,
    commandPending: v.commandPending,
  }));
  const presence = useFleetView((v) => ({
    live: v.snapshot?.presence_summary?.live_devices,
    remembered: v.snapshot?.presence_summary?.remembered_devices,
  }));
  const rowCount = useSnapshotAggregate(devices, (a) => a.study.length);
  const connectedIds = useSnapshotAggregate(devices, (a) => a.connectedIds, Object.is);
  const mockCount = usePresenterPreferences((s) => s.presenterMockDeviceCount);
  const setMockCount = usePresenterPreferences((s) => s.setPresenterMockDeviceCount);
  const refreshing = useFleetUi((s) => s.refreshingDevices);
  const refreshedAt = useFleetUi((s) => s.devicesRefreshedAt);
  const link = useFleetUi((s) => s.directLink);
  const statusLine = useSelectionStatusLine();
  const live = presence.live ?? (linkUp ? connectedIds.length : 0);
  const remembered = presence.remembered ?? rowCount;
  const selectedSet = new Set(selection);
  const selectedLive = linkUp ? connectedIds.filter((id) => selectedSet.has(id)).length : 0;
  const of = selection.length > 0 ? selection.length : remembered;

  return (
    <Card
      title="Connected Core Devices"
      description={
        mock
          ? "Mock-mode device list. Adjust mock quantity and edit aliases/wearer profiles before presenter display."
          : "Discovered core devices stay idle until you explicitly select them. The selected set is remembered per active gateway link and synced back to the gateway."
      }
    >
      <div className="flex flex-wrap gap-2" role="group" aria-label="Device counts">
        <Badge>{live} live</Badge>
        {remembered > live && <Badge variant="secondary">{remembered} remembered</Badge>}
        {mock ? (
          <Badge variant="outline">{mockCount} simulated</Badge>
        ) : (
          <Badge variant="outline">
            {selectedLive}/{of} selected live
          </Badge>
        )}
        <Badge variant="outline">{mock ? "Mock" : (link?.interface_name ?? "Ethernet")}</Badge>
        <Badge variant={linkUp ? "default" : "secondary"}>
          {mock ? "Mock active" : linkUp ? "Ethernet connected" : "Ethernet disconnected"}
        </Badge>
      </div>
      {mock ? (
        <label className="flex items-center gap-2 text-sm">
          <span className="font-medium">Quantity</span>
          <Input
            className="w-24"
            type="number"
            min={1}
            max={64}
            aria-label="Quantity"
            value={mockCount}
            onChange={(e) => setMockCount(Number(e.target.value))}
          />
        </label>
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="outline" disabled={refreshing} onClick={() => void runtime.refreshDevices()}>
            {refreshing ? "Refreshing…" : "Refresh Devices"}
          </Button>
          <span className="text-xs text-muted-foreground">
            {refreshedAt ? `refreshed ${formatClock(refreshedAt)}` : "not yet refreshed"}
          </span>
          <Button variant="outline" disabled={rowCount === 0} onClick={() => runtime.selectAll()}>
            Select All
          </Button>
          <Button variant="outline" disabled={selection.length === 0} onClick={() => runtime.clearSelection()}>
            Clear Selection
          </Button>
          <Button
            variant="destructive"
            disabled={commandPending || rowCount === 0}
            onClick={() => runtime.requestShutdownOfTargets()}
          >
            {selection.length > 0 ? "Shutdown Selected" : "Shutdown All"}
          </Button>
        </div>
      )}
      <p className="text-sm" data-testid="devices-status-line">
        {statusLine}
      </p>
      {rowCount === 0 ? <EmptyDevices mock={mock} /> : <DeviceTable mockFlag={mock} />}
    </Card>
  );
}
