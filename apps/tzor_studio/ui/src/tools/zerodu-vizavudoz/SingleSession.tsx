// The "Single Session" tab: one recording with stage-by-stage progress, its outputs and its
// readiness verdict.
import { useDeferredValue, useMemo, useState } from "react";
import type { PreprocessResult, ProcessingMode, SessionResolution } from "../../api/schemas/hybrid";
import { Badge, Button, Card, PathField, Progress } from "../../ui/controls";
import {
  ages,
  folderOf,
  formatDuration,
  hintOf,
  listOrNone,
  progressLog,
  stageLabel as stageLabelOf,
  type DeviceHint,
  type RunProgress,
  type SingleFigures,
} from "./model";
import { AgeBadges, JsonView, Selectors, Tile } from "./parts";
import { PLAIN, sclUnavailable, verdictOf } from "./readiness";

export interface SingleProps {
  mode: ProcessingMode;
  onMode: (m: ProcessingMode) => void;
  hint: DeviceHint;
  onHint: (h: DeviceHint) => void;
  sessionPath: string;
  onChooseSessionFile: () => void;
  onChooseSessionFolder: () => void;
  onClearSession: () => void;
  sidecarPath: string;
  onChooseSidecar: () => void;
  onClearSidecar: () => void;
  resolution: SessionResolution | null;
  resolutionError: string | null;
  resolving: boolean;
  candidateIndex: number;
  onCandidate: (i: number) => void;
  outputFolderText: string;
  onResolve: () => void;
  onRun: () => void;
  run: RunProgress;
  plan: string[];
  figures: SingleFigures;
  progress: number;
  now: number;
  result: PreprocessResult | null;
  resultError: string | null;
  showDetails: boolean;
  onToggleDetails: () => void;
  singleOutputDir: string | null;
  onOpenPelxon: (path: string | null) => void;
  onOpenFolder: (path: string) => void;
}

function StageCards({ figures, pending }: { figures: SingleFigures; pending: boolean }) {
  const placeholders = pending && figures.latest === null;
  if (placeholders)
    return (
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        {Array.from({ length: 4 }, (_, i) => (
          <div key={i} className="h-14 animate-pulse rounded-xl bg-muted" />
        ))}
      </div>
    );
  return (
    <ol className="grid grid-cols-2 gap-2 md:grid-cols-4" aria-label="Stage cards">
      {figures.cards.map((c) => (
        <li key={c.id} className="rounded-xl border border-border p-2 text-xs" aria-label={c.label}>
          <p className="font-semibold">{c.label}</p>
          <p>
            {c.state === "completed"
              ? c.elapsedMs !== null
                ? `Completed in ${formatDuration(c.elapsedMs)}`
                : "Completed"
              : c.state === "current"
                ? "In progress"
                : "Waiting"}
          </p>
        </li>
      ))}
    </ol>
  );
}

