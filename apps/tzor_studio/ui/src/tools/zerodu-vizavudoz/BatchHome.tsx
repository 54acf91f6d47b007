// The "Batch Home" tab: many recordings in one worker run, the live batch panel, the counters,
// the results table and the PELXON fast path.
import { memo, useDeferredValue, useMemo, useState } from "react";
import type { BatchResult, ProcessingMode } from "../../api/schemas/hybrid";
import { Badge, Button, Card, PathField, Progress, Textarea } from "../../ui/controls";
import {
  archiveText,
  capRows,
  entryTime,
  failedSessions,
  filesText,
  LIVE_ROWS,
  SORTS,
  sortEntries,
  stateStyle,
  type BatchFigures,
  type Counters,
  type JudgedEntry,
  type SortOrder,
} from "./batch";
import {
  ages,
  folderOf,
  formatDuration,
  hintOf,
  progressLog,
  workflowOf,
  type DeviceHint,
  type RunProgress,
} from "./model";
import { isGap, useWindow } from "../../ui/windowed";
import { AgeBadges, ConfidenceSummary, HistoryPanel, JsonView, Selectors, Tile } from "./parts";
import { PLAIN, sclUnavailable, type Confidence, type HistoryEntry } from "./readiness";

export interface BatchProps {
  mode: ProcessingMode;
  onMode: (m: ProcessingMode) => void;
  hint: DeviceHint;
  onHint: (h: DeviceHint) => void;
  directory: string;
  onChooseDirectory: () => void;
  onClearDirectory: () => void;
  explicitText: string;
  onExplicitText: (t: string) => void;
  parsedCount: number;
  recursive: boolean;
  onRecursive: (v: boolean) => void;
  onRun: () => void;
  run: RunProgress;
  figures: BatchFigures;
  now: number;
  result: BatchResult | null;
  error: string | null;
  judged: JudgedEntry[];
  counts: Counters;
  confidence: Confidence;
  showDetails: boolean;
  onToggleDetails: () => void;
  outputFolder: string;
  sourceAdjacent: boolean;
  singleArchive: string | null;
  singlePending: boolean;
  singleStageLabel: string;
  singleProgress: number;
  healthy: boolean;
  history: HistoryEntry[];
  onClearHistory: () => void;
  onOpenPelxon: (path: string | null) => void;
  onOpenFolder: (path: string) => void;
}

const COLUMNS = [
  "Session",
  "State",
  "Note",
  "Files",
  "Check",
  "Review",
  "Cache",
  "ECG",
  ".tzodatai",
  "PELXON Bundle",
  "Time",
  "Warnings",
];
// A row's height until it is measured: a wrapped path, its texts and a line of buttons.
const ROW_ESTIMATE = 120;
// The table's first rows are drawn wherever the view is, so the list is never blank as it comes
// into the view from above (the way in, from the counters over it) and its head can be read.
const HEAD_ROWS = 8;

interface RowProps {
  rowKey: string;
  judged: JudgedEntry;
  onOpenPelxon: (p: string) => void;
  onOpenFolder: (p: string) => void;
}

