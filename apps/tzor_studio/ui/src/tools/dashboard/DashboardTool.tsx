// The Dashboard: one operator view of the engine runtime, the RPC link, the scanned fleet, the
// live stream, signal quality and output readiness, with the engine's quick actions. It owns no
// data: everything is derived on each render from the live store and the engine hooks.
import { useEffect, useState } from "react";
import { useHealth } from "../../engine/hooks";
import { usePreferences } from "../../prefs/store";
import { useShellServices, type ToolProps } from "../../shell/tool-contract";
import { presenterTransportDevices, useStudio } from "../../store/studio-store";
import { Alert, Badge, Button, Card, Progress, usePageVisible, type BadgeStyle } from "../../ui/controls";
import {
  clampProgress,
  dashboardWarnings,
  fleetCounts,
  READINESS,
  readinessOf,
  relativeStart,
  type FleetDevice,
} from "./dashboard";

const dash = (v: unknown) => (v === undefined || v === null || v === "" ? "-" : String(v));

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <dt className="text-xs uppercase tracking-wide text-muted-foreground">{label}</dt>
      <dd className="truncate text-sm font-semibold">{value}</dd>
    </div>
  );
}

function SummaryCard(props: {
  title: string;
  value: string;
  description: string;
  badge: string;
  badgeVariant?: BadgeStyle;
  progress: number;
}) {
  return (
    <Card
      title={props.title}
      actions={<Badge variant={props.badgeVariant ?? "secondary"}>{props.badge}</Badge>}
      data-testid="summary-card"
      aria-label={props.title}
    >
      <p className="text-2xl font-bold" data-testid="summary-value">
        {props.value}
      </p>
      <p className="text-sm text-muted-foreground">{props.description}</p>
      <div aria-label={`${props.title} readiness`}>
        <Progress value={clampProgress(props.progress)} />
      </div>
    </Card>
  );
}

// "Started … ago" moves with the clock, not only when the store changes.
function useSecondClock(): number {
  const visible = usePageVisible();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!visible) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [visible]);
  return now;
}

