// What the workbench's tabs share: workflows, device hints, the stage catalogue, output folders,
// the single-session progress figures and the formatting of durations, sizes and stamps. Pure
// functions of their inputs, so the views and the tests read the same rules.
import type { ProcessingMode, ProgressEvent } from "../../api/schemas/hybrid";

export const DEFAULT_OUTPUT_ROOT = "./.tzor_store/hybrid";
export const OUTPUT_FOLDER_NAME = "tzor_hybrid_output";
export const SINGLE_POLL_MS = 450;
export const BATCH_POLL_MS = 700;
export const CLOCK_TICK_MS = 300;
export const STALE_UPDATE_MS = 2_600;
export const STALE_POLL_MS = 1_600;
export const ANIMATION_TICK_MS = 70;

export interface Workflow {
  mode: ProcessingMode;
  label: string;
  shortLabel: string;
  description: string;
  bestFor: string;
  creates: string[];
}

export const WORKFLOWS: readonly Workflow[] = [
  {
    mode: "open_ready",
    label: "Process full kvd recording",
    shortLabel: "Full kvd processing",
    description: "Processes the selected .kvd recording and creates the normal files researchers open in PELXON.",
    bestFor: "Daily processing when you want a complete .kvd conversion without running the PELXON comparison checks.",
    creates: [".tzodatai file", "PELXON-open folder", "readiness checks"],
  },
  {
    mode: "legacy_parity",
    label: "Process kvd and compare with PELXON",
    shortLabel: "Compare with PELXON",
    description: "Creates the same .kvd outputs, then adds PELXON/oracle comparison evidence for parity review.",
    bestFor: "Sessions where you want to verify Studio output against cached PELXON results.",
    creates: [".tzodatai file", "PELXON-open folder", "PELXON comparison evidence"],
  },
  {
    mode: "research_bundle",
    label: "Internal research artifacts",
    shortLabel: "Research artifacts",
    description: "Creates internal analysis artifacts without making a PELXON-open folder.",
    bestFor: "Internal Studio analysis when opening directly in PELXON is not needed.",
    creates: ["analysis store files", "feature profiles", "manifest"],
  },
  {
    mode: "full",
    label: "Everything",
    shortLabel: "Everything",
    description: "Creates both the PELXON-compatible files and the internal research artifacts.",
    bestFor: "Deep validation runs or sessions that need both researcher handoff and Studio analysis.",
    creates: [".tzodatai file", "PELXON-open folder", "research artifacts", "parity evidence"],
  },
];
export const OFFERED_WORKFLOWS = WORKFLOWS.slice(0, 2);
export const workflowOf = (mode: ProcessingMode): Workflow => WORKFLOWS.find((w) => w.mode === mode) ?? WORKFLOWS[0];

export type DeviceHint = "auto" | "core" | "wrist";
export const DEVICE_HINTS: readonly { value: DeviceHint; label: string; description: string; disabled: boolean }[] = [
  {
    value: "auto",
    label: "Auto-detect",
    description: "Recommended. Studio decides the correct reader from the recording.",
    disabled: false,
  },
  {
    value: "core",
    label: "Core device",
    description: "Use only when you know the file came from the Core device family.",
    disabled: false,
  },
  {
    value: "wrist",
    label: "Wrist device - coming later",
    description: "Temporarily unavailable while wrist processing is being stabilized.",
    disabled: true,
  },
];
export const hintOf = (value: DeviceHint) => DEVICE_HINTS.find((h) => h.value === value) ?? DEVICE_HINTS[0];
export const familyHintSent = (value: DeviceHint): string | null => (value === "core" ? "core" : null);

