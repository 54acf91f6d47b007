// Structured records kept inside the preferences record, each with the normaliser that runs on
// every change and on migration, so a page can trust what it reads.

import { isObject, type Rec } from "../lib/guards";

// Pages that read stored values before the guards had a module of their own import it from here.
export { isObject };

function num(value: unknown): number {
  return typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function roundedOr(value: unknown, min: number, max: number, fallback: number): number {
  const n = num(value);
  if (!Number.isFinite(n)) return fallback;
  return clamp(Math.round(n), min, max);
}

function trimmedOr(value: unknown, fallback: string): string {
  const text = typeof value === "string" ? value.trim() : "";
  return text === "" ? fallback : text;
}

export interface MarkerRule {
  id: string;
  label: string;
  markerCode: number;
  anchor: string;
  description: string;
  offsetSec: number;
  enabled: boolean;
}

export interface MarkerAutomationConfig {
  enabled: true;
  transport: "studio_gateway";
  gatewayAckRequired: true;
  retryCount: number;
  retryDelayMs: number;
  leadTimeMs: number;
  postAnticipationQsDurationSec: number;
  rules: MarkerRule[];
}

const RULES: Omit<MarkerRule, "offsetSec" | "enabled">[] = [
  {
    id: "prep_to_anticipation",
    label: "Start anticipation",
    markerCode: 4101,
    anchor: "journey_start",
    description: "Participant enters the presenter journey and anticipation starts.",
  },
  {
    id: "anticipation_end",
    label: "End anticipation / On stage",
    markerCode: 4102,
    anchor: "anticipation_end",
    description: "Anticipation completed or the participant moved on stage, whichever happens first.",
  },
  {
    id: "presentation_activation",
    label: "Presentation start",
    markerCode: 4104,
    anchor: "presentation_start",
    description: "Presentation is activated for the participant.",
  },
  {
    id: "presentation_end",
    label: "Presentation end",
    markerCode: 4105,
    anchor: "presentation_end",
    description: "Two minutes after presentation start, or when the participant moves to recovery.",
  },
  {
    id: "recovery_begin",
    label: "Recovery start",
    markerCode: 4106,
    anchor: "recovery_begin",
    description: "Participant has entered recovery/cooldown.",
  },
  {
    id: "recovery_done",
    label: "Recovery end",
    markerCode: 4107,
    anchor: "recovery_end",
    description: "The configured recovery window has completed.",
  },
];

export function normalizeMarkerAutomation(value: unknown): MarkerAutomationConfig {
  const v = isObject(value) ? value : {};
  return {
    enabled: true,
    transport: "studio_gateway",
    gatewayAckRequired: true,
    retryCount: roundedOr(v.retryCount, 0, 10, 3),
    retryDelayMs: roundedOr(v.retryDelayMs, 100, 10000, 750),
    leadTimeMs: roundedOr(v.leadTimeMs, 0, 5000, 0),
    postAnticipationQsDurationSec: roundedOr(v.postAnticipationQsDurationSec, 0, 1800, 0),
    rules: RULES.map((rule) => ({ ...rule, offsetSec: 0, enabled: true })),
  };
}

export const defaultMarkerAutomation = (): MarkerAutomationConfig => normalizeMarkerAutomation({});

export function deliveryPathLabel(transport: unknown): string {
  return transport === "studio_external_api" ? "Studio external API endpoint" : "Studio -> gateway marker command";
}

export interface ManualMarkerPreset {
  id: string;
  code: number;
  label: string;
  builtIn: boolean;
}

const BUILT_IN_PRESETS: [string, number, string][] = [
  ["generic-manual-note", 1, "Manual note"],
  ["generic-baseline-start", 100, "Baseline start"],
  ["generic-baseline-end", 101, "Baseline end"],
  ["generic-task-start", 200, "Task start"],
  ["generic-task-end", 201, "Task end"],
  ["generic-condition-change", 300, "Condition change"],
  ["generic-observation", 900, "Researcher observation"],
];

export const MAX_MANUAL_PRESETS = 64;

export function builtInPresets(): ManualMarkerPreset[] {
  return BUILT_IN_PRESETS.map(([id, code, label]) => ({ id, code, label, builtIn: true }));
}

export function presetCode(value: unknown): number | null {
  const n = Math.trunc(num(value));
  if (!Number.isFinite(n) || n <= 0) return null;
  return Math.min(65535, n);
}

export function presetLabel(value: unknown): string {
  if (value === null || value === undefined) return "";
  return String(value).trim().replace(/\s+/g, " ").slice(0, 32);
}

export function presetSlug(label: string): string {
  const slug = label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 24);
  return slug === "" ? "marker" : slug;
}

