// The Control tab: the cockpit with the presenter window, the session and transport, the
// readiness checklist and control settings, then the stage board or the Simple mode cards.
import { memo, useMemo, useState, type ReactNode } from "react";
import { StudioApi } from "../../../api/studio-api";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";
import { dataLaneText } from "../connection/addresses";
import { deviceHue } from "../devices/hue";
import { Badge, Card } from "../lib/ui";
import {
  useFleetPresenter,
  useFleetRuntime,
  useFleetStores,
  useFleetUi,
  useFleetView,
  type BoardRow,
} from "../frame/context";
import { useSnapshotIds, useSnapshotRecord } from "../../../store/snapshot-store";
import { showReadiness } from "./board";
import { StageBoard } from "./StageBoard";

const TONE = { online: "default", degraded: "default", stale: "secondary", offline: "outline" } as const;

// A Simple mode card, drawn from its own board row.
const SimpleCard = memo(function SimpleCard({ id }: { id: number }) {
  const { board } = useFleetStores();
  const row = useSnapshotRecord(board, id, (r) => r, sameShownSimple);
  if (!row) return null;
  return (
    <div className="space-y-1 rounded-2xl border border-border p-3" role="group" aria-label={`Device ${row.deviceId}`}>
      <div className="font-semibold" style={{ color: deviceHue(row.deviceId) }}>
        {row.wearerName || row.alias || "None"}
      </div>
      <div className="text-xs text-muted-foreground">
        {`${row.originalName} · Device ${row.deviceId} · ${row.sourceLabel}` +
          (row.queuePosition ? ` · Queue #${row.queuePosition}` : "")}
      </div>
      <div className="flex flex-wrap gap-1 text-xs">
        <Badge variant={TONE[row.liveness]}>{row.liveness}</Badge>
        <Badge variant="outline">{typeof row.hrBpm === "number" ? `${Math.round(row.hrBpm)} bpm` : "HR -"}</Badge>
        <Badge variant="outline">{typeof row.battery === "number" ? `${Math.round(row.battery)}%` : "Battery -"}</Badge>
        <Badge variant="outline">{`Q ${Math.round(row.quality)}`}</Badge>
      </div>
    </div>
  );
});

// Fields of a board row a Simple mode card does not draw.
const SIMPLE_UNSHOWN: ReadonlySet<keyof BoardRow> = new Set<keyof BoardRow>([
  "controlStage",
  "profileImageDataUrl",
  "assignment",
  "groupId",
  "isRecording",
  "isFinalizing",
  "electrodeDetached",
  "timeTrustState",
  "mainActivatedAtMs",
  "mainConfirmedAtMs",
]);

function sameShownSimple(a: BoardRow | undefined, b: BoardRow | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  for (const key of Object.keys(b) as (keyof BoardRow)[])
    if (!SIMPLE_UNSHOWN.has(key) && !Object.is(a[key], b[key])) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

function SimpleFleet() {
  const { board } = useFleetStores();
  const ids = useSnapshotIds(board);
  const limit = usePresenterPreferences((s) => s.presenterDeviceLimit);
  const shown = useMemo(() => ids.slice(0, limit), [ids, limit]);
  return (
    <Card
      title="Simple Mode Fleet"
      description="Simple mode keeps phase controls out of the way and shows the configured visible devices on the presenter."
    >
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          No devices are visible yet. Connect a gateway, switch to mock rehearsal, or refresh the active transport.
        </p>
      ) : (
        <div className="grid gap-2 md:grid-cols-3">
          {shown.map((id) => (
            <SimpleCard key={id} id={id} />
          ))}
        </div>
      )}
    </Card>
  );
}

// The timer (coordinator) window, opened from the main window beside the presenter's buttons; a
// refusal shows beside the button.
function TimerWindowButton({ desktop }: { desktop: boolean }) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const open = async () => {
    setOpening(true);
    setError(null);
    try {
      await StudioApi.timerWindowOpen();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setOpening(false);
    }
  };
  return (
    <>
      <Button variant="outline" disabled={!desktop || opening} onClick={() => void open()}>
        {opening ? "Opening..." : "Open Timer"}
      </Button>
      {error !== null && (
        <span role="alert" className="self-center text-sm text-red-600">
          {error}
        </span>
      )}
    </>
  );
}

