// The tool's own instance of the presenter live model: the transport, the rehearsal's signal
// settings, the saved aliases, and the rehearsal gateway's recording state of each mock device.
import { useShallow } from "zustand/react/shallow";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { usePresenterLiveModel } from "../../../shared/presenter-model/usePresenterLiveModel";
import { rehearsalStudyDevices } from "../study/device-model";

export function useFleetLiveModel(transport: string, savedAliases: ReadonlyMap<number, string>) {
  const mock = usePresenterPreferences(
    useShallow((s) => ({
    mockDeviceCount: s.presenterMockDeviceCount,
    mockUpdateHz: s.presenterMockUpdateHz,
    mockHrBase: s.presenterMockHrBase,
    mockHrSwing: s.presenterMockHrSwing,
    mockRrJitterMs: s.presenterMockRrJitterMs,
    mockMotionIntensity: s.presenterMockMotionIntensity,
    mockEcgRPeakAmpBase: s.presenterMockEcgRPeakAmpBase,
    mockEcgRPeakAmpSwing: s.presenterMockEcgRPeakAmpSwing,
    mockEcgQrsWidthMs: s.presenterMockEcgQrsWidthMs,
    mockEcgBaselineWander: s.presenterMockEcgBaselineWander,
    mockEcgCleanPattern: s.presenterMockEcgCleanPattern,
    mockBeatConfidence: s.presenterMockBeatConfidence,
    mockRespRateBase: s.presenterMockRespRateBase,
    mockRespRateSwing: s.presenterMockRespRateSwing,
    mockRespQuality: s.presenterMockRespQuality,
    mockAnomalyPct: s.presenterMockAnomalyPct,
    })),
  );
  return usePresenterLiveModel({
    ...mock,
    transport,
    externalDeviceAliases: Object.fromEntries(savedAliases),
    rehearsalRecording: (id) => rehearsalStudyDevices.isRecording(id),
  });
}
