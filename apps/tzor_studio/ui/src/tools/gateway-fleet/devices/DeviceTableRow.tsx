// One Core device in the Devices table: identity, link and activity, ages, its actions and the
// heart-rate and live ECG tiles.
import { memo, useCallback, useState, type MouseEvent } from "react";
import { Activity, Clock, Play, Power, Square, User } from "lucide-react";
import { Button } from "../../../ui/controls";
import { Badge, type BadgeVariant } from "../lib/ui";
import type { FleetDeviceRow, LinkStatus } from "./fleet-rows";
import { hrStatus, hrStatusLongLabel, hrStatusShortLabel } from "./hr-status";
import { isInteractiveTarget } from "./interactive";
import { ManualMarkerComposer } from "./ManualMarkerComposer";
import { NtpBadge, StatTile, TimeTrustBadge } from "./pieces";

export type LiveEcgState = "live" | "renewing" | "starting" | "stopping" | "error" | "unavailable" | "off";
export type StudyVerificationState = "verified" | "mismatch" | "required";

export interface DeviceTableRowProps {
  device: FleetDeviceRow;
  mockMode?: boolean;
  selected: boolean;
  focused?: boolean;
  originalName?: string | null;
  wearerName?: string | null;
  profileImageDataUrl?: string | null;
  commandPending: boolean;
  // A marker to this device is waiting for its acknowledgement: only another marker waits too.
  markerPending?: boolean;
  // The last refusal of an action started on this row.
  note?: string | null;
  queuePosition?: number | null;
  onToggleSelected: (deviceId: number) => void;
  onFocusDevice: (deviceId: number) => void;
  onSendStart: (deviceId: number) => void;
  onSendStop: (deviceId: number) => void;
  onSendMarker: (deviceId: number, marker: { markerCode: number; label: string }) => Promise<unknown> | unknown;
  onSendShutdown: (deviceId: number) => void;
  onSendTimeSet: (deviceId: number) => void;
  onToggleLiveEcg: (deviceId: number) => void;
  liveEcgState: LiveEcgState;
  liveEcgRemainingSeconds?: number | null;
  liveEcgUnavailableReason?: string | null;
  studyVerificationState: StudyVerificationState;
  markerCode?: number | null;
  markerLabel?: string | null;
}

// Fields of the device's record the row does not draw: raw times behind the age labels, the
// sample rate, and flags only the lease reads. A record that differs in these alone draws nothing.
const UNSHOWN: ReadonlySet<keyof FleetDeviceRow> = new Set<keyof FleetDeviceRow>([
  "firstSeenMs",
  "lastSeenMs",
  "quality",
  "transportLabel",
  "sourceLabel",
  "gatewayLastSyncMs",
  "effectiveSampleRateHz",
  "capabilityFlags",
  "protocolStatusFlags",
  "protocolStatusSeenMs",
  "finalizeSeq",
]);

