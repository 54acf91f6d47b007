// Brings a stored preferences state of an older (or unknown newer) version to the current one.
// Versions 0-32 take only their own step and then the defaults; 33-52 walk every later step and
// end with the closing normalisation; a record at the current version is taken as stored.
import { defaultOverlayConfig, ECG_TREND_DEFAULTS, PREFERENCES_VERSION } from "./defaults";
import {
  activeProfileIdFor,
  defaultBatteryTest,
  defaultExternalInput,
  defaultLocalNetwork,
  hrvDefaults,
  isObject,
  normalizeHrvConfig,
  normalizeHrvSavedProfiles,
  normalizeLocalNetwork,
  normalizeManualMarkerPresets,
  normalizeMarkerAutomation,
  normalizeShowProfiles,
} from "./records";
import { normalizePhaseMap } from "../shared/participants/phases";
import { controlTransportKey, normalizeControlStateByTransport, orderProfiles } from "../shared/participants/wearers";

type State = Record<string, unknown>;

const FIVE = {
  presenterGraphWindowSec: 300,
  presenterGraphLineWidth: 2.5,
  presenterMotionGraphScaleMax: 1,
  presenterMinimalShowLabels: false,
  deviceWearerProfiles: {},
};

const under = (s: State, values: State): State => ({ ...values, ...s });
const over = (s: State, values: State): State => ({ ...s, ...values });

function orDefault(value: unknown, fallback: number): number {
  return typeof value === "number" && value !== 0 && Number.isFinite(value) ? value : fallback;
}

function showSetup(s: State): State {
  const profiles = normalizeShowProfiles(s.showProfiles);
  return { ...s, showProfiles: profiles, activeShowProfileId: activeProfileIdFor(s.activeShowProfileId, profiles) };
}

function layOver(value: unknown, defaults: State): State {
  return isObject(value) ? { ...defaults, ...value } : defaults;
}

const PHASE_DURATIONS = {
  presenterPhaseAcclimationDurationSec: 30,
  presenterPhaseStartBufferDurationSec: 12,
  presenterPhaseMainDurationSec: 60,
  presenterPhaseEndBufferDurationSec: 12,
  presenterPhaseCooldownDurationSec: 24,
};

