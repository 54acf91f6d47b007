// The Zerodu Vizavudoz: turns recordings into the files researchers open in PELXON through the
// back end's hybrid worker: one session with its stage progress, batches, removable-media intake
// and the worker's manifests. Everything but the history lives while the tool is mounted.
import * as Tabs from "@radix-ui/react-tabs";
import { startTransition, useCallback, useMemo, useState } from "react";
import type { BatchResult, PreprocessResult, ProcessingMode, SessionResolution } from "../../api/schemas/hybrid";
import { pickFile, pickFolder, StudioApi } from "../../api/studio-api";
import { errorText } from "../../bridge";
import { useOfflinePreferences } from "../../prefs/slices/hooks";
import type { ToolProps } from "../../shell/tool-contract";
import { Alert, Badge, Button, Card } from "../../ui/controls";
import {
  batchConfidence,
  batchFigures,
  batchRunId,
  counters,
  judge,
  nextSelection,
  parseExplicitPaths,
  singleRunId,
} from "./batch";
import { BatchHome } from "./BatchHome";
import { useAnimatedProgress, useClock, useHistory, useIntakeScan, useRunPoll } from "./hooks";
import { IntakeLab } from "./IntakeLab";
import { ManifestExport } from "./ManifestExport";
import {
  ages,
  BATCH_POLL_MS,
  batchOutputDir,
  familyHintSent,
  featureProfilesFor,
  formatBytes,
  formatDuration,
  isSourceAdjacent,
  SINGLE_POLL_MS,
  singleFigures,
  singleOutputDir,
  stagePlan,
  type DeviceHint,
} from "./model";
import { Tile } from "./parts";
import { batchHistory, historyEntry } from "./readiness";
import { SingleSession } from "./SingleSession";
export { HybridDefaults as contextPanel } from "./HybridDefaults";

type Tab = "batch" | "single" | "manifest" | "intake";
const TABS: [Tab, string][] = [
  ["batch", "Batch Home"],
  ["single", "Single Session"],
  ["manifest", "Manifest & Export"],
  ["intake", "Intake Lab"],
];

// Made once, so the memoized results table and its rows are not drawn again on every tick of the
// tool's clock.
const open = {
  pelxon: (path: string | null) => void StudioApi.openTzodataiInPelxon(path),
  folder: (path: string) => void StudioApi.openPathInExplorer(path),
};