export function sameShownDevice(a: FleetDeviceRow | undefined, b: FleetDeviceRow | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  for (const key of Object.keys(b) as (keyof FleetDeviceRow)[])
    if (!UNSHOWN.has(key) && !Object.is(a[key], b[key])) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

const STATUS_VARIANT: Record<LinkStatus, BadgeVariant> = {
  Connected: "default",
  Stale: "secondary",
  Offline: "outline",
};

const STUDY_BADGE: Record<StudyVerificationState, [string, BadgeVariant, string]> = {
  verified: ["Study verified", "default", "Study verified — device fingerprint matches the Studio-side target."],
  mismatch: [
    "Study mismatch",
    "destructive",
    "Study mismatch — device-side study fingerprint differs from the Studio-side target. The device was last written with a different subject/study/session/comment/distance combination (often after a Studio reconnect or a previous session). Re-open Study Info and re-run Send study info & verify.",
  ],
  required: ["Study required", "outline", "Study required — this device has not yet been written with study info."],
};

const ECG_WORD: Record<LiveEcgState, string> = {
  live: "Live",
  renewing: "Renewing",
  starting: "Starting",
  stopping: "Stopping",
  error: "Error",
  unavailable: "Off",
  off: "Off",
};
const ECG_NAME: Record<LiveEcgState, string> = {
  live: "ECG live",
  renewing: "ECG renewing",
  starting: "ECG starting",
  stopping: "ECG stopping",
  error: "ECG error",
  unavailable: "ECG unavailable",
  off: "ECG off",
};

function ecgDetail(state: LiveEcgState, seconds: number | null | undefined): string {
  const known = typeof seconds === "number" && Number.isFinite(seconds);
  if ((state === "live" || state === "renewing") && known) return `Lease ${Math.round(seconds)}s`;
  if (state === "starting" || state === "stopping" || state === "renewing") return "Awaiting device";
  if (state === "unavailable") return "Not ready";
  if (state === "error") return "Check command";
  return "Preview disabled";
}

const show = (v: unknown) => (v === null || v === undefined || v === "" ? "-" : String(v));
const yesNo = (v: boolean | null) => (v === null ? "-" : v ? "yes" : "no");

// The row is drawn in parts that each take plain values, so a live update that moves the heart
// rate or an age draws those cells and leaves the identity and the action buttons alone.
const IdentityCell = memo(function IdentityCell(p: {
  id: number;
  alias: string;
  image: string | null;
  timeTrustState: string | null;
  study: StudyVerificationState;
  originalName: string | null;
  wearer: string | null;
  queue: number | null;
}) {
  const [studyText, studyVariant, studyTitle] = STUDY_BADGE[p.study];
  return (
    <td className="px-2 py-2">
      <div className="relative flex items-center gap-2">
        {p.image ? (
          <img src={p.image} alt="" className="h-7 w-7 rounded-full object-cover" />
        ) : (
          <User className="h-5 w-5 text-muted-foreground" aria-hidden />
        )}
        <span className="font-medium">{p.alias}</span>
        <TimeTrustBadge state={p.timeTrustState} />
        <Badge variant={studyVariant} title={studyTitle}>
          {studyText}
        </Badge>
      </div>
      <div className="text-xs text-muted-foreground">
        {(p.originalName?.trim() || `Device ${p.id}`) +
          (p.wearer ? ` / ${p.wearer}` : "") +
          (p.queue !== null ? ` / Queue #${p.queue}` : "")}
      </div>
    </td>
  );
});

// The command buttons each side of the marker composer take neither the recording state nor the
// note, so a device that starts or stops recording redraws only its composer.
type Command = (deviceId: number) => void;

const StartStopButtons = memo(function StartStopButtons(p: {
  id: number;
  busy: boolean;
  onSendStart: Command;
  onSendStop: Command;
}) {
  const { id, busy } = p;
  return (
    <>
      <Button
        variant="outline"
        size="icon"
        aria-label={`Start recording on device ${id}`}
        disabled={busy}
        onClick={() => p.onSendStart(id)}
      >
        <Play className="h-4 w-4" />
      </Button>
      <Button
        variant="outline"
        size="icon"
        aria-label={`Stop recording on device ${id}`}
        disabled={busy}
        onClick={() => p.onSendStop(id)}
      >
        <Square className="h-4 w-4" />
      </Button>
    </>
  );
});

const EcgTimeShutdownButtons = memo(function EcgTimeShutdownButtons(p: {
  id: number;
  busy: boolean;
  ecgState: LiveEcgState;
  ecgReason: string | null;
  onSendShutdown: Command;
  onSendTimeSet: Command;
  onToggleLiveEcg: Command;
}) {
  const { id, busy, ecgState } = p;
  const live = ecgState === "live" || ecgState === "renewing";
  const ecgDisabled =
    busy ||
    ecgState === "starting" ||
    ecgState === "renewing" ||
    ecgState === "stopping" ||
    (ecgState === "unavailable" && !live);
  const ecgLabel =
    !live && p.ecgReason ? p.ecgReason : live ? `Disable live ECG on device ${id}` : `Enable live ECG on device ${id}`;
  return (
    <>
      <Button
        variant={live ? "default" : "outline"}
        size="icon"
        aria-label={ecgLabel}
        aria-pressed={live}
        disabled={ecgDisabled}
        onClick={() => p.onToggleLiveEcg(id)}
      >
        <Activity className="h-4 w-4" />
      </Button>
      <Button
        variant="outline"
        size="icon"
        aria-label={`Set time on device ${id}`}
        disabled={busy}
        onClick={() => p.onSendTimeSet(id)}
      >
        <Clock className="h-4 w-4" />
      </Button>
      <Button
        variant="destructive"
        size="icon"
        aria-label={`Shutdown device ${id}`}
        disabled={busy}
        onClick={() => p.onSendShutdown(id)}
      >
        <Power className="h-4 w-4" />
      </Button>
    </>
  );
});

const ActionsCell = memo(function ActionsCell(p: {
  id: number;
  busy: boolean;
  markerPending: boolean;
  recording: boolean;
  ecgState: LiveEcgState;
  ecgReason: string | null;
  note: string | null;
  markerCode: number | null | undefined;
  markerLabel: string | null | undefined;
  onSendStart: Command;
  onSendStop: Command;
  onSendMarker: DeviceTableRowProps["onSendMarker"];
  onSendShutdown: Command;
  onSendTimeSet: Command;
  onToggleLiveEcg: Command;
}) {
  const { id, busy } = p;
  return (
    <td className="px-2 py-2">
      <div className="relative flex flex-wrap items-center gap-1">
        <StartStopButtons id={id} busy={busy} onSendStart={p.onSendStart} onSendStop={p.onSendStop} />
        <ManualMarkerComposer
          deviceId={id}
          commandPending={busy || p.markerPending}
          isRecording={p.recording}
          defaultCode={p.markerCode}
          defaultLabel={p.markerLabel}
          onSend={p.onSendMarker}
        />
        <EcgTimeShutdownButtons
          id={id}
          busy={busy}
          ecgState={p.ecgState}
          ecgReason={p.ecgReason}
          onSendShutdown={p.onSendShutdown}
          onSendTimeSet={p.onSendTimeSet}
          onToggleLiveEcg={p.onToggleLiveEcg}
        />
      </div>
      {p.note && (
        <p role="alert" className="mt-1 max-w-xs text-xs text-red-600" data-testid={`device-note-${id}`}>
          {p.note}
        </p>
      )}
    </td>
  );
});

const DebugDetails = memo(function DebugDetails({ d, hr }: { d: FleetDeviceRow; hr: ReturnType<typeof hrStatus> }) {
  return (
    <div className="mt-1 space-y-1 text-[11px]" data-testid={`device-debug-${d.deviceId}`}>
      <div className="flex items-center gap-2">
        <NtpBadge synced={d.gatewayNtpSynced} skewMs={d.gatewaySkewMs} />
        <span>{`trust ${(d.timeTrustState ?? "unknown").replace(/_/g, " ")}`}</span>
      </div>
      <div>{hrStatusLongLabel(hr)}</div>
      <div className="font-mono">
        {`state ${hr.toLowerCase()} · det ${yesNo(d.electrodeDetached)} · valid ${yesNo(d.hrValid)} · held ${yesNo(d.hrHeld)} · conf ${show(d.hrConfidence)} · src ${show(d.hrSource)} · q ${show(d.contactQuality)} · rej ${show(d.anomalyPct)}`}
      </div>
    </div>
  );
});

// The cells before the identity: the selection box and the id, which a live update leaves alone.
const LeadCells = memo(function LeadCells(p: {
  id: number;
  selected: boolean;
  onToggleSelected: (deviceId: number) => void;
}) {
  const { id } = p;
  return (
    <>
      <td className="px-2 py-2">
        <input
          type="checkbox"
          aria-label={`Select core device ${id}`}
          checked={p.selected}
          onChange={() => p.onToggleSelected(id)}
          onClick={(e) => e.stopPropagation()}
        />
      </td>
      <td className="px-2 py-2 font-mono">{id}</td>
    </>
  );
});

const QueueStatusCells = memo(function QueueStatusCells(p: { queue: number | null; status: LinkStatus }) {
  return (
    <>
      <td className="px-2 py-2">{p.queue !== null ? `#${p.queue}` : "-"}</td>
      <td className="px-2 py-2">
        <Badge variant={STATUS_VARIANT[p.status]}>{p.status}</Badge>
      </td>
    </>
  );
});

// The heart-rate and live ECG tiles and the signal line: what most live updates change.
const SignalsCell = memo(function SignalsCell({
  d,
  ecgState,
  ecgSeconds,
}: {
  d: FleetDeviceRow;
  ecgState: LiveEcgState;
  ecgSeconds: number | null | undefined;
}) {
  const [debugOpen, setDebugOpen] = useState(false);
  const toggleDebug = useCallback(() => setDebugOpen((o) => !o), []);
  const hr = hrStatus({
    flags: d.flags,
    hr_bpm: d.hrBpm,
    hrValid: d.hrValid,
    hrHeld: d.hrHeld,
    electrodeDetached: d.electrodeDetached,
  });
  const ecgName =
    ECG_NAME[ecgState] +
    (ecgState === "live" && typeof ecgSeconds === "number" && Number.isFinite(ecgSeconds)
      ? `, ${Math.round(ecgSeconds)} seconds remaining`
      : "");
  return (
    <td className="px-2 py-2">
      <div className="grid grid-cols-2 gap-1">
        <span title={hrStatusLongLabel(hr)}>
          <StatTile
            label="HR"
            value={typeof d.hrBpm === "number" && d.hrBpm > 0 ? `${Math.round(d.hrBpm)} bpm` : "—"}
            detail={hrStatusShortLabel(hr)}
            highlight={hr === "VALID" || hr === "DETACHED"}
          />
        </span>
        <StatTile label="ECG" ariaLabel={ecgName} value={ECG_WORD[ecgState]} detail={ecgDetail(ecgState, ecgSeconds)} />
      </div>
      <div className="mt-1 flex items-center gap-2 text-[11px] text-muted-foreground">
        <span>{`Reject ${d.anomalyPct === null ? "—" : `${d.anomalyPct}%`}`}</span>
        <span>{`Contact ${d.contactQuality === null ? "—" : d.contactQuality}`}</span>
        <DebugToggle id={d.deviceId} open={debugOpen} onToggle={toggleDebug} />
      </div>
      {debugOpen && <DebugDetails d={d} hr={hr} />}
    </td>
  );
});

// A row redraws for any shown field of its device, but its parts redraw only for their own: a
// live update walks the cells whose values moved and passes over the others.
function DeviceTableRowImpl(props: DeviceTableRowProps) {
  const d = props.device;
  const id = d.deviceId;
  const { onFocusDevice } = props;
  const queue = props.queuePosition ?? d.queuePosition;
  const reason = props.liveEcgUnavailableReason?.trim() ? props.liveEcgUnavailableReason : null;
  const wearer = props.wearerName?.trim() ? props.wearerName.trim() : null;

  const onRowClick = useCallback(
    (e: MouseEvent) => {
      if (!isInteractiveTarget(e.target)) onFocusDevice(id);
    },
    [onFocusDevice, id],
  );

  return (
    <tr
      className={`border-b border-border align-top ${props.focused ? "bg-muted/60" : ""} ${props.selected ? "bg-primary/5" : ""}`}
      data-device-id={id}
      aria-selected={props.selected}
      onClick={onRowClick}
    >
      <LeadCells id={id} selected={props.selected} onToggleSelected={props.onToggleSelected} />
      <IdentityCell
        id={id}
        alias={d.alias}
        image={props.profileImageDataUrl || null}
        timeTrustState={d.timeTrustState}
        study={props.studyVerificationState}
        originalName={props.originalName ?? null}
        wearer={wearer}
        queue={queue ?? null}
      />
      <QueueStatusCells queue={queue ?? null} status={d.status} />
      <td className="px-2 py-2">{d.activityState}</td>
      <td className="hidden px-2 py-2 xl:table-cell">{d.firstSeenLabel}</td>
      <td className="px-2 py-2">{d.lastSeenLabel}</td>
      <td className="px-2 py-2">{d.qualityLabel}</td>
      <ActionsCell
        id={id}
        busy={props.commandPending}
        markerPending={props.markerPending === true}
        recording={d.activityState === "Recording"}
        ecgState={props.liveEcgState}
        ecgReason={reason ?? null}
        note={props.note ?? null}
        markerCode={props.markerCode}
        markerLabel={props.markerLabel}
        onSendStart={props.onSendStart}
        onSendStop={props.onSendStop}
        onSendMarker={props.onSendMarker}
        onSendShutdown={props.onSendShutdown}
        onSendTimeSet={props.onSendTimeSet}
        onToggleLiveEcg={props.onToggleLiveEcg}
      />
      <SignalsCell d={d} ecgState={props.liveEcgState} ecgSeconds={props.liveEcgRemainingSeconds} />
    </tr>
  );
}

const DebugToggle = memo(function DebugToggle({
  id,
  open,
  onToggle,
}: {
  id: number;
  open: boolean;
  onToggle: () => void;
}) {
  return (
    <Button
      variant="ghost"
      size="sm"
      aria-expanded={open}
      aria-label={open ? `Collapse debug details for device ${id}` : `Expand debug details for device ${id}`}
      onClick={onToggle}
    >
      Debug
    </Button>
  );
});

export const DeviceTableRow = memo(DeviceTableRowImpl);
