// Markers slice: the automatic presenter markers' delivery settings and the manual marker presets.
import type { Preferences } from "../defaults";
import { isObject } from "../../lib/guards";
import {
  normalizeManualMarkerPresets,
  normalizeMarkerAutomation,
  presetCode,
  presetLabel,
  presetSlug,
} from "../records";
import type { SliceContext } from "./context";

// The record's keys of this slice.
export const MARKER_KEYS = [
  "presenterMarkerAutomationConfig",
  "manualMarkerPresets",
] as const satisfies readonly (keyof Preferences)[];

export interface MarkerOperations {
  saveManualMarkerPreset(input: { code: unknown; label: unknown }): void;
  removeManualMarkerPreset(id: string): void;
}

export function markersSlice({ commit, get, setters }: SliceContext): MarkerOperations {
  setters.setPresenterMarkerAutomationConfig = (patch: unknown) =>
    commit({
      presenterMarkerAutomationConfig: normalizeMarkerAutomation({
        ...get().presenterMarkerAutomationConfig,
        ...(isObject(patch) ? patch : {}),
      }),
    });
  setters.setManualMarkerPresets = (list: unknown) =>
    commit({ manualMarkerPresets: normalizeManualMarkerPresets(list) });
  return {
    saveManualMarkerPreset(input) {
      const code = presetCode(input.code);
      const text = presetLabel(input.label);
      if (code === null || text === "") return;
      const list = get().manualMarkerPresets;
      if (list.some((p) => p.code === code && p.label.toLowerCase() === text.toLowerCase())) return;
      commit({
        manualMarkerPresets: normalizeManualMarkerPresets([
          ...list,
          { id: `custom-${code}-${presetSlug(text)}`, code, label: text, builtIn: false },
        ]),
      });
    },
    removeManualMarkerPreset(id) {
      const list = get().manualMarkerPresets;
      const target = list.find((p) => p.id === id);
      if (!target || target.builtIn) return;
      commit({ manualMarkerPresets: list.filter((p) => p.id !== id) });
    },
  };
}