export function normalizeManualMarkerPresets(value: unknown): ManualMarkerPreset[] {
  const list = builtInPresets();
  if (!Array.isArray(value)) return list;
  let custom = 0;
  for (const entry of value) {
    if (list.length >= MAX_MANUAL_PRESETS) break;
    if (!isObject(entry) || entry.builtIn === true) continue;
    const ownId = typeof entry.id === "string" ? entry.id.trim() : "";
    if (ownId.startsWith("generic-")) continue;
    const code = presetCode(entry.code);
    if (code === null) continue;
    const label = presetLabel(entry.label);
    if (label === "") continue;
    const lower = label.toLowerCase();
    if (list.some((p) => p.code === code && p.label.toLowerCase() === lower)) continue;
    let id = ownId;
    if (id === "") {
      id = `custom-${code}-${presetSlug(label)}`;
      if (list.some((p) => p.id === id)) id = `${id}-${custom + 1}`;
    }
    list.push({ id, code, label, builtIn: false });
    custom += 1;
  }
  return list;
}

export type ShowTransport = "wifi" | "ethernet" | "mock";
export type PresenterScreenMode = "single" | "duplicate" | "overview_focus";

export interface ShowProfile {
  id: string;
  name: string;
  gatewayId: number;
  transport: ShowTransport;
  expectedDeviceCount: number;
  presenterScreenMode: PresenterScreenMode;
  visibleRows: number;
  apiBind: string;
  udpBind: string;
  notes: string;
}

const SET_A: ShowProfile = {
  id: "set-a",
  name: "Set A",
  gatewayId: 1,
  transport: "ethernet",
  expectedDeviceCount: 4,
  presenterScreenMode: "single",
  visibleRows: 4,
  apiBind: "0.0.0.0:18080",
  udpBind: "0.0.0.0:14550",
  notes: "Primary rehearsal set",
};

const SET_B: ShowProfile = {
  id: "set-b",
  name: "Set B",
  gatewayId: 2,
  transport: "wifi",
  expectedDeviceCount: 4,
  presenterScreenMode: "duplicate",
  visibleRows: 4,
  apiBind: "0.0.0.0:18080",
  udpBind: "0.0.0.0:14550",
  notes: "Backup or second stage set",
};

export const defaultShowProfiles = (): ShowProfile[] => [{ ...SET_A }, { ...SET_B }];

export function showProfileAt(position: number): ShowProfile {
  return { ...SET_A, id: `set-${position}`, name: `Set ${position}` };
}

// The old local API port moved; a stored bind to it is carried to the new one.
export function normalizeBind(value: unknown, fallback: string): string {
  const text = trimmedOr(value, fallback);
  return text.endsWith(":8081") ? `${text.slice(0, -5)}:18080` : text;
}

function positiveRounded(value: unknown, min: number, max: number, fallback: number): number {
  const n = Math.round(num(value));
  if (!Number.isFinite(n) || n === 0) return fallback;
  return clamp(n, min, max);
}

