// Reports: past participants with their stage averages and their summary PDFs, and two raw
// engine queries for a session id.
import { useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import type { PastParticipant } from "../../api/schemas/participants";
import { StudioApi } from "../../api/studio-api";
import { errorText } from "../../bridge";
import { useEngine } from "../../engine/hooks";
import { pdfBytes, saveFile } from "../../shared/downloads/download";
import { StageAveragesChart } from "../../shared/hrv/StageAveragesChart";
import type { ToolProps } from "../../shell/tool-contract";
import { Alert, Badge, Button, Card, Input } from "../../ui/controls";
import {
  dateOf,
  FRESH_FOR_MS,
  LIST_LIMIT,
  participantLabel,
  participantName,
  pastParticipants,
  sessionCountText,
  summaryFileName,
} from "./participants";

type Outcome = { value: unknown; error: string | null } | null;

function ResultView({ label, outcome }: { label: string; outcome: Outcome }) {
  const text = outcome === null ? "-" : outcome.error !== null ? outcome.error : JSON.stringify(outcome.value, null, 2);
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

function Detail(props: { p: PastParticipant; preparing: boolean; failure: string | null; onDownload: () => void }) {
  const { p } = props;
  return (
    <div className="space-y-3" aria-label={`Summary of ${participantName(p)}`} role="region">
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        {[
          ["Sessions", String(p.session_count)],
          ["Last Session", p.last_session_id ?? "—"],
          ["Assigned", dateOf(p.assigned_ms)],
          ["Updated", dateOf(p.updated_ms)],
        ].map(([label, value]) => (
          <div key={label} className="rounded-xl border border-border p-3" role="group" aria-label={label}>
            <p className="text-xs text-muted-foreground">{label}</p>
            <p className="text-sm font-semibold">{value}</p>
          </div>
        ))}
      </div>
      {p.phases.length === 0 ? (
        <p className="text-sm text-muted-foreground">No phase data available.</p>
      ) : (
        <StageAveragesChart stages={p.phases} />
      )}
      {p.report_session_id !== null ? (
        <div className="space-y-2">
          <Button disabled={props.preparing} onClick={props.onDownload}>
            {props.preparing ? "Preparing summary…" : "Download participant summary"}
          </Button>
          <p className="text-xs text-muted-foreground">
            Generated on demand from this completed session; it remains available while the study database is retained.
          </p>
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">
          A participant summary becomes available after a session has stopped and recorded phase data.
        </p>
      )}
      {props.failure !== null && (
        <Alert variant="destructive">Could not prepare the participant summary: {props.failure}</Alert>
      )}
    </div>
  );
}

export default function ReportsTool({ tool }: ToolProps) {
  const { rpcCall } = useEngine();
  const list = useQuery({
    queryKey: ["past-participants", LIST_LIMIT],
    queryFn: () => StudioApi.listPastParticipants(LIST_LIMIT),
    staleTime: FRESH_FOR_MS,
    refetchOnWindowFocus: false,
  });
  const [selected, setSelected] = useState<number | null>(null);
  const [preparing, setPreparing] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [sessionId, setSessionId] = useState("");
  const [report, setReport] = useState<Outcome>(null);
  const [exportMap, setExportMap] = useState<Outcome>(null);
  // The roster says who is still to come; a failed roster read leaves the list as listed.
  const roster = useQuery({
    queryKey: ["participants"],
    queryFn: () => StudioApi.participantsAction({ op: "list" }),
    refetchOnWindowFocus: false,
    retry: false,
  });
  const participants = useMemo(() => pastParticipants(list.data ?? [], roster.data), [list.data, roster.data]);
  const chosen = participants.find((p) => p.device_id === selected) ?? null;

  const download = async (p: PastParticipant) => {
    if (p.report_session_id === null) return;
    setFailure(null);
    setPreparing(p.device_id);
    try {
      const bytes = await StudioApi.exportParticipantPdf(p.report_session_id, String(p.device_id));
      saveFile(pdfBytes(bytes), summaryFileName(p.report_session_id, p.device_id), "application/pdf");
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setPreparing(null);
    }
  };
  const query = async (method: "session.report" | "export.generate", set: (o: Outcome) => void) => {
    try {
      const params =
        method === "session.report" ? { session_id: sessionId } : { session_id: sessionId, artifact_set: null };
      set({ value: await rpcCall(method, params), error: null });
    } catch (e) {
      set({ value: null, error: errorText(e) });
    }
  };

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card
        title="Past Participants"
        actions={<span className="text-xs text-muted-foreground">Click a row to view experiment summary</span>}
      >
        {list.isLoading ? (
          <div className="space-y-2" aria-label="Loading participants">
            {Array.from({ length: 3 }, (_, i) => (
              <div key={i} className="h-12 animate-pulse rounded-xl bg-muted" />
            ))}
          </div>
        ) : list.isError ? (
          <p className="text-sm text-red-700">Failed to load participants: {errorText(list.error)}</p>
        ) : participants.length === 0 ? (
          <p className="text-sm text-muted-foreground">No past participants found.</p>
        ) : (
          <ul className="space-y-2">
            {participants.map((p) => (
              <li key={p.device_id}>
                <button
                  type="button"
                  aria-label={participantLabel(p)}
                  aria-expanded={p.device_id === selected}
                  onClick={() => setSelected((s) => (s === p.device_id ? null : p.device_id))}
                  className={`flex w-full items-center justify-between rounded-xl border p-3 text-left text-sm ${p.device_id === selected ? "border-primary" : "border-border"}`}
                >
                  <span>
                    <span className="block font-semibold">{participantName(p)}</span>
                    <span className="block text-xs text-muted-foreground">
                      #{p.device_id}
                      {p.participant_uid ? ` ${p.participant_uid.slice(0, 8)}` : ""}
                    </span>
                  </span>
                  <span className="flex items-center gap-2">
                    <Badge variant="secondary">{p.stage}</Badge>
                    <span className="text-xs">{sessionCountText(p.session_count)}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {chosen && (
          <Detail
            p={chosen}
            preparing={preparing === chosen.device_id}
            failure={failure}
            onDownload={() => void download(chosen)}
          />
        )}
      </Card>
      <Card title="Reports & Exports" description="Inspect session artifacts, QC summary, and export paths">
        <label className="block space-y-1 text-sm">
          <span className="font-medium">Session ID</span>
          <Input
            aria-label="Session ID"
            placeholder="session_123"
            value={sessionId}
            onChange={(e) => setSessionId(e.target.value)}
          />
        </label>
        <div className="flex gap-2">
          <Button disabled={sessionId === ""} onClick={() => void query("session.report", setReport)}>
            Get Report
          </Button>
          <Button
            variant="outline"
            disabled={sessionId === ""}
            onClick={() => void query("export.generate", setExportMap)}
          >
            Generate Export Map
          </Button>
        </div>
        <div className="grid gap-3 md:grid-cols-2">
          <ResultView label="Report" outcome={report} />
          <ResultView label="Export Map" outcome={exportMap} />
        </div>
      </Card>
    </section>
  );
}