export function ControlTab({ phasePanel }: { phasePanel?: ReactNode }) {
  const runtime = useFleetRuntime();
  const { board } = useFleetStores();
  const rowCount = useSnapshotIds(board).length;
  const { mock, desktop } = useFleetView((v) => ({ mock: v.mock, desktop: v.desktop }));
  const sessionStatus = useFleetView((v) => v.snapshot?.session.status);
  const udpBind = useFleetView((v) => v.snapshot?.udp_bind);
  const threePhase = usePresenterPreferences((s) => s.presenterPhaseModeEnabled);
  const setThreePhase = usePresenterPreferences((s) => s.setPresenterPhaseModeEnabled);
  const presenter = useFleetPresenter();
  const advanced = useFleetUi((s) => s.advanced);
  const sessionName = useFleetUi((s) => s.sessionName);
  const sessionBusy = useFleetUi((s) => s.sessionBusy);
  const dragging = useFleetUi((s) => s.dragging);
  const word = mock ? "Mock" : "Ethernet";
  const readiness = showReadiness({
    rowCount,
    threePhase,
    presenterOpened: presenter.state === "opened",
    presenterFullscreen: presenter.fullscreen,
    mock,
  });
  const opening = presenter.state === "opening";

  return (
    <div className="space-y-4" data-dragging={dragging ?? undefined}>
      <div className="grid gap-4 xl:grid-cols-[2fr_1fr]">
        <Card
          title="Run the show from here"
          aside={
            <div className="flex flex-wrap gap-1">
              <Badge variant="outline">Control cockpit</Badge>
              <Badge variant="secondary">{threePhase ? "Three-Phase" : "Simple"}</Badge>
              <Badge variant="outline">{word}</Badge>
            </div>
          }
        >
          <div className="flex flex-wrap gap-2">
            <Button disabled={!desktop || opening} onClick={() => void runtime.openPresenter()}>
              {opening ? "Opening..." : presenter.state === "opened" ? "Presenter Open" : "Open Presenter"}
            </Button>
            <Button
              variant="outline"
              disabled={!desktop || presenter.switching}
              onClick={() => void runtime.togglePresenterFullscreen()}
            >
              {presenter.fullscreen ? "Windowed" : "Fullscreen"}
            </Button>
            <TimerWindowButton desktop={desktop} />
            <Button variant="ghost" onClick={() => runtime.ui.setState({ advanced: !advanced })}>
              {advanced ? "Hide advanced" : "Advanced settings"}
            </Button>
          </div>
          {advanced && (
            <div className="grid gap-3 md:grid-cols-2">
              <div className="space-y-2 rounded-xl border border-border p-3">
                <div className="flex items-center justify-between">
                  <div>
                    <div className="text-sm font-semibold">Session</div>
                    <p className="text-xs text-muted-foreground">Start, stop, export, and refresh the current run.</p>
                  </div>
                  <Badge variant={sessionStatus === "running" ? "default" : "outline"}>{sessionStatus ?? "idle"}</Badge>
                </div>
                <Input
                  aria-label="Session name"
                  placeholder="Session name"
                  value={sessionName}
                  onChange={(e) => runtime.ui.setState({ sessionName: e.target.value })}
                />
                <div className="flex gap-2">
                  <Button size="sm" disabled={sessionBusy.start} onClick={() => void runtime.startSession()}>
                    Start
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={sessionBusy.stop}
                    onClick={() => void runtime.stopSession()}
                  >
                    Stop
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={sessionBusy.export}
                    onClick={() => void runtime.exportSession()}
                  >
                    Export
                  </Button>
                </div>
              </div>
              <div className="space-y-2 rounded-xl border border-border p-3">
                <div className="text-sm font-semibold">Transport</div>
                <p className="text-xs text-muted-foreground">Switch the active data lane.</p>
                <Badge variant="outline">{dataLaneText(mock, udpBind)}</Badge>
                <div className="flex gap-2">
                  <Button
                    size="sm"
                    variant={mock ? "outline" : "default"}
                    onClick={() => void runtime.switchTransport("ethernet")}
                  >
                    Ethernet
                  </Button>
                  <Button
                    size="sm"
                    variant={mock ? "default" : "outline"}
                    onClick={() => void runtime.switchTransport("mock")}
                  >
                    Mock
                  </Button>
                </div>
              </div>
            </div>
          )}
        </Card>
        {advanced && (
          <div className="space-y-4">
            <Card title="Show Readiness" description="Small checklist for the person operating the stage.">
              <ul className="space-y-1 text-sm" aria-label="Show readiness">
                {readiness.map((item) => (
                  <li key={item.label} className="flex items-center justify-between gap-2">
                    <span>
                      <span className="font-medium">{item.label}</span>{" "}
                      <span className="text-muted-foreground">{item.detail}</span>
                    </span>
                    <Badge variant={item.ready ? "default" : "secondary"}>{item.badge}</Badge>
                  </li>
                ))}
              </ul>
              {presenter.error && <p className="text-sm text-red-600">{presenter.error}</p>}
            </Card>
            <Card title="Control Settings" description="Only the settings needed during rehearsal or show start.">
              <div className="flex gap-2">
                <Button size="sm" variant={threePhase ? "outline" : "default"} onClick={() => setThreePhase(false)}>
                  Simple
                </Button>
                <Button size="sm" variant={threePhase ? "default" : "outline"} onClick={() => setThreePhase(true)}>
                  Three-Phase
                </Button>
              </div>
              {phasePanel}
            </Card>
          </div>
        )}
      </div>
      {threePhase ? <StageBoard /> : <SimpleFleet />}
    </div>
  );
}
