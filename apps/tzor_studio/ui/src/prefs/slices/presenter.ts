// Presenter slice: the presenter screen's display settings, its mock and serial sources, the phase
// model's settings and the shown transport's wearer profiles and phase records, which the
// presenter window reads through the stored record.
import { ECG_SOURCES, WIDGET_TYPES, type Preferences } from "../defaults";
import {
  confirmMain,
  cooldown,
  normalizePhaseMap,
  phaseStage,
  type PhaseMap,
  type PhaseRecord,
} from "../../shared/participants/phases";
import {
  controlTransportKey,
  emptyControlState,
  normalizeControlState,
  normalizePicture,
  orderProfiles,
  positiveInt,
  type ProfileMap,
  type TransportControlState,
  type WearerProfile,
} from "../../shared/participants/wearers";
import {
  addNumeric,
  addOneOf,
  capital,
  numericSetting,
  type NumericRule,
  type Rec,
  type SliceContext,
} from "./context";

// The record's keys of this slice.
export const PRESENTER_KEYS = [
  "presenterTransport",
  "presenterSerialPort",
  "presenterSerialBaud",
  "presenterMockDeviceCount",
  "presenterMockUpdateHz",
  "presenterMockHrBase",
  "presenterMockHrSwing",
  "presenterMockRrJitterMs",
  "presenterMockMotionIntensity",
  "presenterMockEcgRPeakAmpBase",
  "presenterMockEcgRPeakAmpSwing",
  "presenterMockEcgQrsWidthMs",
  "presenterMockEcgBaselineWander",
  "presenterMockEcgCleanPattern",
  "presenterMockBeatConfidence",
  "presenterMockRespRateBase",
  "presenterMockRespRateSwing",
  "presenterMockRespQuality",
  "presenterMockAnomalyPct",
  "presenterDeviceLimit",
  "presenterGraphWindowSec",
  "presenterGraphLabelSizePx",
  "presenterPrimaryGraphMetric",
  "presenterSecondaryGraphMetric",
  "presenterPrimaryGraphSmoothing",
  "presenterPrimaryGraphLineWidth",
  "presenterPrimaryGraphAutoScale",
  "presenterPrimaryGraphLockScaleAcrossDevices",
  "presenterPrimaryGraphAutoScalePaddingPct",
  "presenterPrimaryGraphScaleMin",
  "presenterPrimaryGraphScaleMax",
  "presenterPrimaryGraphColorStart",
  "presenterPrimaryGraphColorEnd",
  "presenterPrimaryGraphAreaFill",
  "presenterSecondaryGraphSmoothing",
  "presenterSecondaryGraphLineWidth",
  "presenterSecondaryGraphAutoScale",
  "presenterSecondaryGraphLockScaleAcrossDevices",
  "presenterSecondaryGraphAutoScalePaddingPct",
  "presenterSecondaryGraphScaleMin",
  "presenterSecondaryGraphScaleMax",
  "presenterSecondaryGraphColorStart",
  "presenterSecondaryGraphColorEnd",
  "presenterSecondaryGraphAreaFill",
  "presenterMotionGraphScaleMax",
  "presenterShowHrGraph",
  "presenterShowSecondaryGraph",
  "presenterShowWearerInfo",
  "presenterWearerColumnWidthPx",
  "presenterRowGapPx",
  "presenterRowTransitionMs",
  "presenterShowGraphGuides",
  "presenterShowGraphYLabels",
  "presenterShowGraphCurrentDot",
  "presenterShowGraphInfoOverlays",
  "presenterEcgSweepSec",
  "presenterEcgAmplitude",
  "presenterEcgLineWidth",
  "presenterEcgSmoothing",
  "presenterEcgAutoScale",
  "presenterEcgAutoScalePaddingPct",
  "presenterEcgScaleMin",
  "presenterEcgScaleMax",
  "presenterEcgScaleFollow",
  "presenterEcgLeadGapMs",
  "presenterEcgLockRenderClock",
  "presenterEcgLockedBpm",
  "presenterEcgShowDebug",
  "presenterEcgBandpassEnabled",
  "presenterEcgNotchEnabled",
  "presenterEcgNotchHz",
  "presenterEcgQrsOverlayEnabled",
  "presenterEcgFilterPreset",
  "presenterFirstEcgSource",
  "presenterSecondEcgSource",
  "presenterThirdEcgSource",
  "presenterFirstWidgetType",
  "presenterSecondWidgetType",
  "presenterThirdWidgetType",
  "presenterPictureOverlayConfig",
  "presenterPictureColumnWidthPx",
  "presenterShowEcgTrendGraph",
  "presenterEcgTrendMetric",
  "presenterEcgTrendColorStart",
  "presenterEcgTrendColorEnd",
  "presenterEcgTrendLineWidth",
  "presenterEcgTrendSmoothing",
  "presenterEcgTrendAutoScale",
  "presenterEcgTrendAutoScalePaddingPct",
  "presenterEcgTrendScaleMin",
  "presenterEcgTrendScaleMax",
  "presenterEcgTrendDownsampleTarget",
  "presenterEcgTrendAreaFill",
  "presenterMinimalMode",
  "presenterMinimalShowLabels",
  "presenterPhaseModeEnabled",
  "presenterGroupModeEnabled",
  "presenterPhaseAcclimationLabel",
  "presenterPhaseMainLabel",
  "presenterPhaseCooldownLabel",
  "presenterPhaseAcclimationMotionMode",
  "presenterPhaseAcclimationBoundaryPct",
  "presenterPhaseCooldownBoundaryPct",
  "presenterPhaseAcclimationDurationSec",
  "presenterPhaseStartBufferDurationSec",
  "presenterPhaseMainDurationSec",
  "presenterPhaseEndBufferDurationSec",
  "presenterPhaseCooldownDurationSec",
  "deviceWearerProfiles",
  "presenterPhaseAssignments",
  "presenterDeviceGraphResetMs",
  "presenterSampleRateHz",
  "presenterShowMotion",
  "presenterShowCurrentHr",
  "presenterShowIbi",
  "presenterShowHrv",
  "presenterLayoutLocked",
  "presenterWidgetLayouts",
] as const satisfies readonly (keyof Preferences)[];

