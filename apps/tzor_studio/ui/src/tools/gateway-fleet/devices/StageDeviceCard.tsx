// A wearer's card in a stage column of the Control tab: who wears the device, its state, the
// recording actions, the name editor and the one step forward.
import { useEffect, useRef, useState, type DragEvent, type PointerEvent } from "react";
import { Play, Square, User } from "lucide-react";
import { Button, Input } from "../../../ui/controls";
import { Badge, type BadgeVariant } from "../lib/ui";
import { isInteractiveTarget } from "./interactive";
import { ManualMarkerComposer } from "./ManualMarkerComposer";
import { TimeTrustBadge } from "./pieces";
import type { ControlStage, PhaseAction } from "./stage-card-action";

export interface StageDeviceCardProps {
  deviceId: number;
  alias: string;
  wearerName?: string | null;
  profileImageDataUrl?: string | null;
  controlStageLabel: string;
  queuePosition?: number | null;
  originalName?: string | null;
  statusLabel: string;
  statusVariant: BadgeVariant;
  battery?: number | null;
  sourceLabel: string;
  stageAction?: { targetStage: ControlStage } | null;
  stage: ControlStage | string;
  dragging?: boolean;
  showProfileEditor?: boolean;
  commitProfileOnBlur?: boolean;
  primary?: boolean;
  phaseAction?: PhaseAction | null;
  onDragStart?: (deviceId: number, event: DragEvent) => void;
  onDragEnd?: (deviceId: number, event: DragEvent) => void;
  onPointerDragStart?: (deviceId: number, event: PointerEvent) => void;
  onMove?: (deviceId: number, stage: ControlStage) => void;
  onCaptureProfileImage?: (deviceId: number) => void;
  onWearerProfileChange?: (deviceId: number, profile: { wearerName: string }) => void;
  onSendStart?: (deviceId: number) => void;
  onSendStop?: (deviceId: number) => void;
  onSendMarker?: (deviceId: number, marker: { markerCode: number; label: string }) => Promise<unknown> | unknown;
  isRecording?: boolean;
  isFinalizing?: boolean;
  electrodeDetached?: boolean | null;
  isCommandPending?: boolean;
  // A marker to this device is waiting for its acknowledgement: only another marker waits too.
  isMarkerPending?: boolean;
  // The last refusal of an action started on this card (recording, move, confirmation).
  note?: string | null;
  timeTrustState?: string | null;
  unassignAction?: { onClick: () => void; disabled?: boolean } | null;
  markerCode?: number | null;
  markerLabel?: string | null;
}

const DRAG_IMAGE_MS = 120;

// The label that follows the pointer while a card is dragged.
function showDragImage(event: DragEvent, title: string, subtitle: string) {
  if (!event.dataTransfer) return;
  const el = document.createElement("div");
  el.style.cssText =
    "position:fixed;top:-1000px;left:-1000px;max-width:220px;padding:8px 12px;border-radius:12px;background:#111827;color:#fff;font:600 12px/1.3 sans-serif;";
  const strong = document.createElement("div");
  strong.textContent = title;
  const small = document.createElement("div");
  small.style.fontWeight = "400";
  small.textContent = subtitle;
  el.append(strong, small);
  el.dataset.cardDragImage = "true";
  document.body.appendChild(el);
  event.dataTransfer.setDragImage(el, 18, 18);
  setTimeout(() => el.remove(), DRAG_IMAGE_MS);
}

