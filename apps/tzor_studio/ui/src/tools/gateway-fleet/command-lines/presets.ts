// Command presets: the built-in quick commands, the packaged presets file, and presets derived
// from the feature list a device reports.
import { z } from "zod";
import { coreResultPayload, type CoreCommandStatus } from "./statuses";

export interface CommandPreset {
  command: string;
  label: string;
  category: string;
  source: "live" | "fallback";
}

export interface QuickCommand {
  key: string;
  label: string;
  command: string;
  category: "legacy" | "status" | "utility";
}

// Built anew each time they are shown, so the time-sync command carries the current time.
export function builtInQuickCommands(nowMs: number = Date.now()): QuickCommand[] {
  return [
    { key: "legacy-start", label: "Start recording (verified)", command: "r", category: "legacy" },
    { key: "legacy-stop", label: "Legacy Stop", command: "s", category: "legacy" },
    { key: "features", label: "Features", command: "!FEATURES;", category: "status" },
    { key: "study-leader", label: "Leader State", command: "!STUDYLEADER_STATE;", category: "status" },
    { key: "subject-id", label: "Subject ID", command: "!SUBJECT_ID;", category: "status" },
    { key: "study-id", label: "Study ID", command: "!STUDY_ID;", category: "status" },
    { key: "time-sync", label: "Time Sync", command: `${Math.floor(nowMs / 1000)}T`, category: "utility" },
  ];
}

const FEATURES_PREFIX = "FEATURES ";

function byCodeUnit(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function parseFeatureList(reply: string | null | undefined): string[] {
  const trimmed = (reply ?? "").trim();
  if (trimmed.slice(0, FEATURES_PREFIX.length).toUpperCase() !== FEATURES_PREFIX) return [];
  const names = new Set<string>();
  for (const item of trimmed.slice(FEATURES_PREFIX.length).split(",")) {
    const entry = item.trim();
    if (entry.length === 0) continue;
    let name = entry.split("=")[0].trim();
    if (name.endsWith("_DEFAULT")) name = name.slice(0, -"_DEFAULT".length);
    else if (name.endsWith("_RUNTIME")) name = name.slice(0, -"_RUNTIME".length);
    if (name.length > 0) names.add(name);
  }
  return [...names].sort(byCodeUnit);
}

export function featureLabel(name: string): string {
  return name
    .split("_")
    .map((word) => word.slice(0, 1) + word.slice(1).toLowerCase())
    .join(" ");
}

// The rate is tuned from the Gateway section, never from the feature presets.
const NO_PRESETS = new Set(["ESPNOW_RATE_MS"]);

export const DISCOVERY_PRESET_COMMAND = "!FEATURES;";

function featureForms(name: string, label: string, source: CommandPreset["source"]): CommandPreset[] {
  return [
    { command: `!${name};`, label: `${label} · Query`, category: "Feature query", source },
    { command: `!${name}=true;`, label: `${label} · Runtime on`, category: "Runtime override", source },
    { command: `!${name}=false;`, label: `${label} · Runtime off`, category: "Runtime override", source },
    { command: `!${name}=clear;`, label: `${label} · Clear runtime override`, category: "Runtime override", source },
    { command: `!${name}_DEFAULT;`, label: `${label} · Default source`, category: "Default query", source },
    { command: `!${name}_SAVE=true;`, label: `${label} · Save default on`, category: "Persisted default", source },
    { command: `!${name}_SAVE=false;`, label: `${label} · Save default off`, category: "Persisted default", source },
    { command: `!${name}_SAVE=clear;`, label: `${label} · Clear saved default`, category: "Persisted default", source },
  ];
}

export function featurePresets(reply: string | null | undefined): CommandPreset[] {
  const features = parseFeatureList(reply);
  if (features.length === 0) return [];
  const presets: CommandPreset[] = [
    { command: DISCOVERY_PRESET_COMMAND, label: "List feature capabilities", category: "Discovery", source: "live" },
  ];
  for (const name of features) {
    if (!NO_PRESETS.has(name)) presets.push(...featureForms(name, featureLabel(name), "live"));
  }
  return presets;
}

export function presetsFromStatuses(statuses: readonly CoreCommandStatus[]): CommandPreset[] {
  return statuses.filter((s) => s.phase === "result").flatMap((s) => featurePresets(coreResultPayload(s.message)));
}

export function mergePresetCatalogue(
  base: readonly CommandPreset[],
  overriding: readonly CommandPreset[],
): CommandPreset[] {
  const byCommand = new Map<string, CommandPreset>();
  for (const preset of [...base, ...overriding]) {
    const command = preset.command.trim();
    // A Map keeps the first insertion's place when a key is set again.
    byCommand.set(command, { ...preset, command });
  }
  const all = [...byCommand.values()];
  return [...all.filter((p) => p.category === "Discovery"), ...all.filter((p) => p.category !== "Discovery")];
}

export interface PresetGroup {
  category: string;
  presets: CommandPreset[];
}

export function groupPresetsByCategory(presets: readonly CommandPreset[]): PresetGroup[] {
  const groups = new Map<string, CommandPreset[]>();
  for (const p of presets) {
    const list = groups.get(p.category);
    if (list) list.push(p);
    else groups.set(p.category, [p]);
  }
  return [...groups.entries()].map(([category, list]) => ({ category, presets: list }));
}

const PresetFileEntry = z.object({ command: z.string(), label: z.string(), category: z.string() });
const PresetFile = z.array(PresetFileEntry);

// The file lands beside the tool's chunk, so the same relative address serves the packaged pages
// and the API's folder. A script bundle without module addresses (the page tests' one-tool
// harness) asks its own page's folder.
export function presetsFileUrl(): string {
  try {
    return new URL("../core-command-presets.json", import.meta.url).href;
  } catch {
    return new URL("core-command-presets.json", document.baseURI).href;
  }
}

type FetchLike = (url: string) => Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;

export async function loadCommandPresetsFile(
  fetchFile: FetchLike = (url) => fetch(url),
  url: string = presetsFileUrl(),
): Promise<CommandPreset[]> {
  const response = await fetchFile(url);
  if (!response.ok) throw new Error(`Failed to load command presets (${response.status})`);
  const parsed = PresetFile.safeParse(await response.json());
  if (!parsed.success) throw new Error("Command presets file is not a list of command, label and category entries.");
  return parsed.data.map((p) => ({
    command: p.command.trim(),
    label: p.label,
    category: p.category,
    source: "fallback",
  }));
}
