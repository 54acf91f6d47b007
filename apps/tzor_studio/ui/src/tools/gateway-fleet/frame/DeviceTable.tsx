// The table of connected Core devices, shared by the Devices tab and the Device Status & Selection
// section. The table subscribes to the list of ids in the table's order; each row subscribes to its
// own device's record and to its own parts of the selection, notes and lease, so a snapshot draws
// only the rows whose shown fields it changed, and rows far from the visible part are not drawn.
import { memo, useCallback, useMemo } from "react";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import type { ProfileMap } from "../../../shared/participants/wearers";
import { useSnapshotIds, useSnapshotRecord } from "../../../store/snapshot-store";
import { isGap, useWindow } from "../../../ui/windowed";
import { DeviceTableRow, sameShownDevice, type DeviceTableRowProps } from "../devices/DeviceTableRow";
import { nextSortState, sortArrow, type SortColumn } from "../devices/fleet-rows";
import { useFleetRuntime, useFleetStores, useFleetUi, useFleetView } from "./context";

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

// How the table windows its rows: each row's element carries its device id, and a row not yet
// measured counts as this many pixels high.
export const DEVICE_ROW_WINDOW = { keyAttr: "data-device-id", estimate: 96 } as const;

// The space of the rows the window does not draw, across every column.
export function DeviceGapRow({ height }: { height: number }) {
  return (
    <tr aria-hidden="true">
      <td colSpan={COLUMNS.length} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}

type RowHandlers = Pick<
  DeviceTableRowProps,
  | "onToggleSelected"
  | "onFocusDevice"
  | "onSendStart"
  | "onSendStop"
  | "onSendMarker"
  | "onSendShutdown"
  | "onSendTimeSet"
  | "onToggleLiveEcg"
>;

const DeviceRow = memo(function DeviceRow({
  id,
  mockFlag,
  handlers,
}: {
  id: number;
  mockFlag: boolean;
  handlers: RowHandlers;
}) {
  const { devices } = useFleetStores();
  const device = useSnapshotRecord(devices, id, (r) => r, sameShownDevice);
  const selected = useFleetView((v) => v.selection.includes(id));
  const commandPending = useFleetView((v) => v.commandPending);
  const extras = useFleetView((v) => v.rowExtras[id]);
  const focused = useFleetUi((s) => s.focused === id);
  const markerCode = useFleetUi((s) => Number(s.markerCode));
  const markerLabel = useFleetUi((s) => s.markerLabel);
  const markerPending = useFleetUi((s) => (s.markerDevices[id] ?? 0) > 0);
  const note = useFleetUi((s) => s.deviceNotes[id] ?? null);
  const wearerName = usePresenterPreferences(
    (s) => (s.deviceWearerProfiles as ProfileMap)[String(id)]?.wearerName ?? null,
  );
  const image = usePresenterPreferences(
    (s) => (s.deviceWearerProfiles as ProfileMap)[String(id)]?.profileImageDataUrl || null,
  );
  if (!device || !extras) return null;
  return (
    <DeviceTableRow
      device={device}
      mockMode={mockFlag}
      selected={selected}
      focused={focused}
      originalName={extras.originalName}
      wearerName={wearerName}
      profileImageDataUrl={image}
      commandPending={commandPending}
      markerPending={markerPending}
      note={note}
      queuePosition={device.queuePosition}
      {...handlers}
      liveEcgState={extras.liveEcgState}
      liveEcgRemainingSeconds={extras.liveEcgRemainingSeconds}
      liveEcgUnavailableReason={extras.liveEcgUnavailableReason}
      studyVerificationState={extras.studyVerificationState}
      markerCode={markerCode}
      markerLabel={markerLabel}
    />
  );
});

export function DeviceTable({ mockFlag }: { mockFlag: boolean }) {
  const runtime = useFleetRuntime();
  const { devices } = useFleetStores();
  const ids = useSnapshotIds(devices);
  const sort = useFleetUi((s) => s.sort);
  const focused = useFleetUi((s) => s.focused);
  const pinned = useMemo(() => (focused === null ? [] : [focused]), [focused]);
  // Rows far outside the visible part of the page are not drawn; the space they take stays.
  const shown = useWindow({ keys: ids, ...DEVICE_ROW_WINDOW, pinned });

  const onToggleSelected = useCallback((id: number) => runtime.toggleSelected(id), [runtime]);
  const onFocusDevice = useCallback((id: number) => runtime.ui.setState({ focused: id }), [runtime]);
  const onSendStart = useCallback((id: number) => void runtime.runDeviceRecording(id, "start"), [runtime]);
  const onSendStop = useCallback((id: number) => void runtime.runDeviceRecording(id, "stop"), [runtime]);
  const onSendMarker = useCallback(
    (id: number, m: { markerCode: number; label: string }) => runtime.sendDeviceMarker(id, m),
    [runtime],
  );
  const onSendShutdown = useCallback((id: number) => runtime.requestShutdown([id]), [runtime]);
  const onSendTimeSet = useCallback(
    (id: number) => runtime.ui.setState({ timeDialog: { kind: "device", deviceId: id } }),
    [runtime],
  );
  const onToggleLiveEcg = useCallback((id: number) => void runtime.lease.toggle(id), [runtime]);
  const handlers = useMemo<RowHandlers>(
    () => ({
      onToggleSelected,
      onFocusDevice,
      onSendStart,
      onSendStop,
      onSendMarker,
      onSendShutdown,
      onSendTimeSet,
      onToggleLiveEcg,
    }),
    [
      onToggleSelected,
      onFocusDevice,
      onSendStart,
      onSendStop,
      onSendMarker,
      onSendShutdown,
      onSendTimeSet,
      onToggleLiveEcg,
    ],
  );

  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm" aria-label="Connected core devices">
        <thead>
          <tr className="border-b border-border text-left text-xs text-muted-foreground">
            {COLUMNS.map(([label, column, cls]) => (
              <th key={label} className={`px-2 py-2 font-medium ${cls ?? ""}`} scope="col">
                {column ? (
                  <button
                    type="button"
                    className="inline-flex items-center gap-1"
                    onClick={() => runtime.ui.setState((s) => ({ sort: nextSortState(s.sort, column) }))}
                  >
                    {label} <span aria-hidden>{sortArrow(sort, column)}</span>
                  </button>
                ) : (
                  label
                )}
              </th>
            ))}
          </tr>
        </thead>
        <tbody ref={shown.ref}>
          {shown.pieces.map((piece) =>
            isGap(piece) ? (
              <DeviceGapRow key={`gap-${piece.before}`} height={piece.gap} />
            ) : (
              <DeviceRow key={piece.key} id={piece.key} mockFlag={mockFlag} handlers={handlers} />
            ),
          )}
        </tbody>
      </table>
    </div>
  );
}
