// Where the back end writes its per-category JSON-lines logs, with a live tail and the counters
// of each category, read every 3 s while the page is visible.
import { useCallback, useEffect, useRef, useState } from "react";
import { StudioApi } from "../../../api/studio-api";
import type { LogSettings, LogWriteError } from "../../../api/schemas/logging";
import { Alert, Button, Card, Input, usePageVisible } from "../../../ui/controls";
import { formatBytes } from "../lib/format";

export const LOG_CATEGORIES = [
  "activity",
  "command",
  "error",
  "participant",
  "questionnaire",
  "api",
  "diagnostics",
] as const;
const POLL_MS = 3000;
const TAIL_LINES = 5;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const locationOf = (s: LogSettings | null) => s?.centralLogLocation ?? s?.root ?? "";

interface Live {
  tails: Record<string, string[]>;
  counts: Record<string, number> | null;
  bytes: Record<string, number> | null;
  lastError: LogWriteError;
}

const EMPTY: Live = { tails: {}, counts: null, bytes: null, lastError: null };

async function readLive(): Promise<Live> {
  const tails = await Promise.all(
    LOG_CATEGORIES.map((kind) => StudioApi.logSettingsTail(kind, TAIL_LINES).catch((): string[] => [])),
  );
  const [counts, bytes, lastError] = await Promise.all([
    StudioApi.logSettingsCounts().catch(() => null),
    StudioApi.logSettingsBytes().catch(() => null),
    StudioApi.logSettingsLastWriteError().catch(() => null),
  ]);
  return { tails: Object.fromEntries(LOG_CATEGORIES.map((k, i) => [k, tails[i]])), counts, bytes, lastError };
}

const sum = (m: Record<string, number> | null) => Object.values(m ?? {}).reduce((a, b) => a + b, 0);

export function CentralLogLocation() {
  const visible = usePageVisible();
  const [settings, setSettings] = useState<LogSettings | null>(null);
  const [path, setPath] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<"save" | "pick" | null>(null);
  const [live, setLive] = useState<Live>(EMPTY);
  const alive = useRef(true);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    alive.current = true;
    StudioApi.logSettingsGet().then(
      (s) => {
        if (!alive.current) return;
        setSettings(s);
        setPath(locationOf(s));
      },
      (e) => alive.current && setError(errorText(e)),
    );
    return () => {
      alive.current = false;
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
    };
  }, []);

  const refresh = useCallback(() => {
    void readLive().then((l) => alive.current && setLive(l));
  }, []);

  useEffect(() => {
    if (!visible) return;
    refresh();
    const timer = setInterval(refresh, POLL_MS);
    return () => clearInterval(timer);
  }, [visible, refresh]);

  const flash = (text: string, ms: number) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice(text);
    noticeTimer.current = setTimeout(() => setNotice(null), ms);
  };

  const current = locationOf(settings);
  const applied = (s: LogSettings) => {
    setSettings(s);
    setPath(locationOf(s));
    refresh();
  };

  const save = async () => {
    const next = path.trim();
    setError(null);
    if (next === "") return setError("Path cannot be empty");
    if (next === current) return flash("No changes", 1500);
    setBusy("save");
    try {
      applied(await StudioApi.logSettingsSetCentralLocation(next));
      flash("Saved · writers re-initialized", 2500);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const pick = async () => {
    setError(null);
    setBusy("pick");
    try {
      applied(await StudioApi.logSettingsPick());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const open = async () => {
    setError(null);
    try {
      await StudioApi.openPathInExplorer(current);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const totalLines = sum(live.counts);
  const totalBytes = sum(live.bytes);
  return (
    <Card
      title="Central Log Location"
      description="Every log category writes into one directory you choose here. One JSONL file per category sits under this folder: activity.jsonl, command.jsonl, error.jsonl, participant.jsonl, questionnaire.jsonl, api.jsonl, and diagnostics.jsonl. Per-participant folders for questionnaire payloads still live under participants/ in the same directory."
    >
      {live.lastError && (
        <Alert variant="destructive">
          <div className="font-semibold">{`Last write failure (${live.lastError.category})`}</div>
          <div>{`${new Date(live.lastError.ts_ms).toISOString()} — ${live.lastError.error}`}</div>
        </Alert>
      )}
      <label className="block space-y-1 text-sm">
        <span className="font-medium">Central log location</span>
        <Input value={path} placeholder="/path/to/logs" onChange={(e) => setPath(e.target.value)} />
      </label>
      {settings?.autoCreatedDefault && (
        <p className="text-xs text-muted-foreground">Default folder. Save a new path above to use a custom location.</p>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <Button disabled={busy !== null} onClick={() => void save()}>
          Save
        </Button>
        <Button variant="outline" disabled={busy !== null} onClick={() => setPath(current)}>
          Reset
        </Button>
        <Button variant="outline" disabled={busy !== null} onClick={() => void pick()}>
          {busy === "pick" ? "Opening…" : "Choose folder…"}
        </Button>
        <Button variant="outline" disabled={current === ""} onClick={() => void open()}>
          Open in Explorer
        </Button>
        {notice && (
          <span role="status" className="text-sm text-muted-foreground">
            {notice}
          </span>
        )}
      </div>
      {error && <p className="text-sm text-red-600">{error}</p>}
      <Card
        title="Live log categories"
        description={`One row per category. The last 5 lines are tailed from ${current || "<unset>"}. The count column tracks how many lines the writer has emitted for this category since Studio started.`}
      >
        <div className="grid gap-2 md:grid-cols-2">
          {LOG_CATEGORIES.map((kind) => {
            const lines = live.tails[kind] ?? [];
            return (
              <div key={kind} className="rounded-xl border border-border p-2" role="group" aria-label={`${kind}.jsonl`}>
                <div className="flex justify-between text-xs font-semibold">
                  <span>{`${kind}.jsonl`}</span>
                  <span>{`${(live.counts?.[kind] ?? 0).toLocaleString()} lines · ${formatBytes(live.bytes?.[kind] ?? 0)}`}</span>
                </div>
                {lines.length === 0 ? (
                  <p className="text-xs text-muted-foreground">empty</p>
                ) : (
                  <pre className="overflow-x-auto whitespace-pre-wrap text-[11px]">{lines.join("\n")}</pre>
                )}
              </div>
            );
          })}
        </div>
        <p className="text-sm font-medium">{`Total this session: ${totalLines.toLocaleString()} lines · ${formatBytes(totalBytes)}`}</p>
      </Card>
    </Card>
  );
}
