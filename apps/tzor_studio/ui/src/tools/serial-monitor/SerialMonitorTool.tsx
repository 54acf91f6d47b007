// Serial Monitor: picks a serial port, starts and stops the back end's monitor on it and shows the
// lines the device printed in this monitor session, mirroring new ones into the shared log.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import type { SerialPort, SerialSnapshot } from "../../api/schemas/devices";
import { StudioApi } from "../../api/studio-api";
import { errorText, isDesktopShell } from "../../bridge";
import type { ToolProps } from "../../shell/tool-contract";
import { studioStore } from "../../store/studio-store";
import { Alert, Badge, Button, Card, usePageVisible } from "../../ui/controls";
import {
  BAUD_RATE,
  choosePort,
  COPY_RESET_MS,
  copiedMessage,
  errorMessage,
  logPathText,
  savedToText,
  mirrorLines,
  mirrorPosition,
  POLL_MS,
  PORT_CYCLE_MS,
  sameSnapshot,
  setMirrorPosition,
  statusText,
  type MonitorLine,
} from "./monitor";

const log = (level: "info" | "warn", message: string) => studioStore.getState().appendLog(level, message);

const LineRow = memo(function LineRow({ line, odd }: { line: MonitorLine; odd: boolean }) {
  return (
    <tr className={odd ? "bg-muted/40" : undefined}>
      <td className="w-20 px-2 py-0.5 align-top font-mono text-xs text-muted-foreground">{line.seq}</td>
      <td className="whitespace-pre-wrap break-words px-2 py-0.5 font-mono text-xs">{line.text}</td>
    </tr>
  );
});

function Tile({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div role="group" aria-label={label} className="rounded-xl border border-border p-3 text-sm">
      <p className="text-xs text-muted-foreground">{label}</p>
      {children}
    </div>
  );
}

