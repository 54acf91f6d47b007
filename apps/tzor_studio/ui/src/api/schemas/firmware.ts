// Answers of the firmware library: its status with the cached builds and the audit trails, the
// source access check, the source's tags and an export's outcome.
import { z } from "zod";
import { bool, nullableNum, nullableStr, num, str } from "./common";

export const FirmwareArtifact = z.object({
  artifactId: str,
  target: str,
  channel: str,
  version: str,
  recommended: bool,
  publishedAt: str,
  commit: str,
  sha256: str,
  cached: bool,
  exported: bool,
  invalid: bool,
  invalidReason: nullableStr,
  cachedDir: str,
  cachedBinPath: str,
  syncedAtUnixS: num,
  lastExportedAtUnixS: nullableNum,
  lastExportTargetFolder: nullableStr,
});
export type FirmwareArtifact = z.infer<typeof FirmwareArtifact>;

export const FirmwareSyncRecord = z.object({
  atUnixS: num,
  status: str,
  detail: str,
  repoUrl: nullableStr,
  repoBranch: nullableStr,
  commit: nullableStr,
});

export const FirmwareExportRecord = z.object({
  atUnixS: num,
  artifactId: str,
  version: str,
  commit: str,
  targetFolder: str,
  binPath: str,
  metadataPath: str,
  overwritten: bool,
  status: str,
  detail: nullableStr,
});
export type FirmwareExportRecord = z.infer<typeof FirmwareExportRecord>;

export const FirmwareStatus = z.object({
  rootDir: str,
  repoDir: str,
  indexPath: str,
  exportHistoryPath: str,
  repoReady: bool,
  artifactCount: num,
  recommendedArtifactId: nullableStr,
  lastSyncStatus: str,
  lastSyncError: nullableStr,
  lastSyncAtUnixS: nullableNum,
  currentFailure: nullableStr,
  libraryState: str,
  artifacts: z.array(FirmwareArtifact),
  syncHistory: z.array(FirmwareSyncRecord),
  exportHistory: z.array(FirmwareExportRecord),
});
export type FirmwareStatus = z.infer<typeof FirmwareStatus>;

export const FirmwareAccessCheck = z.object({
  repoUrl: str,
  authMode: str,
  isSshRemote: bool,
  status: str,
  detail: str,
  checkedAtUnixS: num,
  defaultBranch: nullableStr,
});
export type FirmwareAccessCheck = z.infer<typeof FirmwareAccessCheck>;

export const FirmwareTags = z.array(z.object({ name: str, commit: str }));

export const FirmwareExportResult = z.object({
  artifactId: str,
  version: str,
  commit: str,
  targetFolder: str,
  binPath: str,
  metadataPath: str,
  exportedAtUnixS: num,
  overwritten: bool,
});
