// Study slice: the show profiles (sets), the local network, the battery test, the external inputs
// and the coordinator's settings.
import type { Preferences } from "../defaults";
import {
  activeProfileIdFor,
  applyBatteryTestPatch,
  applyExternalInputPatch,
  defaultShowProfiles,
  isObject,
  normalizeLocalNetwork,
  normalizeShowProfile,
  showProfileAt,
  type ShowProfile,
} from "../records";
import type { SliceContext } from "./context";

// The record's keys of this slice.
export const STUDY_KEYS = [
  "activeShowProfileId",
  "showProfiles",
  "localNetworkConfig",
  "batteryTestConfig",
  "externalInputConfig",
  "coordinatorGatewayUrl",
  "coordinatorLastHealthCheck",
  "coordinatorAutoLaunchEnabled",
  "coordinatorDeviceName",
  "coordinatorStaticPath",
] as const satisfies readonly (keyof Preferences)[];

export interface StudyOperations {
  updateShowProfile(id: string, patch: Partial<ShowProfile>): void;
  addShowProfile(): void;
  removeShowProfile(id: string): void;
}

export function studySlice({ commit, get, setters }: SliceContext): StudyOperations {
  setters.setActiveShowProfileId = (id: unknown) =>
    commit({ activeShowProfileId: activeProfileIdFor(id, get().showProfiles) });
  setters.setLocalNetworkConfig = (patch: unknown) =>
    commit({
      localNetworkConfig: normalizeLocalNetwork({ ...get().localNetworkConfig, ...(isObject(patch) ? patch : {}) }),
    });
  setters.setBatteryTestConfig = (patch: unknown) =>
    commit({ batteryTestConfig: applyBatteryTestPatch(get().batteryTestConfig, isObject(patch) ? patch : {}) });
  setters.setExternalInputConfig = (patch: unknown) =>
    commit({ externalInputConfig: applyExternalInputPatch(get().externalInputConfig, isObject(patch) ? patch : {}) });
  return {
    updateShowProfile(id, patch) {
      const list = get().showProfiles;
      const index = list.findIndex((p) => p.id === id);
      if (index < 0) return;
      const previous = list[index];
      const next = [...list];
      next[index] = normalizeShowProfile({ ...previous, ...patch, id: previous.id }, previous);
      commit({ showProfiles: next });
    },
    addShowProfile() {
      const list = get().showProfiles;
      const used = new Set(list.map((p) => p.id));
      // After a removal "set-<n+1>" can still be in use; take the next free number.
      let k = list.length + 1;
      while (used.has(`set-${k}`)) k += 1;
      const profile = showProfileAt(k);
      commit({ showProfiles: [...list, profile], activeShowProfileId: profile.id });
    },
    removeShowProfile(id) {
      let list = get().showProfiles.filter((p) => p.id !== id);
      if (list.length === 0) list = defaultShowProfiles();
      const active = get().activeShowProfileId;
      commit({
        showProfiles: list,
        activeShowProfileId: active === id ? (list[0]?.id ?? "set-a") : activeProfileIdFor(active, list),
      });
    },
  };
}