export default function SerialMonitorTool({ tool }: ToolProps) {
  const desktop = isDesktopShell();
  const visible = usePageVisible();
  const [ports, setPorts] = useState<SerialPort[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [snapshot, setSnapshot] = useState<SerialSnapshot | null>(null);
  const [listing, setListing] = useState(false);
  const [opening, setOpening] = useState(false);
  const [closing, setClosing] = useState(false);
  const [errors, setErrors] = useState<{ list: string | null; open: string | null; close: string | null }>({
    list: null,
    open: null,
    close: null,
  });
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const shown = useRef<SerialSnapshot | null>(null);
  const chosenRef = useRef<string | null>(null);
  const reported = useRef<string | null>(null);
  const alive = useRef(true);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  chosenRef.current = chosen;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    };
  }, []);

  // A snapshot from a poll, or the answer of open/close (force: shown even when unchanged).
  const apply = useCallback((next: SerialSnapshot, force = false) => {
    if (!force && sameSnapshot(shown.current, next)) return;
    shown.current = next;
    setSnapshot(next);
    const mirrored = mirrorLines(next, mirrorPosition());
    setMirrorPosition(mirrored.position);
    for (const m of mirrored.messages) log("info", m);
    const error = errorMessage(next, reported.current);
    if (error.message !== null) log("warn", error.message);
    reported.current = error.reported;
    if (next.selectedPort && chosenRef.current === null) setChosen(next.selectedPort);
  }, []);

  const listPorts = useCallback(async (manual: boolean) => {
    setListing(true);
    try {
      const list = await StudioApi.serialMonitorListPorts();
      if (!alive.current) return;
      setPorts(list);
      setChosen(choosePort(list, shown.current?.selectedPort ?? null, chosenRef.current));
      setErrors((e) => ({ ...e, list: null }));
    } catch (e) {
      if (!alive.current) return;
      if (manual) setErrors((x) => ({ ...x, list: errorText(e) }));
      else setPorts([]);
    } finally {
      if (alive.current) setListing(false);
    }
  }, []);

  const snapshotPort = snapshot?.selectedPort ?? null;
  useEffect(() => {
    if (!desktop) return;
    void listPorts(false);
    const id = setInterval(() => void listPorts(false), PORT_CYCLE_MS);
    return () => clearInterval(id);
  }, [desktop, visible, snapshotPort, listPorts]);

  const connected = snapshot?.connected ?? false;
  useEffect(() => {
    if (!desktop || !visible) return;
    let inFlight = false;
    const poll = async () => {
      if (inFlight) return;
      inFlight = true;
      try {
        const next = await StudioApi.serialMonitorGetSnapshot(0);
        if (alive.current) apply(next);
      } catch {
        if (alive.current) {
          shown.current = null;
          setSnapshot(null);
        }
      } finally {
        inFlight = false;
      }
    };
    void poll();
    if (!connected) return;
    const id = setInterval(() => void poll(), POLL_MS);
    return () => clearInterval(id);
  }, [desktop, visible, connected, apply]);

  const start = async () => {
    if (chosen === null) return;
    setOpening(true);
    try {
      const next = await StudioApi.serialMonitorOpen(chosen, BAUD_RATE);
      reported.current = next.lastError ?? null;
      apply(next, true);
      if (next.selectedPort) setChosen(next.selectedPort);
      setErrors((e) => ({ ...e, open: null }));
      log("info", `[serial] monitor connected port=${next.selectedPort ?? "-"} baud=${next.baudRate}`);
    } catch (e) {
      setErrors((x) => ({ ...x, open: errorText(e) }));
      log("warn", `[serial] monitor open failed: ${errorText(e)}`);
    } finally {
      setOpening(false);
    }
  };
  const stop = async () => {
    setClosing(true);
    try {
      const next = await StudioApi.serialMonitorClose();
      apply(next, true);
      reported.current = null;
      setErrors((e) => ({ ...e, close: null }));
      log("info", `[serial] monitor disconnected port=${next.selectedPort ?? "-"}`);
    } catch (e) {
      setErrors((x) => ({ ...x, close: errorText(e) }));
      log("warn", `[serial] monitor close failed: ${errorText(e)}`);
    } finally {
      setClosing(false);
    }
  };
  const copyOutput = async () => {
    const lines = snapshot?.lines ?? [];
    try {
      await navigator.clipboard.writeText(lines.map((l) => l.text).join("\n"));
      setCopy("copied");
      log("info", copiedMessage(lines.length, snapshot?.selectedPort ?? null));
    } catch (e) {
      setCopy("failed");
      log("warn", `[serial] copy output failed: ${errorText(e)}`);
    }
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopy("idle"), COPY_RESET_MS);
  };

  const lines = snapshot?.lines ?? [];
  const lineCount = snapshot?.lineCount ?? 0;
  const baud = snapshot?.baudRate ?? BAUD_RATE;
  const port = snapshot?.selectedPort ?? chosen ?? "-";
  const status = statusText(snapshot, desktop);
  const logPath = logPathText(snapshot);
  const failure = errors.list ?? errors.open ?? errors.close;

  return (
    <section className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card
        title="Serial Monitor"
        description="Optional USB COM-port tail for firmware output, kept separate from the BLE live console."
        actions={
          <div className="flex flex-wrap items-center gap-2">
            <Badge variant={connected ? "emphasised" : "secondary"}>{connected ? "Connected" : "Optional"}</Badge>
            <Badge>{status}</Badge>
            <Badge>{`${lineCount} lines`}</Badge>
          </div>
        }
      />
      <Card title="Connection" description="Select a COM port and start or stop the monitor.">
        <div className="flex flex-wrap items-end gap-2">
          <label className="space-y-1 text-sm">
            <span className="block font-medium">Port</span>
            <select
              aria-label="Serial port"
              className="h-9 min-w-56 rounded-xl border border-input bg-background px-2 text-sm"
              disabled={!desktop || opening || closing}
              value={chosen ?? ""}
              onChange={(e) => setChosen(e.target.value === "" ? null : e.target.value)}
            >
              {ports.length === 0 ? (
                <option value="">No COM ports</option>
              ) : (
                ports.map((p) => (
                  <option key={p.portName} value={p.portName}>
                    {p.displayName}
                  </option>
                ))
              )}
            </select>
          </label>
          <Button variant="outline" disabled={!desktop || listing} onClick={() => void listPorts(true)}>
            {listing ? "Refreshing..." : "Refresh"}
          </Button>
          <Button
            disabled={!desktop || chosen === null || connected || opening || closing}
            onClick={() => void start()}
          >
            {opening ? "Connecting..." : "Start Monitor"}
          </Button>
          <Button variant="outline" disabled={!desktop || !connected || closing} onClick={() => void stop()}>
            {closing ? "Disconnecting..." : "Stop Monitor"}
          </Button>
        </div>
        <div className="grid gap-2 md:grid-cols-2">
          <Tile label="Serial Status">
            <p className="font-semibold">{status}</p>
            <p className="text-xs">Port {port}</p>
            <p className="text-xs">@ {baud}</p>
          </Tile>
          <Tile label="Saved Logs">
            <p className="font-semibold">{`${lineCount} lines`}</p>
            <p className="tzor-path text-xs">{logPath}</p>
          </Tile>
        </div>
        {!desktop && (
          <p className="text-sm text-muted-foreground">Serial monitoring is only available in the desktop app.</p>
        )}
        {failure !== null && <Alert variant="destructive">{failure}</Alert>}
        {snapshot?.lastError ? <Alert>{snapshot.lastError}</Alert> : null}
      </Card>
      <Card title="Usage" description="Use this alongside BLE graphs when you need firmware-side context.">
        <ul className="list-disc space-y-1 pl-5 text-sm">
          <li>BLE capture stays in Live Console. This tool is only for optional USB serial debugging.</li>
          <li>
            Serial lines are mirrored into the app diagnostics log with a <code>[serial:COMx]</code> tag.
          </li>
          <li>
            The full in-app serial session is retained here and also appended to <code>serial.log</code> beside{" "}
            <code>engine.log</code>.
          </li>
        </ul>
      </Card>
      <Card
        title="Serial Output"
        description="Full current-session log with newest lines at the bottom."
        actions={
          <div className="flex items-center gap-2">
            <Badge variant="secondary">{`${lines.length} retained`}</Badge>
            <Button variant="outline" disabled={lines.length === 0} onClick={() => void copyOutput()}>
              {copy === "copied" ? "Copied" : copy === "failed" ? "Copy Failed" : "Copy Serial Output"}
            </Button>
          </div>
        }
      >
        <p className="text-xs text-muted-foreground">
          Port {port} · {`${baud} baud`} · {savedToText(snapshot)}
        </p>
        {lines.length === 0 ? (
          <p className="text-sm text-muted-foreground">No serial lines yet.</p>
        ) : (
          <div className="max-h-[32rem] overflow-auto rounded-xl border border-border">
            <table aria-label="Serial output" className="w-full text-left">
              <thead>
                <tr className="text-xs">
                  <th className="px-2 py-1">Line</th>
                  <th className="px-2 py-1">Firmware Output</th>
                </tr>
              </thead>
              <tbody>
                {lines.map((l) => (
                  <LineRow key={l.seq} line={l} odd={l.seq % 2 === 0} />
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>
    </section>
  );
}