const ResultRow = memo(function ResultRow({ rowKey, judged: { entry: e, verdict }, ...props }: RowProps) {
  const plain = PLAIN[verdict.status];
  const handoffError = e.pelxon_cache_state?.handoff_error;
  return (
    <tr data-row-key={rowKey} className="border-t border-border align-top">
      <td className="tzor-path p-1">{e.session_path}</td>
      <td className="p-1">
        <Badge variant={stateStyle(e)}>{e.operator_status ?? e.status}</Badge>
      </td>
      <td className="p-1">{e.failure_classification || e.error || "-"}</td>
      <td className="p-1">
        {filesText(e)}
        {handoffError && <p className="text-red-700">{handoffError}</p>}
      </td>
      <td className="p-1">
        <Badge variant={plain.style}>{plain.word}</Badge>
        <p>{plain.description}</p>
        {sclUnavailable({ kind: "batch", entry: e }, verdict) && <p>SCL/SCR not in file</p>}
      </td>
      <td className="p-1">
        {e.legacy_enrichment_status || "-"}
        {verdict.missingDomains.length > 0 && <p>Some fields are waiting for more evidence.</p>}
      </td>
      <td className="p-1">{e.cache_status || "-"}</td>
      <td className="p-1">{e.selected_ecg_lead || "-"}</td>
      <td className="p-1">
        <p className="tzor-path">{e.tzodatai_path || "-"}</p>
        <p>{archiveText(e)}</p>
        <div className="flex gap-1">
          <Button
            size="sm"
            variant="outline"
            disabled={!e.tzodatai_path || !e.tzodatai_exists}
            onClick={() => e.tzodatai_path && props.onOpenPelxon(e.tzodatai_path)}
          >
            Open in PELXON
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={!e.tzodatai_path}
            onClick={() => e.tzodatai_path && props.onOpenFolder(folderOf(e.tzodatai_path))}
          >
            Folder
          </Button>
        </div>
      </td>
      <td className="p-1">
        <p className="tzor-path">{e.pelxon_open_dir || "-"}</p>
        <Button
          size="sm"
          variant="outline"
          disabled={!e.pelxon_open_dir}
          onClick={() => e.pelxon_open_dir && props.onOpenFolder(e.pelxon_open_dir)}
        >
          Open Bundle
        </Button>
      </td>
      <td className="p-1">{entryTime(e)}</td>
      <td className="p-1">{e.warnings.length > 0 ? e.warnings.join(" | ") : "-"}</td>
    </tr>
  );
});

