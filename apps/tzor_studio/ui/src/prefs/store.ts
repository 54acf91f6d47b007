// The persisted preferences record shared by the main and presenter windows: one record under
// "tzor-studio-preferences", one migration chain, read once and written whole after every change.
// Its setters come from per-feature slices (./slices); each brings its value into range first.
// The live participant state of the transports never enters the record (src/live/).
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { isObject } from "../lib/guards";
import {
  createLiveControlStore,
  liveControlStore,
  type LiveControlState,
  type LiveControlStore,
} from "../shared/participants/control-store";
import {
  defaultPreferences,
  MEMORY_ONLY_KEYS,
  PREFERENCES_KEY,
  PREFERENCES_VERSION,
  type Preferences,
} from "./defaults";
import { migratePreferences } from "./migrate";
import { appearanceSlice, type AppearanceOperations } from "./slices/appearance";
import { capital, type Rec, type SliceContext } from "./slices/context";
import { firmwareSlice, type FirmwareOperations } from "./slices/firmware";
import { markersSlice, type MarkerOperations } from "./slices/markers";
import { offlineSlice, type OfflineOperations } from "./slices/offline";
import { presenterSlice, type PresenterOperations } from "./slices/presenter";
import { shellSlice } from "./slices/shell";
import { studySlice, type StudyOperations } from "./slices/study";
import { storageChoice, type KeyValueStorage } from "./storage";

export { numericSetting } from "./slices/context";

type Capital<K extends string> = `set${Capitalize<K>}`;
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each setter brings any input into range
export type KeySetters = { [K in keyof Preferences as Capital<K & string>]: (value: any) => void };

export type PreferenceOperations = AppearanceOperations &
  PresenterOperations &
  MarkerOperations &
  StudyOperations &
  FirmwareOperations &
  OfflineOperations;

export interface RecordOperations {
  // Reads the stored record again, as another window left it (the presenter follows the main
  // window this way).
  rereadStoredPreferences(): void;
}

export type PreferencesState = Preferences & KeySetters & PreferenceOperations & RecordOperations;

export interface StoredPreferences {
  preferences: Preferences;
  // What a migration step of an older record built of the live state, for this page load only.
  live: Partial<LiveControlState>;
}

export function readStoredRecord(storage: KeyValueStorage, now: number): StoredPreferences {
  const defaults = defaultPreferences();
  let raw: string | null = null;
  try {
    raw = storage.getItem(PREFERENCES_KEY);
  } catch {
    raw = null;
  }
  if (raw === null) return { preferences: defaults, live: {} };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { preferences: defaults, live: {} };
  }
  if (!isObject(parsed) || !isObject(parsed.state)) return { preferences: defaults, live: {} };
  const version = typeof parsed.version === "number" && Number.isFinite(parsed.version) ? parsed.version : 0;
  const migrated = migratePreferences(parsed.state, version, now);
  const out = { ...defaults, ...migrated } as Rec;
  const live: Partial<LiveControlState> = {};
  // Memory-only keys never come back from storage, except what a migration step just built.
  if (version !== PREFERENCES_VERSION) {
    if (Array.isArray(out.ingressControlParticipants))
      live.ingressControlParticipants =
        out.ingressControlParticipants as LiveControlState["ingressControlParticipants"];
    if (isObject(out.presenterControlStateByTransport))
      live.presenterControlStateByTransport =
        out.presenterControlStateByTransport as LiveControlState["presenterControlStateByTransport"];
  }
  for (const key of MEMORY_ONLY_KEYS) delete out[key];
  return { preferences: out as Preferences, live };
}

export function readStoredPreferences(storage: KeyValueStorage, now: number): Preferences {
  return readStoredRecord(storage, now).preferences;
}

export function persistedState(state: Rec): Rec {
  const out: Rec = {};
  for (const key of Object.keys(state)) {
    if (typeof state[key] === "function") continue;
    if ((MEMORY_ONLY_KEYS as readonly string[]).includes(key)) continue;
    out[key] = state[key];
  }
  return out;
}

export interface PreferencesDeps {
  storage: KeyValueStorage;
  now?: () => number;
  // The live store of the transports' participant sets; a store of its own when not given.
  live?: LiveControlStore;
}

export function createPreferencesStore(deps: PreferencesDeps): StoreApi<PreferencesState> {
  const now = deps.now ?? (() => Date.now());
  const live = deps.live ?? createLiveControlStore();
  const stored = readStoredRecord(deps.storage, now());
  const initial = stored.preferences;
  if (stored.live.ingressControlParticipants || stored.live.presenterControlStateByTransport)
    live.setState(stored.live);
  return createStore<PreferencesState>()((set, get) => {
    // The setters live on a shared prototype, so an update copies only the ~165 data keys, not
    // the ~350 keys of data and setters together. The copy is a spread literal: V8 keeps such an
    // object in fast mode, where Object.assign onto an empty object of this size falls back to a
    // dictionary and costs several times more. Writes stay close to a bare JSON write.
    const proto: Rec = {};
    const commit = (patch: Rec) => {
      set({ __proto__: proto, ...get(), ...patch } as unknown as PreferencesState, true);
      const record = { state: persistedState(get() as unknown as Rec), version: PREFERENCES_VERSION };
      deps.storage.setItem(PREFERENCES_KEY, JSON.stringify(record));
    };
    const setters: Rec = {};
    for (const key of Object.keys(initial)) setters[capital(key)] = (value: unknown) => commit({ [key]: value });
    const ctx: SliceContext = { commit, get: () => get(), now, live, setters };
    const operations = {
      ...shellSlice(ctx),
      ...appearanceSlice(ctx),
      ...presenterSlice(ctx),
      ...markersSlice(ctx),
      ...studySlice(ctx),
      ...firmwareSlice(ctx),
      ...offlineSlice(ctx),
    };
    const record: RecordOperations = {
      // Taken as stored and not written back, which would wake the writing window in turn.
      rereadStoredPreferences() {
        set(
          { __proto__: proto, ...readStoredRecord(deps.storage, now()).preferences } as unknown as PreferencesState,
          true,
        );
      },
    };
    Object.assign(proto, setters, operations, record);
    return { __proto__: proto, ...initial } as unknown as PreferencesState;
  });
}

let shared: StoreApi<PreferencesState> | null = null;

export function preferencesStore(): StoreApi<PreferencesState> {
  if (!shared) shared = createPreferencesStore({ storage: storageChoice(), live: liveControlStore() });
  return shared;
}

export function usePreferences<T>(selector: (state: PreferencesState) => T): T {
  return useStore(preferencesStore(), selector);
}