export function normalizeShowProfile(value: unknown, fallback: ShowProfile): ShowProfile {
  const v = isObject(value) ? value : {};
  const transport = v.transport;
  const mode = v.presenterScreenMode;
  return {
    id: typeof v.id === "string" && v.id !== "" ? v.id : fallback.id,
    name: trimmedOr(v.name, fallback.name),
    gatewayId: positiveRounded(v.gatewayId, 1, 255, fallback.gatewayId),
    transport:
      transport === "wifi" || transport === "ethernet" || transport === "mock" ? transport : fallback.transport,
    expectedDeviceCount: positiveRounded(v.expectedDeviceCount, 1, 64, fallback.expectedDeviceCount),
    presenterScreenMode:
      mode === "single" || mode === "duplicate" || mode === "overview_focus" ? mode : fallback.presenterScreenMode,
    visibleRows: positiveRounded(v.visibleRows, 1, 64, fallback.visibleRows),
    apiBind: normalizeBind(v.apiBind, fallback.apiBind),
    udpBind: trimmedOr(v.udpBind, fallback.udpBind),
    notes: v.notes === undefined || v.notes === null ? "" : String(v.notes),
  };
}

export function normalizeShowProfiles(value: unknown): ShowProfile[] {
  if (!Array.isArray(value)) return defaultShowProfiles();
  const defaults = defaultShowProfiles();
  const out = value.map((entry, index) =>
    normalizeShowProfile(entry, index < defaults.length ? defaults[index] : showProfileAt(index + 1)),
  );
  return out.length === 0 ? defaultShowProfiles() : out;
}

export function activeProfileIdFor(id: unknown, profiles: ShowProfile[]): string {
  if (typeof id === "string" && profiles.some((p) => p.id === id)) return id;
  return profiles[0]?.id ?? "set-a";
}

export interface LocalNetworkConfig {
  enabled: boolean;
  apiBind: string;
  apiHostname: string;
  markerEndpointPath: string;
  iPadSourceName: string;
  privateNetworkName: string;
}

export const defaultLocalNetwork = (): LocalNetworkConfig => ({
  enabled: false,
  apiBind: "0.0.0.0:18080",
  apiHostname: "",
  markerEndpointPath: "/v1/markers",
  iPadSourceName: "ipad_stage",
  privateNetworkName: "TZOR-show",
});

export function normalizeHostname(value: unknown): string {
  let text = typeof value === "string" ? value.trim() : "";
  if (text.toLowerCase().endsWith(".local")) text = text.slice(0, -6);
  text = text.split("/")[0].split(":")[0];
  text = text.replace(/[^A-Za-z0-9-]/g, "-").replace(/^-+|-+$/g, "");
  return text.length > 63 ? "" : text;
}

export function normalizeLocalNetwork(value: unknown): LocalNetworkConfig {
  const d = defaultLocalNetwork();
  const v = isObject(value) ? { ...d, ...value } : d;
  return {
    enabled: Boolean(v.enabled),
    apiBind: normalizeBind(v.apiBind, d.apiBind),
    apiHostname: normalizeHostname(v.apiHostname),
    markerEndpointPath: trimmedOr(v.markerEndpointPath, d.markerEndpointPath),
    iPadSourceName: trimmedOr(v.iPadSourceName, d.iPadSourceName),
    privateNetworkName: trimmedOr(v.privateNetworkName, d.privateNetworkName),
  };
}

export interface BatteryTestConfig {
  enabled: boolean;
  label: string;
  durationMinutes: number;
  transport: string;
  sendIntervalMs: number;
  expectedDeviceCount: number;
}

export const defaultBatteryTest = (): BatteryTestConfig => ({
  enabled: false,
  label: "continuous-send-soak",
  durationMinutes: 60,
  transport: "wifi",
  sendIntervalMs: 500,
  expectedDeviceCount: 4,
});

export function applyBatteryTestPatch(current: BatteryTestConfig, patch: Rec): BatteryTestConfig {
  const v = { ...current, ...patch } as Rec;
  const transport = ["wifi", "ethernet", "mock", "ble"].includes(patch.transport as string)
    ? (patch.transport as string)
    : current.transport;
  return {
    enabled: Boolean(v.enabled),
    label: trimmedOr(v.label, "continuous-send-soak"),
    durationMinutes: positiveRounded(v.durationMinutes, 1, 1440, 60),
    transport,
    sendIntervalMs: positiveRounded(v.sendIntervalMs, 10, 10000, 500),
    expectedDeviceCount: positiveRounded(v.expectedDeviceCount, 1, 64, 4),
  };
}

