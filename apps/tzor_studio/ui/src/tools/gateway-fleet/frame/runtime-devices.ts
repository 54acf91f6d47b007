// The runtime's device edits: the selection, aliases, wearer names and photos, roster wearers placed
// on or freed from the board, and drops on the stage board.
import { StudioApi } from "../../../api/studio-api";
import { liveControlStore } from "../../../shared/participants/control-store";
import type { ControlStage } from "../show-control/board";
import { rosterParticipantFor, type RosterPerson } from "../show-control/roster-match";
import { aliasWriteValue } from "./fleet";
import { errorText, type FleetCore } from "./runtime-core";

export function deviceOperations(rt: FleetCore) {
  // A drop on a column moves the card there; a drop on Unassigned asks first.
  function dropOnStage(deviceId: number, stage: ControlStage) {
    if (!(deviceId > 0)) return;
    if (stage === "unassigned") {
      const row = rt.inputs.stageRows.find((r) => r.deviceId === deviceId);
      rt.ui.setState({
        unassign: {
          deviceId,
          wearerName: row?.wearerName || null,
          stage: row?.controlStage ?? "preparation",
          source: "drop-on-unassigned",
        },
      });
      return;
    }
    void rt.show.moveDeviceToStage(deviceId, stage);
  }

  // Selection changes forget the last routing sent, so the gateway hears the new set.
  function storeSelection(ids: number[]) {
    rt.setError(null);
    rt.inputs.prefs.setUsbGatewaySelectedDeviceIdsForPort(rt.inputs.selectionKey, ids);
    rt.routing.forget();
  }

  function toggleSelected(deviceId: number) {
    const set = new Set(rt.inputs.selection);
    if (set.has(deviceId)) set.delete(deviceId);
    else set.add(deviceId);
    rt.ui.setState({ focused: deviceId });
    storeSelection([...set]);
  }

  function selectAll() {
    storeSelection(rt.inputs.rows.map((r) => r.deviceId));
  }

  function clearSelection() {
    storeSelection([]);
  }

  function currentAlias(deviceId: number): string {
    return (rt.inputs.savedAliases.get(deviceId) ?? rt.inputs.snapshotAliases.get(deviceId) ?? "").trim();
  }

  async function writeAlias(deviceId: number, next: string): Promise<void> {
    const value = aliasWriteValue(currentAlias(deviceId), next);
    if (value === undefined) return;
    rt.ui.setState((s) => ({ aliasPending: { ...s.aliasPending, [deviceId]: true } }));
    try {
      await StudioApi.setDeviceAlias(Math.trunc(deviceId), value);
      rt.hooks.setSavedAlias(deviceId, value);
      rt.ui.setState((s) => ({ aliasDrafts: { ...s.aliasDrafts, [deviceId]: value ?? "" } }));
    } catch (error) {
      rt.setError(errorText(error));
    } finally {
      rt.ui.setState((s) => ({ aliasPending: { ...s.aliasPending, [deviceId]: false } }));
    }
  }

  async function writeBulkAlias(ids: readonly number[], next: string): Promise<void> {
    const value = next.trim();
    const changed = ids.filter((id) => currentAlias(id) !== value);
    rt.ui.setState({ bulkPending: true });
    try {
      await Promise.all(changed.map((id) => writeAlias(id, value)));
    } finally {
      rt.ui.setState({ bulkPending: false });
    }
  }

  // A name edit goes to the wearer profile at once and to the back end after the quiet moment.
  function setWearerName(deviceId: number, name: string) {
    rt.inputs.prefs.setDeviceWearerProfile(deviceId, { wearerName: name });
    rt.show.scheduleWearerSync(deviceId);
  }

  function setWearerPhoto(deviceId: number, dataUrl: string) {
    rt.inputs.prefs.setDeviceWearerProfile(deviceId, { profileImageDataUrl: dataUrl });
    rt.show.scheduleWearerSync(deviceId, true);
  }

  // A roster participant paired with a device in the Participants tab stands on that device on the
  // Control board: its display name as the wearer, sent under its participant id. A board card
  // that still holds the participant elsewhere (before a swap) is freed first.
  async function placeRosteredWearer(deviceId: number, participant: RosterPerson): Promise<void> {
    const name = (participant.display_name ?? "").trim() || participant.participant_id;
    for (const row of rt.inputs.stageRows) {
      if (row.deviceId === deviceId || row.controlStage !== "preparation") continue;
      const held = liveControlStore()
        .getState()
        .ingressControlParticipants.find((p) => p.deviceId === row.deviceId)?.wearer;
      const same =
        held?.wearerId === participant.participant_id ||
        rosterParticipantFor(row.wearerName, row.deviceId, rt.hooks.roster?.() ?? []) === participant.participant_id;
      if (same) await rt.show.moveDeviceToStage(row.deviceId, "unassigned");
    }
    if ((rt.inputs.profiles[String(deviceId)]?.wearerName ?? "").trim() !== name)
      rt.inputs.prefs.setDeviceWearerProfile(deviceId, { wearerName: name });
    await rt.show.placeWearer(deviceId, participant.participant_id);
  }

  // Unpairing in the Participants tab frees the device's card when it holds that participant and
  // has not left Preparation.
  async function releaseRosteredWearer(deviceId: number, participantId: string): Promise<void> {
    const row = rt.inputs.stageRows.find((r) => r.deviceId === deviceId);
    if (!row || row.controlStage !== "preparation") return;
    const held = liveControlStore()
      .getState()
      .ingressControlParticipants.find((p) => p.deviceId === deviceId)?.wearer;
    if (
      held?.wearerId === participantId ||
      rosterParticipantFor(row.wearerName, deviceId, rt.hooks.roster?.() ?? []) === participantId
    ) {
      await rt.show.moveDeviceToStage(deviceId, "unassigned");
    }
  }

  function writeBulkName(ids: readonly number[], next: string) {
    const name = next.trim();
    for (const id of ids) {
      if ((rt.inputs.profiles[String(id)]?.wearerName ?? "") !== name) setWearerName(id, name);
    }
  }

  return {
    dropOnStage,
    toggleSelected,
    selectAll,
    clearSelection,
    currentAlias,
    writeAlias,
    writeBulkAlias,
    setWearerName,
    setWearerPhoto,
    placeRosteredWearer,
    releaseRosteredWearer,
    writeBulkName,
  };
}
