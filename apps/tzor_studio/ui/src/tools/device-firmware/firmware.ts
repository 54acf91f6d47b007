// The Device Firmware tool's rules: the artifact selection, digest shortening, whether a source
// has an address, the export flow with its one overwrite retry, and when the automatic access
// check may run.
import type { FirmwareExportRequest, FirmwareSource } from "../../api/studio-api";
import type { FirmwareArtifact, FirmwareExportRecord, FirmwareStatus } from "../../api/schemas/firmware";
import type { LogLevel } from "../../store/studio-store";

export const SETTLE_MS = 800;
export const OVERWRITE_QUESTION = "`tzor_esp32.bin` already exists in the selected folder. Replace it?";
export const NO_SELECTION = "Select a firmware artifact first.";
export const NO_FOLDER = "Choose an export folder first.";

export function selectArtifact(
  selected: string | null,
  status: Pick<FirmwareStatus, "artifacts" | "recommendedArtifactId"> | null,
): string | null {
  const artifacts = status?.artifacts ?? [];
  if (artifacts.length === 0) return null;
  if (selected !== null && artifacts.some((a) => a.artifactId === selected)) return selected;
  const recommended = status?.recommendedArtifactId;
  if (recommended && artifacts.some((a) => a.artifactId === recommended)) return recommended;
  return (artifacts.find((a) => a.recommended) ?? artifacts[0]).artifactId;
}

export function shortDigest(digest: string): string {
  if (digest === "") return "-";
  if (digest.length <= 24) return digest;
  return `${digest.slice(0, 12)}...${digest.slice(-12)}`;
}

export const isDownloads = (s: FirmwareSource) => s.sourceType === "bitbucket_downloads";
export const addressPresent = (s: FirmwareSource) => (isDownloads(s) ? s.manifestUrl : s.repoUrl).trim() !== "";

export const lastSuccessfulExport = (history: readonly FirmwareExportRecord[]): FirmwareExportRecord | null =>
  history.find((r) => r.status === "success") ?? null;

export const sourceKey = (s: FirmwareSource) =>
  JSON.stringify([s.sourceType, s.repoUrl, s.repoBranch, s.manifestPath, s.manifestUrl]);

// How long until the automatic check may take the current value: null when there is nothing to
// do (the value is the one checked, or a check is still running and will be followed after it
// ends), else the rest of the 800 ms the value must stand unchanged.
export function settleDelay(
  now: number,
  changedAt: number,
  busy: boolean,
  currentKey: string,
  checkedKey: string | null,
): number | null {
  if (busy || currentKey === checkedKey) return null;
  return Math.max(0, SETTLE_MS - (now - changedAt));
}

export interface ExportDeps {
  exportTo(request: FirmwareExportRequest): Promise<{ version: string; targetFolder: string }>;
  confirm(question: string): boolean;
  log(level: LogLevel, message: string): void;
  exported(targetFolder: string): void;
  refresh(): void;
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function exportArtifact(
  artifact: FirmwareArtifact | null,
  folder: string,
  deps: ExportDeps,
): Promise<void> {
  if (artifact === null) return deps.log("error", NO_SELECTION);
  if (folder.trim() === "") return deps.log("error", NO_FOLDER);
  const attempt = async (overwrite: boolean) => {
    const result = await deps.exportTo({ artifactId: artifact.artifactId, targetFolder: folder, overwrite });
    deps.exported(result.targetFolder);
    deps.log("info", `[device-firmware] exported ${result.version} to ${result.targetFolder}`);
    deps.refresh();
  };
  try {
    await attempt(false);
  } catch (first) {
    deps.log("error", `[device-firmware] export failed: ${text(first)}`);
    deps.refresh();
    if (!text(first).includes("overwrite=true") || !deps.confirm(OVERWRITE_QUESTION)) return;
    try {
      await attempt(true);
    } catch (second) {
      deps.log("error", `[device-firmware] export failed: ${text(second)}`);
      deps.refresh();
    }
  }
}