// The step for a record stored at exactly this version (0-32).
function ownStep(version: number, s: State): State {
  switch (version) {
    case 0:
      return { ...under(s, FIVE), presenterTransport: "ethernet" };
    case 1:
      return under(s, { deviceGroupAssignments: {}, ...FIVE });
    case 2:
      return under(s, { usbGatewaySelectedDeviceIdsByPort: {}, ...FIVE });
    case 3:
      return under(s, {
        presenterLayoutLocked: false,
        presenterMinimalMode: false,
        presenterWidgetLayouts: {},
        ...FIVE,
      });
    case 4:
      return under(s, { presenterMinimalMode: false, ...FIVE });
    case 5:
      return under(s, FIVE);
    case 6:
      return over(s, {
        presenterMinimalShowLabels: false,
        presenterGraphLineWidth: 2.5,
        presenterMotionGraphScaleMax: 1,
        presenterWidgetLayouts: {},
      });
    case 7:
      return over(s, { presenterMinimalShowLabels: false });
    case 8:
      return over(s, {
        presenterPrimaryGraphMetric: "hr_bpm",
        presenterSecondaryGraphMetric: "motion_pair",
        presenterSampleRateHz: 10,
      });
    case 9:
      return over(s, {
        presenterRowGapPx: 8,
        presenterRowTransitionMs: 280,
        presenterShowGraphGuides: true,
        presenterShowGraphYLabels: true,
        presenterShowGraphCurrentDot: true,
        presenterShowGraphAreaFill: true,
        presenterEcgSweepSec: 6,
        presenterEcgAmplitude: 1,
        presenterEcgLineWidth: 1.6,
      });
    case 10:
      return over(s, { presenterMockDeviceCount: 3 });
    case 11:
      return over(s, { presenterEcgSweepSec: 10 });
    case 12: {
      const smoothing = orDefault(s.presenterGraphSmoothing, 5);
      const width = orDefault(s.presenterGraphLineWidth, 2.5);
      const fill = typeof s.presenterShowGraphAreaFill === "boolean" ? s.presenterShowGraphAreaFill : true;
      return over(s, {
        presenterPrimaryGraphSmoothing: smoothing,
        presenterSecondaryGraphSmoothing: smoothing,
        presenterPrimaryGraphLineWidth: width,
        presenterSecondaryGraphLineWidth: width,
        presenterPrimaryGraphScaleMin: typeof s.presenterGraphScaleMin === "number" ? s.presenterGraphScaleMin : 55,
        presenterPrimaryGraphScaleMax: typeof s.presenterGraphScaleMax === "number" ? s.presenterGraphScaleMax : 120,
        presenterPrimaryGraphAreaFill: fill,
        presenterSecondaryGraphAreaFill: fill,
        presenterPrimaryGraphAutoScale: true,
        presenterSecondaryGraphAutoScale: true,
        presenterSecondaryGraphScaleMin: -1,
        presenterSecondaryGraphScaleMax: 1,
        presenterPrimaryGraphColorStart: "#22c55e",
        presenterPrimaryGraphColorEnd: "#38bdf8",
        presenterSecondaryGraphColorStart: "#22d3ee",
        presenterSecondaryGraphColorEnd: "#8b5cf6",
      });
    }
    case 13:
      return over(s, {
        presenterFirstWidgetType: "motion",
        presenterSecondWidgetType: "ecg",
        presenterPictureOverlayConfig: defaultOverlayConfig(),
        presenterPictureColumnWidthPx: 280,
      });
    case 14:
      return over(s, {
        presenterMockUpdateHz: 10,
        presenterMockHrBase: 72,
        presenterMockHrSwing: 6,
        presenterMockRrJitterMs: 4,
        presenterMockMotionIntensity: 1,
      });
    case 15:
      return over(s, {
        presenterMockEcgRPeakAmpBase: 1.05,
        presenterMockEcgRPeakAmpSwing: 0.18,
        presenterMockEcgQrsWidthMs: 34,
        presenterMockEcgBaselineWander: 0.015,
      });
    case 16:
      return over(s, { presenterPrimaryGraphAutoScalePaddingPct: 22, presenterSecondaryGraphAutoScalePaddingPct: 22 });
    case 17:
      return over(s, { presenterWearerColumnWidthPx: 88 });
    case 18:
      return over(s, { presenterShowWearerInfo: true });
    case 19:
      return over(s, {
        presenterEcgSmoothing: 2,
        presenterEcgAutoScale: true,
        presenterEcgAutoScalePaddingPct: 20,
        presenterEcgScaleMin: -0.8,
        presenterEcgScaleMax: 0.8,
        presenterEcgScaleFollow: 0.4,
        presenterEcgLeadGapMs: 650,
      });
    case 20:
      return over(s, { presenterMockEcgCleanPattern: false });
    case 21:
      return over(s, { presenterEcgLockRenderClock: false });
    case 22:
      return over(s, { presenterEcgLockedBpm: 72 });
    case 23:
      return over(s, { presenterEcgShowDebug: false });
    case 24:
      return over(s, { presenterShowSecondaryGraph: true });
    case 25:
      return over(s, { presenterGraphLabelSizePx: 11 });
    case 26:
      return over(s, {
        presenterPhaseModeEnabled: false,
        presenterPhaseAcclimationLabel: "Acclimation",
        presenterPhaseMainLabel: "Main Stage",
        presenterPhaseCooldownLabel: "Cooldown",
        presenterPhaseAcclimationMotionMode: "left_to_right_hold",
        presenterPhaseAcclimationBoundaryPct: 24,
        presenterPhaseCooldownBoundaryPct: 72,
        ...PHASE_DURATIONS,
        presenterPhaseAssignments: normalizePhaseMap(s.presenterPhaseAssignments),
      });
    case 27:
      return over(s, { presenterPhaseAcclimationMotionMode: "left_to_right_hold" });
    case 28:
      return {
        ...showSetup(s),
        localNetworkConfig: layOver(s.localNetworkConfig, defaultLocalNetwork() as unknown as State),
        batteryTestConfig: layOver(s.batteryTestConfig, defaultBatteryTest() as unknown as State),
        externalInputConfig: layOver(s.externalInputConfig, defaultExternalInput() as unknown as State),
      };
    case 29:
      return over(s, { presenterFirstEcgSource: "reconstructed", presenterSecondEcgSource: "reconstructed" });
    case 30:
      return over(s, {
        gatewayAutoOrchestratorEnabled: false,
        gatewayAutoOrchestratorMode: "balanced",
        gatewayAutoOrchestratorMaxDevicesPerGateway: 4,
        infrastructureWidgetPinned: true,
      });
    case 31:
      return over(s, {
        presenterEcgBandpassEnabled: true,
        presenterEcgNotchEnabled: true,
        presenterEcgNotchHz: 50,
        presenterEcgQrsOverlayEnabled: true,
      });
    case 32:
      return over(s, { presenterEcgFilterPreset: "clinical" });
    default:
      return s;
  }
}

