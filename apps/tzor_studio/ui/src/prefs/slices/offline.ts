// Offline tools slice: the hybrid worker's paths and defaults, the HRV research configuration and
// its saved profiles.
import type { Preferences } from "../defaults";
import { isObject } from "../../lib/guards";
import { hrvDefaults, normalizeHrvConfig, normalizeHrvSavedProfiles } from "../records";
import type { SliceContext } from "./context";

// The record's keys of this slice.
export const OFFLINE_KEYS = [
  "hybridWorkerPath",
  "hybridOutputDir",
  "hybridBatchConcurrency",
  "hybridFeatureProfiles",
  "hrvResearchConfig",
  "hrvSavedProfiles",
] as const satisfies readonly (keyof Preferences)[];

export interface OfflineOperations {
  resetHrvResearchConfig(): void;
  saveHrvResearchProfile(name: string): void;
  deleteHrvResearchProfile(id: string): void;
}

export function offlineSlice({ commit, get, now, setters }: SliceContext): OfflineOperations {
  setters.setHrvResearchConfig = (patch: unknown) =>
    commit({
      hrvResearchConfig: normalizeHrvConfig({ ...get().hrvResearchConfig, ...(isObject(patch) ? patch : {}) }),
    });
  return {
    resetHrvResearchConfig() {
      commit({ hrvResearchConfig: hrvDefaults() });
    },
    saveHrvResearchProfile(name) {
      const text = String(name ?? "")
        .trim()
        .slice(0, 60);
      if (text === "") return;
      const saved = normalizeHrvSavedProfiles(get().hrvSavedProfiles);
      const same = saved.find((p) => p.name.toLowerCase() === text.toLowerCase());
      const id = same ? same.id : `hrv-${now().toString(36)}`;
      const config = normalizeHrvConfig(get().hrvResearchConfig);
      commit({
        hrvSavedProfiles: normalizeHrvSavedProfiles([{ id, name: text, config }, ...saved.filter((p) => p.id !== id)]),
      });
    },
    deleteHrvResearchProfile(id) {
      commit({ hrvSavedProfiles: normalizeHrvSavedProfiles(get().hrvSavedProfiles).filter((p) => p.id !== id) });
    },
  };
}
