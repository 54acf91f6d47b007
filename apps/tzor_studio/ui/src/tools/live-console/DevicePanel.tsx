// The selected device: its facts and status chip, the session and its one action button, the
// marker, the stream facts and the diagnostic tools section.
import { useState } from "react";
import { Activity, Loader2 } from "lucide-react";
import { useStore } from "zustand";
import type { StreamStatus } from "../../live/records";
import { useStudio } from "../../store/studio-store";
import { Button, Card, Input } from "../../ui/controls";
import { cn } from "../../lib/cn";
import { ACTION_OPERATIONS, type LiveConsoleController } from "./controller";
import { backendName, DEVICE_STATES, rssiText, type DeviceState, type ScannedDevice } from "./devices";

function StreamFacts({ status }: { status: StreamStatus | null }) {
  const frames = useStudio((s) => s.frames.length);
  const markers = useStudio((s) => s.markers.length);
  const rows: [string, string][] = [
    ["Connection", status?.connected ? "Connected" : "Disconnected"],
    ["Recording", status?.recording_active ? "Active" : "Idle"],
    ["Frames", String(frames)],
    ["Markers", String(markers)],
    ["Detail", status?.detail || "—"],
  ];
  return (
    <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-sm" aria-label="Stream">
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-muted-foreground">{k}</dt>
          <dd data-testid={`stream-${k.toLowerCase()}`}>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

export function DevicePanel({
  controller,
  device,
  state,
}: {
  controller: LiveConsoleController;
  device: ScannedDevice | null;
  state: DeviceState;
}) {
  const c = useStore(controller.state);
  const status = useStudio((s) => s.lastStreamStatus);
  const sessionId = useStudio((s) => s.activeSessionId);
  const inList = device !== null;
  const [toolsOpen, setToolsOpen] = useState(false);
  if (!device) {
    return (
      <Card>
        <p className="font-semibold">Select a device</p>
        <p className="text-sm text-muted-foreground">
          Pick a gateway from the fleet list to inspect its session and stream status.
        </p>
      </Card>
    );
  }
  const busy = c.connecting || c.starting;
  const recording = status?.recording_active === true;
  const linked = status?.connected === true;
  const actionError = ACTION_OPERATIONS.map((op) => c.errors[op]).find((e) => e !== undefined);
  const info = DEVICE_STATES[state];
  const markerReady = recording && !busy && c.panelMarker.trim() !== "";

  let action: React.ReactNode;
  if (recording) {
    action = (
      <Button variant="destructive" disabled={!recording || busy} onClick={() => void controller.stop()}>
        {busy && <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />}
        Stop acquisition
      </Button>
    );
  } else if (linked) {
    action = (
      <Button disabled={!inList || !linked || busy} onClick={() => void controller.start()}>
        {busy && <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />}
        Start acquisition
      </Button>
    );
  } else {
    action = (
      <Button disabled={busy} onClick={() => void controller.connect()}>
        {busy && <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />}
        Connect device
      </Button>
    );
  }

  return (
    <Card aria-label="Device panel" data-testid="device-panel">
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div>
          <h3 className="text-lg font-semibold">{device.name}</h3>
          <p className="text-xs text-muted-foreground">{device.device_id}</p>
        </div>
        <span
          className="inline-flex items-center gap-1 rounded-full border border-border px-2.5 py-0.5 text-xs font-semibold"
          title={info.description}
          data-testid="status-chip"
        >
          <Activity
            className={cn(
              "h-3 w-3",
              state === "connecting" && "animate-spin",
              state === "recording" && "animate-pulse",
            )}
            aria-hidden="true"
          />
          {info.chip}
        </span>
      </div>
      <dl className="grid grid-cols-3 gap-2 text-sm">
        <div>
          <dt className="text-xs text-muted-foreground">Backend</dt>
          <dd>{backendName(device)}</dd>
        </div>
        <div>
          <dt className="text-xs text-muted-foreground">RSSI</dt>
          <dd>{rssiText(device.rssi)}</dd>
        </div>
        <div>
          <dt className="text-xs text-muted-foreground">Backend source</dt>
          <dd>{backendName(device)}</dd>
        </div>
      </dl>
      <section className="space-y-2">
        <h4 className="text-sm font-semibold">Session</h4>
        <label className="block space-y-1 text-sm">
          <span>Session ID</span>
          <Input
            value={sessionId}
            disabled={recording}
            onChange={(e) => controller.setSessionId(e.target.value)}
            aria-label="Session ID"
          />
        </label>
        {recording && <p className="text-xs text-muted-foreground">Session ID is locked while recording.</p>}
        {action}
      </section>
      <section className="space-y-2">
        <h4 className="text-sm font-semibold">Marker</h4>
        <div className="flex gap-2">
          <Input
            placeholder="stimulus_start"
            aria-label="Text"
            value={c.panelMarker}
            onChange={(e) => controller.setPanelMarker(e.target.value)}
          />
          <Button disabled={!markerReady} onClick={() => void controller.injectMarker(c.panelMarker, true)}>
            Inject
          </Button>
        </div>
        {!markerReady && (
          <p className="text-xs text-muted-foreground">Markers can only be injected while a session is recording.</p>
        )}
      </section>
      <section className="space-y-2">
        <h4 className="text-sm font-semibold">Stream</h4>
        <StreamFacts status={status} />
      </section>
      <section className="space-y-2">
        <div className="flex items-center justify-between">
          <h4 className="text-sm font-semibold">Diagnostic tools</h4>
          <Button size="sm" variant="ghost" aria-expanded={toolsOpen} onClick={() => setToolsOpen(!toolsOpen)}>
            {toolsOpen ? "Hide" : "Show"}
          </Button>
        </div>
        {toolsOpen && (
          <div className="space-y-2 text-sm">
            <p className="text-muted-foreground">
              Inspect detailed traces, RPC envelopes, and engine log tail. Manual diagnostic logging stays in the live
              console for now.
            </p>
            <Button size="sm" variant="outline" onClick={() => controller.logDiagnosticsOpened()}>
              Open diagnostics
            </Button>
          </div>
        )}
      </section>
      {actionError !== undefined && (
        <div role="alert" className="rounded-xl border border-red-300 bg-red-50 p-3 text-sm text-red-800">
          <p className="font-semibold">Action failed.</p>
          <p data-testid="action-error">{actionError}</p>
        </div>
      )}
      <p className="sr-only" aria-live="polite">
        {busy ? `Working on ${device.name}.` : `Last action on ${device.name}: ${info.chip}.`}
      </p>
    </Card>
  );
}
