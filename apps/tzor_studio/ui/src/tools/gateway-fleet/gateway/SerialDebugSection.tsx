// The Debug section: the wired console to a gateway over USB serial, served by the tool's
// presenter live model, with its recent lines, the log file and debug snapshots.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { StudioApi } from "../../../api/studio-api";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Button, Card, Input } from "../../../ui/controls";
import { StatTile } from "../devices/pieces";
import { useFleet, useFleetPresenter, useFleetUi } from "../frame/context";
import { Badge } from "../lib/ui";
import { rateStatus } from "./gateway";
import { configuredHz, sampleRateMark, statusSeen, telemetrySeen, unknownEcgFramesSeen } from "./serial-debug";

const selectClass = "h-9 w-full rounded-xl border border-input bg-background px-3";
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const SERIAL_DEBUG_POLL_MS = 1000;
const SERIAL_DEBUG_LINES = 200;
const hzText = (hz: number) => String(Math.round(hz * 10) / 10);

export function SerialDebugSection() {
  const { live, desktop, selection, rows, runtime } = useFleet();
  const savedPort = usePresenterPreferences((s) => s.presenterSerialPort);
  const baud = usePresenterPreferences((s) => s.presenterSerialBaud);
  const setPort = usePresenterPreferences((s) => s.setPresenterSerialPort);
  const setBaud = usePresenterPreferences((s) => s.setPresenterSerialBaud);
  const presenter = useFleetPresenter();
  const rate = useFleetUi((s) => rateStatus(s.dispatch.statuses));
  const acks = useFleetUi((s) => s.configAcks);
  const [snapshotNote, setSnapshotNote] = useState<string | null>(null);
  // The live model reads the monitor only in the USB transport; while shown, this section reads
  // it itself so the console works beside the Ethernet gateway and the rehearsal too.
  const monitor = useQuery({
    queryKey: ["firmware-serial-debug"],
    queryFn: () => StudioApi.serialMonitorGetSnapshot(SERIAL_DEBUG_LINES),
    enabled: desktop,
    refetchInterval: SERIAL_DEBUG_POLL_MS,
    retry: false,
  });
  const snap = monitor.data ?? live.serialSnapshot;
  const connected = snap?.connected === true;
  const lines = snap?.lines ?? [];
  const port = savedPort || live.serialPorts[0]?.portName || "";
  const backhaul = [...acks].reverse().find((a) => a.setting === "backhaul_mode")?.value;
  const effective = live.effectiveSampleRateHz;
  const mark = sampleRateMark(effective, rate?.ms ?? null);
  const connect = async () => {
    try {
      await live.connectSerial(port, baud);
      void monitor.refetch();
    } catch (error) {
      runtime.setError(errorText(error));
    }
  };
  const disconnect = async () => {
    try {
      await live.disconnectSerial();
      void monitor.refetch();
    } catch (error) {
      runtime.setError(errorText(error));
    }
  };
  const saveSnapshot = async () => {
    try {
      const saved = await StudioApi.serialMonitorSaveDebugSnapshot();
      setSnapshotNote(`Saved ${saved.lineCount} lines to ${saved.latestPath}`);
    } catch (error) {
      setSnapshotNote(`Failed to save debug snapshot: ${errorText(error)}`);
    }
  };
  return (
    <Card
      title="USB Serial Debug"
      description="Optional wired console access for logs, troubleshooting, and manual debug commands."
      aria-label="USB Serial Debug"
    >
      <div className="grid gap-3 md:grid-cols-[1fr_10rem_auto_auto] md:items-end">
        <label className="space-y-1 text-sm">
          <span className="font-medium">Serial port</span>
          <select
            className={selectClass}
            aria-label="Serial port"
            value={port}
            disabled={!desktop}
            onChange={(e) => setPort(e.target.value)}
          >
            <option value="">Select serial port</option>
            {live.serialPorts.map((p) => (
              <option key={p.portName} value={p.portName}>
                {p.displayName}
              </option>
            ))}
          </select>
        </label>
        <label className="space-y-1 text-sm">
          <span className="font-medium">Baud</span>
          <Input
            aria-label="Baud"
            type="number"
            min={1200}
            step={100}
            value={baud}
            disabled={!desktop}
            onChange={(e) => setBaud(Number(e.target.value))}
          />
        </label>
        <Button disabled={!desktop || port === "" || connected} onClick={() => void connect()}>
          Connect
        </Button>
        <Button variant="outline" disabled={!connected} onClick={() => void disconnect()}>
          Disconnect
        </Button>
      </div>
      <div className="grid gap-2 md:grid-cols-4">
        <StatTile
          label="Connection"
          ariaLabel="Connection"
          value={connected ? "connected" : "idle"}
          detail={`Port ${snap?.selectedPort || "-"}`}
        />
        <StatTile
          label="Buffered lines"
          ariaLabel="Buffered lines"
          value={snap?.lineCount ?? 0}
          detail={telemetrySeen(lines) ? "Telemetry detected" : "Waiting for telemetry"}
        />
        <StatTile
          label="Selection"
          ariaLabel="Selection"
          value={selection.length}
          detail={`${rows.length} discovered devices`}
        />
        <StatTile
          label="Sample rate"
          ariaLabel="Sample rate"
          value={`${hzText(effective)} Hz`}
          detail={
            <>
              {rate
                ? `Backhaul ${backhaul || "unknown"} · ${hzText(configuredHz(rate.ms))} Hz configured`
                : `Backhaul ${backhaul || "unknown"}`}
              {mark && <span className="block font-semibold">{mark}</span>}
            </>
          }
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Badge variant={connected ? "default" : "secondary"}>{connected ? "USB connected" : "USB disconnected"}</Badge>
        <Badge variant="outline">{`status ${statusSeen(lines) ? "seen" : "missing"}`}</Badge>
        <Badge variant="outline">{`baud ${snap?.baudRate ?? baud}`}</Badge>
      </div>
      <div className="space-y-1 text-sm">
        <p>{`Source: ${snap?.status || "idle"}`}</p>
        <p>{`Presenter window: ${presenter.state}`}</p>
        <p className="text-muted-foreground">{presenter.error ?? "No presenter window error recorded."}</p>
      </div>
      <div
        className="space-y-2 rounded-xl border border-border p-3 text-sm"
        role="group"
        aria-label="Debug log and snapshots"
      >
        <div className="font-semibold">Debug log and snapshots</div>
        <p className="text-xs text-muted-foreground">
          Gateway Fleet serial output is saved automatically for debugging.
        </p>
        <p className="font-mono text-xs">
          {snap?.logPath ?? "Log path will appear after the serial monitor connects."}
        </p>
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            variant="outline"
            disabled={!snap?.logPath}
            onClick={() =>
              snap?.logPath &&
              void StudioApi.openPathInExplorer(snap.logPath).catch((e) => runtime.setError(errorText(e)))
            }
          >
            Open Serial Log
          </Button>
          <Button size="sm" variant="outline" disabled={!connected} onClick={() => void saveSnapshot()}>
            Save Debug Snapshot
          </Button>
        </div>
        {lines.length === 0 ? (
          <p className="text-muted-foreground">No recent USB gateway lines.</p>
        ) : (
          <ol className="space-y-0.5 font-mono text-xs" aria-label="Recent serial lines">
            {lines.slice(-5).map((l) => (
              <li key={l.seq}>
                <span className="text-muted-foreground">{l.seq}</span> {l.text}
              </li>
            ))}
          </ol>
        )}
        <p className="text-xs" data-testid="serial-snapshot-note">
          {snapshotNote ??
            "Recent lines are shown here; use Diagnostics for a live serial tail without opening the full log file."}
        </p>
      </div>
      {snap?.lastError && <p className="text-sm text-red-600">{`Last serial error: ${snap.lastError}`}</p>}
      {unknownEcgFramesSeen(lines) && (
        <p className="text-sm text-amber-700">
          Gateway log shows direct core ECG frames (<code>0x4543</code> / <code>EC</code>) being tagged as unknown by
          the gateway firmware. Studio already decodes those frames, so device discovery still depends on summary/name
          traffic rather than that warning.
        </p>
      )}
      {presenter.error && <p className="text-sm text-red-600">{`Presenter open error: ${presenter.error}`}</p>}
    </Card>
  );
}
