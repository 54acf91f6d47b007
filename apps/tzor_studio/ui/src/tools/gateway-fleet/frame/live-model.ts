// The tool's own instance of the presenter live model: the transport, the rehearsal's signal
// settings, the saved aliases, and the rehearsal gateway's recording state of each mock device.
import { useShallow } from "zustand/react/shallow";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { mockSettingsOf } from "../../../shared/presenter-model/mock";
import { usePresenterLiveModel } from "../../../shared/presenter-model/usePresenterLiveModel";
import { rehearsalStudyDevices } from "../study/device-model";

export function useFleetLiveModel(transport: string, savedAliases: ReadonlyMap<number, string>) {
  const mock = usePresenterPreferences(useShallow(mockSettingsOf));
  return usePresenterLiveModel({
    ...mock,
    transport,
    externalDeviceAliases: Object.fromEntries(savedAliases),
    rehearsalRecording: (id) => rehearsalStudyDevices.isRecording(id),
  });
}