// The profiles sent with a run: the configured list only where the mode builds features.
export function featureProfilesFor(mode: ProcessingMode, configured: string): string[] {
  if (mode !== "research_bundle" && mode !== "full") return [];
  return configured
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

export const STAGE_CATALOGUE: readonly [string, string][] = [
  ["hybrid_preprocess", "Prepare Run"],
  ["worker_execute", "Run Worker"],
  ["source_hash", "Hash Sources"],
  ["sidecar_hash", "Hash Sidecar"],
  ["decode", "Decode Session"],
  ["packet_decode", "Decode Session"],
  ["qc", "Run QC"],
  ["raw_parity", "Build Direct Handoff"],
  ["legacy_parity", "Write Parity Artifacts"],
  ["pelxon_open_bundle", "Materialize PELXON Bundle"],
  ["tzodatai_export", "Write .tzodatai"],
  ["manifest_write", "Write Manifest"],
  ["store_write", "Write Store Artifacts"],
  ["feature_profiles", "Extract Features"],
];
const CATALOGUE = new Map(STAGE_CATALOGUE);
const CATALOGUE_ORDER = STAGE_CATALOGUE.map(([id]) => id);

export function normalizeStage(stage: string | null | undefined): string | null {
  if (!stage) return null;
  if (stage === "packet_decode") return "decode";
  if (stage.startsWith("features:")) return "feature_profiles";
  return stage;
}

export function stageLabel(stage: string | null | undefined): string {
  const id = normalizeStage(stage);
  if (id === null) return "";
  const known = CATALOGUE.get(id);
  if (known) return known;
  return id
    .split("_")
    .map((w) => (w === "" ? w : w[0].toUpperCase() + w.slice(1)))
    .join(" ");
}

export function stagePlan(mode: ProcessingMode, hasSidecar: boolean, hasProfiles: boolean): string[] {
  const plan = ["hybrid_preprocess", "worker_execute", "source_hash"];
  if (hasSidecar) plan.push("sidecar_hash");
  plan.push("qc");
  if (mode === "legacy_parity") plan.push("legacy_parity");
  else if (mode === "open_ready" || mode === "full") plan.push("raw_parity");
  if (mode === "open_ready" || mode === "legacy_parity" || mode === "full") plan.push("pelxon_open_bundle");
  if (hasProfiles) plan.push("feature_profiles");
  plan.push("manifest_write");
  return plan;
}

// ---- output folders ----

export function isSourceAdjacent(outputDir: string): boolean {
  return outputDir.trim().replace(/\\/g, "/").replace(/\/+$/, "") === DEFAULT_OUTPUT_ROOT;
}

export function joinOutput(folder: string, name = OUTPUT_FOLDER_NAME): string {
  const f = folder.trim();
  if (f === "") return name;
  const sep = f.includes("\\") ? "\\" : "/";
  return f.replace(/[\\/]+$/, "") + sep + name;
}

export function folderOf(path: string): string {
  const p = path.trim();
  const cut = Math.max(p.lastIndexOf("\\"), p.lastIndexOf("/"));
  return cut > 0 ? p.slice(0, cut) : p;
}

export function singleOutputDir(outputDir: string, sourceDirectory: string | null): string | null {
  if (!isSourceAdjacent(outputDir)) return outputDir;
  return sourceDirectory === null ? null : joinOutput(sourceDirectory);
}

export function batchOutputDir(outputDir: string, directory: string, firstSessionPath: string | null): string {
  if (!isSourceAdjacent(outputDir)) return outputDir;
  if (directory.trim() !== "") return joinOutput(directory);
  if (firstSessionPath !== null && firstSessionPath.trim() !== "") return joinOutput(folderOf(firstSessionPath));
  return outputDir;
}

// ---- formatting ----

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "-";
  if (ms < 1_000) return `${ms} ms`;
  const s = ms / 1_000;
  return `${ms >= 10_000 ? s.toFixed(1) : s.toFixed(2)} s`;
}

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return "-";
  if (bytes < 1_024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = bytes / 1_024;
  let i = 0;
  while (v >= 1_024 && i < units.length - 1) {
    v /= 1_024;
    i += 1;
  }
  return `${v < 10 ? v.toFixed(2) : v.toFixed(1)} ${units[i]}`;
}

export function formatStamp(unixS: number | null | undefined): string {
  if (!unixS) return "-";
  return new Date(unixS * 1_000).toLocaleString();
}

// ---- polling bookkeeping ----

export interface RunProgress {
  runId: string | null;
  events: ProgressEvent[];
  updatedAtMs: number | null;
  polledAtMs: number | null;
  finished: boolean;
  success: boolean | null;
  error: string | null;
  pending: boolean;
}

export const IDLE_RUN: RunProgress = {
  runId: null,
  events: [],
  updatedAtMs: null,
  polledAtMs: null,
  finished: false,
  success: null,
  error: null,
  pending: false,
};

export function ages(run: RunProgress, now: number) {
  const updateAge = run.updatedAtMs === null ? null : Math.max(0, now - run.updatedAtMs);
  const pollAge = run.polledAtMs === null ? null : Math.max(0, now - run.polledAtMs);
  const updatesStale = run.pending && updateAge !== null && updateAge > STALE_UPDATE_MS;
  const pollsStale = run.pending && pollAge !== null && pollAge > STALE_POLL_MS;
  return { updateAge, pollAge, updatesStale, pollsStale };
}

// ---- single-session figures ----

const hasSignal = (e: ProgressEvent) => !!e.stage || e.status !== "" || e.isTerminal;

export function latestEvent(events: readonly ProgressEvent[]): ProgressEvent | null {
  for (let i = events.length - 1; i >= 0; i -= 1) if (hasSignal(events[i])) return events[i];
  return null;
}

// The stages finished, in the order they first finished, each with its last finish timing.
export function completedStages(events: readonly ProgressEvent[]): Map<string, number | null> {
  const done = new Map<string, number | null>();
  for (const e of events) {
    if (e.status !== "finish") continue;
    const id = normalizeStage(e.stage);
    if (id === null) continue;
    done.set(id, e.elapsedMs ?? done.get(id) ?? null);
  }
  return done;
}

export type CardState = "completed" | "current" | "waiting";
export interface StageCard {
  id: string;
  label: string;
  state: CardState;
  elapsedMs: number | null;
}

