// The stage board of Three-Phase mode: five columns and the Unassigned area, each a drop target;
// a card moves only when the control status says so.
import {
  memo,
  useCallback,
  useEffect,
  useRef,
  type DragEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { useShallow } from "zustand/react/shallow";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { StageDeviceCard } from "../devices/StageDeviceCard";
import { stageCardAction, type StageLabels } from "../devices/stage-card-action";
import { useSnapshotAggregate, useSnapshotRecord } from "../../../store/snapshot-store";
import { Badge, Card, type BadgeVariant } from "../lib/ui";
import { useFleetRuntime, useFleetStores, useFleetUi, useFleetView, type BoardRow } from "../frame/context";
import { BOARD_STAGES, STAGE_COLUMNS, type ControlStage } from "./board";

const TONE: Record<BoardRow["liveness"], BadgeVariant> = {
  online: "default",
  degraded: "default",
  stale: "secondary",
  offline: "outline",
};

function Column({ stage, count, children }: { stage: ControlStage; count: number; children?: ReactNode }) {
  const runtime = useFleetRuntime();
  const over = useFleetUi((s) => s.dragOver === stage);
  const { title, description } = STAGE_COLUMNS[stage];
  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    if (runtime.ui.getState().dragOver !== stage) runtime.ui.setState({ dragOver: stage });
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    const id = Number(e.dataTransfer.getData("text/plain")) || runtime.ui.getState().dragging || 0;
    runtime.ui.setState({ dragging: null, dragOver: null });
    runtime.dropOnStage(id, stage);
  };
  return (
    <section
      data-stage-drop={stage}
      aria-label={stage === "active" ? "Active presentation" : title}
      className={`min-h-[140px] space-y-2 rounded-2xl border p-3 ${over ? "border-primary bg-primary/5" : "border-border"}`}
      onDragOver={onDragOver}
      onDragLeave={() => runtime.ui.getState().dragOver === stage && runtime.ui.setState({ dragOver: null })}
      onDrop={onDrop}
    >
      <header className="flex items-start justify-between gap-2">
        <div>
          <h4 className="text-sm font-semibold">{title}</h4>
          <p className="text-xs text-muted-foreground">{description}</p>
        </div>
        <Badge variant={stage === "active" && count > 0 ? "default" : "outline"}>{count}</Badge>
      </header>
      {children}
    </section>
  );
}

// The floating label of a pointer drag, moved once per frame by a transform.
function usePointerDrag() {
  const runtime = useFleetRuntime();
  const label = useRef<HTMLDivElement | null>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  return useCallback(
    (deviceId: number, event: ReactPointerEvent) => {
      stop.current?.();
      let x = event.clientX;
      let y = event.clientY;
      let frame = 0;
      let moved = false;
      const place = () => {
        frame = 0;
        if (label.current) label.current.style.transform = `translate(${x + 14}px, ${y + 14}px)`;
      };
      const stageAt = (px: number, py: number) =>
        (document.elementFromPoint(px, py)?.closest("[data-stage-drop]") as HTMLElement | null)?.dataset.stageDrop as
          ControlStage | undefined;
      const onMove = (e: PointerEvent) => {
        x = e.clientX;
        y = e.clientY;
        if (!moved && Math.hypot(x - event.clientX, y - event.clientY) < 6) return;
        if (!moved) {
          moved = true;
          const el = document.createElement("div");
          el.textContent = `Move device ${deviceId}`;
          el.dataset.pointerDragLabel = "true";
          el.style.cssText =
            "position:fixed;left:0;top:0;z-index:60;pointer-events:none;padding:4px 10px;border-radius:10px;background:#111827;color:#fff;font:600 12px sans-serif;";
          document.body.appendChild(el);
          label.current = el;
          runtime.ui.setState({ dragging: deviceId });
        }
        const over = stageAt(x, y) ?? null;
        if (runtime.ui.getState().dragOver !== over) runtime.ui.setState({ dragOver: over });
        if (frame === 0) frame = requestAnimationFrame(place);
      };
      const finish = (drop: boolean) => {
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
        window.removeEventListener("pointercancel", onCancel);
        if (frame !== 0) cancelAnimationFrame(frame);
        label.current?.remove();
        label.current = null;
        stop.current = null;
        const target = moved && drop ? stageAt(x, y) : undefined;
        if (moved) runtime.ui.setState({ dragging: null, dragOver: null });
        if (target) runtime.dropOnStage(deviceId, target);
      };
      const onUp = () => finish(true);
      const onCancel = () => finish(false);
      window.addEventListener("pointermove", onMove, { passive: true });
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onCancel);
      stop.current = () => finish(false);
    },
    [runtime],
  );
}

// Fields of a board row a stage card does not draw.
const UNSHOWN: ReadonlySet<keyof BoardRow> = new Set<keyof BoardRow>(["hrBpm", "quality", "groupId", "assignment"]);

