// The study pieces where the tool's frame puts them: the Study Info bar above every tab, and the
// Participants and Study Info tabs. Each gets the selection key as its gateway scope, the study
// device list built from the fleet rows' store, the selection and the single-device study sender.
import { useCallback, useMemo } from "react";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import type { ProfileMap } from "../../../shared/participants/wearers";
import { useSnapshotAggregate } from "../../../store/snapshot-store";
import { useFleetRuntime, useFleetStores, useFleetView } from "../frame/context";
import { ParticipantBoard } from "../participants/ParticipantBoard";
import { useGatewayFleet } from "../slice";
import type { StudySend } from "./protocol";
import { StudyInfoAutoSendBar } from "./StudyInfoAutoSendBar";
import { StudyInfoPanel } from "./StudyInfoPanel";
import { useScopeReadiness } from "./stores";

function useStudyInputs() {
  const runtime = useFleetRuntime();
  const view = useFleetView((v) => ({
    selection: v.selection,
    transport: v.transport,
    selectionKey: v.selectionKey,
    commandPending: v.commandPending,
    runtime: v.runtime,
  }));
  const profiles = usePresenterPreferences((s) => s.deviceWearerProfiles) as ProfileMap;
  // What a study sender reads of each device, derived once per snapshot by the device table's store.
  const study = useSnapshotAggregate(useFleetStores().devices, (a) => a.study, Object.is);
  const devices = useMemo(
    () => study.map((d) => ({ ...d, wearerName: profiles[String(d.deviceId)]?.wearerName ?? null })),
    [study, profiles],
  );
  const sendCommand = useCallback<StudySend>(
    (request) =>
      runtime.dispatch.sendStudyCommand({
        deviceId: request.deviceId,
        commandText: request.commandText,
        controllerId: request.controllerId ?? null,
      }),
    [runtime],
  );
  return { view, devices, sendCommand, scope: view.selectionKey };
}

export function StudyInfoBarMount() {
  const { view, devices, sendCommand, scope } = useStudyInputs();
  const setFirmwareTab = useGatewayFleet((s) => s.setFirmwareTab);
  return (
    <StudyInfoAutoSendBar
      gatewayScope={scope}
      devices={devices}
      selectedDeviceIds={view.selection}
      sendCommand={sendCommand}
      onOpenStudyInfo={() => setFirmwareTab("studyInfo", view.transport)}
    />
  );
}

export function ParticipantsTab() {
  const { view, devices, sendCommand, scope } = useStudyInputs();
  const { runtime } = view;
  return (
    <ParticipantBoard
      gatewayScope={scope}
      devices={devices}
      sendCommand={sendCommand}
      onPaired={(participant, deviceId) => void runtime.placeRosteredWearer(deviceId, participant)}
      onUnpaired={(participantId, deviceId) => void runtime.releaseRosteredWearer(deviceId, participantId)}
    />
  );
}

export function StudyInfoTab() {
  const { view, devices, sendCommand, scope } = useStudyInputs();
  const readiness = useScopeReadiness(scope);
  const { runtime } = view;
  // Recording starts on the verified devices as the Control tab starts it; its errors go back.
  const onStartVerified = useCallback((ids: number[]) => runtime.runRecording(ids, "start", true), [runtime]);
  return (
    <StudyInfoPanel
      gatewayScope={scope}
      devices={devices}
      selectedDeviceIds={view.selection}
      initialReadiness={readiness ?? null}
      commandPending={view.commandPending}
      sendCommand={sendCommand}
      onStartVerified={onStartVerified}
    />
  );
}