const NUMERIC: NumericRule[] = [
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
];

const COLOURS: [string, string][] = [
  ["presenterPrimaryGraphColorStart", "#22c55e"],
  ["presenterPrimaryGraphColorEnd", "#38bdf8"],
  ["presenterSecondaryGraphColorStart", "#22d3ee"],
  ["presenterSecondaryGraphColorEnd", "#8b5cf6"],
];

// [minimum key, maximum key, the gap kept between them]
const SCALES: [string, string, number][] = [
  ["presenterPrimaryGraphScaleMin", "presenterPrimaryGraphScaleMax", 0.1],
  ["presenterSecondaryGraphScaleMin", "presenterSecondaryGraphScaleMax", 0.1],
  ["presenterEcgScaleMin", "presenterEcgScaleMax", 0.05],
];

export interface PresenterOperations {
  setPresenterPictureOverlayCorner(corner: string, patch: Rec): void;
  setDeviceWearerProfile(id: number | string, patch: Partial<WearerProfile>): void;
  clearDeviceWearerProfile(id: number | string): void;
  confirmPresenterPhaseDeviceMain(id: number | string): void;
  movePresenterPhaseDeviceToCooldown(id: number | string): void;
  // The shown transport's profiles and phases as the back end's participant list left them.
  replaceParticipantState(profiles: ProfileMap, phases: PhaseMap): void;
}

export function presenterSlice(ctx: SliceContext): PresenterOperations {
  const { commit, get, now, setters } = ctx;
  const data = () => get() as unknown as Rec;
  addNumeric(ctx, NUMERIC);
  for (const [key, fallback] of COLOURS) {
    setters[capital(key)] = (value: unknown) =>
      commit({ [key]: typeof value === "string" && value !== "" ? value : fallback });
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
  addOneOf(ctx, "presenterEcgFilterPreset", ["clinical", "soft", "aggressive"], "clinical");
  addOneOf(ctx, "presenterFirstEcgSource", ECG_SOURCES, "reconstructed");
  addOneOf(ctx, "presenterSecondEcgSource", ECG_SOURCES, "reconstructed");
  addOneOf(ctx, "presenterThirdEcgSource", ECG_SOURCES, "reconstructed");
  addOneOf(ctx, "presenterFirstWidgetType", WIDGET_TYPES, "hr_number");
  addOneOf(ctx, "presenterSecondWidgetType", WIDGET_TYPES, "resp");
  addOneOf(ctx, "presenterThirdWidgetType", WIDGET_TYPES, "none");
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
      presenterPhaseCooldownBoundaryPct: numericSetting(
        value,
        get().presenterPhaseAcclimationBoundaryPct + 10,
        92,
        72,
        true,
      ),
    });
  };

  const profiles = () => get().deviceWearerProfiles as ProfileMap;
  const phases = () => get().presenterPhaseAssignments as PhaseMap;
  const currentControlState = (): TransportControlState => ({
    deviceWearerProfiles: profiles(),
    presenterPhaseAssignments: phases(),
    presenterDeviceGraphResetMs: get().presenterDeviceGraphResetMs,
  });
  // The shown transport's set goes to the live store; the next one's comes back from it.
  setters.setPresenterTransport = (transport: unknown) => {
    const next = String(transport);
    const state = get();
    if (next === state.presenterTransport) return;
    const byTransport = { ...ctx.live.getState().presenterControlStateByTransport };
    byTransport[controlTransportKey(state.presenterTransport)] = currentControlState();
    const loaded = byTransport[controlTransportKey(next)]
      ? normalizeControlState(byTransport[controlTransportKey(next)], now())
      : emptyControlState();
    ctx.live.setState({ presenterControlStateByTransport: byTransport });
    commit({ ...loaded, presenterTransport: next });
  };

  return {
    setPresenterPictureOverlayCorner(corner, patch) {
      const config = get().presenterPictureOverlayConfig as Record<string, Rec>;
      if (!(corner in config)) return;
      commit({ presenterPictureOverlayConfig: { ...config, [corner]: { ...config[corner], ...patch } } });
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
      const other = Object.entries(phases()).some(([k, r]) => k !== key && phaseStage(r as PhaseRecord) === "recovery");
      if (other) return;
      const record = (phases()[key] as PhaseRecord | undefined) ?? null;
      commit({ presenterPhaseAssignments: normalizePhaseMap({ ...phases(), [key]: cooldown(record, now()) }) });
    },
    replaceParticipantState(profileMap, phaseMap) {
      commit({ deviceWearerProfiles: profileMap, presenterPhaseAssignments: phaseMap });
    },
  };
}
