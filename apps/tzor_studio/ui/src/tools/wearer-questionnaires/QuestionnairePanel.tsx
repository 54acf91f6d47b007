// Wearer Questionnaires: the submissions the back end stored, joined with the live control
// state, shown per device and exported as JSON or CSV.
import { memo, useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../../bridge";
import { StudioApi } from "../../api/studio-api";
import type { ToolProps } from "../../shell/tool-contract";
import { saveFile } from "../../shared/downloads/download";
import { Alert, Button, Input, usePageVisible } from "../../ui/controls";
import {
  buildRows,
  filterRows,
  payloadFileName,
  rowsCsv,
  rowsJson,
  sameRows,
  stampOf,
  type SubmissionRow,
} from "./rows";

export const REFRESH_MS = 5000;
export const API_BASE = "http://127.0.0.1:18080";

const download = (name: string, type: string, content: string) => saveFile(content, name, type);

function localTime(ms: number | null): string | null {
  return ms === null ? null : new Date(ms).toLocaleString();
}

// The list draws again only when its rows or the selection change, not on every refresh tick.
const SubmissionList = memo(function SubmissionList({
  shown,
  selected,
  onSelect,
}: {
  shown: SubmissionRow[];
  selected: number | null;
  onSelect: (id: number) => void;
}) {
  const setSelected = onSelect;
  return (
    <>
      {shown.length === 0 ? (
        <p className="mt-4 text-sm text-muted-foreground">
          No questionnaires yet. Send a <code>POST /v1/control/questionnaires</code> from the external app to populate
          this list.
        </p>
      ) : (
        <ul className="mt-4 space-y-2" aria-label="Submissions">
          {shown.map((r, i) => (
            <li
              key={`${r.deviceId}-${r.updatedMs ?? "x"}-${i}`}
              role="button"
              tabIndex={0}
              aria-pressed={selected === r.deviceId}
              className={`flex cursor-pointer items-center gap-3 rounded-xl border p-3 ${selected === r.deviceId ? "border-primary" : "border-border"}`}
              onClick={() => setSelected(r.deviceId)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  setSelected(r.deviceId);
                }
              }}
            >
              <div>
                <div className="font-medium">{r.wearerName ?? `Device ${r.deviceId}`}</div>
                <div className="text-xs text-muted-foreground">
                  device {r.deviceId}
                  {r.queuePosition !== null ? ` · queue #${r.queuePosition}` : ""}
                  {r.source !== null ? ` · ${r.source}` : ""}
                </div>
              </div>
              <div className="ml-auto text-right text-xs">
                <div>{localTime(r.updatedMs) ?? "no update time"}</div>
                <span className="rounded-full border border-border px-2 py-0.5">
                  {Object.keys(r.questionnaire).length} fields
                </span>
              </div>
            </li>
          ))}
        </ul>
      )}
    </>
  );
});

