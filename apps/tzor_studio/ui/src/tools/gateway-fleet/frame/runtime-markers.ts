// The runtime's markers: confirmed sends to one device, to each target or from the Manual Marker
// Send card, and the wait for an acknowledgement the ledger still owes.
import { StudioApi } from "../../../api/studio-api";
import { studioStore } from "../../../store/studio-store";
import { ackCodeState, isPlaced, operatorMarkerRuleId, quantize } from "../markers/engine";
import { ACK_CHECK_MS, ACK_WAIT_MS, sendConfirmedMarker, type MarkerOptions } from "../markers/send";
import { realWaitDeps } from "../show-control/recording";
import { resolveCommandTargets } from "./fleet";
import { errorText, type FleetCore } from "./runtime-core";

function countMarkers(
  counts: Record<number, number>,
  devices: readonly number[],
  step: number,
): Record<number, number> {
  const next = { ...counts };
  for (const id of devices) {
    const n = (next[id] ?? 0) + step;
    if (n > 0) next[id] = n;
    else delete next[id];
  }
  return next;
}

export function markerOperations(rt: FleetCore) {
  // A confirmed marker to the devices, one after another; the first failure ends the call.
  async function sendMarkers(ids: readonly number[], options: MarkerOptions): Promise<void> {
    const devices = [...ids];
    for (const id of devices) rt.markerPending.add(id);
    rt.ui.setState((s) => ({
      markerPending: s.markerPending + 1,
      markerDevices: countMarkers(s.markerDevices, devices, 1),
    }));
    const config = rt.inputs.prefs.presenterMarkerAutomationConfig;
    const log = studioStore.getState().appendLog;
    try {
      await sendConfirmedMarker(devices, options, {
        ...realWaitDeps,
        ethernet: () => !rt.mock,
        manualCode: () => Number(rt.ui.getState().markerCode),
        manualLabel: () => rt.ui.getState().markerLabel,
        row: (id) => rt.row(id),
        resolver: rt.resolver,
        queue: rt.markerQueue,
        retryCount: () => config.retryCount,
        retryDelayMs: () => config.retryDelayMs,
        sendMarker: (input) => StudioApi.sendMarker(input),
        getMarkerDelivery: (markerId) => StudioApi.getMarkerDelivery(markerId),
        recordSessionEvent: (event) => StudioApi.recordSessionEvent(event),
        appLog: (level, message) => log(level, message),
        refreshFleet: () => void rt.refreshFleet(),
        setStatusNote: (text) => rt.ui.setState({ markerNote: text }),
        setInfoNote: (text) => rt.setInfo(text),
      });
    } finally {
      for (const id of devices) rt.markerPending.delete(id);
      rt.ui.setState((s) => ({
        markerPending: s.markerPending - 1,
        markerDevices: countMarkers(s.markerDevices, devices, -1),
      }));
    }
  }

  // The acknowledgement of a marker the ledger holds as sent but not yet acknowledged (sent before
  // this tool opened): waited for as a marker send waits, the device counting as busy meanwhile.
  // True when the device placed it.
  async function awaitMarkerAck(deviceId: number, markerId: number): Promise<boolean> {
    rt.ui.setState((s) => ({ markerDevices: countMarkers(s.markerDevices, [deviceId], 1) }));
    try {
      const started = realWaitDeps.now();
      while (!rt.disposed) {
        const rows = await StudioApi.getMarkerDelivery(markerId).catch(() => []);
        const acked = rows.find(
          (r) => r.device_id === deviceId && Number(r.marker_id) === markerId && typeof r.ack_ms === "number",
        );
        if (acked) return isPlaced(ackCodeState(acked.ack_status));
        if (rt.row(deviceId)?.status !== "Connected" || realWaitDeps.now() - started >= ACK_WAIT_MS) return false;
        await realWaitDeps.sleep(ACK_CHECK_MS);
      }
      return false;
    } finally {
      rt.ui.setState((s) => ({ markerDevices: countMarkers(s.markerDevices, [deviceId], -1) }));
    }
  }

  // A row's or card's marker: the composer shows the failure itself.
  function sendDeviceMarker(deviceId: number, marker: { markerCode: number; label: string }): Promise<void> {
    return sendMarkers([deviceId], {
      markerCode: marker.markerCode,
      label: marker.label,
      rule_id: operatorMarkerRuleId(),
      due_ms: quantize(Date.now()),
    });
  }

  // "Marker Selected": each target on its own; a failure goes to the command note and the others
  // still get theirs.
  async function sendMarkerToEach(ids: readonly number[]): Promise<void> {
    const s = rt.ui.getState();
    for (const id of ids) {
      await sendMarkers([id], {
        markerCode: Number(s.markerCode),
        label: s.markerLabel,
        rule_id: operatorMarkerRuleId(),
        due_ms: quantize(Date.now()),
      }).catch((error) => rt.dispatch.setNote(errorText(error)));
    }
  }

  // The Manual Marker Send card: group and all reach only the devices confirmed recording.
  async function sendManualMarker(): Promise<void> {
    const s = rt.ui.getState();
    try {
      let ids = resolveCommandTargets(s.markerMode, s.markerDevice, s.markerGroup, {
        groups: rt.inputs.groups,
        selected: rt.inputs.selection,
        labels: rt.inputs.labels,
      });
      if (s.markerMode !== "single") {
        ids = ids.filter((id) => {
          const row = rt.row(id);
          return (
            row !== undefined &&
            row.status === "Connected" &&
            row.activityState === "Recording" &&
            (row.flags & 1) !== 0
          );
        });
        if (ids.length === 0) throw new Error("No selected Core currently reports Recording; no marker was sent.");
      }
      await sendMarkers(ids, {
        markerCode: Number(s.markerCode),
        label: s.markerLabel,
        rule_id: operatorMarkerRuleId(),
        due_ms: quantize(Date.now()),
      });
    } catch (error) {
      rt.ui.setState({ markerNote: `Marker failed: ${errorText(error)}` });
    }
  }

  return { sendMarkers, awaitMarkerAck, sendDeviceMarker, sendMarkerToEach, sendManualMarker };
}