// Steps for versions 33-52, keyed by the version they bring a record up to.
const STEPS_BELOW: [number, (s: State, now: number) => State][] = [
  [
    34,
    (s) => {
      const battery = layOver(s.batteryTestConfig, defaultBatteryTest() as unknown as State);
      if (battery.transport === "usb_serial") battery.transport = "ethernet";
      return {
        ...showSetup(s),
        presenterTransport: s.presenterTransport === "usb_serial" ? "ethernet" : s.presenterTransport,
        batteryTestConfig: battery,
      };
    },
  ],
  [
    37,
    (s) =>
      over(s, {
        presenterThirdWidgetType: "resp",
        presenterThirdEcgSource: "reconstructed",
        presenterMockBeatConfidence: 92,
        presenterMockRespRateBase: 14,
        presenterMockRespRateSwing: 3,
        presenterMockRespQuality: 88,
        presenterMockAnomalyPct: 3,
      }),
  ],
  [38, (s) => over(s, PHASE_DURATIONS)],
  [39, (s) => over(s, { presenterDeviceGraphResetMs: {} })],
  [
    40,
    (s) => ({
      ...s,
      showProfiles: normalizeShowProfiles(s.showProfiles),
      localNetworkConfig: normalizeLocalNetwork(s.localNetworkConfig),
    }),
  ],
  [41, (s) => over(s, { presenterPhaseAcclimationMotionMode: "left_to_right_hold" })],
  [
    42,
    (s) => {
      const byTransport = isObject(s.presenterControlStateByTransport) ? { ...s.presenterControlStateByTransport } : {};
      byTransport[controlTransportKey(String(s.presenterTransport ?? "ethernet"))] = {
        deviceWearerProfiles: s.deviceWearerProfiles ?? {},
        presenterPhaseAssignments: s.presenterPhaseAssignments ?? {},
        presenterDeviceGraphResetMs: s.presenterDeviceGraphResetMs ?? {},
      };
      return { ...s, presenterControlStateByTransport: byTransport };
    },
  ],
  [43, (s) => over(s, { ingressControlParticipants: [] })],
  [44, (s) => over(s, { presenterGroupModeEnabled: false, hrvResearchConfig: hrvDefaults() })],
  [
    45,
    (s) => {
      const n = s.presenterMockDeviceCount;
      const count = typeof n === "number" && Number.isFinite(n) ? Math.min(3, Math.max(1, Math.round(n))) : 3;
      return over(s, { presenterMockDeviceCount: count });
    },
  ],
  [46, (s) => over(s, { hrvSavedProfiles: [] })],
  [47, (s) => over(s, { presenterPictureOverlayConfig: defaultOverlayConfig(), presenterPictureColumnWidthPx: 280 })],
  [48, (s) => over(s, { presenterMinimalMode: true, presenterPhaseModeEnabled: true })],
  [49, (s) => over(s, { presenterShowEcgTrendGraph: true })],
  [
    50,
    (s) =>
      over(s, {
        runtimeAlertsEnabled: false,
        debugBadgesEnabled: false,
        gatewayAutoOrchestratorEnabled: false,
        coordinatorAutoLaunchEnabled: false,
        ...ECG_TREND_DEFAULTS,
      }),
  ],
  [
    51,
    (s) =>
      over(s, {
        presenterShowGraphInfoOverlays: false,
        presenterShowEcgTrendGraph: false,
        presenterFirstWidgetType: "hr_number",
        presenterSecondWidgetType: "resp",
        presenterThirdWidgetType: "none",
      }),
  ],
  [
    52,
    (s) => over(s, { presenterMarkerAutomationConfig: normalizeMarkerAutomation(s.presenterMarkerAutomationConfig) }),
  ],
  [53, (s) => over(s, { manualMarkerPresets: normalizeManualMarkerPresets(s.manualMarkerPresets) })],
];

function closing(s: State, now: number): State {
  const profiles = normalizeShowProfiles(s.showProfiles);
  return {
    ...s,
    showProfiles: profiles,
    localNetworkConfig: normalizeLocalNetwork(s.localNetworkConfig),
    deviceWearerProfiles: orderProfiles(s.deviceWearerProfiles, now),
    presenterPhaseAssignments: normalizePhaseMap(s.presenterPhaseAssignments),
    deviceOriginalNames: isObject(s.deviceOriginalNames) ? s.deviceOriginalNames : {},
    presenterDeviceGraphResetMs: isObject(s.presenterDeviceGraphResetMs) ? s.presenterDeviceGraphResetMs : {},
    presenterControlStateByTransport: normalizeControlStateByTransport(s.presenterControlStateByTransport, now),
    presenterMarkerAutomationConfig: normalizeMarkerAutomation(s.presenterMarkerAutomationConfig),
    manualMarkerPresets: normalizeManualMarkerPresets(s.manualMarkerPresets),
    hrvResearchConfig: normalizeHrvConfig(s.hrvResearchConfig),
    hrvSavedProfiles: normalizeHrvSavedProfiles(s.hrvSavedProfiles),
    presenterGroupModeEnabled: s.presenterGroupModeEnabled === true,
  };
}

export function migratePreferences(stored: State, version: number, now: number): State {
  if (version === PREFERENCES_VERSION) return stored;
  if (version >= 0 && version <= 32) return ownStep(Math.trunc(version), stored);
  let s = stored;
  if (version < PREFERENCES_VERSION) {
    for (const [below, step] of STEPS_BELOW) if (below > version) s = step(s, now);
  }
  return closing(s, now);
}