export default function Dashboard({ tool }: ToolProps) {
  const now = useSecondClock();
  const { health, engineInfo, connectionStatus, start, stop, restart, refresh } = useHealth();
  const transport = usePreferences((s) => s.presenterTransport);
  const devicesByTransport = useStudio((s) => s.devicesByTransport);
  const lastStatus = useStudio((s) => s.lastStreamStatus);
  const frames = useStudio((s) => s.frames);
  const qcUpdates = useStudio((s) => s.qcUpdates);
  const gaps = useStudio((s) => s.gaps);
  const logs = useStudio((s) => s.logs);
  const sessionId = useStudio((s) => s.activeSessionId);
  const popup = useStudio((s) => s.runtimeErrorPopup);
  const { openTool } = useShellServices();

  const devices = presenterTransportDevices(devicesByTransport, transport) as FleetDevice[];
  const readiness = readinessOf(engineInfo, connectionStatus, health);
  const shown = READINESS[readiness];
  const fleet = fleetCounts(devices);
  const newestQc = qcUpdates.at(-1);
  const qcFlagged = (newestQc?.flags.length ?? 0) > 0;
  const warnings = dashboardWarnings(popup, gaps.length, newestQc);
  const running = engineInfo?.running === true;
  const recording = lastStatus?.recording_active === true;
  const healthStatus = health?.status ?? "unavailable";
  const latestLog = logs.at(-1);
  const latestTick = frames.at(-1)?.tick_ms;

  return (
    <div className="space-y-4" data-testid={`tool-${tool.key}`}>
      <Card>
        <div className="flex flex-wrap gap-2" data-testid="dashboard-badges">
          <Badge variant={shown.badge}>{shown.label}</Badge>
          <Badge variant="plain">rpc: {connectionStatus}</Badge>
          <Badge variant="plain">health: {healthStatus}</Badge>
          <Badge variant={recording ? "emphasised" : "secondary"}>{recording ? "recording" : "idle"}</Badge>
        </div>
        <h2 className="text-2xl font-semibold">Operations Dashboard</h2>
        <p className="text-sm text-muted-foreground">
          Runtime, gateway fleet, live acquisition, quality signals, and output readiness in one operator view.
        </p>
        <dl className="grid grid-cols-2 gap-3 md:grid-cols-4">
          <Fact label="Engine" value={engineInfo?.status ?? "unknown"} />
          <Fact label="Started" value={relativeStart(engineInfo?.startedAtUnixS, now / 1000)} />
          <Fact label="Session" value={sessionId} />
          <Fact label="Frames" value={String(frames.length)} />
        </dl>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" onClick={() => void refresh()}>
            Refresh
          </Button>
          <Button disabled={running} onClick={() => void start()}>
            Start Engine
          </Button>
          <Button variant="outline" onClick={() => void restart()}>
            Restart
          </Button>
          <Button variant="destructive" disabled={!running} onClick={() => void stop()}>
            Stop
          </Button>
          <Button variant="secondary" onClick={() => openTool("firmware")}>
            Open Gateway Fleet
          </Button>
        </div>
      </Card>

      <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-4">
        <SummaryCard
          title="Gateway Fleet"
          value={`${fleet.known}/${fleet.devices}`}
          description={`${fleet.acquiring} acquiring · ${fleet.sdHealthy} SD healthy`}
          badge={fleet.devices > 0 ? "observed" : "waiting"}
          progress={fleet.sdShare}
        />
        <SummaryCard
          title="Live Stream"
          value={lastStatus?.connected ? "Connected" : "Offline"}
          description={lastStatus?.detail || "No stream status yet"}
          badge={recording ? "recording" : "idle"}
          badgeVariant={recording ? "emphasised" : "secondary"}
          progress={lastStatus?.connected ? 100 : 0}
        />
        <SummaryCard
          title="Signal Quality"
          value={qcFlagged ? "Review" : "Clear"}
          description={`${qcUpdates.length} QC updates · ${gaps.length} gaps`}
          badge={gaps.length > 0 ? "attention" : "stable"}
          badgeVariant={gaps.length > 0 ? "alarm" : "secondary"}
          progress={gaps.length > 0 ? 42 : 100}
        />
        <SummaryCard
          title="Output Tools"
          value={health?.status === "ok" ? "Ready" : "Limited"}
          description="Hybrid, reports, offline decode, and diagnostics depend on runtime health"
          badge={healthStatus}
          progress={health?.status === "ok" ? 100 : 35}
        />
      </div>

      <div className="grid gap-4 xl:grid-cols-[2fr_1fr]">
        <Card
          title="Fleet & Tool Readiness"
          description="Gateway status, live session freshness, and the next tools worth opening."
        >
          <dl className="grid grid-cols-3 gap-3">
            <Fact label="Connected Devices" value={String(fleet.known)} />
            <Fact label="Acquiring" value={String(fleet.acquiring)} />
            <Fact label="Latest Tick" value={latestTick === undefined ? "-" : `${latestTick} ms`} />
          </dl>
          {devices.length === 0 ? (
            <div className="rounded-xl border border-dashed border-border p-4">
              <p className="font-semibold">No fleet devices observed</p>
              <p className="text-sm text-muted-foreground">
                Open Gateway Fleet or Live Console to scan and populate device state.
              </p>
            </div>
          ) : (
            <ul className="grid gap-2 md:grid-cols-2 xl:grid-cols-3">
              {devices.slice(0, 6).map((d, i) => {
                const snap = d.broadcast_snapshot;
                const name = typeof d.name === "string" && d.name !== "" ? d.name : dash(d.device_id);
                return (
                  <li
                    key={`${String(d.device_id)}-${i}`}
                    className="space-y-1 rounded-xl border border-border p-3"
                    data-testid="fleet-tile"
                  >
                    <p className="font-semibold">{name}</p>
                    <p className="text-xs text-muted-foreground">{dash(d.backend)}</p>
                    <div className="flex flex-wrap gap-1">
                      <Badge variant="plain">{snap?.last_peer_known === true ? "known" : "unknown"}</Badge>
                      <Badge variant="plain">SD {snap?.sd_healthy === true ? "ok" : "unknown"}</Badge>
                      <Badge variant="secondary">{snap?.acquisition_running === true ? "acquiring" : "standby"}</Badge>
                    </div>
                    {typeof d.rssi === "number" && <p className="text-xs">{d.rssi} rssi</p>}
                  </li>
                );
              })}
            </ul>
          )}
        </Card>
        <Card title="Recommended Next Step" description="Context-sensitive operator guidance.">
          <p className="text-sm" data-testid="guidance">
            {shown.guidance}
          </p>
          <ul className="space-y-2 text-sm">
            <li>
              <span className="font-semibold">Gateway Fleet</span> — Check gateway health, marker workflow, and device
              routing.
            </li>
            <li>
              <span className="font-semibold">Diagnostics</span> — Use logs and RPC calls when runtime health is not
              green.
            </li>
            <li>
              <span className="font-semibold">Zerodu Vizavudoz</span> — Convert kvd sessions into open-ready and
              .tzodatai outputs.
            </li>
          </ul>
        </Card>
      </div>

      <Card title="Runtime Snapshot" description="Paths and recent operational signals.">
        <dl className="grid gap-3 md:grid-cols-2">
          <Fact label="PID" value={dash(engineInfo?.pid)} />
          <Fact label="Address" value={dash(engineInfo?.addr)} />
          <Fact label="Store Root" value={dash(engineInfo?.storeRoot)} />
          <Fact label="Latest Log" value={latestLog ? `${latestLog.level}: ${latestLog.message}` : "-"} />
        </dl>
      </Card>

      {warnings.length > 0 ? (
        <Alert variant="destructive">
          <p className="font-semibold">Attention needed</p>
          <p data-testid="dashboard-warnings">{warnings.join(" · ")}</p>
        </Alert>
      ) : (
        <div role="status" className="rounded-xl border border-border bg-card p-3 text-sm">
          <p className="font-semibold">No active dashboard warnings</p>
          <p className="text-muted-foreground">Runtime, stream, QC, and fleet warning signals are currently clear.</p>
        </div>
      )}
    </div>
  );
}
