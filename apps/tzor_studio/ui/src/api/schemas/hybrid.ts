// Answers of the hybrid worker host: input resolution, progress snapshots, the worker's result
// documents and the removable-media scan. The worker leaves many members out or writes them as
// null; each reads as its default (an empty list, false, an empty record, null), so the views
// and the readiness model never meet an absent member. Unknown members are dropped, so the
// technical views show only what the page knows.
import { z } from "zod";
import { bool, defaultedRecord, num, oneOf, orNull, str, type DefaultedShape } from "./common";

const texts = z
  .array(z.string())
  .nullish()
  .transform((v): string[] => v ?? []);
const flag = z
  .boolean()
  .nullish()
  .transform((v): boolean => v ?? false);
const optText = z
  .string()
  .nullish()
  .transform((v): string | null => v ?? null);
const optNum = z
  .number()
  .nullish()
  .transform((v): number | null => v ?? null);
const textMap = z.record(z.string());

export const PROCESSING_MODES = ["open_ready", "legacy_parity", "research_bundle", "full"] as const;
export type ProcessingMode = (typeof PROCESSING_MODES)[number];
const mode = z
  .enum(PROCESSING_MODES)
  .nullish()
  .transform((v): ProcessingMode => v ?? "research_bundle");

const DOMAIN = {
  authority: "string?",
  ready: "flag",
  background_enrichment_required: "flag",
  background_state: "string?",
  reason: "string?",
  last_transition_unix_s: "number?",
} as const satisfies DefaultedShape;

export const COMPLETION_FLAGS = [
  "ui_ready",
  "background_complete",
  "core_materialized",
  "core_tabs_ready",
  "optional_analyses_complete",
  "beats_ready",
  "respiration_ready",
  "eda_ready",
  "label_state_ready",
  "results_ready",
  "core_ecg",
  "core_icg_respiration",
  "core_scl_pressure",
  "filtered_ecg",
  "filtered_v2",
  "filtered_v3",
  "filtered_scl",
  "filtered_pressure",
  "filtered_motion",
  "dz",
  "dzdt",
  "filtered_dzdt",
  "average_motility",
  "motion_analysis",
  "load_changeables",
] as const;
const COMPLETION = Object.fromEntries(COMPLETION_FLAGS.map((k) => [k, "flag"])) as {
  [K in (typeof COMPLETION_FLAGS)[number]]: "flag";
};

// The cache state and the batch entry come by the thousand: checked in one pass (common.ts).
const CACHE_STATE = {
  schema_version: "number",
  hybrid_mode: "string",
  session_id: "string",
  cache_identity: "string",
  cache_version: "string",
  created_at_unix_s: "number",
  updated_at_unix_s: "number",
  processing_mode: oneOf(PROCESSING_MODES, "research_bundle"),
  tzor_owned_artifacts: "texts",
  generated_pelxon_channels: "texts",
  generated_derived_channels: "texts",
  legacy_parity_missing_domains: "texts",
  managed_results_metric_coverage: "texts",
  managed_results_metric_gaps: "texts",
  validation_warnings: "texts",
  validation_errors: "texts",
  results_plausible: "flag",
  results_oracle_validated: "flag",
  results_display_ready: "flag",
  results_legacy_complete: "flag",
  results_research_valid: "flag",
  beats_results_plausible: "flag",
  respiration_results_plausible: "flag",
  scl_results_plausible: "flag",
  scl_research_valid: "flag",
  managed_respiration_candidate_available: "flag",
  managed_respiration_parity_approved: "flag",
  managed_respiration_primary: "flag",
  managed_respiration_metrics_ready: "flag",
  managed_respiration_metric_trace_ready: "flag",
  managed_results_rows_ready: "flag",
  java_fallback_active: "flag",
  parity_status: "string?",
  handoff_status: "string?",
  handoff_error: "string?",
  scl_provenance: "string?",
  scl_validation_reason: "string?",
  selected_ecg_lead: "string?",
  beat_detector_version: "string?",
  managed_respiration_source: "string?",
  respiration_authority: "string?",
  legacy_enrichment_status: "string?",
  legacy_enrichment_timings_ms: "numbers",
  beats_domain: DOMAIN,
  respiration_domain: DOMAIN,
  icg_domain: DOMAIN,
  results_domain: DOMAIN,
  motion_domain: DOMAIN,
  completion: COMPLETION,
} as const satisfies DefaultedShape;

export const CacheState = defaultedRecord(CACHE_STATE);
export type CacheState = z.infer<typeof CacheState>;
const optCache = CacheState.nullish().transform((v): CacheState | null => v ?? null);

// What the preprocess result and the session manifest share beyond their own members.
const generated = {
  resolved_source_paths: texts,
  merge_used: flag,
  pelxon_open_dir: optText,
  pelxon_cache_state_path: optText,
  pelxon_cache_state: optCache,
  generated_pelxon_channels: texts,
  generated_derived_channels: texts,
  generated_legacy_artifacts: texts,
  missing_expected_channel_families: texts,
  missing_expected_legacy_artifacts: texts,
  pelxon_bundle_channel_count: optNum,
  pelxon_bundle_tick_file_count: optNum,
  legacy_artifact_count: optNum,
  session_resolution_elapsed_ms: optNum,
  raw_parity_elapsed_ms: optNum,
  legacy_parity_elapsed_ms: optNum,
  research_bundle_elapsed_ms: optNum,
};

