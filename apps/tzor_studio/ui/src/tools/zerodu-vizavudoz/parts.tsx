// Pieces several tabs of the workbench draw: tiles, the two shared selectors, age badges, the
// confidence summary and the history panel.
import type { ReactNode } from "react";
import type { ProcessingMode } from "../../api/schemas/hybrid";
import { Badge, Button, Card } from "../../ui/controls";
import { DEVICE_HINTS, formatDuration, hintOf, OFFERED_WORKFLOWS, workflowOf, type DeviceHint } from "./model";
import { HISTORY_SHOWN, PLAIN, type Confidence, type HistoryEntry } from "./readiness";

export function Tile({ label, value, note }: { label: string; value: ReactNode; note?: ReactNode }) {
  return (
    <div className="rounded-xl border border-border p-3" role="group" aria-label={label}>
      <p className="text-xs text-muted-foreground">{label}</p>
      <p className="break-words text-sm font-semibold">{value}</p>
      {note !== undefined && <p className="text-xs text-muted-foreground">{note}</p>}
    </div>
  );
}

export function Selectors(props: {
  mode: ProcessingMode;
  onMode: (m: ProcessingMode) => void;
  hint: DeviceHint;
  onHint: (h: DeviceHint) => void;
}) {
  const workflow = workflowOf(props.mode);
  const hint = hintOf(props.hint);
  return (
    <div className="grid gap-3 md:grid-cols-2">
      <div className="space-y-1 text-sm">
        <label className="block font-medium">
          Choose the kvd processing workflow
          <select
            className="mt-1 block h-9 w-full rounded-xl border border-input bg-background px-2"
            value={props.mode}
            onChange={(e) => props.onMode(e.target.value as ProcessingMode)}
          >
            {OFFERED_WORKFLOWS.map((w) => (
              <option key={w.mode} value={w.mode}>
                {w.label}
              </option>
            ))}
          </select>
        </label>
        <p className="text-xs text-muted-foreground">
          Pick full .kvd processing for normal PELXON-ready output, or add the PELXON comparison evidence when you need
          parity review.
        </p>
        <p>{workflow.description}</p>
        <p className="text-xs">Best for: {workflow.bestFor}</p>
        <div className="flex flex-wrap gap-1">
          {workflow.creates.map((c) => (
            <Badge key={c} variant="secondary">
              {c}
            </Badge>
          ))}
        </div>
      </div>
      <div className="space-y-1 text-sm">
        <label className="block font-medium">
          Device family
          <select
            className="mt-1 block h-9 w-full rounded-xl border border-input bg-background px-2"
            value={props.hint}
            onChange={(e) => props.onHint(e.target.value as DeviceHint)}
          >
            {DEVICE_HINTS.map((h) => (
              <option key={h.value} value={h.value} disabled={h.disabled}>
                {h.label}
              </option>
            ))}
          </select>
        </label>
        <p>{hint.description}</p>
        <Badge variant="secondary">Wrist support is disabled for now</Badge>
      </div>
    </div>
  );
}

export function AgeBadges({
  updateAge,
  pollAge,
  updatesStale,
}: {
  updateAge: number | null;
  pollAge: number | null;
  updatesStale: boolean;
}) {
  return (
    <>
      {updateAge !== null &&
        (updatesStale ? (
          <Badge variant="alarm">No update for {formatDuration(updateAge)}</Badge>
        ) : (
          <Badge>Updated {formatDuration(updateAge)} ago</Badge>
        ))}
      {pollAge !== null && <Badge>Polled {formatDuration(pollAge)} ago</Badge>}
    </>
  );
}

export function ConfidenceSummary(props: { title: string; description: string; counts: Confidence; note: string }) {
  return (
    <Card aria-label="Confidence summary">
      <p className="text-xs font-semibold uppercase text-muted-foreground">Confidence summary</p>
      <div className="flex items-start justify-between gap-2">
        <div>
          <h4 className="font-semibold">{props.title}</h4>
          <p className="text-xs text-muted-foreground">{props.description}</p>
        </div>
        {props.counts.attention > 0 ? (
          <Badge variant="secondary">Review needed</Badge>
        ) : (
          <Badge variant="emphasised">Looks good</Badge>
        )}
      </div>
      <div className="grid grid-cols-3 gap-2">
        <Tile label="ready files" value={props.counts.ready} />
        <Tile label="checked with PELXON" value={props.counts.compared} />
        <Tile label="waiting or review" value={props.counts.attention} />
      </div>
      <p className="text-xs text-muted-foreground">{props.note}</p>
    </Card>
  );
}

export function HistoryPanel(props: {
  entries: readonly HistoryEntry[];
  onClear: () => void;
  onOpenArchive: (path: string) => void;
  onOpenFolder: (path: string) => void;
}) {
  const shown = props.entries.slice(0, HISTORY_SHOWN);
  return (
    <Card
      title="Recent processed sessions"
      description="A simple local history of Studio files and cached PELXON comparison status."
      aria-label="Recent processed sessions"
      actions={
        <Button size="sm" variant="outline" disabled={props.entries.length === 0} onClick={props.onClear}>
          Clear
        </Button>
      }
    >
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          No processed sessions yet. Run a batch or a single session and this panel will remember the latest results on
          this computer.
        </p>
      ) : (
        <ul className="space-y-2">
          {shown.map((e) => (
            <li
              key={e.key}
              className="rounded-xl border border-border p-3 text-sm"
              aria-label={`History ${e.sessionLabel}`}
            >
              <p className="font-semibold">{e.sessionLabel}</p>
              <p className="text-xs text-muted-foreground">{e.description}</p>
              <div className="mt-1 flex flex-wrap gap-1">
                <Badge variant={PLAIN[e.status].style}>{PLAIN[e.status].word}</Badge>
                {e.studioReady ? (
                  <Badge variant="emphasised">Studio file ready</Badge>
                ) : (
                  <Badge>Studio file pending</Badge>
                )}
                {e.pelxonCompared ? (
                  <Badge variant="emphasised">PELXON checked</Badge>
                ) : (
                  <Badge>Comparison pending</Badge>
                )}
                {e.sclUnavailable && <Badge variant="secondary">SCL/SCR not in file</Badge>}
                {e.elapsedMs !== null && <Badge>{formatDuration(e.elapsedMs)}</Badge>}
              </div>
              {e.issues.length > 0 && <p className="mt-1 text-xs">Review note: {e.issues[0]}</p>}
              <div className="mt-2 flex gap-2">
                <Button
                  size="sm"
                  variant="outline"
                  disabled={!e.tzodataiPath}
                  onClick={() => e.tzodataiPath && props.onOpenArchive(e.tzodataiPath)}
                >
                  Open in PELXON
                </Button>
                <Button
                  size="sm"
                  variant="outline"
                  disabled={!e.pelxonOpenDir}
                  onClick={() => e.pelxonOpenDir && props.onOpenFolder(e.pelxonOpenDir)}
                >
                  Open Bundle Folder
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function JsonView({ label, value, error }: { label: string; value: unknown; error: string | null }) {
  const text = error !== null ? error : value === null || value === undefined ? "-" : JSON.stringify(value, null, 2);
  return (
    <label className="block space-y-1 text-sm">
      <span className="font-medium">{label}</span>
      <textarea
        readOnly
        aria-label={label}
        value={text}
        className="h-48 w-full rounded-xl border border-input bg-background p-2 font-mono text-xs"
      />
    </label>
  );
}
