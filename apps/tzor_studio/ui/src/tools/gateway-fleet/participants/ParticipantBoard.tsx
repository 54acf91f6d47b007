// The Participants tab: the study's roster in its three lifecycle columns, pairing and swapping
// devices, the lifecycle moves, rename and archived delete, and each participant's send and verify.
import { useMemo, useState } from "react";
import { RefreshCw, Trash2 } from "lucide-react";
import type { Participant } from "../../../api/schemas/study";
import { usePresenterPreferences } from "../../../prefs/slices/hooks";
import { presenterTransportDevices, useStudio } from "../../../store/studio-store";
import { Button, Card, Input } from "../../../ui/controls";
import { Badge } from "../lib/ui";
import { errorText, type StudySend } from "../study/protocol";
import { useStudyDefaults } from "../study/defaults";
import {
  backendStatus,
  boardStatus,
  deriveStudyReadiness,
  missingFieldLabel,
  statusLabel,
  type BoardStatus,
  type StudyReadinessView,
} from "../study/readiness";
import { mergeProofs, saveScopeRecord } from "../study/scope-record";
import { sendStudyInfo, type StudyDevice } from "../study/send";
import { studyOperationStore, studyReadinessStore, useScopeReadiness, type ScopeReadiness } from "../study/stores";
import {
  AddParticipantForm,
  DevicePickList,
  Modal,
  ParticipantConfirmDialog,
  ParticipantIdChip,
  type ConfirmKind,
} from "./dialogs";
import { deviceSummary, occupiedSlotText, pairableDevices } from "./pairable";
import { rosterCounts, useParticipantRoster, useRosterActions, useRosterLiveRefresh } from "./roster";

export interface ParticipantBoardProps {
  gatewayScope: string;
  devices: readonly StudyDevice[];
  sendCommand: StudySend;
  onReadinessChange?: (record: ScopeReadiness) => void;
  // A participant was paired with a device (add, pair or swap) or unpaired from one: the Control
  // board puts it on that device, or frees the device.
  onPaired?: (participant: { participant_id: string; display_name: string }, deviceId: number) => void;
  onUnpaired?: (participantId: string, deviceId: number) => void;
}

const COLUMNS: { key: BoardStatus; title: string; badge: string; empty: string }[] = [
  { key: "upcoming", title: "Upcoming", badge: "Klaar om te starten", empty: "Niemand in de wachtrij" },
  { key: "active", title: "Active", badge: "Bezig met opname", empty: "Geen actieve deelnemers" },
  { key: "done", title: "Done", badge: "Afgerond", empty: "Nog niemand afgerond" },
];

const PHASE_FOR: Record<BoardStatus, "starting" | "busy" | "done"> = {
  upcoming: "starting",
  active: "busy",
  done: "done",
};

type DialogState =
  | { kind: "add" }
  | { kind: "pair"; participantId: string; notice?: string }
  | { kind: "swap"; participantId: string; current: number };

type Banner = { text: string; ok: boolean } | null;

const dash = (v: string) => (v === "" ? "—" : v);

