// The persisted preferences record shared by the main and presenter windows. Every change goes
// through a setter that brings the value into range and writes the whole record back.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import {
  defaultPreferences,
  ECG_SOURCES,
  MEMORY_ONLY_KEYS,
  PREFERENCES_KEY,
  PREFERENCES_VERSION,
  WIDGET_TYPES,
  type Preferences,
} from "./defaults";
import { migratePreferences } from "./migrate";
import {
  activeProfileIdFor,
  applyBatteryTestPatch,
  applyExternalInputPatch,
  defaultShowProfiles,
  hrvDefaults,
  isRecord,
  normalizeHrvConfig,
  normalizeHrvSavedProfiles,
  normalizeLocalNetwork,
  normalizeManualMarkerPresets,
  normalizeMarkerAutomation,
  normalizeShowProfile,
  presetCode,
  presetLabel,
  presetSlug,
  showProfileAt,
  type ShowProfile,
} from "./records";
import { normalizeDeviceIds } from "./selection";
import { storageChoice, type KeyValueStorage } from "./storage";
import {
  confirmMain,
  controlTransportKey,
  cooldown,
  emptyControlState,
  mergeParticipants,
  normalizeControlState,
  normalizePhaseMap,
  normalizePicture,
  orderProfiles,
  phaseStage,
  positiveInt,
  type ParticipantControl,
  type PhaseMap,
  type PhaseRecord,
  type ProfileMap,
  type TransportControlState,
  type WearerProfile,
} from "./wearers";

type Rec = Record<string, unknown>;

// [key, lowest, highest, fallback for 0 or not-a-number, rounded first]
const NUMERIC: [keyof Preferences, number, number, number, boolean][] = [
  ["liveChartWindowSec", 3, 120, 12, true],
  ["liveChartSmoothingPoints", 1, 21, 1, true],
  ["presenterSerialBaud", 1200, 3_000_000, 115200, true],
  ["presenterMockDeviceCount", 1, 64, 4, true],
  ["presenterMockUpdateHz", 1, 100, 10, true],
  ["presenterMockHrBase", 40, 140, 72, false],
  ["presenterMockHrSwing", 0, 30, 6, false],
  ["presenterMockRrJitterMs", 0, 80, 4, false],
  ["presenterMockMotionIntensity", 0.1, 2.5, 1, false],
  ["presenterMockEcgRPeakAmpBase", 0.3, 2.2, 1.05, false],
  ["presenterMockEcgRPeakAmpSwing", 0, 1.2, 0.18, false],
  ["presenterMockEcgQrsWidthMs", 18, 90, 34, false],
  ["presenterMockEcgBaselineWander", 0, 0.2, 0.015, false],
  ["presenterMockBeatConfidence", 0, 100, 92, true],
  ["presenterMockRespRateBase", 6, 32, 14, false],
  ["presenterMockRespRateSwing", 0, 12, 3, false],
  ["presenterMockRespQuality", 0, 100, 88, true],
  ["presenterMockAnomalyPct", 0, 100, 3, false],
  ["presenterDeviceLimit", 1, 64, 4, true],
  ["presenterGraphWindowSec", 30, 3600, 300, true],
  ["presenterGraphLabelSizePx", 9, 22, 11, true],
  ["presenterPrimaryGraphSmoothing", 1, 24, 1, true],
  ["presenterPrimaryGraphLineWidth", 1, 8, 2.5, false],
  ["presenterPrimaryGraphAutoScalePaddingPct", 0, 100, 0, false],
  ["presenterSecondaryGraphSmoothing", 1, 24, 1, true],
  ["presenterSecondaryGraphLineWidth", 1, 8, 2.5, false],
  ["presenterSecondaryGraphAutoScalePaddingPct", 0, 100, 0, false],
  ["presenterMotionGraphScaleMax", 0.1, 4, 1, false],
  ["presenterWearerColumnWidthPx", 64, 220, 88, true],
  ["presenterRowGapPx", 2, 24, 8, true],
  ["presenterRowTransitionMs", 0, 1200, 280, true],
  ["presenterEcgSweepSec", 4, 30, 10, false],
  ["presenterEcgAmplitude", 0.5, 2.5, 1, false],
  ["presenterEcgLineWidth", 1, 4, 1.6, false],
  ["presenterEcgSmoothing", 1, 24, 1, true],
  ["presenterEcgAutoScalePaddingPct", 0, 100, 0, false],
  ["presenterEcgScaleFollow", 0.05, 1, 0.4, false],
  ["presenterEcgLeadGapMs", 0, 2500, 0, true],
  ["presenterEcgLockedBpm", 30, 180, 72, false],
  ["presenterPhaseAcclimationDurationSec", 1, 600, 30, true],
  ["presenterPhaseStartBufferDurationSec", 1, 600, 20, true],
  ["presenterPhaseMainDurationSec", 1, 3600, 120, true],
  ["presenterPhaseEndBufferDurationSec", 1, 600, 20, true],
  ["presenterPhaseCooldownDurationSec", 1, 600, 24, true],
  ["gatewayAutoOrchestratorMaxDevicesPerGateway", 1, 32, 4, true],
];

