// The captured HTTP and WebSocket traffic of the local API: figures, filters, pause and clear,
// one row per entry. New entries arrive by the hundred per second, so each row draws once and
// only its own expansion draws again.
import { memo, useEffect, useMemo, useState } from "react";
import {
  entriesOfTransport,
  externalEntries,
  INGRESS_CAPACITY,
  ingressLog,
  ingressStats,
  useIngressLog,
  type IngressEntry,
} from "../../shell/ingress-log";
import { Badge, Button } from "../../ui/controls";
import { cn } from "../../lib/cn";
import { sizeText, timeOfDay, trafficStatus } from "./diagnose";

const METHOD_COLOURS: Record<string, string> = {
  GET: "bg-emerald-100 text-emerald-800",
  POST: "bg-sky-100 text-sky-800",
  DELETE: "bg-red-100 text-red-800",
  WS: "bg-violet-100 text-violet-800",
};

const TrafficRow = memo(function TrafficRow({ entry }: { entry: IngressEntry }) {
  const [open, setOpen] = useState(false);
  const method = entry.transport === "ws" ? "WS" : entry.method;
  const path = entry.query ? `${entry.path}?${entry.query}` : entry.path;
  return (
    <li className="rounded-lg border border-border" data-testid="traffic-row">
      <button
        type="button"
        className="flex w-full items-center gap-3 px-3 py-1.5 text-left font-mono text-xs"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span className="w-24 shrink-0 text-muted-foreground">{timeOfDay(entry.at)}</span>
        <span
          className={cn("w-14 shrink-0 rounded px-1.5 text-center font-semibold", METHOD_COLOURS[method] ?? "bg-muted")}
        >
          {method}
        </span>
        <span className="min-w-0 flex-1 truncate">{path}</span>
        <span
          className={cn("w-12 shrink-0 text-right", entry.status >= 400 && "font-semibold text-red-600")}
          data-testid="traffic-status"
        >
          {trafficStatus(entry)}
        </span>
        <span className="w-16 shrink-0 text-right">{entry.latencyMs} ms</span>
      </button>
      {open && (
        <div className="space-y-1 border-t border-border px-3 py-2 text-xs">
          <p>Scope: {entry.scope}</p>
          <p>Remote: {entry.remote ?? "-"}</p>
          <p>Request type: {entry.reqContentType || "-"}</p>
          <pre className="whitespace-pre-wrap break-words rounded bg-muted p-2">{entry.reqBody}</pre>
          <p>Status: {entry.status}</p>
          <p>Response type: {entry.respContentType || "-"}</p>
          <pre className="whitespace-pre-wrap break-words rounded bg-muted p-2">{entry.respBody}</pre>
          <p className="font-semibold">Raw captured entry</p>
          <pre className="whitespace-pre-wrap break-words rounded bg-muted p-2" data-testid="raw-entry">
            {JSON.stringify(entry, null, 2)}
          </pre>
        </div>
      )}
    </li>
  );
});

// The captured entries, drawn at most once per display frame: events may arrive by the hundred
// per second.
function useFramedEntries(): IngressEntry[] {
  const [entries, setEntries] = useState(() => ingressLog().getState().entries);
  useEffect(() => {
    let frame = 0;
    const show = () => {
      frame = 0;
      setEntries(ingressLog().getState().entries);
    };
    show();
    const unsubscribe = ingressLog().subscribe((s, prev) => {
      if (s.entries !== prev.entries && frame === 0) frame = requestAnimationFrame(show);
    });
    return () => {
      unsubscribe();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);
  return entries;
}

export function TrafficPanel() {
  const entries = useFramedEntries();
  const paused = useIngressLog((s) => s.paused);
  const bytes = useIngressLog((s) => s.savedBytes);
  const [transport, setTransport] = useState<"all" | "http" | "ws">("all");
  const [externalOnly, setExternalOnly] = useState(false);
  const stats = useMemo(() => ingressStats(entries), [entries]);
  const shown = useMemo(() => {
    const byTransport = entriesOfTransport(entries, transport);
    return externalOnly ? externalEntries(byTransport) : byTransport;
  }, [entries, transport, externalOnly]);

  const filter = (value: typeof transport, label: string) => (
    <Button
      size="sm"
      variant={transport === value ? "default" : "outline"}
      aria-pressed={transport === value}
      onClick={() => setTransport(value)}
    >
      {label}
    </Button>
  );

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <Badge variant="plain">HTTP {stats.httpCount}</Badge>
        <Badge variant="plain">WS opens {stats.wsOpenCount}</Badge>
        <Badge variant={stats.errorCount > 0 ? "alarm" : "plain"}>Errors {stats.errorCount}</Badge>
        <Badge variant="plain">Average {stats.avgLatencyMs} ms</Badge>
        <span className="text-xs text-muted-foreground" data-testid="capture-size">
          {`${entries.length}/${INGRESS_CAPACITY} captured · ${sizeText(bytes)}`}
        </span>
      </div>
      <div className="flex flex-wrap gap-2">
        {filter("all", "All")}
        {filter("http", "HTTP")}
        {filter("ws", "WebSocket")}
        <Button
          size="sm"
          variant={externalOnly ? "default" : "outline"}
          aria-pressed={externalOnly}
          onClick={() => setExternalOnly(!externalOnly)}
        >
          External only
        </Button>
        <Button size="sm" variant="outline" onClick={() => ingressLog().getState().setPaused(!paused)}>
          {paused ? "Resume capture" : "Pause capture"}
        </Button>
        <Button size="sm" variant="outline" onClick={() => ingressLog().getState().clear()}>
          Clear
        </Button>
      </div>
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">No matching API or WebSocket traffic.</p>
      ) : (
        <ul className="max-h-[480px] space-y-1 overflow-auto" aria-label="Captured traffic">
          {shown.map((e) => (
            <TrafficRow key={e.id} entry={e} />
          ))}
        </ul>
      )}
    </div>
  );
}