export interface ExternalInputConfig {
  audienceCountEnabled: boolean;
  audienceSourceName: string;
  speechDetectionEnabled: boolean;
  speechSourceName: string;
  hardwareButtonEnabled: boolean;
  hardwareButtonSourceName: string;
}

export const defaultExternalInput = (): ExternalInputConfig => ({
  audienceCountEnabled: false,
  audienceSourceName: "audience_counter",
  speechDetectionEnabled: false,
  speechSourceName: "speech_detector",
  hardwareButtonEnabled: false,
  hardwareButtonSourceName: "stage_button",
});

export function applyExternalInputPatch(current: ExternalInputConfig, patch: Rec): ExternalInputConfig {
  const d = defaultExternalInput();
  const v = { ...current, ...patch } as Rec;
  return {
    ...(v as unknown as ExternalInputConfig),
    audienceSourceName: trimmedOr(v.audienceSourceName, d.audienceSourceName),
    speechSourceName: trimmedOr(v.speechSourceName, d.speechSourceName),
    hardwareButtonSourceName: trimmedOr(v.hardwareButtonSourceName, d.hardwareButtonSourceName),
  };
}

export interface HrvResearchConfig {
  analysisWindowSeconds: number;
  minimumWindowSeconds: number;
  minimumAcceptedIntervals: number;
  minimumCoveragePct: number;
  rrMinimumMs: number;
  rrMaximumMs: number;
  minimumBeatConfidence: number;
  rejectFirmwareArtifactSuspect: boolean;
  artifactFilterEnabled: boolean;
  artifactRelativeThresholdPct: number;
  artifactLocalWindow: number;
  baselineMode: "session" | "reference";
  baselineCaptureSeconds: number;
  referenceRmssdMs: number;
  referenceHeartRateBpm: number;
  stressHrvWeight: number;
  stressHrWeight: number;
  stressSensitivity: number;
  stressSmoothingAlpha: number;
  stressMaximumStep: number;
}

export const HRV_DEFAULTS: Readonly<HrvResearchConfig> = Object.freeze({
  analysisWindowSeconds: 60,
  minimumWindowSeconds: 60,
  minimumAcceptedIntervals: 30,
  minimumCoveragePct: 80,
  rrMinimumMs: 300,
  rrMaximumMs: 2000,
  minimumBeatConfidence: 60,
  rejectFirmwareArtifactSuspect: true,
  artifactFilterEnabled: true,
  artifactRelativeThresholdPct: 20,
  artifactLocalWindow: 5,
  baselineMode: "session",
  baselineCaptureSeconds: 120,
  referenceRmssdMs: 42,
  referenceHeartRateBpm: 70,
  stressHrvWeight: 0.65,
  stressHrWeight: 0.35,
  stressSensitivity: 1,
  stressSmoothingAlpha: 0.12,
  stressMaximumStep: 2,
});

export const hrvDefaults = (): HrvResearchConfig => ({ ...HRV_DEFAULTS });

function finiteOr(value: unknown, fallback: number): number {
  const n = num(value);
  return Number.isFinite(n) ? n : fallback;
}