export function numericSetting(input: unknown, min: number, max: number, fallback: number, round: boolean): number {
  let n = Number(input);
  if (n === 0 || Number.isNaN(n)) n = fallback;
  if (round) n = Math.round(n);
  return Math.min(max, Math.max(min, n));
}

const COLOURS: [keyof Preferences, string][] = [
  ["presenterPrimaryGraphColorStart", "#22c55e"],
  ["presenterPrimaryGraphColorEnd", "#38bdf8"],
  ["presenterSecondaryGraphColorStart", "#22d3ee"],
  ["presenterSecondaryGraphColorEnd", "#8b5cf6"],
];

// [minimum key, maximum key, the gap kept between them]
const SCALES: [keyof Preferences, keyof Preferences, number][] = [
  ["presenterPrimaryGraphScaleMin", "presenterPrimaryGraphScaleMax", 0.1],
  ["presenterSecondaryGraphScaleMin", "presenterSecondaryGraphScaleMax", 0.1],
  ["presenterEcgScaleMin", "presenterEcgScaleMax", 0.05],
];

type Capital<K extends string> = `set${Capitalize<K>}`;
export type KeySetters = { [K in keyof Preferences as Capital<K & string>]: (value: any) => void };

export interface PreferenceOperations {
  setLiveVisibleChannels(family: string, list: string[]): void;
  setPresenterPictureOverlayCorner(corner: string, patch: Rec): void;
  setDeviceOriginalName(id: number | string, name: string): void;
  setDeviceGroupAssignment(id: number | string, group: number | null): void;
  setUsbGatewaySelectedDeviceIdsForPort(key: string, ids: unknown[]): void;
  setDeviceWearerProfile(id: number | string, patch: Partial<WearerProfile>): void;
  clearDeviceWearerProfile(id: number | string): void;
  confirmPresenterPhaseDeviceMain(id: number | string): void;
  movePresenterPhaseDeviceToCooldown(id: number | string): void;
  syncIngressControlParticipants(incoming: ParticipantControl[]): void;
  saveManualMarkerPreset(input: { code: unknown; label: unknown }): void;
  removeManualMarkerPreset(id: string): void;
  updateShowProfile(id: string, patch: Partial<ShowProfile>): void;
  addShowProfile(): void;
  removeShowProfile(id: string): void;
  resetHrvResearchConfig(): void;
  saveHrvResearchProfile(name: string): void;
  deleteHrvResearchProfile(id: string): void;
  rereadStoredPreferences(): void;
}

export type PreferencesState = Preferences & KeySetters & PreferenceOperations;

export function readStoredPreferences(storage: KeyValueStorage, now: number): Preferences {
  const defaults = defaultPreferences();
  let raw: string | null = null;
  try {
    raw = storage.getItem(PREFERENCES_KEY);
  } catch {
    raw = null;
  }
  if (raw === null) return defaults;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return defaults;
  }
  if (!isRecord(parsed) || !isRecord(parsed.state)) return defaults;
  const version = typeof parsed.version === "number" && Number.isFinite(parsed.version) ? parsed.version : 0;
  const migrated = migratePreferences(parsed.state, version, now);
  const out = { ...defaults, ...migrated } as Preferences;
  // Memory-only keys never come back from storage, except what a migration step just built.
  if (version === PREFERENCES_VERSION) {
    out.ingressControlParticipants = [];
    out.presenterControlStateByTransport = {};
  }
  return out;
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

function capital(key: string): string {
  return `set${key[0].toUpperCase()}${key.slice(1)}`;
}

export interface PreferencesDeps {
  storage: KeyValueStorage;
  now?: () => number;
}

