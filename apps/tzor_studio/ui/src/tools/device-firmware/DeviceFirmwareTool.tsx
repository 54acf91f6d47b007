// Device Firmware: the firmware source settings, the access check, the source's releases, the
// sync of approved builds into the local library and the export of one build to an SD card.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import type { FirmwareAccessCheck } from "../../api/schemas/firmware";
import { pickFolder, StudioApi, type FirmwareSource } from "../../api/studio-api";
import { errorText } from "../../bridge";
import { useFirmwarePreferences } from "../../prefs/slices/hooks";
import type { ToolProps } from "../../shell/tool-contract";
import { studioStore } from "../../store/studio-store";
import { Badge, Button, Card, Input, PathField } from "../../ui/controls";
import { withCode, withoutMarks } from "../../ui/inline-code";
import {
  addressPresent,
  exportArtifact,
  isDownloads,
  lastSuccessfulExport,
  selectArtifact,
  settleDelay,
  shortDigest,
  sourceKey,
} from "./firmware";

const STATUS_KEY = ["firmware-status"] as const;
const stamp = (s: number | null | undefined) => (s ? new Date(s * 1_000).toLocaleString() : "-");
const log = (level: "info" | "warn" | "error", message: string) => studioStore.getState().appendLog(level, message);

// The access check of the source as it stands: run automatically only once the value has stood
// for 800 ms, one check at a time (a value typed meanwhile is checked after it, once); each value
// keeps its own result, and the validate button checks at once.
function useAccessCheck(source: FirmwareSource) {
  const key = sourceKey(source);
  const [checked, setChecked] = useState<{ key: string; source: FirmwareSource } | null>(null);
  const [results, setResults] = useState<Record<string, FirmwareAccessCheck>>({});
  const [busy, setBusy] = useState(false);
  const changedAt = useRef(Date.now());
  const latest = useRef(source);
  latest.current = source;
  useEffect(() => {
    changedAt.current = Date.now();
  }, [key]);
  const run = async (s: FirmwareSource) => {
    const k = sourceKey(s);
    setChecked({ key: k, source: s });
    setBusy(true);
    try {
      const result = await StudioApi.firmwareValidateCoreRepoSource(s);
      setResults((r) => ({ ...r, [k]: result }));
    } catch (e) {
      setResults((r) => ({
        ...r,
        [k]: {
          repoUrl: s.repoUrl,
          authMode: "",
          isSshRemote: false,
          status: "error",
          detail: errorText(e),
          checkedAtUnixS: 0,
          defaultBranch: null,
        },
      }));
    } finally {
      setBusy(false);
    }
  };
  const runRef = useRef(run);
  runRef.current = run;
  const present = addressPresent(source);
  const alreadyKnown = key in results;
  useEffect(() => {
    if (!present || alreadyKnown) return;
    const delay = settleDelay(Date.now(), changedAt.current, busy, key, checked?.key ?? null);
    if (delay === null) return;
    const id = setTimeout(() => void runRef.current(latest.current), delay);
    return () => clearTimeout(id);
  }, [key, busy, present, alreadyKnown, checked?.key]);
  return { result: results[key] ?? null, busy, validate: () => void run(source) };
}