export default function ZeroduVizavudozTool({ tool }: ToolProps) {
  const workerPathPref = useOfflinePreferences((s) => s.hybridWorkerPath);
  const outputDir = useOfflinePreferences((s) => s.hybridOutputDir);
  const concurrency = useOfflinePreferences((s) => s.hybridBatchConcurrency);
  const profilesPref = useOfflinePreferences((s) => s.hybridFeatureProfiles);
  const workerPath = workerPathPref === "" ? null : workerPathPref;
  const now = useClock();
  const history = useHistory();

  const [tab, setTab] = useState<Tab>("batch");
  const [mode, setMode] = useState<ProcessingMode>("open_ready");
  const [hint, setHintValue] = useState<DeviceHint>("auto");
  // Wrist processing is switched off: a wrist value goes back to auto at once.
  const setHint = useCallback((h: DeviceHint) => setHintValue(h === "wrist" ? "auto" : h), []);
  const [showDetails, setShowDetails] = useState(false);
  const profiles = featureProfilesFor(mode, profilesPref);

  // ---- single session ----
  const [sessionPath, setSessionPathValue] = useState("");
  const [sidecarPath, setSidecarPath] = useState("");
  const [resolution, setResolution] = useState<SessionResolution | null>(null);
  const [resolutionError, setResolutionError] = useState<string | null>(null);
  const [resolving, setResolving] = useState(false);
  const [candidateIndex, setCandidateIndex] = useState(0);
  const [preprocess, setPreprocess] = useState<{ result: PreprocessResult | null; error: string | null }>({
    result: null,
    error: null,
  });
  const single = useRunPoll(SINGLE_POLL_MS);

  const setSessionPath = (path: string) => {
    setSessionPathValue(path);
    setResolution(null);
    setResolutionError(null);
    setCandidateIndex(0);
  };

  const plan = stagePlan(preprocess.result?.processing_mode ?? mode, sidecarPath !== "", profiles.length > 0);
  const sFigures = useMemo(() => singleFigures(single.run, plan), [single.run, plan.join(",")]); // eslint-disable-line react-hooks/exhaustive-deps
  const sProgress = useAnimatedProgress(
    sFigures.target,
    {
      succeeded: sFigures.succeeded,
      failed: sFigures.failed,
      finished: single.run.finished,
      pending: single.run.pending,
    },
    single.run.runId,
  );
  const candidate = resolution?.candidates[candidateIndex] ?? null;
  const sOutput = candidate
    ? singleOutputDir(outputDir, candidate.sourceDirectory)
    : isSourceAdjacent(outputDir)
      ? null
      : outputDir;

  const resolve = async (): Promise<SessionResolution> => {
    setResolving(true);
    try {
      const r = await StudioApi.hybridResolveSessionInput(sessionPath);
      setResolution(r);
      setResolutionError(null);
      setCandidateIndex(0);
      return r;
    } catch (e) {
      setResolution(null);
      setResolutionError(errorText(e));
      throw e;
    } finally {
      setResolving(false);
    }
  };

  const runPreprocess = async () => {
    let chosen = candidate;
    if (resolution === null) {
      const r = await resolve();
      if (r.candidates.length !== 1) return;
      chosen = r.candidates[0];
    }
    if (chosen === null) return;
    const id = singleRunId(Date.now());
    setPreprocess({ result: null, error: null });
    single.begin(id);
    const input = {
      session_data_path: chosen.sessionPath,
      resolved_source_paths: chosen.sourcePaths,
      merge_used: chosen.mergeUsed,
      session_sidecar_json: sidecarPath === "" ? null : sidecarPath,
      output_dir: singleOutputDir(outputDir, chosen.sourceDirectory),
      device_family_hint: familyHintSent(hint),
      feature_profiles: profiles,
      force: false,
      emit_pelxon_open_bundle: mode !== "research_bundle",
      processing_mode: mode,
    };
    try {
      const result = await StudioApi.hybridPreprocess(id, workerPath, input);
      setPreprocess({ result, error: null });
      history.add([historyEntry({ kind: "preprocess", result }, Date.now())]);
      single.settle(id, false);
    } catch (e) {
      setPreprocess({ result: null, error: errorText(e) });
      single.settle(id, true);
    }
  };

  // ---- batch ----
  const [directory, setDirectory] = useState("");
  const [explicitText, setExplicitText] = useState("");
  const [recursive, setRecursive] = useState(true);
  const [batchOutcome, setBatchOutcome] = useState<{ result: BatchResult | null; error: string | null }>({
    result: null,
    error: null,
  });
  const [firstBatchPath, setFirstBatchPath] = useState<string | null>(null);
  const batch = useRunPoll(BATCH_POLL_MS);
  const parsed = useMemo(() => parseExplicitPaths(explicitText), [explicitText]);
  const bFigures = useMemo(
    () => batchFigures(batch.run, batchOutcome.result, parsed.length),
    [batch.run, batchOutcome.result, parsed.length],
  );
  const judged = useMemo(() => judge(batchOutcome.result?.results ?? []), [batchOutcome.result]);
  const counts = useMemo(() => counters(judged), [judged]);
  const confidence = useMemo(() => batchConfidence(judged), [judged]);
  const bOutput = batchOutputDir(outputDir, directory, firstBatchPath ?? parsed[0] ?? null);

  const startBatch = async (paths: string[], dir: string | null, intake: boolean) => {
    const id = batchRunId(Date.now(), intake);
    setFirstBatchPath(paths[0] ?? null);
    setBatchOutcome((o) => ({ ...o, error: null }));
    batch.begin(id);
    const input = {
      session_paths: paths,
      directory: dir,
      recursive,
      output_dir: batchOutputDir(outputDir, dir ?? "", paths[0] ?? null),
      device_family_hint: familyHintSent(hint),
      feature_profiles: profiles,
      force: false,
      concurrency,
      continue_on_error: true,
      processing_mode: mode,
    };
    try {
      const result = await StudioApi.hybridBatchRun(id, workerPath, input);
      const at = Date.now();
      // A thousand entries are judged, counted and drawn in one render: as a transition it is
      // done in slices between frames, not as one long task.
      startTransition(() => {
        setBatchOutcome({ result, error: null });
        history.add(batchHistory(result.results, at));
        batch.settle(id, false);
      });
    } catch (e) {
      setBatchOutcome({ result: null, error: errorText(e) });
      batch.settle(id, true);
    }
  };

  // ---- intake ----
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const scan = useIntakeScan(useCallback((r) => setSelected((s) => nextSelection(s, r.files)), []));
  const files = scan.result?.files ?? [];
  const chosenFiles = files.filter((f) => selected.has(f.id));
  const selectedSize = chosenFiles.reduce((a, f) => a + f.sizeBytes, 0);
  const selectedEstimate = chosenFiles.reduce((a, f) => a + f.estimatedProcessingMs, 0);
  const canProcess = chosenFiles.length > 0 && !batch.run.pending;
  const processSelected = () => {
    const paths = chosenFiles.map((f) => f.sessionPath);
    setExplicitText(paths.join("\n"));
    setDirectory("");
    setTab("batch");
    void startBatch(paths, null, true);
  };

  const sAges = ages(single.run, now);
  const bAges = ages(batch.run, now);
  const healthy = !(
    sAges.updatesStale ||
    sAges.pollsStale ||
    bAges.updatesStale ||
    bAges.pollsStale ||
    single.run.error ||
    batch.run.error
  );
  // A locale time costs a millisecond or more to format, and the tool draws on every clock tick.
  const scannedAt = scan.result?.scannedAtUnixMs ?? null;
  const scanTime = useMemo(() => (scannedAt === null ? "" : new Date(scannedAt).toLocaleTimeString()), [scannedAt]);
  const lastScan = scan.result
    ? `Last scan: ${scanTime}${scan.scanning ? " · refreshing" : ""}`
    : scan.scanning
      ? "scanning"
      : "not scanned yet";

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card>
        <div className="flex flex-wrap gap-1">
          <Badge variant="emphasised">Zerodu Vizavudoz</Badge>
          <Badge variant="secondary">kvd-aware</Badge>
          <Badge>{lastScan}</Badge>
        </div>
        <h2 className="text-xl font-semibold">Turn kvd sessions into open-ready TZO artifacts</h2>
        <p className="text-sm text-muted-foreground">
          Batch processing, single-session diagnostics, manifest review, and SD-card intake share one workbench. Intake
          Lab auto-detects removable media and feeds selected kvd sessions into the existing batch pipeline.
        </p>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" disabled={scan.scanning} onClick={() => void scan.scan()}>
            Scan SD Cards
          </Button>
          <Button variant="outline" onClick={() => setTab("intake")}>
            Open Intake Lab
          </Button>
          <Button disabled={!canProcess} onClick={processSelected}>
            Process Selected
          </Button>
        </div>
        <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
          <Tile label="Mounted cards" value={scan.result?.drives.length ?? 0} note="Detected removable roots" />
          <Tile label="kvd detected" value={files.length} note="Sorted newest first" />
          <Tile label="Selected" value={chosenFiles.length} note={`${formatBytes(selectedSize)} queued`} />
          <Tile
            label="Processing estimate"
            value={formatDuration(selectedEstimate)}
            note="To .tzodatai-ready outputs"
          />
        </div>
        {scan.error !== null ? (
          <Alert variant="destructive">
            <p className="font-semibold">Intake scan unavailable</p>
            <p>{scan.error}</p>
          </Alert>
        ) : (
          <div className="rounded-xl border border-border p-3 text-sm">
            <p className="font-semibold">Workbench ready</p>
            <p>
              Removable media is scanned automatically. Select discovered kvd sessions in Intake Lab, then process them
              through Batch Home.
            </p>
          </div>
        )}
      </Card>

      <Tabs.Root value={tab} onValueChange={(v) => setTab(v as Tab)}>
        <Tabs.List className="flex gap-1 rounded-xl bg-muted p-1" aria-label="Workbench sections">
          {TABS.map(([value, label]) => (
            <Tabs.Trigger
              key={value}
              value={value}
              className="rounded-lg px-3 py-1 text-sm data-[state=active]:bg-card data-[state=active]:font-semibold"
            >
              {label}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="batch" className="pt-4">
          <BatchHome
            mode={mode}
            onMode={setMode}
            hint={hint}
            onHint={setHint}
            directory={directory}
            onChooseDirectory={() =>
              void pickFolder({ title: "Choose Batch Directory", directory: directory || null }).then((p) => {
                if (p) setDirectory(p);
              })
            }
            onClearDirectory={() => setDirectory("")}
            explicitText={explicitText}
            onExplicitText={setExplicitText}
            parsedCount={parsed.length}
            recursive={recursive}
            onRecursive={setRecursive}
            onRun={() => void startBatch(parsed, directory === "" ? null : directory, false)}
            run={batch.run}
            figures={bFigures}
            now={now}
            result={batchOutcome.result}
            error={batchOutcome.error}
            judged={judged}
            counts={counts}
            confidence={confidence}
            showDetails={showDetails}
            onToggleDetails={() => setShowDetails((v) => !v)}
            outputFolder={bOutput}
            sourceAdjacent={isSourceAdjacent(outputDir)}
            singleArchive={preprocess.result?.artifacts["session.tzodatai"] ?? null}
            singlePending={single.run.pending}
            singleStageLabel={sFigures.stageLabel}
            singleProgress={sProgress}
            healthy={healthy}
            history={history.entries}
            onClearHistory={history.clear}
            onOpenPelxon={open.pelxon}
            onOpenFolder={open.folder}
          />
        </Tabs.Content>
        <Tabs.Content value="single" className="pt-4">
          <SingleSession
            mode={mode}
            onMode={setMode}
            hint={hint}
            onHint={setHint}
            sessionPath={sessionPath}
            onChooseSessionFile={() =>
              void pickFile({
                title: "Choose Session Data",
                directory: sessionPath || null,
                filters: [{ name: "TZOR Session", extensions: ["kvd"] }],
              }).then((p) => {
                if (p) setSessionPath(p);
              })
            }
            onChooseSessionFolder={() =>
              void pickFolder({ title: "Choose Session Directory", directory: sessionPath || null }).then((p) => {
                if (p) setSessionPath(p);
              })
            }
            onClearSession={() => setSessionPath("")}
            sidecarPath={sidecarPath}
            onChooseSidecar={() =>
              void pickFile({
                title: "Choose Sidecar JSON",
                directory: sidecarPath || sessionPath || null,
                filters: [{ name: "JSON", extensions: ["json"] }],
              }).then((p) => {
                if (p) setSidecarPath(p);
              })
            }
            onClearSidecar={() => setSidecarPath("")}
            resolution={resolution}
            resolutionError={resolutionError}
            resolving={resolving}
            candidateIndex={candidateIndex}
            onCandidate={setCandidateIndex}
            outputFolderText={sOutput ?? "Select or resolve a session to create a source-adjacent output folder"}
            onResolve={() => void resolve().catch(() => undefined)}
            onRun={() => void runPreprocess()}
            run={single.run}
            plan={plan}
            figures={sFigures}
            progress={sProgress}
            now={now}
            result={preprocess.result}
            resultError={preprocess.error}
            showDetails={showDetails}
            onToggleDetails={() => setShowDetails((v) => !v)}
            singleOutputDir={sOutput}
            onOpenPelxon={open.pelxon}
            onOpenFolder={open.folder}
          />
        </Tabs.Content>
        <Tabs.Content value="manifest" className="pt-4">
          <ManifestExport workerPath={workerPath} outputDir={outputDir} />
        </Tabs.Content>
        <Tabs.Content value="intake" className="pt-4">
          <IntakeLab
            scan={scan.result}
            scanning={scan.scanning}
            selected={selected}
            onToggle={(id) =>
              setSelected((s) => {
                const next = new Set(s);
                if (next.has(id)) next.delete(id);
                else next.add(id);
                return next;
              })
            }
            onSelectAll={() => setSelected(new Set(files.map((f) => f.id)))}
            onClear={() => setSelected(new Set())}
            onProcess={processSelected}
            processDisabled={!canProcess}
            selectedSize={selectedSize}
            selectedEstimate={selectedEstimate}
          />
        </Tabs.Content>
      </Tabs.Root>
    </section>
  );
}
