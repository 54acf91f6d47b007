// Live participant state of this page load, never persisted: the back end's last participant list
// and, per transport, the wearer profiles and phase records set aside while another transport is
// shown. The persisted profiles and phases of the shown transport are preference slices.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import type { ParticipantControl } from "../../live/participants";
import type { TransportControlState } from "./wearers";

export interface LiveControlState {
  ingressControlParticipants: ParticipantControl[];
  presenterControlStateByTransport: Record<string, TransportControlState>;
}

export type LiveControlStore = StoreApi<LiveControlState>;

export function createLiveControlStore(seed: Partial<LiveControlState> = {}): LiveControlStore {
  return createStore<LiveControlState>()(() => ({
    ingressControlParticipants: seed.ingressControlParticipants ?? [],
    presenterControlStateByTransport: seed.presenterControlStateByTransport ?? {},
  }));
}

let shared: LiveControlStore | null = null;

export function liveControlStore(): LiveControlStore {
  if (!shared) shared = createLiveControlStore();
  return shared;
}

export function useLiveControl<T>(selector: (state: LiveControlState) => T): T {
  return useStore(liveControlStore(), selector);
}