export default function DeviceFirmwareTool({ tool }: ToolProps) {
  const p = useFirmwarePreferences((s) => s);
  const source: FirmwareSource = useMemo(
    () => ({
      sourceType: p.firmwareSourceType,
      repoUrl: p.firmwareRepoUrl,
      repoBranch: p.firmwareRepoBranch,
      manifestPath: p.firmwareManifestPath,
      manifestUrl: p.firmwareManifestUrl,
    }),
    [p.firmwareSourceType, p.firmwareRepoUrl, p.firmwareRepoBranch, p.firmwareManifestPath, p.firmwareManifestUrl],
  );
  const downloads = isDownloads(source);
  const present = addressPresent(source);
  const client = useQueryClient();
  const statusQuery = useQuery({ queryKey: STATUS_KEY, queryFn: () => StudioApi.firmwareGetCoreStatus() });
  const status = statusQuery.data ?? null;
  const refresh = () => void client.invalidateQueries({ queryKey: STATUS_KEY });
  const access = useAccessCheck(source);
  const [tags, setTags] = useState<{
    list: { name: string; commit: string }[] | null;
    error: string | null;
    busy: boolean;
  }>({ list: null, error: null, busy: false });
  const [syncing, setSyncing] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);

  const artifacts = useMemo(() => status?.artifacts ?? [], [status]);
  useEffect(() => setSelected((s) => selectArtifact(s, status)), [artifacts, status]);
  const artifact = artifacts.find((a) => a.artifactId === selected) ?? null;
  const lastExport = lastSuccessfulExport(status?.exportHistory ?? []);
  const check = access.result;

  const listTags = async () => {
    setTags((t) => ({ ...t, busy: true }));
    try {
      setTags({ list: await StudioApi.firmwareListCoreRepoTags(source), error: null, busy: false });
    } catch (e) {
      setTags({ list: null, error: errorText(e), busy: false });
    }
  };
  const sync = async () => {
    setSyncing(true);
    try {
      const r = await StudioApi.firmwareSyncCoreRepo(source);
      log("info", `[device-firmware] sync completed with ${r.artifactCount} cached artifact(s)`);
    } catch (e) {
      log("error", `[device-firmware] sync failed: ${errorText(e)}`);
    } finally {
      setSyncing(false);
      refresh();
      if (present) access.validate();
    }
  };
  const runExport = async () => {
    setExporting(true);
    try {
      await exportArtifact(artifact, p.firmwareLastExportDir, {
        exportTo: (request) => StudioApi.firmwareExportCoreToFolder(request),
        confirm: (q) => window.confirm(withoutMarks(q)),
        log,
        exported: (folder) => p.setFirmwareLastExportDir(folder),
        refresh,
      });
    } finally {
      setExporting(false);
    }
  };
  const libraryState = syncing ? "syncing" : status?.libraryState || "empty";

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card>
        <h2 className="text-xl font-semibold">Device Firmware</h2>
        <p className="text-sm text-muted-foreground">
          {withCode(
            "Sync approved core EDA firmware from git or Bitbucket Downloads, cache signed-off bins locally, and export an SD OTA payload as `tzor_esp32.bin`.",
          )}
        </p>
        <div className="flex flex-wrap gap-1">
          <Badge variant={libraryState === "ready" ? "emphasised" : "plain"}>{libraryState}</Badge>
          <Badge>artifacts {status?.artifactCount ?? 0}</Badge>
          <Badge>{downloads ? "downloads configured" : `repo ${status?.repoReady ? "ready" : "not cloned"}`}</Badge>
          <Badge>last sync {stamp(status?.lastSyncAtUnixS)}</Badge>
        </div>
      </Card>

      <Card title="Source" description="These settings are stored locally in Studio preferences.">
        <div className="flex gap-2">
          <Button
            variant={downloads ? "default" : "outline"}
            aria-pressed={downloads}
            onClick={() => p.setFirmwareSourceType("bitbucket_downloads")}
          >
            Bitbucket Downloads
          </Button>
          <Button
            variant={downloads ? "outline" : "default"}
            aria-pressed={!downloads}
            onClick={() => p.setFirmwareSourceType("git")}
          >
            Git SSH
          </Button>
        </div>
        {downloads ? (
          <>
            <label className="block space-y-1 text-sm">
              <span className="font-medium">Manifest URL</span>
              <Input
                aria-label="Manifest URL"
                placeholder="https://bitbucket.org/team/device-firmware/downloads/firmware_manifest.json"
                value={p.firmwareManifestUrl}
                onChange={(e) => p.setFirmwareManifestUrl(e.target.value)}
              />
            </label>
            <p className="text-xs text-muted-foreground">
              Point this at the published manifest in Bitbucket Downloads. Each manifest entry should expose an absolute{" "}
              <code>bin_url</code> or a relative <code>bin_path</code> resolvable from the manifest URL.
            </p>
          </>
        ) : (
          <>
            <label className="block space-y-1 text-sm">
              <span className="font-medium">Firmware Repo URL</span>
              <Input
                aria-label="Firmware Repo URL"
                placeholder="git@bitbucket.org:org/device-firmware.git"
                value={p.firmwareRepoUrl}
                onChange={(e) => p.setFirmwareRepoUrl(e.target.value)}
              />
            </label>
            <div className="grid grid-cols-2 gap-2">
              <label className="block space-y-1 text-sm">
                <span className="font-medium">Branch</span>
                <Input
                  aria-label="Branch"
                  value={p.firmwareRepoBranch}
                  onChange={(e) => p.setFirmwareRepoBranch(e.target.value)}
                />
              </label>
              <label className="block space-y-1 text-sm">
                <span className="font-medium">Manifest Path</span>
                <Input
                  aria-label="Manifest Path"
                  value={p.firmwareManifestPath}
                  onChange={(e) => p.setFirmwareManifestPath(e.target.value)}
                />
              </label>
            </div>
          </>
        )}
        <div className="flex flex-wrap gap-2">
          <Button disabled={syncing} onClick={() => void sync()}>
            Sync Approved Firmware
          </Button>
          <Button variant="outline" disabled={!present || access.busy} onClick={access.validate}>
            {downloads ? "Validate Manifest" : "Validate SSH"}
          </Button>
          <Button variant="outline" disabled={!present || tags.busy} onClick={() => void listTags()}>
            {downloads ? "List Releases" : "List Tags"}
          </Button>
          {!downloads && (
            <Button
              variant="outline"
              disabled={!status?.repoDir}
              onClick={() => status && void StudioApi.openPathInExplorer(status.repoDir)}
            >
              Open Repo Cache
            </Button>
          )}
          <Button
            variant="outline"
            disabled={!status?.rootDir}
            onClick={() => status && void StudioApi.openPathInExplorer(status.rootDir)}
          >
            Open Library Root
          </Button>
        </div>
        <div className="grid gap-3 md:grid-cols-2">
          <div
            className="space-y-1 rounded-xl border border-border p-3 text-sm"
            role="group"
            aria-label={downloads ? "Manifest Access" : "SSH Access"}
          >
            <div className="flex items-center gap-1">
              <h4 className="font-semibold">{downloads ? "Manifest Access" : "SSH Access"}</h4>
              {check && <Badge variant={check.status === "ready" ? "emphasised" : "plain"}>{check.status}</Badge>}
              {check && <Badge>{downloads ? "https" : check.isSshRemote ? "ssh" : "non-ssh"}</Badge>}
            </div>
            <p>
              {check
                ? check.detail
                : downloads
                  ? "Validate the published manifest URL to confirm Studio can read Bitbucket Downloads."
                  : "Validate the configured repo to confirm SSH agent access and host reachability."}
            </p>
            {check?.defaultBranch && <p>default branch: {check.defaultBranch}</p>}
            {!downloads && check && !check.isSshRemote && present && (
              <p>Recommended format: git@host:org/device-firmware.git or ssh://git@host/org/device-firmware.git</p>
            )}
          </div>
          <div
            className="space-y-1 rounded-xl border border-border p-3 text-sm"
            role="group"
            aria-label={downloads ? "Available Releases" : "Remote Tags"}
          >
            <div className="flex items-center justify-between">
              <h4 className="font-semibold">{downloads ? "Available Releases" : "Remote Tags"}</h4>
              <span className="text-xs">{tags.list ? `${tags.list.length} found` : "optional"}</span>
            </div>
            {tags.error !== null ? (
              <p className="text-red-700">{tags.error}</p>
            ) : tags.list && tags.list.length > 0 ? (
              <div className="flex flex-wrap gap-1">
                {tags.list.slice(0, 12).map((t) => (
                  <Badge key={`${t.name}-${t.commit}`} title={t.commit}>
                    {t.name}
                  </Badge>
                ))}
              </div>
            ) : (
              <p>
                {downloads
                  ? "Fetch releases from the published manifest to inspect available production versions."
                  : "Fetch tags from the remote to inspect available release points."}
              </p>
            )}
          </div>
        </div>
        {status?.currentFailure && (
          <div role="alert" className="rounded-xl border border-amber-300 bg-amber-50 p-3 text-sm">
            <p className="font-semibold">Current Failure</p>
            <p>{status.currentFailure}</p>
          </div>
        )}
      </Card>

      <Card
        title="Export"
        description={withCode("Select an SD root folder. Studio writes `tzor_esp32.bin` and `tzor_esp32.json`.")}
      >
        <PathField
          label="Target Folder"
          value={p.firmwareLastExportDir}
          placeholder="Choose the SD card root"
          actions={[
            {
              label: "Choose Folder",
              onClick: () =>
                void pickFolder({ title: "Choose SD Card Root", directory: p.firmwareLastExportDir || null }).then(
                  (f) => f && p.setFirmwareLastExportDir(f),
                ),
            },
            {
              label: "Open Folder",
              onClick: () => p.firmwareLastExportDir && void StudioApi.openPathInExplorer(p.firmwareLastExportDir),
            },
          ]}
          onClear={() => p.setFirmwareLastExportDir("")}
        />
        <div className="rounded-xl border border-border p-3 text-sm" role="group" aria-label="Selection">
          <p className="font-semibold">{artifact ? `Selected ${artifact.version}` : "No firmware selected"}</p>
          <p className="text-xs">
            {artifact
              ? `${artifact.commit} • published ${artifact.publishedAt}`
              : "Pick a cached firmware artifact from the library below."}
          </p>
          {artifact?.invalidReason && <p className="text-xs text-red-700">{artifact.invalidReason}</p>}
        </div>
        <div className="flex flex-wrap gap-2">
          <Button disabled={!artifact || artifact.invalid || exporting} onClick={() => void runExport()}>
            Export to SD Payload
          </Button>
          {lastExport && (
            <Button variant="outline" onClick={() => void StudioApi.openPathInExplorer(lastExport.targetFolder)}>
              Open Last Export
            </Button>
          )}
        </div>
        <p className="text-xs">Last successful export: {lastExport ? stamp(lastExport.atUnixS) : "-"}</p>
        <p className="text-xs">Target: {lastExport ? lastExport.targetFolder : "-"}</p>
      </Card>

      <Card title="Library" description="Approved cached core EDA firmware builds available for offline export.">
        {artifacts.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            No cached firmware artifacts yet. Configure the repo source and run a sync.
          </p>
        ) : (
          <div className="grid gap-2 md:grid-cols-2">
            {artifacts.map((a) => (
              <button
                key={a.artifactId}
                type="button"
                aria-pressed={a.artifactId === selected}
                aria-label={`Artifact ${a.version}`}
                onClick={() => setSelected(a.artifactId)}
                className={`space-y-1 rounded-xl border p-3 text-left text-xs ${a.artifactId === selected ? "border-primary bg-muted" : "border-border"}`}
              >
                <span className="block text-sm font-semibold">{a.version}</span>
                <span className="flex flex-wrap gap-1">
                  {a.recommended && <Badge variant="emphasised">recommended</Badge>}
                  {a.exported && <Badge>exported</Badge>}
                  {a.cached && <Badge>cached</Badge>}
                  {a.invalid && <Badge variant="alarm">invalid</Badge>}
                </span>
                <span className="block">commit {a.commit}</span>
                <span className="block">published {a.publishedAt}</span>
                <span className="block font-mono">{shortDigest(a.sha256)}</span>
                <span className="tzor-path block">{a.cachedBinPath}</span>
                {a.invalidReason && <span className="block text-red-700">{a.invalidReason}</span>}
              </button>
            ))}
          </div>
        )}
      </Card>

      <div className="grid gap-4 md:grid-cols-2">
        <Card title="Sync Audit" description="Recent source refresh attempts and outcomes.">
          {(status?.syncHistory ?? []).length === 0 ? (
            <p className="text-sm text-muted-foreground">No sync history yet.</p>
          ) : (
            <ul className="space-y-1 text-xs" aria-label="Sync Audit">
              {status?.syncHistory.slice(0, 8).map((r, i) => (
                <li key={i}>
                  <Badge>{r.status}</Badge> {stamp(r.atUnixS)} {r.detail}
                </li>
              ))}
            </ul>
          )}
        </Card>
        <Card title="Export Audit" description="Recent SD payload exports from the local firmware library.">
          {(status?.exportHistory ?? []).length === 0 ? (
            <p className="text-sm text-muted-foreground">No export history yet.</p>
          ) : (
            <ul className="space-y-1 text-xs" aria-label="Export Audit">
              {status?.exportHistory.slice(0, 8).map((r, i) => (
                <li key={i}>
                  <Badge>{r.status}</Badge> {stamp(r.atUnixS)} {`${r.version} • ${r.targetFolder}`}
                  {r.detail && <span className="block text-red-700">{r.detail}</span>}
                </li>
              ))}
            </ul>
          )}
        </Card>
      </div>
    </section>
  );
}