export function normalizeHrvConfig(value: unknown): HrvResearchConfig {
  const v = isObject(value) ? value : {};
  const d = HRV_DEFAULTS;
  const r = (key: keyof HrvResearchConfig, min: number, max: number) =>
    clamp(Math.round(finiteOr(v[key], d[key] as number)), min, max);
  const c = (key: keyof HrvResearchConfig, min: number, max: number) =>
    clamp(finiteOr(v[key], d[key] as number), min, max);
  const analysisWindowSeconds = r("analysisWindowSeconds", 10, 300);
  const rrMinimumMs = r("rrMinimumMs", 250, 1500);
  let hrv = c("stressHrvWeight", 0, 1);
  let hr = c("stressHrWeight", 0, 1);
  const sum = hrv + hr;
  if (sum === 0) {
    hrv = 0.65;
    hr = 0.35;
  } else {
    hrv /= sum;
    hr /= sum;
  }
  return {
    analysisWindowSeconds,
    minimumWindowSeconds: Math.min(r("minimumWindowSeconds", 0, 300), analysisWindowSeconds),
    minimumAcceptedIntervals: r("minimumAcceptedIntervals", 2, 1000),
    minimumCoveragePct: r("minimumCoveragePct", 0, 100),
    rrMinimumMs,
    rrMaximumMs: Math.max(r("rrMaximumMs", 500, 2500), rrMinimumMs + 50),
    minimumBeatConfidence: r("minimumBeatConfidence", 0, 100),
    rejectFirmwareArtifactSuspect:
      v.rejectFirmwareArtifactSuspect === undefined ? true : Boolean(v.rejectFirmwareArtifactSuspect),
    artifactFilterEnabled: v.artifactFilterEnabled === undefined ? true : Boolean(v.artifactFilterEnabled),
    artifactRelativeThresholdPct: r("artifactRelativeThresholdPct", 5, 100),
    artifactLocalWindow: r("artifactLocalWindow", 3, 25),
    baselineMode: v.baselineMode === "reference" ? "reference" : "session",
    baselineCaptureSeconds: r("baselineCaptureSeconds", 30, 300),
    referenceRmssdMs: c("referenceRmssdMs", 5, 250),
    referenceHeartRateBpm: c("referenceHeartRateBpm", 30, 220),
    stressHrvWeight: hrv,
    stressHrWeight: hr,
    stressSensitivity: c("stressSensitivity", 0.1, 3),
    stressSmoothingAlpha: c("stressSmoothingAlpha", 0.01, 1),
    stressMaximumStep: c("stressMaximumStep", 0.1, 20),
  };
}

export interface HrvPreset {
  id: string;
  label: string;
  description: string;
  config: HrvResearchConfig;
}

const QUICK = {
  analysisWindowSeconds: 30,
  minimumWindowSeconds: 20,
  minimumAcceptedIntervals: 15,
  minimumCoveragePct: 70,
  minimumBeatConfidence: 50,
  artifactRelativeThresholdPct: 25,
  stressSmoothingAlpha: 0.2,
  stressMaximumStep: 4,
};

export function hrvPresets(): HrvPreset[] {
  return [
    {
      id: "stage_visual",
      label: "Stage visual · default",
      description: "Responsive, stable feedback for live demonstrations and projection.",
      config: normalizeHrvConfig({ ...HRV_DEFAULTS, ...QUICK, baselineCaptureSeconds: 45 }),
    },
    {
      id: "research_60s",
      label: "Live research · 60 s",
      description: "Balanced live RMSSD with transparent quality gating.",
      config: normalizeHrvConfig(HRV_DEFAULTS),
    },
    {
      id: "conservative_120s",
      label: "Conservative · 120 s",
      description: "Longer observation and stricter coverage for quieter protocols.",
      config: normalizeHrvConfig({
        ...HRV_DEFAULTS,
        analysisWindowSeconds: 120,
        minimumWindowSeconds: 120,
        minimumAcceptedIntervals: 75,
        minimumCoveragePct: 90,
        minimumBeatConfidence: 70,
        artifactRelativeThresholdPct: 15,
        stressSmoothingAlpha: 0.08,
        stressMaximumStep: 1,
      }),
    },
    {
      id: "responsive_demo",
      label: "Responsive demo · 30 s",
      description: "Faster visual feedback for rehearsals; not a five-minute HRV substitute.",
      config: normalizeHrvConfig({ ...HRV_DEFAULTS, ...QUICK }),
    },
  ];
}

export interface HrvSavedProfile {
  id: string;
  name: string;
  config: HrvResearchConfig;
}

export const MAX_HRV_PROFILES = 20;

export function normalizeHrvSavedProfiles(value: unknown): HrvSavedProfile[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: HrvSavedProfile[] = [];
  for (const entry of value) {
    if (out.length >= MAX_HRV_PROFILES) break;
    if (!isObject(entry)) continue;
    const id = typeof entry.id === "string" ? entry.id.trim() : "";
    const name = typeof entry.name === "string" ? entry.name.trim() : "";
    if (id === "" || name === "" || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, name: name.slice(0, 60), config: normalizeHrvConfig(entry.config) });
  }
  return out;
}