export default function QuestionnairePanel({ tool }: ToolProps) {
  const [rows, setRows] = useState<SubmissionRow[]>([]);
  const [payloadTexts, setPayloadTexts] = useState<WeakMap<object, string>>(() => new WeakMap());
  const [selected, setSelected] = useState<number | null>(null);
  const [filter, setFilter] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const [updatedAt, setUpdatedAt] = useState<Date | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const visible = usePageVisible();

  const refresh = useCallback(async () => {
    setRefreshing(true);
    const [listing, control] = await Promise.allSettled([
      StudioApi.listQuestionnaireSubmissions(null, 500),
      StudioApi.getIngressControlState(),
    ]);
    setRefreshing(false);
    if (listing.status === "rejected") {
      setFailure(errorText(listing.reason));
      return;
    }
    const next = buildRows(listing.value, control.status === "fulfilled" ? control.value : null);
    setFailure(null);
    setUpdatedAt(new Date());
    // An unchanged listing keeps the rows it had, so nothing draws again.
    setRows((old) => (sameRows(old, next) ? old : next));
    setSelected((sel) => (next.length > 0 && !next.some((r) => r.deviceId === sel) ? next[0].deviceId : sel));
  }, []);

  useEffect(() => {
    if (!visible) return;
    void refresh();
    const t = window.setInterval(() => void refresh(), REFRESH_MS);
    return () => window.clearInterval(t);
  }, [visible, refresh, selected]);

  // Each payload's lower-cased JSON is made once per row object, not on every key press.
  const textOf = useCallback(
    (r: SubmissionRow) => {
      let t = payloadTexts.get(r.questionnaire);
      if (t === undefined) {
        t = JSON.stringify(r.questionnaire).toLowerCase();
        payloadTexts.set(r.questionnaire, t);
      }
      return t;
    },
    [payloadTexts],
  );
  useEffect(() => setPayloadTexts(new WeakMap()), [rows]);
  const shown = useMemo(() => filterRows(rows, filter, textOf), [rows, filter, textOf]);
  const detail = selected === null ? null : (rows.find((r) => r.deviceId === selected) ?? null);
  const payloadJson = detail ? JSON.stringify(detail.questionnaire, null, 2) : "";

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <div className="rounded-2xl border border-border bg-card p-6">
        <h2 className="text-2xl font-semibold">Wearer Questionnaires</h2>
        <p className="mt-2 text-sm text-muted-foreground">
          Every intake questionnaire ingested via the external app API (<code>POST /v1/control/questionnaires</code>) is
          shown here. The runtime is the source of truth; this view reflects <code>{API_BASE}</code> state.
        </p>
        <div className="mt-4 flex flex-wrap items-center gap-2">
          <div className="w-80">
            <Input
              placeholder="Filter by device id, wearer name, or answer text"
              aria-label="Filter by device id, wearer name, or answer text"
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
          </div>
          <Button variant="outline" disabled={refreshing} onClick={() => void refresh()}>
            {refreshing ? "Refreshing…" : "Refresh"}
          </Button>
          <span className="rounded-full border border-border px-2 py-0.5 text-xs">{shown.length} shown</span>
          <span className="rounded-full border border-border px-2 py-0.5 text-xs">{rows.length} total</span>
          {updatedAt ? (
            <span className="text-xs text-muted-foreground">updated {updatedAt.toLocaleTimeString()}</span>
          ) : null}
          <span className="ml-auto flex gap-2">
            <Button
              variant="outline"
              disabled={shown.length === 0}
              onClick={() =>
                download(`questionnaires-${stampOf(Date.now())}.json`, "application/json", rowsJson(shown))
              }
            >
              Export JSON
            </Button>
            <Button
              variant="outline"
              disabled={shown.length === 0}
              onClick={() => download(`questionnaires-${stampOf(Date.now())}.csv`, "text/csv", rowsCsv(shown))}
            >
              Export CSV
            </Button>
          </span>
        </div>
        {failure !== null ? (
          <div className="mt-3">
            <Alert variant="destructive">Failed to read runtime state: {failure}</Alert>
          </div>
        ) : null}
      </div>
      <div className="grid gap-4 lg:grid-cols-2">
        <div className="rounded-2xl border border-border bg-card p-6">
          <h3 className="text-lg font-semibold">Participants</h3>
          <p className="text-sm text-muted-foreground">Click a row to inspect its questionnaire payload.</p>
          <SubmissionList shown={shown} selected={selected} onSelect={setSelected} />
        </div>
        <div className="rounded-2xl border border-border bg-card p-6" aria-label="Questionnaire payload">
          <h3 className="text-lg font-semibold">
            {detail
              ? `${detail.wearerName ?? `Device ${detail.deviceId}`} · questionnaire payload`
              : "Select a participant"}
          </h3>
          <p className="text-sm text-muted-foreground">
            Full JSON captured by the external app API. Copy to clipboard or export the whole roster from the toolbar
            above.
          </p>
          {detail ? (
            <>
              <dl className="mt-4 grid grid-cols-3 gap-2 text-sm">
                <div>
                  <dt className="text-muted-foreground">Device</dt>
                  <dd>{detail.deviceId}</dd>
                </div>
                <div>
                  <dt className="text-muted-foreground">Wearer</dt>
                  <dd>{detail.wearerName ?? "—"}</dd>
                </div>
                <div>
                  <dt className="text-muted-foreground">Updated</dt>
                  <dd>{localTime(detail.updatedMs) ?? "—"}</dd>
                </div>
              </dl>
              <pre className="mt-4 max-h-96 overflow-auto rounded-xl bg-muted p-3 text-xs" data-testid="payload-json">
                {payloadJson}
              </pre>
              <div className="mt-3 flex gap-2">
                <Button variant="outline" onClick={() => void navigator.clipboard?.writeText(payloadJson)}>
                  Copy JSON
                </Button>
                <Button
                  variant="outline"
                  onClick={() => {
                    const name = payloadFileName(detail);
                    if (name) download(name, "application/json", payloadJson);
                  }}
                >
                  Download
                </Button>
              </div>
            </>
          ) : (
            <p className="mt-4 text-sm text-muted-foreground">
              Pick a participant from the list on the left to view the full payload collected from the external app.
            </p>
          )}
        </div>
      </div>
    </section>
  );
}