export interface SingleFigures {
  latest: ProgressEvent | null;
  currentStage: string | null;
  completed: Map<string, number | null>;
  cards: StageCard[];
  planned: number;
  done: number;
  target: number;
  stageLabel: string;
  rate: number | null;
  eta: string | null;
  failed: boolean;
  succeeded: boolean;
}

export function singleFigures(run: RunProgress, plan: readonly string[]): SingleFigures {
  const events = run.events;
  const latest = latestEvent(events);
  const currentStage = normalizeStage(latest?.stage);
  const completed = completedStages(events);
  const seen = new Set(events.map((e) => normalizeStage(e.stage)).filter((s): s is string => s !== null));
  const latestStatus = latest?.status ?? "";
  const succeeded = run.success === true || latestStatus === "complete";
  const failed = latestStatus === "failed" || run.success === false || !!run.error;

  const showWholePlan = run.pending || succeeded;
  let ids = plan.filter((id) => showWholePlan || seen.has(id) || completed.has(id) || id === currentStage);
  const extra = CATALOGUE_ORDER.filter((id) => id !== "packet_decode" && seen.has(id) && !ids.includes(id));
  ids = [...ids, ...extra];
  // Stages outside the catalogue still get their card, after the catalogue's.
  for (const id of seen) if (!ids.includes(id) && !CATALOGUE.has(id)) ids.push(id);
  if (ids.length === 0) ids = plan.length > 0 ? [...plan] : CATALOGUE_ORDER.slice(0, 4);
  const cards: StageCard[] = ids.map((id) => ({
    id,
    label: stageLabel(id),
    state: completed.has(id) ? "completed" : id === currentStage ? "current" : "waiting",
    elapsedMs: completed.get(id) ?? null,
  }));

  const done = plan.filter((id) => completed.has(id)).length;
  let target: number;
  if (succeeded) target = 100;
  else if ((!run.pending && latestStatus !== "failed") || plan.length === 0) target = 0;
  else {
    const half = currentStage !== null && plan.includes(currentStage) && !completed.has(currentStage) ? 0.5 : 0;
    target = Math.min(97, Math.max(8, ((done + half) / plan.length) * 100));
  }

  let label = "-";
  if (latest?.isTerminal && latestStatus === "complete") label = "Preprocess complete";
  else if (latest?.isTerminal && latestStatus === "failed") label = "Preprocess failed";
  else if (currentStage !== null) label = cards.find((c) => c.id === currentStage)?.label ?? stageLabel(currentStage);
  else if (run.pending) label = "Starting worker";

  return {
    latest,
    currentStage,
    completed,
    cards,
    // Both sides of "<done>/<planned> stages" count the same list: the plan, else the cards.
    planned: plan.length > 0 ? plan.length : cards.length,
    done: plan.length > 0 ? done : cards.filter((c) => c.state === "completed").length,
    target,
    stageLabel: label,
    rate: eventRate(events),
    eta: run.pending ? estimate(plan, completed) : null,
    failed,
    succeeded,
  };
}

export function eventRate(events: readonly ProgressEvent[]): number | null {
  const counted = events.filter(
    (e) => !!e.stage && (e.status === "start" || e.status === "progress" || e.status === "finish"),
  );
  if (counted.length < 2) return null;
  const span = counted[counted.length - 1].totalElapsedMs - counted[0].totalElapsedMs;
  if (span < 250) return null;
  return counted.length / (span / 1_000);
}

export function estimate(plan: readonly string[], completed: Map<string, number | null>): string | null {
  if (plan.length === 0) return null;
  const remaining = plan.filter((id) => !completed.has(id)).length;
  if (remaining === 0) return "soon";
  const timings = [...completed.values()].filter((v): v is number => v !== null && v > 0);
  if (timings.length === 0) return null;
  const mean = timings.reduce((a, b) => a + b, 0) / timings.length;
  return formatDuration(Math.round(mean * remaining));
}

// One step of the progress animation toward the target. A failed run keeps what it showed (a
// failed run is finished too, and must not jump to 100).
export function animate(
  current: number,
  target: number,
  state: { succeeded: boolean; failed: boolean; finished: boolean; pending: boolean },
): number {
  let next: number;
  if (state.succeeded) next = 100;
  else if (state.failed) next = Math.max(current, target);
  else if (state.finished) next = 100;
  else if (!state.pending) next = target;
  else {
    const moved = current + (target - current) * 0.24;
    next = Math.abs(target - moved) < 0.4 ? target : moved;
  }
  return Math.min(100, Math.max(0, next));
}

export function progressLog(events: readonly ProgressEvent[], empty: string): string {
  if (events.length === 0) return empty;
  const kept = events.slice(-300);
  const lines = kept.map((e) => e.rawLine).join("\n");
  return kept.length < events.length
    ? `Showing latest ${kept.length} of ${events.length} progress lines.\n${lines}`
    : lines;
}

export const listOrNone = (items: readonly string[]) => (items.length > 0 ? items.join(", ") : "none");
