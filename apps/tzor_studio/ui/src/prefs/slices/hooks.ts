// Selector hooks over one slice of the preferences: a tool that reads and sets the presenter's
// settings imports `usePresenterPreferences`, typed to that slice's keys, setters and operations.
import { usePreferences, type KeySetters } from "../store";
import type { Preferences } from "../defaults";
import type { AppearanceOperations, APPEARANCE_KEYS } from "./appearance";
import type { FirmwareOperations, FIRMWARE_KEYS } from "./firmware";
import type { MarkerOperations, MARKER_KEYS } from "./markers";
import type { OfflineOperations, OFFLINE_KEYS } from "./offline";
import type { PresenterOperations, PRESENTER_KEYS } from "./presenter";
import type { SHELL_KEYS } from "./shell";
import type { StudyOperations, STUDY_KEYS } from "./study";

type Keys<L extends readonly (keyof Preferences)[]> = L[number];
export type SliceState<K extends keyof Preferences, O = unknown> = Pick<Preferences, K> &
  Pick<KeySetters, Extract<`set${Capitalize<K & string>}`, keyof KeySetters>> &
  O;

const slice =
  <S>() =>
  <T>(selector: (state: S) => T): T =>
    usePreferences((state) => selector(state as unknown as S));

export const useShellPreferences = slice<SliceState<Keys<typeof SHELL_KEYS>>>();
export const useAppearancePreferences = slice<SliceState<Keys<typeof APPEARANCE_KEYS>, AppearanceOperations>>();
export const usePresenterPreferences = slice<SliceState<Keys<typeof PRESENTER_KEYS>, PresenterOperations>>();
export const useMarkerPreferences = slice<SliceState<Keys<typeof MARKER_KEYS>, MarkerOperations>>();
export const useStudyPreferences = slice<SliceState<Keys<typeof STUDY_KEYS>, StudyOperations>>();
export const useFirmwarePreferences = slice<SliceState<Keys<typeof FIRMWARE_KEYS>, FirmwareOperations>>();
export const useOfflinePreferences = slice<SliceState<Keys<typeof OFFLINE_KEYS>, OfflineOperations>>();
