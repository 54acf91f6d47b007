// The preferences the presenter reads, taken from the shared record in one shallow selection, so
// a change elsewhere in the record renders nothing here.
import { useShallow } from "zustand/react/shallow";
import type { Preferences } from "../prefs/defaults";
import { usePreferences, type PreferencesState } from "../prefs/store";

const READ = (key: string) =>
  key.startsWith("presenter") ||
  key === "darkModeEnabled" ||
  key === "debugBadgesEnabled" ||
  key === "hrvResearchConfig" ||
  key === "deviceWearerProfiles" ||
  key === "deviceGroupAssignments" ||
  key === "usbGatewaySelectedDeviceIdsByPort";

export type PresenterSettings = Pick<
  Preferences,
  | Extract<keyof Preferences, `presenter${string}`>
  | "darkModeEnabled"
  | "debugBadgesEnabled"
  | "hrvResearchConfig"
  | "deviceWearerProfiles"
  | "deviceGroupAssignments"
  | "usbGatewaySelectedDeviceIdsByPort"
>;

function select(state: PreferencesState): PresenterSettings {
  const out: Record<string, unknown> = {};
  for (const key in state) {
    const value = (state as unknown as Record<string, unknown>)[key];
    if (typeof value !== "function" && READ(key)) out[key] = value;
  }
  return out as PresenterSettings;
}

export function usePresenterSettings(): PresenterSettings {
  return usePreferences(useShallow(select));
}
