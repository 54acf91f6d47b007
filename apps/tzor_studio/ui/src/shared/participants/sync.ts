// Merges the back end's participant list into the live store and the preferences: the merged list
// and the shown transport's set stay in memory, the profiles and phases are written once.
import type { StoreApi } from "zustand/vanilla";
import { mergeParticipants, type ParticipantControl } from "../../live/participants";
import { preferencesStore, type PreferencesState } from "../../prefs/store";
import { liveControlStore, type LiveControlStore } from "./control-store";
import type { PhaseMap } from "./phases";
import { controlTransportKey, type ProfileMap, type TransportControlState } from "./wearers";

export function syncParticipants(
  prefs: StoreApi<PreferencesState>,
  live: LiveControlStore,
  incoming: ParticipantControl[],
  now: number,
) {
  const p = prefs.getState();
  const result = mergeParticipants({
    previous: live.getState().ingressControlParticipants,
    incoming,
    profiles: p.deviceWearerProfiles as ProfileMap,
    phases: p.presenterPhaseAssignments as PhaseMap,
    now,
  });
  if (!result) return;
  const byTransport: Record<string, TransportControlState> = { ...live.getState().presenterControlStateByTransport };
  byTransport[controlTransportKey(p.presenterTransport)] = {
    deviceWearerProfiles: result.profiles,
    presenterPhaseAssignments: result.phases,
    presenterDeviceGraphResetMs: p.presenterDeviceGraphResetMs,
  };
  live.setState({ ingressControlParticipants: result.merged, presenterControlStateByTransport: byTransport });
  p.replaceParticipantState(result.profiles, result.phases);
}

export function syncIngressControlParticipants(incoming: ParticipantControl[]) {
  syncParticipants(preferencesStore(), liveControlStore(), incoming, Date.now());
}