export function sameShownCard(a: BoardRow | undefined, b: BoardRow | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  for (const key of Object.keys(b) as (keyof BoardRow)[])
    if (!UNSHOWN.has(key) && !Object.is(a[key], b[key])) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

type PointerDrag = ReturnType<typeof usePointerDrag>;

// One wearer's card, drawn from its own board row and its own parts of the tool's state.
const StageCard = memo(function StageCard({
  id,
  labels,
  pointerDrag,
}: {
  id: number;
  labels: StageLabels;
  pointerDrag: PointerDrag;
}) {
  const runtime = useFleetRuntime();
  const { board } = useFleetStores();
  const row = useSnapshotRecord(board, id, (r) => r, sameShownCard);
  const occupied = useSnapshotAggregate(board, (a) => a.occupied);
  const commandPending = useFleetView((v) => v.commandPending);
  const dragging = useFleetUi((s) => s.dragging === id);
  const markerCode = useFleetUi((s) => Number(s.markerCode));
  const markerLabel = useFleetUi((s) => s.markerLabel);
  const markerPending = useFleetUi((s) => (s.markerDevices[id] ?? 0) > 0);
  const note = useFleetUi((s) => s.deviceNotes[id] ?? null);
  const onDragStart = useCallback(
    (deviceId: number, e: DragEvent) => {
      e.dataTransfer.setData("text/plain", String(deviceId));
      e.dataTransfer.effectAllowed = "move";
      runtime.ui.setState({ dragging: deviceId });
    },
    [runtime],
  );
  const onDragEnd = useCallback(() => runtime.ui.setState({ dragging: null, dragOver: null }), [runtime]);
  if (!row) return null;
  const stage = row.controlStage;
  const phase = { mainActivatedAtMs: row.mainActivatedAtMs, mainConfirmedAtMs: row.mainConfirmedAtMs };
  const action = stageCardAction(
    stage,
    phase,
    labels,
    {
      move: (target) => void runtime.show.moveDeviceToStage(id, target),
      release: () => void runtime.show.moveDeviceToStage(id, "active"),
      confirm: () => void runtime.show.confirmMain(id),
    },
    occupied,
  );
  return (
    <StageDeviceCard
      deviceId={id}
      alias={row.alias}
      wearerName={row.wearerName}
      profileImageDataUrl={row.profileImageDataUrl || null}
      controlStageLabel={STAGE_COLUMNS[stage].title}
      queuePosition={row.queuePosition}
      originalName={row.originalName}
      statusLabel={row.liveness}
      statusVariant={TONE[row.liveness]}
      battery={row.battery}
      sourceLabel={row.sourceLabel}
      stage={stage}
      dragging={dragging}
      showProfileEditor={stage === "preparation" || stage === "unassigned"}
      commitProfileOnBlur={stage === "unassigned"}
      primary={stage === "active"}
      phaseAction={action}
      onDragStart={onDragStart}
      onDragEnd={onDragEnd}
      onPointerDragStart={pointerDrag}
      onMove={(deviceId, target) => void runtime.show.moveDeviceToStage(deviceId, target)}
      onCaptureProfileImage={(deviceId) => runtime.ui.setState({ photoDevice: deviceId })}
      onWearerProfileChange={(deviceId, p) => runtime.setWearerName(deviceId, p.wearerName)}
      onSendStart={(deviceId) => void runtime.runDeviceRecording(deviceId, "start")}
      onSendStop={(deviceId) => void runtime.runDeviceRecording(deviceId, "stop")}
      onSendMarker={(deviceId, m) => runtime.sendDeviceMarker(deviceId, m)}
      isRecording={row.isRecording}
      isFinalizing={row.isFinalizing}
      electrodeDetached={row.electrodeDetached}
      isCommandPending={commandPending}
      isMarkerPending={markerPending}
      note={note}
      timeTrustState={row.timeTrustState}
      unassignAction={
        stage === "unassigned"
          ? null
          : {
              onClick: () =>
                runtime.ui.setState({
                  unassign: { deviceId: id, wearerName: row.wearerName || null, stage, source: "per-device-button" },
                }),
            }
      }
      markerCode={markerCode}
      markerLabel={markerLabel}
    />
  );
});

export function StageBoard() {
  const { board } = useFleetStores();
  const labels = usePresenterPreferences(
    useShallow((s) => ({
      anticipation: s.presenterPhaseAcclimationLabel,
      main: s.presenterPhaseMainLabel,
      recovery: s.presenterPhaseCooldownLabel,
    })),
  );
  const groups = useSnapshotAggregate(board, (a) => a.groups);
  const pointerDrag = usePointerDrag();
  const card = (id: number) => <StageCard key={id} id={id} labels={labels} pointerDrag={pointerDrag} />;

  return (
    <Card
      title="Participant Board"
      description="Assign wearer names in Unassigned, then use Go / Rotate to advance one slot at a time. Live stage columns allow one wearer each."
      aside={
        <div className="flex gap-1">
          <Badge variant="outline">{labels.anticipation}</Badge>
          <Badge variant="outline">{labels.main}</Badge>
          <Badge variant="outline">{labels.recovery}</Badge>
        </div>
      }
    >
      <div className="grid gap-3 lg:grid-cols-5">
        {BOARD_STAGES.map((stage) => (
          <Column key={stage} stage={stage} count={groups[stage].length}>
            {groups[stage].map(card)}
          </Column>
        ))}
      </div>
      <Column stage="unassigned" count={groups.unassigned.length}>
        <div className="grid gap-2 md:grid-cols-3">{groups.unassigned.map(card)}</div>
      </Column>
    </Card>
  );
}