const ResultsTable = memo(function ResultsTable(props: {
  judged: JudgedEntry[];
  sort: SortOrder;
  showAll: boolean;
  onOpenPelxon: (p: string) => void;
  onOpenFolder: (p: string) => void;
}) {
  const sorted = useMemo(() => sortEntries(props.judged, props.sort), [props.judged, props.sort]);
  const { shown, keys } = useMemo(() => {
    const { shown } = capRows(sorted, props.showAll);
    // Rows keyed by their session (and its repeat), so a new sort moves rows rather than redraws them.
    const repeats = new Map<string, number>();
    const keys = shown.map(({ entry }) => {
      const n = repeats.get(entry.session_path) ?? 0;
      repeats.set(entry.session_path, n + 1);
      return `${entry.session_path}#${n}`;
    });
    return { shown, keys };
  }, [sorted, props.showAll]);
  // Only the head and the rows near the view are drawn. The others keep a row each, of their
  // measured height, so the table keeps its length and its row count while it scrolls.
  const head = useMemo(() => keys.slice(0, HEAD_ROWS), [keys]);
  const view = useWindow({
    keys,
    keyAttr: "data-row-key",
    estimate: ROW_ESTIMATE,
    minItems: 12,
    pinned: head,
    gapPerItem: true,
  });
  return (
    <div className="overflow-x-auto">
      <table ref={view.ref} className="w-full text-xs" aria-label="Batch results">
        <thead>
          <tr className="text-left">
            {COLUMNS.map((h) => (
              <th key={h} className="p-1">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {view.pieces.map((piece) =>
            isGap(piece) ? (
              <tr key={`gap-${piece.before}`} aria-hidden="true">
                <td colSpan={COLUMNS.length} style={{ height: piece.gap, padding: 0, border: 0 }} />
              </tr>
            ) : (
              <ResultRow
                key={piece.key}
                rowKey={piece.key}
                judged={shown[piece.index]}
                onOpenPelxon={props.onOpenPelxon}
                onOpenFolder={props.onOpenFolder}
              />
            ),
          )}
        </tbody>
      </table>
    </div>
  );
});

export function BatchHome(p: BatchProps) {
  const [sort, setSort] = useState<SortOrder>("status");
  const [showAll, setShowAll] = useState(false);
  const [showLog, setShowLog] = useState(false);
  const events = useDeferredValue(p.run.events);
  const f = p.figures;
  const { updateAge, pollAge, updatesStale, pollsStale } = ages(p.run, p.now);
  const r = p.result;
  const showLive = p.run.pending || events.length > 0;
  const latestDetail = f.latest?.detail ?? null;
  const latestPath = latestDetail
    ? typeof latestDetail.session_path === "string" && latestDetail.session_path !== ""
      ? latestDetail.session_path
      : "worker active"
    : null;
  const total = r?.results.length ?? 0;
  const { capped } = capRows(p.judged, showAll);
  const batchShown = p.run.pending || events.length > 0;
  const workerActive = p.run.pending || p.singlePending;
  const liveProgress = batchShown ? f.progress : p.singleProgress;

  return (
    <div className="grid gap-4 xl:grid-cols-[2fr_1fr]">
      <div className="space-y-4">
        <Card
          title="Batch Intake"
          description="Queue large kvd directories, preprocess in parallel, and surface failures without manual sorting."
        >
          <PathField
            label="Directory"
            value={p.directory}
            placeholder="Choose a study session directory"
            actions={[{ label: "Choose Folder", onClick: p.onChooseDirectory }]}
            onClear={p.onClearDirectory}
          />
          <label className="block space-y-1 text-sm">
            <span className="font-medium">Explicit Session Paths</span>
            <Textarea
              aria-label="Explicit Session Paths"
              value={p.explicitText}
              placeholder="One path per line or comma-separated. Use this to batch a curated list without scanning a directory."
              onChange={(e) => p.onExplicitText(e.target.value)}
            />
          </label>
          <p className="text-xs text-muted-foreground">
            Parsed inputs: {p.parsedCount}. Directory scanning remains optional when explicit paths are provided.
          </p>
          <Selectors mode={p.mode} onMode={p.onMode} hint={p.hint} onHint={p.onHint} />
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={p.recursive} onChange={(e) => p.onRecursive(e.target.checked)} />
            Recurse into subdirectories
          </label>
          <div className="flex flex-wrap items-center gap-3 text-sm">
            <Button disabled={p.run.pending || (p.directory === "" && p.parsedCount === 0)} onClick={p.onRun}>
              {p.run.pending ? "Running Batch" : "Run Batch"}
            </Button>
            {r !== null && (
              <span className={r.failed > 0 ? "text-red-700" : undefined} data-style={r.failed > 0 ? "alarm" : "plain"}>
                {r.completed}/{r.total} completed
              </span>
            )}
            {r !== null && r.total > 0 && <span>{Math.round((r.completed / r.total) * 100)}% success</span>}
            {p.run.pending && f.expected !== null && (
              <span>
                {f.completed + f.failed}/{f.expected} settled
              </span>
            )}
          </div>
        </Card>

        {showLive && (
          <Card aria-label="Live Batch Progress">
            <h4 className="font-semibold">Live Batch Progress</h4>
            <p className="text-sm">
              {f.statusLabel}
              {latestPath !== null ? ` - ${latestPath}` : ""}
            </p>
            <div className="flex flex-wrap gap-1">
              <AgeBadges updateAge={updateAge} pollAge={pollAge} updatesStale={updatesStale} />
            </div>
            <Progress value={f.progress} />
            {p.run.pending && (updatesStale || pollsStale) && (
              <div
                role="status"
                data-style={updatesStale ? "alarm" : "plain"}
                className={
                  updatesStale
                    ? "rounded-xl border border-red-300 bg-red-50 p-2 text-sm text-red-800"
                    : "rounded-xl border border-border p-2 text-sm"
                }
              >
                <p className="font-semibold">Batch updates slowed down</p>
                <p>The batch worker may still be active, but progress snapshots are arriving slower than expected.</p>
              </div>
            )}
            <div className="grid grid-cols-4 gap-2">
              <Tile label="Running" value={f.running} />
              <Tile label="Completed" value={f.completed} />
              <Tile label="Failed" value={f.failed} />
              <Tile label="Remaining" value={f.remaining === null ? "-" : f.remaining} />
            </div>
            {f.rows.length === 0 ? (
              <p className="text-sm text-muted-foreground">Waiting for the worker to report discovered sessions.</p>
            ) : (
              <ul className="space-y-1 text-xs" aria-label="Batch sessions">
                {f.rows.slice(-LIVE_ROWS).map((row) => (
                  <li key={row.path} className="flex flex-wrap items-center gap-2">
                    <span className="tzor-path">{row.path}</span>
                    <Badge variant={row.status === "failed" ? "alarm" : "secondary"}>{row.status}</Badge>
                    {row.cacheStatus && <span>cache {row.cacheStatus}</span>}
                    <span>{formatDuration(row.elapsedMs)}</span>
                  </li>
                ))}
              </ul>
            )}
            <Button size="sm" variant="outline" onClick={() => setShowLog((v) => !v)}>
              {showLog ? "Hide technical log" : "Show technical log"}
            </Button>
            {showLog && (
              <pre className="max-h-64 overflow-auto whitespace-pre-wrap text-xs">
                {progressLog(events, "No batch progress lines yet.")}
              </pre>
            )}
          </Card>
        )}

        <div className="grid grid-cols-3 gap-2 md:grid-cols-5">
          <Tile label="Files Ready" value={p.counts.filesReady} />
          <Tile label="Needs Review" value={p.counts.needsReview} />
          <Tile label="Failed" value={p.counts.failed} />
          <Tile label="Cache Hits" value={p.counts.cacheHits} />
          <Tile label="Cache Misses" value={p.counts.cacheMisses} />
          <Tile label="Compared OK" value={p.counts.comparedOk} />
          <Tile label="Studio Ready" value={p.counts.studioReady} />
          <Tile label="Waiting Compare" value={p.counts.waitingCompare} />
          <Tile label="Slowest Steps" value={r === null ? "0" : p.counts.slowestSteps} />
        </div>

        <ConfidenceSummary
          title="Processing confidence"
          description={
            r !== null
              ? "Use this as the quick green-light view: files ready, PELXON comparison checked where available, and sessions needing review separated out."
              : "Run a batch to see which files are ready for PELXON and which still need comparison."
          }
          counts={p.confidence}
          note="SCL/SCR stays not available when the recording has no EDA channel."
        />

        <Card
          title="Session list"
          description="Clear status for each processed file. Use the buttons to open finished outputs."
          actions={
            <select
              title="Batch result sort order"
              className="h-8 rounded-xl border border-input bg-background px-2 text-xs"
              value={sort}
              onChange={(e) => setSort(e.target.value as SortOrder)}
            >
              {SORTS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          }
        >
          {total === 0 ? (
            <p className="text-sm text-muted-foreground">
              Run a batch to populate queue state, handoff readiness, and artifact paths.
            </p>
          ) : (
            <>
              <ResultsTable
                judged={p.judged}
                sort={sort}
                showAll={showAll}
                onOpenPelxon={p.onOpenPelxon}
                onOpenFolder={p.onOpenFolder}
              />
              {(capped || showAll) && total > 80 && (
                <div className="flex items-center gap-2 text-xs">
                  {capped && <span>Showing 80 of {total} sessions to keep scrolling responsive.</span>}
                  <Button size="sm" variant="outline" onClick={() => setShowAll((v) => !v)}>
                    {showAll ? "Show fewer rows" : "Show all rows"}
                  </Button>
                </div>
              )}
            </>
          )}
        </Card>

        <label className="block space-y-1 text-sm">
          <span className="font-medium">Failed Sessions</span>
          <Textarea readOnly aria-label="Failed Sessions" value={r === null ? "" : failedSessions(r.results)} />
        </label>

        <Card
          title="Technical details"
          description="Hidden by default for researchers; useful when debugging a file."
          actions={
            <Button size="sm" variant="outline" onClick={p.onToggleDetails}>
              {p.showDetails ? "Hide details" : "Show details"}
            </Button>
          }
        >
          {p.showDetails && <JsonView label="Batch result" value={p.result} error={p.error} />}
        </Card>
      </div>

      <div className="space-y-4">
        <Card
          title="PELXON Fast Path"
          description="Keep the path from raw data to source-adjacent .tzodatai artifacts explicit for large ingestion days."
        >
          <div className="flex flex-wrap gap-2">
            <Button variant="outline" onClick={() => p.onOpenPelxon(null)}>
              Open PELXON
            </Button>
            <Button
              variant="outline"
              disabled={r === null && !p.singleArchive}
              onClick={() => p.onOpenFolder(p.singleArchive ? folderOf(p.singleArchive) : p.outputFolder)}
            >
              Open Output Folder
            </Button>
          </div>
          <div className="grid grid-cols-2 gap-2">
            <Tile label="Target Mode" value={workflowOf(p.mode).shortLabel} />
            <Tile label="Device Hint" value={hintOf(p.hint).label} />
            <Tile
              label="Batch Root"
              value={
                p.directory !== "" ? p.directory : p.parsedCount > 0 ? "Explicit session list" : "No directory selected"
              }
            />
            <Tile label="Output Folder" value={p.outputFolder} />
            <Tile label="Last Batch" value={r === null ? "Not run yet" : `${r.completed}/${r.total}`} />
            <Tile
              label="Open Strategy"
              value={p.sourceAdjacent ? "Create tzor_hybrid_output next to source data" : "Use configured output root"}
            />
          </div>
          <div className="flex items-center justify-between">
            <h4 className="text-sm font-semibold">Workflow</h4>
            <Badge variant={workerActive ? "secondary" : "emphasised"}>
              {workerActive ? "Worker active" : "Ready"}
            </Badge>
          </div>
          <ol className="list-decimal space-y-1 pl-5 text-xs">
            <li>
              <strong>Select .kvd folder</strong> Use validation_pipeline_data or a session directory.
            </li>
            <li>
              <strong>Process to .tzodatai</strong> Outputs stay beside the source data by default.
            </li>
            <li>
              <strong>Watch progress</strong> Stages show current worker position and stale-feed warnings.
            </li>
            <li>
              <strong>Open in PELXON</strong> Launch the repo-built PELXON jar directly, not Windows app chooser.
            </li>
          </ol>
          <div className="space-y-1" aria-label="Live Progress" role="group">
            <div className="flex items-center justify-between">
              <h4 className="text-sm font-semibold">Live Progress</h4>
              <Badge variant={p.healthy ? "emphasised" : "alarm"}>{p.healthy ? "Healthy" : "Needs attention"}</Badge>
            </div>
            <p className="text-sm">{batchShown ? f.statusLabel : p.singleStageLabel}</p>
            <Progress value={liveProgress} />
            <div className="flex flex-wrap gap-1">
              <Badge>
                {batchShown ? `${Math.round(f.progress)}% batch` : `${Math.round(p.singleProgress)}% session`}
              </Badge>
              <Badge>{r !== null ? `${r.completed}/${r.total} complete` : "No completed batch yet"}</Badge>
            </div>
          </div>
        </Card>
        <HistoryPanel
          entries={p.history}
          onClear={p.onClearHistory}
          onOpenArchive={(path) => p.onOpenPelxon(path)}
          onOpenFolder={p.onOpenFolder}
        />
        <p className="text-xs text-muted-foreground">
          Researchers can use the Ready label for daily processing. Use Single Session when one file needs a closer
          look; use Open PELXON for the app itself and Open Output Folder for the saved .tzodatai directory.
        </p>
      </div>
    </div>
  );
}
