// The "Intake Lab" tab: removable media with their kvd recordings, and the selection that feeds
// a batch.
import { useState } from "react";
import type { ScanResult } from "../../api/schemas/hybrid";
import { Badge, Button, Card, Progress } from "../../ui/controls";
import { INTAKE_FILES_SHOWN, routeStyle, sourceFilesText } from "./batch";
import { formatBytes, formatDuration, formatStamp } from "./model";
import { Tile } from "./parts";

export interface IntakeProps {
  scan: ScanResult | null;
  scanning: boolean;
  selected: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onSelectAll: () => void;
  onClear: () => void;
  onProcess: () => void;
  processDisabled: boolean;
  selectedSize: number;
  selectedEstimate: number;
}

export function IntakeLab(p: IntakeProps) {
  const [showAll, setShowAll] = useState(false);
  const drives = p.scan?.drives ?? [];
  const files = p.scan?.files ?? [];
  const shown = showAll ? files : files.slice(0, INTAKE_FILES_SHOWN);
  return (
    <div className="grid gap-4 xl:grid-cols-[2fr_1fr]">
      <Card
        title="kvd Intake Queue"
        description="Show mounted media first, then list discovered kvd bundles with the routing result the user will see."
      >
        {drives.length === 0 ? (
          <div className="rounded-xl border border-dashed border-border p-4 text-sm">
            <p className="font-semibold">Waiting for removable media</p>
            <p className="text-muted-foreground">
              Insert an SD card or click Scan SD Cards. The scanner watches removable roots and common mount points.
            </p>
          </div>
        ) : (
          <div className="grid gap-2 md:grid-cols-2">
            {drives.map((d) => (
              <div
                key={d.id}
                className="space-y-1 rounded-xl border border-border p-3 text-sm"
                role="group"
                aria-label={`Drive ${d.label}`}
              >
                <div className="flex items-center justify-between">
                  <p className="font-semibold">{d.label}</p>
                  <Badge variant={d.state === "watch" ? "secondary" : "emphasised"}>{d.state}</Badge>
                </div>
                <p className="tzor-path text-xs">{d.mountPoint}</p>
                <p className="text-xs">{d.fileCount} candidate kvd files</p>
                <Progress value={d.fileCount > 0 ? 100 : 20} />
                <p className="text-xs">
                  {formatBytes(d.totalSizeBytes)} · {formatStamp(d.latestModifiedUnixS)}
                </p>
              </div>
            ))}
          </div>
        )}
        {files.length === 0 && !p.scanning ? (
          <div className="rounded-xl border border-dashed border-border p-4 text-sm">
            <p className="font-semibold">No kvd files found</p>
            <p className="text-muted-foreground">
              The scanner did not find candidate sessions on currently mounted removable media.
            </p>
          </div>
        ) : (
          <ul className="space-y-2" aria-label="Candidate files">
            {shown.map((file) => (
              <li
                key={file.id}
                className="space-y-1 rounded-xl border border-border p-3 text-sm"
                aria-label={file.sessionPath}
              >
                <div className="flex flex-wrap items-center gap-2">
                  <label className="flex items-center gap-1 text-xs">
                    <input
                      type="checkbox"
                      checked={p.selected.has(file.id)}
                      onChange={() => p.onToggle(file.id)}
                      aria-label="Select"
                    />
                    Select
                  </label>
                  <Badge variant={file.confidence === "Medium" ? "secondary" : "emphasised"}>
                    {file.confidence} confidence
                  </Badge>
                  <Badge variant={routeStyle(file.routeLabel)}>{file.routeLabel}</Badge>
                  {file.mergeUsed && <Badge>multipart</Badge>}
                </div>
                <p className="tzor-path font-medium">{file.sessionPath}</p>
                <p className="text-xs">
                  {file.label} · {formatBytes(file.sizeBytes)} · {sourceFilesText(file.sourcePaths.length)} · est.{" "}
                  {formatDuration(file.estimatedProcessingMs)} · {formatStamp(file.modifiedUnixS)}
                </p>
                <div className="flex gap-1">
                  <Badge>{file.mountPoint}</Badge>
                  <Badge>.tzodatai target</Badge>
                </div>
              </li>
            ))}
          </ul>
        )}
        {files.length > INTAKE_FILES_SHOWN && (
          <div className="flex items-center gap-2 text-xs">
            <span>
              Showing {shown.length} of {files.length} candidate files to keep scrolling smooth.
            </span>
            <Button size="sm" variant="outline" onClick={() => setShowAll((v) => !v)}>
              {showAll ? "Show fewer files" : "Show all files"}
            </Button>
          </div>
        )}
      </Card>
      <div className="space-y-4">
        <Card
          title="Selected Processing"
          description="Move checked kvd sessions into the batch lane and generate .tzodatai-ready artifacts."
        >
          <div className="grid grid-cols-3 gap-2">
            <Tile label="Selected Sessions" value={p.selected.size} />
            <Tile label="Selected Size" value={formatBytes(p.selectedSize)} />
            <Tile label="Estimated Processing" value={formatDuration(p.selectedEstimate)} />
          </div>
          <div className="flex flex-wrap gap-2">
            <Button disabled={p.processDisabled} onClick={p.onProcess}>
              Process Selected to .tzodatai
            </Button>
            <Button variant="outline" disabled={files.length === 0} onClick={p.onSelectAll}>
              Select All Visible
            </Button>
            <Button variant="outline" disabled={p.selected.size === 0} onClick={p.onClear}>
              Clear Selection
            </Button>
          </div>
        </Card>
        <Card title="Scan Behavior" description="Minimal feedback cards for the “waiting on media” moments.">
          <p className="text-sm">Auto-scan every 5 seconds</p>
          <p className="text-xs text-muted-foreground">
            Windows scans removable drive roots; other platforms scan common media mount folders.
          </p>
          <p className="text-sm font-semibold">Next step</p>
          <p className="text-xs">Select sessions, then process through Batch Home</p>
        </Card>
      </div>
    </div>
  );
}