export function StageDeviceCard(props: StageDeviceCardProps) {
  const id = props.deviceId;
  const wearer = props.wearerName?.trim() ? props.wearerName : null;
  const title = wearer ?? props.alias;
  const [draft, setDraft] = useState(props.wearerName ?? "");
  const editing = useRef(false);
  const queue = props.queuePosition ?? null;

  // Outside updates replace the local text only while the operator is not typing in it.
  useEffect(() => {
    if (!editing.current) setDraft(props.wearerName ?? "");
  }, [props.wearerName]);

  const savePending = () => {
    if (!props.commitProfileOnBlur || !props.onWearerProfileChange) return;
    if (draft.trim() !== (props.wearerName ?? "").trim()) props.onWearerProfileChange(id, { wearerName: draft.trim() });
  };

  const hasRecording =
    props.onSendStart !== undefined || props.onSendStop !== undefined || props.onSendMarker !== undefined;
  const busy = props.isCommandPending === true;
  const recordingState = props.isFinalizing ? "Finalizing" : props.isRecording ? "Recording" : "Idle";
  const battery =
    typeof props.battery === "number" && Number.isFinite(props.battery) ? `${Math.round(props.battery)}%` : "Battery -";

  return (
    <div
      draggable
      data-device-id={id}
      data-dragging={props.dragging ? "true" : undefined}
      aria-label={`${title} · Device ${id}`}
      role="group"
      className={`space-y-2 rounded-2xl border bg-card p-3 ${props.primary ? "border-primary" : "border-border"} ${props.dragging ? "opacity-50" : ""}`}
      onDragStart={(e) => {
        savePending();
        showDragImage(e, title, `${props.controlStageLabel} · Device ${id}`);
        props.onDragStart?.(id, e);
      }}
      onDragEnd={(e) => props.onDragEnd?.(id, e)}
      onPointerDown={(e) => {
        if (e.button === 0 && !isInteractiveTarget(e.target)) props.onPointerDragStart?.(id, e);
      }}
    >
      <div className="flex items-start gap-3">
        <button
          type="button"
          className="flex h-11 w-11 shrink-0 items-center justify-center overflow-hidden rounded-full bg-muted"
          aria-label={`Take profile picture for device ${id}`}
          title="Take profile picture with webcam"
          onClick={() => props.onCaptureProfileImage?.(id)}
        >
          {props.profileImageDataUrl ? (
            <img src={props.profileImageDataUrl} alt="" className="h-full w-full object-cover" />
          ) : (
            <User className="h-5 w-5" aria-hidden />
          )}
        </button>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h4 className="truncate font-semibold">{title}</h4>
            <TimeTrustBadge state={props.timeTrustState} />
            <span className="text-xs text-muted-foreground">{props.controlStageLabel}</span>
          </div>
          <div className="truncate text-xs text-muted-foreground">
            {`${props.originalName?.trim() || props.alias} · Device ${id} · ${props.sourceLabel}` +
              (queue !== null ? ` · Queue #${queue}` : "")}
          </div>
        </div>
      </div>
      <div className="flex flex-wrap gap-1">
        <Badge variant={props.statusVariant}>{props.statusLabel}</Badge>
        {props.stage === "preparation" && queue !== null && <Badge variant="outline">{`Queue #${queue}`}</Badge>}
        <Badge variant="outline">{battery}</Badge>
        {props.electrodeDetached && <Badge variant="destructive">Electrode detached</Badge>}
        {hasRecording && (
          <Badge variant="outline">
            {recordingState !== "Idle" && (
              <span
                aria-hidden
                className={`h-2 w-2 rounded-full ${recordingState === "Finalizing" ? "bg-yellow-500" : "bg-green-500"}`}
              />
            )}
            {recordingState}
          </Badge>
        )}
      </div>
      {hasRecording && (
        <div className="flex items-center gap-1">
          {props.onSendStart && (
            <Button
              variant="outline"
              size="icon"
              aria-label="Start recording on this device"
              disabled={busy || props.isRecording === true || props.isFinalizing === true}
              onClick={() => props.onSendStart?.(id)}
            >
              <Play className="h-4 w-4" />
            </Button>
          )}
          {props.onSendStop && (
            <Button
              variant="outline"
              size="icon"
              aria-label="Stop recording on this device"
              disabled={busy || props.isFinalizing === true || props.isRecording !== true}
              onClick={() => props.onSendStop?.(id)}
            >
              <Square className="h-4 w-4" />
            </Button>
          )}
          {props.onSendMarker && (
            <ManualMarkerComposer
              deviceId={id}
              commandPending={busy || props.isMarkerPending === true}
              isRecording={props.isRecording === true}
              defaultCode={props.markerCode}
              defaultLabel={props.markerLabel}
              onSend={props.onSendMarker}
            />
          )}
        </div>
      )}
      {props.showProfileEditor && (
        <div className="space-y-1">
          <label htmlFor={`participant-name-${id}`} className="text-xs font-medium text-muted-foreground">
            Participant name
          </label>
          <Input
            id={`participant-name-${id}`}
            placeholder="Type the participant's name"
            aria-label={`Participant name for device ${id}`}
            value={props.commitProfileOnBlur ? draft : (props.wearerName ?? "")}
            onFocus={() => {
              editing.current = true;
            }}
            onBlur={() => {
              editing.current = false;
              savePending();
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") savePending();
            }}
            onChange={(e) => {
              if (props.commitProfileOnBlur) setDraft(e.target.value);
              else props.onWearerProfileChange?.(id, { wearerName: e.target.value });
            }}
          />
          <p className="text-xs text-muted-foreground">Click the round profile picture to take a webcam photo.</p>
        </div>
      )}
      {(props.phaseAction || props.stageAction) && (
        <div className="space-y-1">
          <Button
            variant={props.phaseAction?.variant ?? "default"}
            className="w-full"
            disabled={props.phaseAction?.disabled === true}
            onClick={() => {
              savePending();
              if (props.phaseAction) props.phaseAction.onClick();
              else if (props.stageAction) props.onMove?.(id, props.stageAction.targetStage);
            }}
          >
            {props.phaseAction?.label ?? `Move to ${props.stageAction?.targetStage}`}
          </Button>
          {props.phaseAction?.disabled && props.phaseAction.detail && (
            <p className="text-xs text-muted-foreground">{props.phaseAction.detail}</p>
          )}
        </div>
      )}
      {props.note && (
        <p role="alert" className="text-xs text-red-600" data-testid={`device-note-${id}`}>
          {props.note}
        </p>
      )}
      {props.unassignAction && props.stage !== "unassigned" && (
        <Button
          variant="ghost"
          size="sm"
          aria-label={`Unassign device ${id}`}
          title="Remove this participant from the device"
          disabled={props.unassignAction.disabled === true}
          onClick={props.unassignAction.onClick}
        >
          Unassign
        </Button>
      )}
    </div>
  );
}
