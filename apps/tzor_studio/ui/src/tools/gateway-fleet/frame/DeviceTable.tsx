// The table of connected Core devices, shared by the Devices tab and the Device Status & Selection
// section. The row handlers are stable, so a live update redraws only the rows that changed.
import { useCallback, useMemo } from "react";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import type { ProfileMap } from "../../../prefs/wearers";
import { DeviceTableRow } from "../devices/DeviceTableRow";
import { nextSortState, sortArrow, type SortColumn } from "../devices/fleet-rows";
import { useFleet, useFleetUi } from "./context";

const COLUMNS: [string, SortColumn | null, string?][] = [
  ["Select", null],
  ["ID", "deviceId"],
  ["Name", "alias"],
  ["Queue", "queuePosition"],
  ["Status", "status"],
  ["State", "activityState"],
  ["Discovered", "firstSeenMs", "hidden xl:table-cell"],
  ["Last seen", null],
  ["Quality", "quality"],
  ["Actions", null],
  ["Signals & diagnostics", null],
];

export function DeviceTable({ mockFlag }: { mockFlag: boolean }) {
  const view = useFleet();
  const { runtime, tableRows, discovered, selection, commandPending } = view;
  const sort = useFleetUi((s) => s.sort);
  const focused = useFleetUi((s) => s.focused);
  const markerCode = useFleetUi((s) => Number(s.markerCode));
  const markerLabel = useFleetUi((s) => s.markerLabel);
  const markerDevices = useFleetUi((s) => s.markerDevices);
  const notes = useFleetUi((s) => s.deviceNotes);
  useFleetUi((s) => s.leaseVersion);
  const profiles = usePresenterPreferences((s) => s.deviceWearerProfiles) as ProfileMap;
  const selected = useMemo(() => new Set(selection), [selection]);
  const names = useMemo(() => new Map(discovered.map((d) => [d.deviceId, d.discoveredName])), [discovered]);

  const onToggleSelected = useCallback((id: number) => runtime.toggleSelected(id), [runtime]);
  const onFocusDevice = useCallback((id: number) => runtime.ui.setState({ focused: id }), [runtime]);
  const onSendStart = useCallback((id: number) => void runtime.runDeviceRecording(id, "start"), [runtime]);
  const onSendStop = useCallback((id: number) => void runtime.runDeviceRecording(id, "stop"), [runtime]);
  const onSendMarker = useCallback((id: number, m: { markerCode: number; label: string }) => runtime.sendDeviceMarker(id, m), [runtime]);
  const onSendShutdown = useCallback((id: number) => runtime.requestShutdown([id]), [runtime]);
  const onSendTimeSet = useCallback((id: number) => runtime.ui.setState({ timeDialog: { kind: "device", deviceId: id } }), [runtime]);
  const onToggleLiveEcg = useCallback((id: number) => void runtime.lease.toggle(id), [runtime]);

  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm" aria-label="Connected core devices">
        <thead>
          <tr className="border-b border-border text-left text-xs text-muted-foreground">
            {COLUMNS.map(([label, column, cls]) => (
              <th key={label} className={`px-2 py-2 font-medium ${cls ?? ""}`} scope="col">
                {column ? (
                  <button type="button" className="inline-flex items-center gap-1" onClick={() => runtime.ui.setState((s) => ({ sort: nextSortState(s.sort, column) }))}>
                    {label} <span aria-hidden>{sortArrow(sort, column)}</span>
                  </button>
                ) : (
                  label
                )}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {tableRows.map((row) => {
            const lease = runtime.lease.rowState(row.deviceId);
            const profile = profiles[String(row.deviceId)];
            return (
              <DeviceTableRow
                key={row.deviceId}
                device={row}
                mockMode={mockFlag}
                selected={selected.has(row.deviceId)}
                focused={focused === row.deviceId}
                originalName={names.get(row.deviceId) ?? null}
                wearerName={profile?.wearerName ?? null}
                profileImageDataUrl={profile?.profileImageDataUrl || null}
                commandPending={commandPending}
                markerPending={(markerDevices[row.deviceId] ?? 0) > 0}
                note={notes[row.deviceId] ?? null}
                queuePosition={row.queuePosition}
                onToggleSelected={onToggleSelected}
                onFocusDevice={onFocusDevice}
                onSendStart={onSendStart}
                onSendStop={onSendStop}
                onSendMarker={onSendMarker}
                onSendShutdown={onSendShutdown}
                onSendTimeSet={onSendTimeSet}
                onToggleLiveEcg={onToggleLiveEcg}
                liveEcgState={lease.state}
                liveEcgRemainingSeconds={lease.remainingSec}
                liveEcgUnavailableReason={lease.message}
                studyVerificationState={view.studyState(row.deviceId)}
                markerCode={markerCode}
                markerLabel={markerLabel}
              />
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