export function ParticipantBoard({
  gatewayScope,
  devices,
  sendCommand,
  onReadinessChange,
  onPaired,
  onUnpaired,
}: ParticipantBoardProps) {
  useRosterLiveRefresh();
  const roster = useParticipantRoster();
  const actions = useRosterActions();
  const { defaults } = useStudyDefaults(gatewayScope);
  const record = useScopeReadiness(gatewayScope);
  const transport = usePresenterPreferences((s) => s.presenterTransport);
  const transportDevices = useStudio((s) => presenterTransportDevices(s.devicesByTransport, transport));
  const [actionError, setActionError] = useState<string | null>(null);
  const [banner, setBanner] = useState<Banner>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [confirm, setConfirm] = useState<{ kind: ConfirmKind; participant: Participant } | null>(null);
  const [busy, setBusy] = useState(false);
  const [statusChanging, setStatusChanging] = useState<string | null>(null);
  const [sendingFor, setSendingFor] = useState<string | null>(null);

  const entries = useMemo(() => roster.data ?? [], [roster.data]);
  const pairable = useMemo(() => pairableDevices(devices, transportDevices), [devices, transportDevices]);
  const byId = useMemo(() => new Map(devices.map((d) => [d.deviceId, d])), [devices]);
  const summary = deviceSummary(pairable);
  const counts = rosterCounts(entries);

  const views = useMemo(
    () =>
      entries.map((p) => {
        const paired = p.study_info_readiness?.device_id ?? p.assigned_device_id ?? null;
        const proof = paired !== null ? (record?.proofsByDeviceId[String(paired)] ?? null) : null;
        return deriveStudyReadiness(p, paired !== null ? byId.get(paired) : null, defaults, proof);
      }),
    [entries, record, byId, defaults],
  );

  const act = async (run: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setActionError(null);
    try {
      await run();
      return true;
    } catch (e) {
      setActionError(occupiedSlotText(errorText(e)));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const add = async (ppid: string, name: string, deviceId: number | null, distance: string | null) => {
    const created = await act(() =>
      actions.create(ppid, name, distance !== null ? { electrode_distance: distance } : undefined),
    );
    if (!created) return;
    if (deviceId === null) return setDialog(null);
    try {
      await actions.assign(ppid, deviceId);
      setDialog(null);
      onPaired?.({ participant_id: ppid, display_name: name }, deviceId);
    } catch (e) {
      setDialog({
        kind: "pair",
        participantId: ppid,
        notice: `Participant ${ppid} was created, but the device could not be assigned: ${errorText(e)}`,
      });
    }
  };

  const pick = async (participantId: string, deviceId: number) => {
    if (!(await act(() => actions.assign(participantId, deviceId)))) return;
    setDialog(null);
    const p = entries.find((e) => e.participant_id === participantId);
    onPaired?.({ participant_id: participantId, display_name: p?.display_name ?? participantId }, deviceId);
  };

  const setStatus = async (p: Participant, status: BoardStatus) => {
    setStatusChanging(p.participant_id);
    await act(() => actions.setStatus(p.participant_id, backendStatus(status), PHASE_FOR[status]));
    setStatusChanging(null);
  };

  const runConfirm = async () => {
    if (!confirm) return;
    const { kind, participant: p } = confirm;
    if (kind === "delete-archive") return setConfirm({ kind: "delete-final", participant: p });
    const run =
      kind === "start"
        ? () => actions.setStatus(p.participant_id, "active", "starting")
        : kind === "finish"
          ? () => actions.setStatus(p.participant_id, "done", "done")
          : kind === "unassign"
            ? () => actions.unassign(p.participant_id)
            : () => actions.remove(p.participant_id, true);
    // The refusal shows in the board's error banner, which the modal would cover.
    const done = await act(run);
    setConfirm(null);
    if (done && kind === "unassign" && typeof p.assigned_device_id === "number")
      onUnpaired?.(p.participant_id, p.assigned_device_id);
  };

  const send = async (view: StudyReadinessView) => {
    const d = view.deviceId;
    if (d === null) return setBanner({ text: "Assign a device before sending study info.", ok: false });
    if (view.sendDisabledReason) return setBanner({ text: view.sendDisabledReason, ok: false });
    const ops = studyOperationStore.getState();
    if (!ops.start(gatewayScope, [d], Date.now()))
      return setBanner({ text: "Another Study Info send is already in progress.", ok: false });
    setSendingFor(view.participant.participant_id);
    setBanner(null);
    try {
      const result = await sendStudyInfo({
        gatewayScope,
        assignments: [{ participantId: view.participant.participant_id, deviceId: d, metadata: view.metadata }],
        devicesById: byId,
        sendCommand,
      });
      const current = studyReadinessStore.getState().readinessByScope[gatewayScope];
      const saved = saveScopeRecord(gatewayScope, mergeProofs(current, result.proofs));
      onReadinessChange?.(saved);
      if (result.failures.length > 0) {
        const text = result.failures.map((f) => `Device ${f.deviceId}: ${f.error}`).join(" ");
        studyOperationStore
          .getState()
          .finish(gatewayScope, result.proofs.length > 0 ? "partial" : "failed", text, true, Date.now());
        setBanner({ text, ok: false });
      } else {
        const text = `Verified study info on device ${d}.`;
        studyOperationStore.getState().finish(gatewayScope, "succeeded", text, false, Date.now());
        setBanner({ text, ok: true });
      }
      void roster.refetch();
    } catch (e) {
      studyOperationStore.getState().finish(gatewayScope, "failed", errorText(e), true, Date.now());
      setBanner({ text: errorText(e), ok: false });
    } finally {
      setSendingFor(null);
    }
  };

  const dialogParticipant = dialog && dialog.kind !== "add" ? dialog.participantId : null;

  return (
    <Card
      data-testid="participant-board"
      title="Participant Board"
      actions={
        <div className="flex flex-wrap items-center gap-2">
          <Badge variant="outline">{`Default Study: ${defaults.default_study || "missing"}`}</Badge>
          <Badge variant="outline">{`Default Session: ${defaults.default_session || "missing"}`}</Badge>
          <Badge variant="secondary">{roster.isPending ? "loading…" : `${counts.total} rostered`}</Badge>
          <Button size="sm" onClick={() => setDialog({ kind: "add" })}>
            Deelnemer toevoegen
          </Button>
          <Button
            size="icon"
            variant="ghost"
            aria-label="Reload roster"
            title="Reload roster"
            onClick={() => void roster.refetch()}
          >
            <RefreshCw className="h-4 w-4" />
          </Button>
        </div>
      }
    >
      {actionError && (
        <p role="alert" className="rounded-xl border border-red-300 bg-red-50 p-3 text-sm text-red-800">
          {actionError}
        </p>
      )}
      {banner && (
        <p
          role="status"
          data-result={banner.ok ? "ok" : "error"}
          className={`rounded-xl border p-3 text-sm ${banner.ok ? "border-green-300 bg-green-50 text-green-800" : "border-red-300 bg-red-50 text-red-800"}`}
        >
          {banner.text}
        </p>
      )}
      <div className="grid gap-3 lg:grid-cols-3">
        {COLUMNS.map((col) => {
          const inColumn = views.filter((v) => boardStatus(v.participant.status) === col.key);
          return (
            <section key={col.key} aria-label={col.title} className="space-y-2 rounded-2xl border border-border p-3">
              <header className="flex items-center justify-between">
                <h4 className="font-semibold">{col.title}</h4>
                <Badge variant="outline">{col.badge}</Badge>
              </header>
              {inColumn.length === 0 ? (
                <div className="space-y-2 text-sm text-muted-foreground">
                  <p>{col.empty}</p>
                  {col.key === "upcoming" && (
                    <Button size="sm" variant="outline" onClick={() => setDialog({ kind: "add" })}>
                      Participant toevoegen
                    </Button>
                  )}
                </div>
              ) : (
                inColumn.map((view) => (
                  <ParticipantCard
                    key={view.participant.participant_id}
                    view={view}
                    pairableCount={pairable.length}
                    summary={summary}
                    busy={busy}
                    statusChanging={statusChanging === view.participant.participant_id}
                    sending={sendingFor === view.participant.participant_id}
                    onRename={(name) => act(() => actions.update(view.participant.participant_id, name))}
                    onPair={() => setDialog({ kind: "pair", participantId: view.participant.participant_id })}
                    onSwap={(current) =>
                      setDialog({ kind: "swap", participantId: view.participant.participant_id, current })
                    }
                    onConfirm={(kind) => setConfirm({ kind, participant: view.participant })}
                    onStatus={(status) => void setStatus(view.participant, status)}
                    onSend={() => void send(view)}
                  />
                ))
              )}
            </section>
          );
        })}
      </div>
      {dialog?.kind === "add" && (
        <Modal
          title="Participant toevoegen"
          description="Voer de PPID en een herkenbare weergavenaam in. Je kunt meteen handmatig een apparaat koppelen."
          onClose={() => setDialog(null)}
        >
          <AddParticipantForm
            devices={pairable}
            busy={busy}
            onCancel={() => setDialog(null)}
            onSubmit={(ppid, name, d, distance) => void add(ppid, name, d, distance)}
          />
        </Modal>
      )}
      {dialog && dialog.kind !== "add" && dialogParticipant && (
        <Modal
          title={dialog.kind === "pair" ? "Apparaat koppelen" : "Ruilen met apparaat"}
          description={summary}
          onClose={() => setDialog(null)}
        >
          {dialog.kind === "pair" && dialog.notice && (
            <p role="alert" className="text-sm text-red-700">
              {dialog.notice}
            </p>
          )}
          <DevicePickList
            devices={pairable}
            exclude={dialog.kind === "swap" ? dialog.current : null}
            busy={busy}
            onCancel={() => setDialog(null)}
            onPick={(d) => void pick(dialogParticipant, d)}
          />
        </Modal>
      )}
      {confirm && (
        <ParticipantConfirmDialog
          kind={confirm.kind}
          name={confirm.participant.display_name}
          busy={busy}
          onCancel={() => setConfirm(null)}
          onConfirm={() => void runConfirm()}
        />
      )}
    </Card>
  );
}

interface CardProps {
  view: StudyReadinessView;
  pairableCount: number;
  summary: string;
  busy: boolean;
  statusChanging: boolean;
  sending: boolean;
  onRename: (name: string) => Promise<boolean>;
  onPair: () => void;
  onSwap: (current: number) => void;
  onConfirm: (kind: ConfirmKind) => void;
  onStatus: (status: BoardStatus) => void;
  onSend: () => void;
}

function ParticipantCard({
  view,
  pairableCount,
  summary,
  busy,
  statusChanging,
  sending,
  onRename,
  onPair,
  onSwap,
  onConfirm,
  onStatus,
  onSend,
}: CardProps) {
  const p = view.participant;
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(p.display_name);
  const [renameError, setRenameError] = useState<string | null>(null);
  const status = boardStatus(p.status);
  const provisioning = statusLabel(view.readiness.provisioning_status);
  const verified = view.readiness.provisioning_status === "verified";
  const device = view.deviceId;
  const m = view.metadata;

  const save = async () => {
    const next = name.trim();
    if (next === "") return setRenameError("Nickname can't be empty.");
    setRenameError(null);
    if (await onRename(next)) setRenaming(false);
  };

  const sendLabel = verified ? (sending ? "Rechecking…" : "Recheck") : sending ? "Sending…" : "Send & verify";
  const sendTitle =
    view.sendDisabledReason ??
    (verified ? "Recheck the stored study verification on this device" : "Send study info and verify this participant");

  return (
    <article
      aria-label={`Participant ${p.participant_id}`}
      className="space-y-2 rounded-xl border border-border bg-background p-3 text-sm"
    >
      {renaming ? (
        <div className="flex items-center gap-2">
          <Input
            autoFocus
            aria-label={`Rename ${p.participant_id}`}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void save();
              if (e.key === "Escape") setRenaming(false);
            }}
          />
          <Button size="sm" onClick={() => void save()}>
            Save
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setRenaming(false)}>
            Cancel
          </Button>
        </div>
      ) : (
        <div className="flex items-center justify-between gap-2">
          <span className="font-semibold">{p.display_name}</span>
          <Button
            size="sm"
            variant="ghost"
            onClick={() => {
              setName(p.display_name);
              setRenameError(null);
              setRenaming(true);
            }}
          >
            Rename
          </Button>
        </div>
      )}
      {renameError && <p className="text-xs text-red-600">{renameError}</p>}
      <div className="flex flex-wrap items-center gap-1">
        <ParticipantIdChip participantId={p.participant_id} uid={p.participant_uid} style="plain" />
        <Badge variant={provisioning.variant}>{provisioning.label}</Badge>
        {p.phase_status && <Badge variant="secondary">{p.phase_status}</Badge>}
      </div>
      <p>{device === null ? "Geen apparaat toegewezen" : `Apparaat ${device}`}</p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-2 text-xs">
        <dt>Study:</dt>
        <dd>{dash(m.study)}</dd>
        <dt>Session:</dt>
        <dd>{dash(m.session)}</dd>
        <dt>Comment:</dt>
        <dd>{dash(m.comment)}</dd>
        <dt>Electrode distance:</dt>
        <dd>{dash(m.distance)}</dd>
      </dl>
      {view.missingFields.length > 0 && (
        <p className="text-xs text-amber-700">{`Missing: ${view.missingFields.map(missingFieldLabel).join(", ")}`}</p>
      )}
      {view.readiness.blocking_message && (
        <p className="text-xs text-muted-foreground">{view.readiness.blocking_message}</p>
      )}
      {view.readiness.last_error_message && <p className="text-xs text-red-600">{view.readiness.last_error_message}</p>}
      <div className="flex flex-wrap items-center gap-1">
        {device === null ? (
          <Button
            size="sm"
            variant="outline"
            disabled={pairableCount === 0 || busy}
            title={`Koppel aan ${summary}`}
            onClick={onPair}
          >
            Apparaat koppelen
          </Button>
        ) : (
          <>
            <Button
              size="sm"
              variant="outline"
              disabled={pairableCount < 2 || busy}
              title={pairableCount < 2 ? summary : "Ruilen met een ander apparaat"}
              onClick={() => onSwap(device)}
            >
              Swap with…
            </Button>
            <Button size="sm" variant="outline" disabled={busy} onClick={() => onConfirm("unassign")}>
              Ontkoppel
            </Button>
          </>
        )}
        <Button size="sm" disabled={sending || view.sendDisabledReason !== null} title={sendTitle} onClick={onSend}>
          {sendLabel}
        </Button>
        {status === "upcoming" && (
          <Button size="sm" variant="outline" disabled={busy} onClick={() => onConfirm("start")}>
            Start
          </Button>
        )}
        {status === "active" && (
          <Button size="sm" variant="outline" disabled={busy} onClick={() => onConfirm("finish")}>
            Finish
          </Button>
        )}
        <select
          className="h-8 rounded-xl border border-input bg-background px-2 text-xs"
          title="Status overschrijven"
          aria-label="Status overschrijven"
          value={status}
          disabled={statusChanging}
          onChange={(e) => onStatus(e.target.value as BoardStatus)}
        >
          <option value="upcoming">Upcoming</option>
          <option value="active">Active</option>
          <option value="done">Done</option>
        </select>
        <Button
          size="icon"
          variant="ghost"
          aria-label="Verwijder deelnemer"
          title="Verwijder deelnemer"
          disabled={busy}
          onClick={() => onConfirm("delete-archive")}
        >
          <Trash2 className="h-4 w-4" />
        </Button>
      </div>
    </article>
  );
}