export function SingleSession(p: SingleProps) {
  const [showLog, setShowLog] = useState(false);
  const events = useDeferredValue(p.run.events);
  const f = p.figures;
  const { updateAge, pollAge, updatesStale, pollsStale } = ages(p.run, p.now);
  const candidates = p.resolution?.candidates ?? [];
  const candidate = candidates[p.candidateIndex] ?? null;
  const archive = p.result?.artifacts["session.tzodatai"] ?? null;
  const openDir = p.result?.pelxon_open_dir ?? null;
  const outputFolder = archive ? folderOf(archive) : p.singleOutputDir;
  const verdict = useMemo(() => verdictOf(p.result ? { kind: "preprocess", result: p.result } : null), [p.result]);
  const scl = p.result ? sclUnavailable({ kind: "preprocess", result: p.result }, verdict) : false;
  const handoff = events.find((e) => e.stage === "pelxon_open_bundle" && e.status === "finish");
  const recent = events.filter((e) => !!e.stage).slice(-5);
  const showPanel = p.run.pending || events.length > 0;
  const r = p.result;
  const count = (n: number | null | undefined) => (n === null || n === undefined ? "-" : String(n));

  return (
    <div className="space-y-4">
      <Card
        title="Preprocess Session"
        description="Run one session with stage-by-stage visibility and confirm exactly when the PELXON handoff becomes ready."
      >
        <PathField
          label="Session Data"
          value={p.sessionPath}
          placeholder="Choose a .kvd session or a session directory"
          actions={[
            { label: "Choose File", onClick: p.onChooseSessionFile },
            { label: "Choose Folder", onClick: p.onChooseSessionFolder },
          ]}
          onClear={p.onClearSession}
        />
        <PathField
          label="Sidecar JSON"
          value={p.sidecarPath}
          placeholder="Choose an optional sidecar JSON"
          actions={[{ label: "Choose File", onClick: p.onChooseSidecar }]}
          onClear={p.onClearSidecar}
        />
        <Selectors mode={p.mode} onMode={p.onMode} hint={p.hint} onHint={p.onHint} />
        <div className="flex gap-2">
          <Button variant="outline" disabled={p.sessionPath === "" || p.resolving} onClick={p.onResolve}>
            Resolve Input
          </Button>
          <Button disabled={p.sessionPath === "" || p.run.pending || p.resolving} onClick={p.onRun}>
            Run Preprocess
          </Button>
        </div>
        {!p.run.pending && (p.resultError ?? p.run.error) && (
          // A run that failed says why here, where it was started, not only in the technical details.
          <div
            role="alert"
            data-testid="preprocess-failure"
            className="rounded-xl border border-red-300 bg-red-50 p-2 text-sm text-red-800"
          >
            <p className="font-semibold">Preprocess failed</p>
            <p className="break-words">{p.resultError ?? p.run.error}</p>
          </div>
        )}
        {(p.resolution !== null || p.resolutionError !== null) && (
          <section aria-label="Resolved Session Input" className="space-y-2">
            <h4 className="text-sm font-semibold">Resolved Session Input</h4>
            {p.resolutionError !== null ? (
              <Tile label="Resolution Error" value={p.resolutionError} />
            ) : (
              <>
                <Tile label="Input" value={p.resolution?.inputPath} />
                {candidates.length > 1 && (
                  <label className="block text-sm font-medium">
                    Candidate Session
                    <select
                      title="Resolved session candidate"
                      className="mt-1 block h-9 w-full rounded-xl border border-input bg-background px-2"
                      value={p.candidateIndex}
                      onChange={(e) => p.onCandidate(Number(e.target.value))}
                    >
                      {candidates.map((c, i) => (
                        <option key={c.sessionPath} value={i}>
                          {c.label}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {candidates.length === 0 ? (
                  <Tile label="Resolution" value="No valid .kvd session candidates found." />
                ) : candidate === null ? (
                  <Tile label="Resolution" value="Select one candidate session before running preprocess." />
                ) : (
                  <div className="grid gap-2 md:grid-cols-2">
                    <Tile label="Resolved Worker Session" value={candidate.sessionPath} />
                    <Tile label="Multipart Merge" value={candidate.mergeUsed ? "yes" : "no"} />
                    <Tile label="Source Directory" value={candidate.sourceDirectory} />
                    <Tile label="Output Folder" value={p.outputFolderText} />
                    <Tile label="Resolved Source Files" value={candidate.sourcePaths.join(", ")} />
                  </div>
                )}
              </>
            )}
          </section>
        )}
      </Card>

      {showPanel && (
        <Card aria-label="Preprocess progress">
          <div className="flex items-center gap-2">
            {p.run.pending && (
              <span
                className="h-3 w-3 animate-spin rounded-full border-2 border-primary border-t-transparent"
                aria-hidden="true"
              />
            )}
            {f.latest?.status === "failed" && <span className="h-3 w-3 rounded-full bg-red-600" aria-label="failed" />}
            <h4 className="font-semibold">{p.run.pending ? "Preprocess running" : "Latest preprocess snapshot"}</h4>
          </div>
          <p className="text-sm">{f.stageLabel}</p>
          <p className="text-sm">
            {Math.round(p.progress)}% complete · {formatDuration(f.latest?.totalElapsedMs)}
          </p>
          <div className="flex flex-wrap gap-1">
            <Badge>
              {f.done}/{f.planned} stages
            </Badge>
            <AgeBadges updateAge={updateAge} pollAge={pollAge} updatesStale={updatesStale} />
            <Badge>{f.rate === null ? "events/s -" : `${f.rate.toFixed(2)} events/s`}</Badge>
            <Badge>{f.eta === null ? "ETA -" : `ETA ${f.eta}`}</Badge>
          </div>
          <Progress value={p.progress} />
          {(updatesStale || pollsStale) && (
            <div
              role="status"
              data-style={updatesStale ? "alarm" : "plain"}
              className={
                updatesStale
                  ? "rounded-xl border border-red-300 bg-red-50 p-2 text-sm text-red-800"
                  : "rounded-xl border border-border p-2 text-sm"
              }
            >
              <p className="font-semibold">Progress feed delayed</p>
              <p>Worker progress updates are taking longer than expected. Processing may still be active.</p>
            </div>
          )}
          <StageCards figures={f} pending={p.run.pending} />
          {recent.length > 0 && (
            <ul className="space-y-1 text-xs" aria-label="Latest stage events">
              {recent.map((e, i) => (
                <li key={i}>
                  {stageText(e.stage)} · {e.status || "event"} ·{" "}
                  {e.elapsedMs !== null ? `stage ${formatDuration(e.elapsedMs)} | ` : ""}t+
                  {formatDuration(e.totalElapsedMs)}
                </li>
              ))}
            </ul>
          )}
        </Card>
      )}

      <div className="grid gap-2 md:grid-cols-3">
        <Tile label="Current Stage" value={f.stageLabel} />
        <Tile label="Total Elapsed" value={formatDuration(f.latest?.totalElapsedMs)} />
        <Tile label="Handoff Ready" value={formatDuration(handoff?.totalElapsedMs)} />
      </div>

      <Card title="Open Outputs">
        <p className="tzor-path text-sm">output folder: {outputFolder ?? "-"}</p>
        <p className="tzor-path text-sm">.tzodatai: {archive ?? "-"}</p>
        <p className="tzor-path text-sm">PELXON bundle: {openDir ?? "-"}</p>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" onClick={() => p.onOpenPelxon(null)}>
            Open PELXON
          </Button>
          <Button variant="outline" disabled={!archive} onClick={() => archive && p.onOpenPelxon(archive)}>
            Open .tzodatai in PELXON
          </Button>
          <Button
            variant="outline"
            disabled={!archive && !(candidate && p.singleOutputDir)}
            onClick={() => outputFolder && p.onOpenFolder(outputFolder)}
          >
            Open Output Folder
          </Button>
          <Button variant="outline" disabled={!openDir} onClick={() => openDir && p.onOpenFolder(openDir)}>
            Open PELXON Bundle Folder
          </Button>
        </div>
      </Card>

      <Card title="Processing confidence" aria-label="Processing confidence">
        <div className="flex flex-wrap gap-1">
          <Badge variant={PLAIN[verdict.status].style}>{PLAIN[verdict.status].word}</Badge>
          <Badge>{r?.processing_mode ?? p.mode}</Badge>
        </div>
        <p className="text-sm">{PLAIN[verdict.status].description}</p>
        <div className="flex flex-wrap gap-1">
          {verdict.badges.map((b, i) => (
            <Badge key={i} variant="secondary">
              {b}
            </Badge>
          ))}
        </div>
        <h4 className="text-sm font-semibold">What to know</h4>
        <p className="text-sm">
          {scl
            ? "SCL/SCR is not available in this recording. Other checks can still pass."
            : verdict.missingDomains.length > 0
              ? "Some fields are waiting for more comparison evidence."
              : "No extra review notes for this session."}
        </p>
        {verdict.warnings.length > 0 && (
          <div>
            <h4 className="text-sm font-semibold">Warnings</h4>
            <ul className="list-disc pl-5 text-xs">
              {verdict.warnings.slice(0, 4).map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}
      </Card>

      <div className="grid gap-2 md:grid-cols-4">
        <Tile label="Device Family" value={hintOf(p.hint).label} />
        <Tile
          label="Bundle Counts"
          value={`channels=${count(r?.pelxon_bundle_channel_count)}, ticks=${count(r?.pelxon_bundle_tick_file_count)}, legacy=${count(r?.legacy_artifact_count)}`}
        />
        <Tile label="Missing Families" value={listOrNone(r?.missing_expected_channel_families ?? [])} />
        <Tile label="Generated Channels" value={listOrNone(r?.generated_pelxon_channels ?? [])} />
        <Tile label="Derived Channels" value={listOrNone(r?.generated_derived_channels ?? [])} />
        <Tile label="Generated Legacy Artifacts" value={listOrNone(r?.generated_legacy_artifacts ?? [])} />
        <Tile label="Missing Legacy Artifacts" value={listOrNone(r?.missing_expected_legacy_artifacts ?? [])} />
      </div>

      {f.completed.size > 0 && (
        <Card title="Stage Timings">
          <table className="w-full text-sm">
            <tbody>
              {[...f.completed.entries()].map(([id, ms]) => (
                <tr key={id}>
                  <td>{f.cards.find((c) => c.id === id)?.label ?? stageText(id)}</td>
                  <td className="text-right">{formatDuration(ms)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Card>
      )}

      <Card
        title="Progress log"
        description="Hidden by default so long runs do not slow down scrolling."
        actions={
          <Button size="sm" variant="outline" onClick={() => setShowLog((v) => !v)}>
            {showLog ? "Hide log" : "Show log"}
          </Button>
        }
      >
        {showLog && (
          <pre className="max-h-64 overflow-auto whitespace-pre-wrap text-xs">
            {progressLog(events, "No progress lines yet.")}
          </pre>
        )}
      </Card>

      <Card
        title="Technical details"
        description="Hidden by default for researchers; useful when debugging a file."
        actions={
          <Button size="sm" variant="outline" onClick={p.onToggleDetails}>
            {p.showDetails ? "Hide details" : "Show details"}
          </Button>
        }
      >
        {p.showDetails && <JsonView label="Preprocess result" value={p.result} error={p.resultError} />}
      </Card>
    </div>
  );
}

function stageText(stage: string | null) {
  return stage ? stageLabelOf(stage) : "Worker";
}