export const PreprocessResult = z.object({
  session_id: str,
  session_dir: str,
  manifest_path: str,
  cache_status: str,
  stages_completed: z.array(z.string()),
  artifacts: textMap,
  processing_mode: mode,
  ...generated,
});
export type PreprocessResult = z.infer<typeof PreprocessResult>;

export const SessionManifest = z.object({
  session_id: str,
  source_raw_path: str,
  source_raw_sha256: str,
  pipeline_version: str,
  cache_status: str,
  completed_stages: z.array(z.string()),
  feature_profiles: z.array(z.string()),
  artifacts: textMap,
  created_at_unix_s: num,
  updated_at_unix_s: num,
  provenance: z.array(z.object({ stage: str, status: str, at_unix_s: num, detail: optText })),
  source_raw_size_bytes: optNum,
  source_raw_modified_unix_s: optNum,
  sidecar_path: optText,
  sidecar_size_bytes: optNum,
  sidecar_modified_unix_s: optNum,
  sidecar_sha256: optText,
  processing_mode: mode,
  pelxon_open_ready: flag,
  canonical_store_ready: flag,
  feature_profiles_ready: texts,
  qc_summary_path: optText,
  ...generated,
});
export type SessionManifest = z.infer<typeof SessionManifest>;

export const ExportBundleResult = z.object({ session_id: str, artifacts: textMap, manifest_path: optText });

export const BatchEntry = defaultedRecord({
  session_path: "string",
  status: "string",
  session_id: "string?",
  cache_status: "string?",
  manifest_path: "string?",
  tzodatai_path: "string?",
  tzodatai_exists: "flag",
  tzodatai_size_bytes: "number?",
  pelxon_open_dir: "string?",
  handoff_status: "string?",
  legacy_enrichment_status: "string?",
  worker_version: "string?",
  processing_mode: "string?",
  total_elapsed_ms: "number?",
  raw_parity_elapsed_ms: "number?",
  stage_durations_ms: "numbers",
  results_display_ready: "flag",
  selected_ecg_lead: "string?",
  results_trust_class: "string?",
  operator_status: "string?",
  failure_classification: "string?",
  parity_status: "string?",
  results_oracle_validated: "flag",
  pelxon_cache_state: orNull(CACHE_STATE),
  warnings: "texts",
  error: "string?",
});
export type BatchEntry = z.infer<typeof BatchEntry>;
export const BatchResult = z.object({ total: num, completed: num, failed: num, results: z.array(BatchEntry) });
export type BatchResult = z.infer<typeof BatchResult>;

export const SessionCandidate = z.object({
  label: str,
  sessionPath: str,
  sourcePaths: z.array(z.string()),
  mergeUsed: bool,
  sourceDirectory: str,
});
export type SessionCandidate = z.infer<typeof SessionCandidate>;
export const SessionResolution = z.object({ inputPath: str, candidates: z.array(SessionCandidate) });
export type SessionResolution = z.infer<typeof SessionResolution>;

export const ProgressEvent = z.object({
  stage: optText,
  status: z
    .string()
    .nullish()
    .transform((v): string => v ?? ""),
  isTerminal: flag,
  elapsedMs: optNum,
  totalElapsedMs: z
    .number()
    .nullish()
    .transform((v): number => v ?? 0),
  rawLine: z
    .string()
    .nullish()
    .transform((v): string => v ?? ""),
  detail: z
    .record(z.unknown())
    .nullish()
    .transform((v): Record<string, unknown> | null => v ?? null),
});
export type ProgressEvent = z.infer<typeof ProgressEvent>;

// Null for a run the back end does not know (yet).
export const ProgressSnapshot = z
  .object({
    updatedAtUnixMs: num,
    finished: bool,
    success: z
      .boolean()
      .nullish()
      .transform((v): boolean | null => v ?? null),
    error: optText,
    events: z.array(ProgressEvent),
  })
  .nullable();
export type ProgressSnapshot = NonNullable<z.infer<typeof ProgressSnapshot>>;

export const ScanDrive = z.object({
  id: str,
  label: str,
  mountPoint: str,
  state: str,
  fileCount: num,
  totalSizeBytes: num,
  latestModifiedUnixS: optNum,
});
export const ScanFile = z.object({
  id: str,
  label: str,
  sessionPath: str,
  sourcePaths: z.array(z.string()),
  mergeUsed: bool,
  sizeBytes: num,
  modifiedUnixS: optNum,
  estimatedProcessingMs: num,
  confidence: str,
  routeLabel: str,
  mountPoint: str,
});
export type ScanFile = z.infer<typeof ScanFile>;
export const ScanResult = z.object({ scannedAtUnixMs: num, drives: z.array(ScanDrive), files: z.array(ScanFile) });
export type ScanResult = z.infer<typeof ScanResult>;
