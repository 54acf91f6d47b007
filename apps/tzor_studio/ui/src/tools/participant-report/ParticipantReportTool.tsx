// Participant Report: the stage averages and the participant PDF of the active session, or of
// the newest stored session while the main window's id is not one of the back end's.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { StudioApi } from "../../api/studio-api";
import { errorText } from "../../bridge";
import { pdfBytes, saveFile } from "../../shared/downloads/download";
import { StageAveragesChart } from "../../shared/hrv/StageAveragesChart";
import type { ToolProps } from "../../shell/tool-contract";
import { studioStore, useStudio } from "../../store/studio-store";
import { Button, Card } from "../../ui/controls";
import { attemptText, LIST_LIMIT, pdfName, QUERY_ROOT, reportRows } from "./report-row";

export default function ParticipantReportTool({ tool }: ToolProps) {
  const session = useStudio((s) => s.activeSessionId);
  const device: string | null = null;
  const client = useQueryClient();
  const rows = useQuery({
    queryKey: [QUERY_ROOT, session, device],
    queryFn: async () => {
      // A listing that fails reads as no report.
      const participants = await StudioApi.listPastParticipants(LIST_LIMIT).catch(() => []);
      return reportRows(session, device, participants);
    },
    staleTime: 0,
    refetchOnWindowFocus: false,
  });
  const row = rows.data?.[0] ?? null;
  const [exporting, setExporting] = useState(false);
  const [attempt, setAttempt] = useState<{ at: number; error: string | null } | null>(null);

  const exportPdf = async () => {
    if (row === null) return;
    const at = Date.now();
    setExporting(true);
    const log = studioStore.getState().appendLog;
    try {
      const bytes = await StudioApi.exportParticipantPdf(row.session_id, row.device_id);
      saveFile(pdfBytes(bytes), pdfName(row), "application/pdf");
      log("info", `reports: export ${row.session_id}/${row.device_id}`);
      void client.invalidateQueries({ queryKey: [QUERY_ROOT] });
      setAttempt({ at, error: null });
    } catch (e) {
      const text = errorText(e);
      log("warn", `reports: export failed ${row.session_id}/${row.device_id} (${text})`);
      setAttempt({ at, error: text });
    } finally {
      setExporting(false);
    }
  };

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card>
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div>
            <h2 className="text-xl font-semibold">Participant Report</h2>
            <p className="text-sm text-muted-foreground">
              A visual journey through the heart-rate, R-R interval, and motion snapshots recorded for the latest
              session. Export the participant-friendly PDF on demand.
            </p>
          </div>
          <div className="text-right">
            <Button
              aria-label="Export participant PDF"
              title={row === null ? "Wait for the participant report to load" : undefined}
              disabled={row === null || rows.isLoading || exporting}
              onClick={() => void exportPdf()}
            >
              {exporting ? "Exporting…" : "Export PDF"}
            </Button>
            {attempt && <p className="mt-1 text-xs">{attemptText(attempt.at, attempt.error)}</p>}
          </div>
        </div>
        {rows.isLoading ? (
          <div className="space-y-2">
            {Array.from({ length: 3 }, (_, i) => (
              <div key={i} className="h-12 animate-pulse rounded-xl bg-muted" />
            ))}
          </div>
        ) : row === null ? (
          <p className="text-sm text-muted-foreground">Nog geen sessies · Start een sessie</p>
        ) : (
          <div className="space-y-2 text-sm" role="region" aria-label="Report">
            <p>Session: {row.session_id}</p>
            <p>Device: {row.device_id}</p>
            <p>Finished: —</p>
            <StageAveragesChart stages={row.phases} />
          </div>
        )}
        <p className="text-xs text-muted-foreground">Query key: {QUERY_ROOT}</p>
      </Card>
    </section>
  );
}