export function createPreferencesStore(deps: PreferencesDeps): StoreApi<PreferencesState> {
  const now = deps.now ?? (() => Date.now());
  const initial = readStoredPreferences(deps.storage, now());
  return createStore<PreferencesState>()((set, get) => {
    const data = () => get() as unknown as Rec;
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
    for (const [key, min, max, fallback, round] of NUMERIC) {
      setters[capital(key)] = (value: unknown) => commit({ [key]: numericSetting(value, min, max, fallback, round) });
    }
    for (const [key, fallback] of COLOURS) {
      setters[capital(key)] = (value: unknown) => commit({ [key]: typeof value === "string" && value !== "" ? value : fallback });
    }
    for (const [minKey, maxKey, gap] of SCALES) {
      setters[capital(minKey)] = (value: unknown) => {
        const n = Number(value);
        const v = Number.isNaN(n) ? 0 : n;
        commit({ [minKey]: Math.min(v, (data()[maxKey] as number) - gap) });
      };
      setters[capital(maxKey)] = (value: unknown) => {
        const n = Number(value);
        const v = n === 0 || Number.isNaN(n) ? 1 : n;
        commit({ [maxKey]: Math.max(v, (data()[minKey] as number) + gap) });
      };
    }
    const oneOf = (key: string, allowed: readonly string[], fallback: string) => {
      setters[capital(key)] = (value: unknown) =>
        commit({ [key]: allowed.includes(value as string) ? value : fallback });
    };
    oneOf("presenterEcgFilterPreset", ["clinical", "soft", "aggressive"], "clinical");
    oneOf("presenterFirstEcgSource", ECG_SOURCES, "reconstructed");
    oneOf("presenterSecondEcgSource", ECG_SOURCES, "reconstructed");
    oneOf("presenterThirdEcgSource", ECG_SOURCES, "reconstructed");
    oneOf("presenterFirstWidgetType", WIDGET_TYPES, "hr_number");
    oneOf("presenterSecondWidgetType", WIDGET_TYPES, "resp");
    oneOf("presenterThirdWidgetType", WIDGET_TYPES, "none");
    oneOf("gatewayAutoOrchestratorMode", ["balanced", "gateway_last_seen"], "balanced");
    setters.setPresenterEcgNotchHz = (value: unknown) => commit({ presenterEcgNotchHz: Number(value) === 60 ? 60 : 50 });
    setters.setPresenterPictureColumnWidthPx = (value: unknown) => {
      const n = Number(value);
      if (Number.isNaN(n)) return;
      commit({ presenterPictureColumnWidthPx: Math.min(360, Math.max(160, Math.round(n))) });
    };
    const label = (key: string, fallback: string) => {
      setters[capital(key)] = (value: unknown) => {
        const text = typeof value === "string" ? value.trim() : "";
        commit({ [key]: text === "" ? fallback : text });
      };
    };
    label("presenterPhaseAcclimationLabel", "Anticipation");
    label("presenterPhaseMainLabel", "Main Stage");
    label("presenterPhaseCooldownLabel", "Cooldown");
    setters.setPresenterPhaseAcclimationMotionMode = () =>
      commit({ presenterPhaseAcclimationMotionMode: "left_to_right_hold" });
    setters.setPresenterPhaseAcclimationBoundaryPct = (value: unknown) => {
      const acclimation = numericSetting(value, 8, 60, 24, true);
      const cooldownPct = Math.min(92, Math.max(get().presenterPhaseCooldownBoundaryPct, acclimation + 10));
      commit({ presenterPhaseAcclimationBoundaryPct: acclimation, presenterPhaseCooldownBoundaryPct: cooldownPct });
    };
    setters.setPresenterPhaseCooldownBoundaryPct = (value: unknown) => {
      commit({
        presenterPhaseCooldownBoundaryPct: numericSetting(value, get().presenterPhaseAcclimationBoundaryPct + 10, 92, 72, true),
      });
    };
    setters.setPresenterMarkerAutomationConfig = (patch: unknown) =>
      commit({
        presenterMarkerAutomationConfig: normalizeMarkerAutomation({
          ...get().presenterMarkerAutomationConfig,
          ...(isRecord(patch) ? patch : {}),
        }),
      });
    setters.setManualMarkerPresets = (list: unknown) => commit({ manualMarkerPresets: normalizeManualMarkerPresets(list) });
    setters.setActiveShowProfileId = (id: unknown) =>
      commit({ activeShowProfileId: activeProfileIdFor(id, get().showProfiles) });
    setters.setLocalNetworkConfig = (patch: unknown) =>
      commit({ localNetworkConfig: normalizeLocalNetwork({ ...get().localNetworkConfig, ...(isRecord(patch) ? patch : {}) }) });
    setters.setBatteryTestConfig = (patch: unknown) =>
      commit({ batteryTestConfig: applyBatteryTestPatch(get().batteryTestConfig, isRecord(patch) ? patch : {}) });
    setters.setExternalInputConfig = (patch: unknown) =>
      commit({ externalInputConfig: applyExternalInputPatch(get().externalInputConfig, isRecord(patch) ? patch : {}) });
    setters.setHrvResearchConfig = (patch: unknown) =>
      commit({ hrvResearchConfig: normalizeHrvConfig({ ...get().hrvResearchConfig, ...(isRecord(patch) ? patch : {}) }) });
    setters.setPresenterTransport = (transport: unknown) => {
      const next = String(transport);
      const state = get();
      if (next === state.presenterTransport) return;
      const byTransport = { ...(state.presenterControlStateByTransport as Record<string, TransportControlState>) };
      byTransport[controlTransportKey(state.presenterTransport)] = currentControlState();
      const loaded = byTransport[controlTransportKey(next)]
        ? normalizeControlState(byTransport[controlTransportKey(next)], now())
        : emptyControlState();
      commit({ ...loaded, presenterControlStateByTransport: byTransport, presenterTransport: next });
    };

    const currentControlState = (): TransportControlState => {
      const s = get();
      return {
        deviceWearerProfiles: s.deviceWearerProfiles as ProfileMap,
        presenterPhaseAssignments: s.presenterPhaseAssignments as PhaseMap,
        presenterDeviceGraphResetMs: s.presenterDeviceGraphResetMs,
      };
    };
    const profiles = () => get().deviceWearerProfiles as ProfileMap;
    const phases = () => get().presenterPhaseAssignments as PhaseMap;

    const operations: PreferenceOperations = {
      setLiveVisibleChannels(family, list) {
        commit({ [family === "core" ? "liveVisibleChannelsCore" : "liveVisibleChannelsWrist"]: [...list] });
      },
      setPresenterPictureOverlayCorner(corner, patch) {
        const config = get().presenterPictureOverlayConfig as Record<string, Rec>;
        if (!(corner in config)) return;
        commit({ presenterPictureOverlayConfig: { ...config, [corner]: { ...config[corner], ...patch } } });
      },
      setDeviceOriginalName(id, name) {
        const names = { ...get().deviceOriginalNames };
        const text = String(name ?? "").trim();
        if (text === "") delete names[String(id)];
        else names[String(id)] = text;
        commit({ deviceOriginalNames: names });
      },
      setDeviceGroupAssignment(id, group) {
        const groups = { ...get().deviceGroupAssignments };
        if (group === null || group === undefined) {
          delete groups[String(id)];
        } else {
          const n = Number(group);
          if (Number.isNaN(n)) return;
          if (n <= 0) delete groups[String(id)];
          else groups[String(id)] = Math.min(255, Math.max(1, Math.trunc(n)));
        }
        commit({ deviceGroupAssignments: groups });
      },
      setUsbGatewaySelectedDeviceIdsForPort(key, ids) {
        const k = String(key ?? "").trim();
        if (k === "") return;
        const map = { ...get().usbGatewaySelectedDeviceIdsByPort };
        const list = normalizeDeviceIds(ids);
        if (list.length === 0) delete map[k];
        else map[k] = list;
        commit({ usbGatewaySelectedDeviceIdsByPort: map });
      },
      setDeviceWearerProfile(id, patch) {
        const key = String(id);
        const t = now();
        const current = profiles()[key];
        const hadWearer = current !== undefined && current.wearerName !== "";
        const name = typeof patch.wearerName === "string" ? patch.wearerName.trim() : (current?.wearerName ?? "");
        const has = name !== "";
        const position = "queuePosition" in patch ? positiveInt(patch.queuePosition) : null;
        const assigned = "queueAssignedAtMs" in patch ? positiveInt(patch.queueAssignedAtMs) : null;
        const next: WearerProfile = {
          ...(current ?? { wearerName: "", profileImageDataUrl: "", queuePosition: null, queueAssignedAtMs: null }),
          ...patch,
          wearerName: name,
          profileImageDataUrl: normalizePicture(
            "profileImageDataUrl" in patch ? patch.profileImageDataUrl : current?.profileImageDataUrl,
          ),
          queuePosition: has ? (position ?? current?.queuePosition ?? null) : null,
          queueAssignedAtMs: has ? (assigned ?? (hadWearer ? current!.queueAssignedAtMs : null) ?? t) : null,
        };
        const patchOut: Rec = { deviceWearerProfiles: orderProfiles({ ...profiles(), [key]: next }, t) };
        if (hadWearer && !has) {
          const phaseMap = { ...phases() };
          delete phaseMap[key];
          patchOut.presenterPhaseAssignments = phaseMap;
          patchOut.presenterDeviceGraphResetMs = { ...get().presenterDeviceGraphResetMs, [key]: t };
        }
        commit(patchOut);
      },
      clearDeviceWearerProfile(id) {
        const key = String(id);
        const t = now();
        const map = { ...profiles() };
        delete map[key];
        const phaseMap = { ...phases() };
        delete phaseMap[key];
        commit({
          deviceWearerProfiles: orderProfiles(map, t),
          presenterPhaseAssignments: phaseMap,
          presenterDeviceGraphResetMs: { ...get().presenterDeviceGraphResetMs, [key]: t },
        });
      },
      confirmPresenterPhaseDeviceMain(id) {
        const key = String(id);
        const record = phases()[key];
        if (!profiles()[key]?.wearerName || !record) return;
        commit({ presenterPhaseAssignments: normalizePhaseMap({ ...phases(), [key]: confirmMain(record, now()) }) });
      },
      movePresenterPhaseDeviceToCooldown(id) {
        const key = String(id);
        if (!profiles()[key]?.wearerName) return;
        const other = Object.entries(phases()).some(
          ([k, r]) => k !== key && phaseStage(r as PhaseRecord) === "recovery",
        );
        if (other) return;
        const record = (phases()[key] as PhaseRecord | undefined) ?? null;
        commit({ presenterPhaseAssignments: normalizePhaseMap({ ...phases(), [key]: cooldown(record, now()) }) });
      },
      syncIngressControlParticipants(incoming) {
        const t = now();
        const result = mergeParticipants({
          previous: get().ingressControlParticipants as ParticipantControl[],
          incoming,
          profiles: profiles(),
          phases: phases(),
          now: t,
        });
        if (!result) return;
        const byTransport = { ...(get().presenterControlStateByTransport as Record<string, TransportControlState>) };
        byTransport[controlTransportKey(get().presenterTransport)] = {
          deviceWearerProfiles: result.profiles,
          presenterPhaseAssignments: result.phases,
          presenterDeviceGraphResetMs: get().presenterDeviceGraphResetMs,
        };
        commit({
          deviceWearerProfiles: result.profiles,
          presenterPhaseAssignments: result.phases,
          ingressControlParticipants: result.merged,
          presenterControlStateByTransport: byTransport,
        });
      },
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
        commit({ showProfiles: list, activeShowProfileId: active === id ? (list[0]?.id ?? "set-a") : activeProfileIdFor(active, list) });
      },
      resetHrvResearchConfig() {
        commit({ hrvResearchConfig: hrvDefaults() });
      },
      saveHrvResearchProfile(name) {
        const text = String(name ?? "").trim().slice(0, 60);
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
      // Another window wrote the record: take it as stored, without writing it back (which
      // would wake that window in turn). The memory-only keys stay this page's own.
      rereadStoredPreferences() {
        const record = readStoredPreferences(deps.storage, now());
        const current = get();
        set(
          {
            __proto__: proto,
            ...record,
            ingressControlParticipants: current.ingressControlParticipants,
            presenterControlStateByTransport: current.presenterControlStateByTransport,
          } as unknown as PreferencesState,
          true,
        );
      },
    };
    Object.assign(proto, setters, operations);
    return { __proto__: proto, ...initial } as unknown as PreferencesState;
  });
}

let shared: StoreApi<PreferencesState> | null = null;

export function preferencesStore(): StoreApi<PreferencesState> {
  if (!shared) shared = createPreferencesStore({ storage: storageChoice() });
  return shared;
}

export function usePreferences<T>(selector: (state: PreferencesState) => T): T {
  return useStore(preferencesStore(), selector);
}
