// What the model hands out: aliases and wearers applied, the devices discovered recently on the
// presenter transport, the selection, and the observed update rate.
import type { PresenterDevice, PresenterModel, PresenterTransport } from "./types";

export const DISCOVERY_MS = 120_000;

export interface WearerLike {
  wearerName?: unknown;
  profileImageDataUrl?: unknown;
}

export interface OutputInput {
  transport: PresenterTransport;
  aliases: Record<number, string>;
  profiles: Record<string, WearerLike | undefined>;
  selection: readonly number[];
  phaseIds: readonly number[];
  now: number;
}

export interface OutputModels {
  discoveredModel: PresenterModel;
  model: PresenterModel;
}

export function sourceWord(transport: string): string {
  switch (transport) {
    case "usb_serial":
      return "USB serial";
    case "ethernet":
      return "Ethernet gateway";
    case "wifi":
      return "Wi-Fi gateway";
    case "mock":
      return "mock gateway";
    default:
      return "gateway";
  }
}

const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);

function dressed(d: PresenterDevice, input: OutputInput): PresenterDevice {
  const alias = input.aliases[d.deviceId];
  const profile = input.profiles[String(d.deviceId)];
  const wearerName = text(profile?.wearerName);
  const picture = text(profile?.profileImageDataUrl);
  const aliasText = typeof alias === "string" && alias.trim() !== "" ? alias.trim() : null;
  if (aliasText === null && wearerName === d.wearerName && picture === d.profileImageDataUrl) return d;
  return { ...d, alias: aliasText ?? d.alias, wearerName, profileImageDataUrl: picture };
}

export function outputModels(internal: PresenterModel, input: OutputInput): OutputModels {
  const names: Record<number, string> = { ...internal.deviceNamesById };
  for (const [id, alias] of Object.entries(input.aliases)) {
    if (typeof alias === "string" && alias.trim() !== "") names[Number(id)] = alias.trim();
  }
  const mock = input.transport === "mock";
  const discovered = internal.devices
    .filter((d) => (d.transport === "mock") === mock && input.now - d.lastSeenMs <= DISCOVERY_MS)
    .map((d) => dressed(d, input));
  const source = sourceWord(input.transport);
  const m = discovered.length;
  const discoveredModel: PresenterModel = {
    ...internal,
    devices: discovered,
    deviceNamesById: names,
    sourceLabel: m === 0 ? internal.sourceLabel : `${m} discovered via ${source}`,
  };
  if (input.selection.length === 0) return { discoveredModel, model: discoveredModel };
  const allowed = new Set([...input.selection, ...input.phaseIds]);
  const shown = discovered.filter((d) => allowed.has(d.deviceId));
  return {
    discoveredModel,
    model: {
      ...discoveredModel,
      devices: shown,
      sourceLabel: m === 0 ? internal.sourceLabel : `${shown.length} selected / ${m} discovered via ${source}`,
    },
  };
}

export const RATE_POINTS = 24;
export const DEFAULT_RATE_HZ = 12;

export function effectiveSampleRateHz(devices: readonly PresenterDevice[]): number {
  const gaps: number[] = [];
  for (const d of devices) {
    const pts = d.points;
    for (let i = Math.max(1, pts.length - RATE_POINTS + 1); i < pts.length; i += 1) {
      const gap = pts[i].host_arrival_ms - pts[i - 1].host_arrival_ms;
      if (Number.isFinite(gap) && gap >= 2) gaps.push(gap);
    }
  }
  if (gaps.length === 0) return DEFAULT_RATE_HZ;
  gaps.sort((a, b) => a - b);
  const mid = gaps.length >> 1;
  const median = gaps.length % 2 === 1 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2;
  if (!(median > 0)) return DEFAULT_RATE_HZ;
  return Math.min(240, Math.max(1, Math.round(1000 / median)));
}
