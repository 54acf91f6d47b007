// The Study Info tab: the study information each device should hold, the shared values, and the
// actions that send and verify it, recheck it, handle the Study Leader lock, start recording on
// verified devices and export the two CSV files.
import { useEffect, useMemo, useRef, useState } from "react";
import * as Tabs from "@radix-ui/react-tabs";
import { Alert, Button, Card, Input } from "../../../ui/controls";
import { Badge } from "../lib/ui";
import { useParticipantRoster } from "../participants/roster";
import { assignmentCsv, assignmentFileName, downloadCsv, verificationCsv, verificationFileName } from "./csv";
import { useSaveStudyDefaults, useStudyDefaults } from "./defaults";
import { readLeaderState, relockLeader, unlockLeader } from "./leader";
import {
  isProofCurrentFor,
  STUDY_FIELDS,
  storedProof,
  utf8Bytes,
  validateStudyMetadata,
  type StudyField,
  type StudyMetadata,
} from "./metadata";
import {
  allVerified,
  changesSinceVerified,
  draftBadge,
  expectedFingerprint,
  expectedOutput,
  FIELD_LABELS,
  FIELD_LIMITS,
  panelRows,
  sendPlan,
  type PanelRow,
} from "./panel-model";
import { errorText, verifyStudyDevice, type StudyProgressState, type StudySend } from "./protocol";
import { deriveStudyReadiness, missingFieldLabel, type StudyReadinessView } from "./readiness";
import { failureText, runScopeSend } from "./run";
import { mergeProofs, saveScopeRecord } from "./scope-record";
import { deviceSendBlocker, type StudyDevice, type StudySendProof } from "./send";
import {
  emptyScopeReadiness,
  isOperationActive,
  readProofStorage,
  studyOperationStore,
  useStudyOperation,
  type ScopeReadiness,
} from "./stores";
import type { StudyLeaderReading } from "./replies";
import {
  defaultsFields,
  forgetDrafts,
  keepDefaultsFields,
  keepDraft,
  unsavedDrafts,
  type DefaultsFields,
} from "./unsaved";
import { useRosterActions } from "../participants/roster";
import type { Participant } from "../../../api/schemas/study";

export interface StudyInfoPanelProps {
  gatewayScope: string;
  devices: readonly StudyDevice[];
  selectedDeviceIds: readonly number[];
  initialReadiness?: ScopeReadiness | null;
  commandPending: boolean;
  sendCommand: StudySend;
  onReadinessChange?: (record: ScopeReadiness) => void;
  onStartVerified?: (deviceIds: number[]) => Promise<unknown>;
}

type Message = { text: string; isError: boolean } | null;

const ascending = (ids: Iterable<number>) => [...new Set(ids)].sort((a, b) => a - b);

function restoreRecord(scope: string, initial: ScopeReadiness | null | undefined): ScopeReadiness {
  try {
    const base = initial ?? emptyScopeReadiness();
    const proofs =
      Object.keys(base.proofsByDeviceId).length > 0 ? base.proofsByDeviceId : (readProofStorage()[scope] ?? {});
    // Manual drafts typed before the panel was last left come back.
    const metadataByDeviceId = { ...base.metadataByDeviceId, ...unsavedDrafts(scope) };
    return {
      metadataByDeviceId,
      verifiedMetadataByDeviceId: { ...base.verifiedMetadataByDeviceId },
      proofsByDeviceId: { ...proofs },
    };
  } catch {
    return emptyScopeReadiness();
  }
}

export function StudyInfoPanel(props: StudyInfoPanelProps) {
  const {
    gatewayScope,
    devices,
    selectedDeviceIds,
    initialReadiness,
    commandPending,
    sendCommand,
    onReadinessChange,
    onStartVerified,
  } = props;
  const roster = useParticipantRoster();
  const { defaults } = useStudyDefaults(gatewayScope);
  const saveDefaults = useSaveStudyDefaults(gatewayScope);
  const operation = useStudyOperation(gatewayScope);
  const [record, setRecord] = useState<ScopeReadiness>(() => restoreRecord(gatewayScope, initialReadiness));
  const [ownSelection, setOwnSelection] = useState<number[]>([]);
  const [leader, setLeader] = useState<Record<number, StudyLeaderReading>>({});
  const unlockedByPanel = useRef(new Set<number>());
  const [unlockedCount, setUnlockedCount] = useState(0);
  const [password, setPassword] = useState("");
  const [action, setAction] = useState<string | null>(null);
  const [message, setMessage] = useState<Message>(null);
  const [localProgress, setLocalProgress] = useState<Record<number, { state: StudyProgressState; detail: string }>>({});
  const savedFields: DefaultsFields = {
    study: defaults.default_study,
    session: defaults.default_session,
    auto: defaults.automatic_when_ready,
  };
  const [fields, setFields] = useState<DefaultsFields>(() => defaultsFields(gatewayScope, savedFields));
  const { study: studyField, session: sessionField, auto: autoField } = fields;
  const editFields = (patch: Partial<DefaultsFields>) =>
    setFields((f) => {
      const next = { ...f, ...patch };
      keepDefaultsFields(gatewayScope, savedFields, next);
      return next;
    });
  const setStudyField = (study: string) => editFields({ study });
  const setSessionField = (session: string) => editFields({ session });
  const setAutoField = (auto: boolean) => editFields({ auto });
  // The shared values' own note (a validation refusal, a save), shown beside "Save defaults".
  const [defaultsNote, setDefaultsNote] = useState<Message>(null);
  const [savingDefaults, setSavingDefaults] = useState(false);
  const rosterActions = useRosterActions();
  const [tick, setTick] = useState(() => Date.now());
  const restoredFor = useRef<unknown[]>([]);

  // Once per scope and record handed in.
  useEffect(() => {
    if (restoredFor.current[0] === gatewayScope && restoredFor.current[1] === initialReadiness) return;
    restoredFor.current = [gatewayScope, initialReadiness];
    const restored = restoreRecord(gatewayScope, initialReadiness);
    setRecord(restored);
    onReadinessChange?.(restored);
  }, [gatewayScope, initialReadiness, onReadinessChange]);

  // New saved defaults replace the fields, unless the fields were typed over these very defaults.
  useEffect(() => {
    setFields(
      defaultsFields(gatewayScope, {
        study: defaults.default_study,
        session: defaults.default_session,
        auto: defaults.automatic_when_ready,
      }),
    );
  }, [gatewayScope, defaults.default_study, defaults.default_session, defaults.automatic_when_ready]);

  const running = isOperationActive(operation);
  useEffect(() => {
    if (!running) return;
    setTick(Date.now());
    const timer = setInterval(() => setTick(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const deviceIds = useMemo(() => new Set(devices.map((d) => d.deviceId)), [devices]);
  const toolSelection = useMemo(
    () => ascending(selectedDeviceIds.filter((id) => deviceIds.has(id))),
    [selectedDeviceIds, deviceIds],
  );
  const ownPresent = ownSelection.filter((id) => deviceIds.has(id));
  const selection = ownPresent.length > 0 ? ownPresent : toolSelection;
  const selected = useMemo(() => new Set(selection), [selection]);

  const viewsByDevice = useMemo(() => {
    const map = new Map<number, StudyReadinessView>();
    for (const p of roster.data ?? []) {
      const paired = p.study_info_readiness?.device_id ?? p.assigned_device_id ?? null;
      if (paired === null || !deviceIds.has(paired)) continue;
      map.set(
        paired,
        deriveStudyReadiness(
          p,
          devices.find((d) => d.deviceId === paired),
          defaults,
          record.proofsByDeviceId[String(paired)] ?? null,
        ),
      );
    }
    return map;
  }, [roster.data, deviceIds, devices, defaults, record.proofsByDeviceId]);

  const rows = useMemo(
    () => panelRows(devices, viewsByDevice, record.metadataByDeviceId, record.proofsByDeviceId, defaults, selected),
    [devices, viewsByDevice, record, defaults, selected],
  );
  const selectedRows = rows.filter((r) => selected.has(r.device.deviceId));
  const plan = sendPlan(selectedRows);
  const verifiedAll = allVerified(selectedRows);

  const busy = action !== null || running || commandPending;
  const busyTitle = running
    ? "Send in progress"
    : action !== null
      ? "Study action in progress"
      : commandPending
        ? "Gateway busy"
        : null;
  const busyReason = running
    ? operation?.message || "Study provisioning is still running."
    : action !== null
      ? message?.text || "Another Study Info action is still running."
      : commandPending
        ? "Waiting for the current gateway command to finish."
        : null;

  // Writes the drafts of the rows shown, with the proofs and verified metadata, everywhere the
  // record is kept. Drafts of devices that left the list go.
  const commit = (proofs: readonly StudySendProof[]) => {
    const merged = mergeProofs(record, proofs, { drafts: false });
    merged.metadataByDeviceId = Object.fromEntries(rows.map((r) => [String(r.device.deviceId), r.draft]));
    const saved = saveScopeRecord(gatewayScope, merged);
    forgetDrafts(gatewayScope);
    setRecord(saved);
    onReadinessChange?.(saved);
  };

  const editDraft = (deviceId: number, field: StudyField, value: string) => {
    setRecord((r) => {
      const row = rows.find((x) => x.device.deviceId === deviceId);
      const current = r.metadataByDeviceId[String(deviceId)] ??
        row?.draft ?? { subject: "", study: "", session: "", comment: "", distance: "" };
      const draft = { ...current, [field]: value };
      keepDraft(gatewayScope, deviceId, draft);
      return { ...r, metadataByDeviceId: { ...r.metadataByDeviceId, [String(deviceId)]: draft } };
    });
  };

  // A paired participant's electrode distance is the participant's: it is written to the roster.
  const saveDistance = async (p: Participant, distance: string) => {
    await rosterActions.update(p.participant_id, p.display_name, { electrode_distance: distance });
  };

  const toggle = (id: number) =>
    setOwnSelection(ascending(selected.has(id) ? selection.filter((x) => x !== id) : [...selection, id]));

  const readLeader = async (d: number) => {
    const state = await readLeaderState(sendCommand, d);
    setLeader((l) => ({ ...l, [d]: state }));
    return state;
  };

  const relockAll = async (): Promise<string | null> => {
    const ids = ascending(unlockedByPanel.current);
    if (ids.length === 0) return null;
    setMessage({ text: "Restoring the original Study Leader locks...", isError: false });
    try {
      for (const d of ids) {
        await relockLeader(sendCommand, d);
        setLeader((l) => ({ ...l, [d]: "locked" }));
      }
      unlockedByPanel.current.clear();
      setUnlockedCount(0);
      return null;
    } catch (e) {
      return errorText(e);
    }
  };

  const runAction = async (name: string, run: () => Promise<void>) => {
    setAction(name);
    try {
      await run();
    } catch (e) {
      setMessage({ text: errorText(e), isError: true });
    } finally {
      setAction(null);
    }
  };

  const sendAll = async () => {
    if (plan.blocking) return setMessage({ text: plan.blocking, isError: true });
    const targets = selectedRows.map((r) => r.device.deviceId);
    const ops = studyOperationStore.getState();
    if (!ops.start(gatewayScope, targets, Date.now()))
      return setMessage({ text: "Another Study Info send is already in progress.", isError: true });
    setMessage(null);
    setLocalProgress({});
    for (const r of plan.blocked)
      ops.updateDevice(
        gatewayScope,
        r.device.deviceId,
        "blocked",
        `Skipped before sending: ${r.checks.join(" ")}`,
        Date.now(),
      );
    try {
      const result = await runScopeSend(gatewayScope, {
        assignments: plan.ready.map((r) => ({
          participantId: r.participant?.participant_id ?? null,
          deviceId: r.device.deviceId,
          metadata: r.draft,
        })),
        devicesById: new Map(devices.map((d) => [d.deviceId, d])),
        sendCommand,
        readLeaderState: readLeader,
      });
      commit(result.proofs);
      const hadUnlocked = unlockedByPanel.current.size > 0;
      const relockError = await relockAll();
      const restored = hadUnlocked && relockError === null ? " Original Study Leader locks were restored." : "";
      const skipped = plan.blocked.length + result.failures.length;
      const prefix =
        result.proofs.length > 0
          ? skipped > 0
            ? `Verified ${result.proofs.length} device(s); ${skipped} device(s) were skipped or failed. `
            : `Verified ${result.proofs.length} device(s). `
          : "No devices were verified. ";
      const done = studyOperationStore.getState();
      if (result.cancelled) {
        const text = `Provisioning cancelled after ${result.proofs.length} verified device(s).${restored}`;
        done.finish(gatewayScope, "cancelled", text, false, Date.now());
        setMessage({ text, isError: false });
      } else if (skipped > 0 || relockError !== null) {
        const text =
          `${prefix}${failureText(result.failures)}${relockError !== null ? ` Study Leader relock failed: ${relockError}` : ""}${restored}`.trim();
        done.finish(gatewayScope, result.proofs.length > 0 ? "partial" : "failed", text, true, Date.now());
        setMessage({ text, isError: true });
      } else {
        const text = `Verified study metadata on ${result.proofs.length} device(s).${restored}`;
        done.finish(gatewayScope, "succeeded", text, false, Date.now());
        setMessage({ text, isError: false });
      }
    } catch (e) {
      const ops2 = studyOperationStore.getState();
      const op = ops2.operations[gatewayScope];
      for (const [id, p] of Object.entries(op?.progressByDeviceId ?? {})) {
        if (p.state === "preflight") ops2.updateDevice(gatewayScope, Number(id), "blocked", errorText(e), Date.now());
      }
      ops2.finish(gatewayScope, "failed", errorText(e), true, Date.now());
      setMessage({ text: errorText(e), isError: true });
    }
    void roster.refetch();
  };

  const recheck = () =>
    runAction("recheck", async () => {
      setMessage({ text: "Rechecking the stored study fingerprint on each selected device...", isError: false });
      const proofs: StudySendProof[] = [];
      for (const r of [...selectedRows].sort((a, b) => a.device.deviceId - b.device.deviceId)) {
        const d = r.device.deviceId;
        setLocalProgress((p) => ({ ...p, [d]: { state: "verifying", detail: "Rechecking compact device status." } }));
        try {
          const proof = await verifyStudyDevice({ deviceId: d, metadata: r.draft, send: sendCommand });
          setLocalProgress((p) => ({
            ...p,
            [d]: { state: "verified", detail: `Verified generation ${proof.generation}.` },
          }));
          proofs.push({ participantId: r.participant?.participant_id ?? null, deviceId: d, proof, metadata: r.draft });
        } catch (e) {
          setLocalProgress((p) => ({ ...p, [d]: { state: "blocked", detail: errorText(e) } }));
          throw e;
        }
      }
      commit(proofs);
      setMessage({ text: "Every selected device still matches its expected fingerprint.", isError: false });
    });

  const checkLeader = () =>
    runAction("leader", async () => {
      setMessage({ text: "Checking Study Leader state on the selected devices...", isError: false });
      for (const d of selection) await readLeader(d);
      setMessage({ text: "Study Leader state refreshed for every selected device.", isError: false });
    });

  const unlock = () => {
    const typed = password;
    setPassword("");
    if (
      !window.confirm(
        "Use the Study Leader password to unlock metadata on the selected devices? Recording must remain idle.",
      )
    )
      return;
    void runAction("unlock", async () => {
      setMessage({ text: "Unlocking Study Setup on the selected devices...", isError: false });
      for (const d of selection) {
        if (leader[d] !== "locked") continue;
        unlockedByPanel.current.add(d);
        setUnlockedCount(unlockedByPanel.current.size);
        await unlockLeader(sendCommand, d, typed);
        setLeader((l) => ({ ...l, [d]: "unlocked" }));
      }
      setMessage({ text: "Study setup explicitly unlocked.", isError: false });
    });
  };

  const relock = () =>
    runAction("relock", async () => {
      const error = await relockAll();
      if (error !== null) throw new Error(error);
      setMessage({ text: "Original Study Leader lock restored.", isError: false });
    });

  const startVerified = () =>
    runAction("start", async () => {
      setMessage({ text: "Rechecking study proof and device state before recording start...", isError: false });
      await onStartVerified?.(selection);
      setMessage({ text: "All selected devices confirmed Recording in Summary V4.", isError: false });
    });

  const exportAssignments = () => {
    try {
      downloadCsv(
        assignmentFileName(gatewayScope),
        assignmentCsv(selectedRows.map((r) => ({ deviceId: r.device.deviceId, metadata: r.draft }))),
      );
    } catch (e) {
      setMessage({ text: errorText(e), isError: true });
    }
  };
  const proofs = Object.values(record.proofsByDeviceId);
  const exportVerification = () =>
    downloadCsv(verificationFileName(gatewayScope), verificationCsv(gatewayScope, proofs.map(storedProof)));

  const defaultsDirty =
    studyField !== defaults.default_study ||
    sessionField !== defaults.default_session ||
    autoField !== defaults.automatic_when_ready;
  const saveDefaultsClicked = async () => {
    const v = validateStudyMetadata({
      subject: "P001",
      study: studyField,
      session: sessionField,
      comment: "baseline",
      distance: "200",
    });
    if (v.errors.study || v.errors.session)
      return setDefaultsNote({ text: v.errors.study ?? v.errors.session ?? "Defaults are invalid.", isError: true });
    setSavingDefaults(true);
    setDefaultsNote(null);
    try {
      await saveDefaults(studyField, sessionField, autoField);
      setDefaultsNote({
        text: "Saved Study Info defaults. Assigned participants now refresh against the new revision.",
        isError: false,
      });
    } catch (e) {
      setDefaultsNote({ text: errorText(e), isError: true });
    } finally {
      setSavingDefaults(false);
    }
  };

  const finished = operation
    ? operation.targetDeviceIds.filter((d) =>
        ["verified", "blocked"].includes(operation.progressByDeviceId[String(d)]?.state ?? ""),
      ).length
    : 0;
  const elapsed = operation ? Math.max(0, Math.floor((tick - operation.startedAtMs) / 1000)) : 0;
  const statusMessage = message ?? (operation ? { text: operation.message, isError: operation.messageIsError } : null);
  const current = selectedRows.filter((r) => isProofCurrentFor(r.proof, r.draft)).length;
  const changed = selectedRows.filter((r) => r.proof && !isProofCurrentFor(r.proof, r.draft)).length;
  const lockedSelected = selection.some((d) => leader[d] === "locked");

  return (
    <div className="space-y-4" data-testid="study-info-panel">
      <Alert>
        <div className="font-semibold">Nothing is sent while you type</div>
        <div>
          Filling fields, applying shared values, and importing CSV only update this Studio form. Complete assigned
          Study Info is sent automatically when enabled. The explicit Send study info & verify action remains available
          for retries. Studio sends to one device at a time, waits for a matching fingerprint, and retries only
          temporary gateway or transport failures twice with backoff.
        </div>
      </Alert>
      {running && operation && (
        <Alert>
          <div className="font-semibold">Study info is still being sent and verified</div>
          <div>{operation.message}</div>
          <div>{`${finished}/${operation.targetDeviceIds.length} device(s) finished · ${elapsed}s elapsed. You can switch screens; this operation continues here.`}</div>
        </Alert>
      )}
      <Card
        title="1. Shared study values"
        description="These values can be applied to every selected row. Every device assignment also needs a pseudonymous subject ID. Friendly aliases are kept separate."
        actions={
          <div className="flex flex-wrap gap-1">
            <Badge variant="outline">{`Revision ${defaults.revision}`}</Badge>
            <Badge variant="outline">{defaults.automatic_when_ready ? "Auto: on" : "Auto: off"}</Badge>
          </div>
        }
      >
        <div className="grid gap-3 md:grid-cols-2">
          <label className="space-y-1 text-sm">
            <span className="font-medium">Default Study</span>
            <Input maxLength={24} value={studyField} onChange={(e) => setStudyField(e.target.value)} />
          </label>
          <label className="space-y-1 text-sm">
            <span className="font-medium">Default Session</span>
            <Input maxLength={24} value={sessionField} onChange={(e) => setSessionField(e.target.value)} />
          </label>
        </div>
        <p className="text-xs text-muted-foreground">
          {(defaults.updated_ms ? `Saved ${new Date(defaults.updated_ms).toLocaleString()}` : "Not saved yet") +
            (defaults.updated_by ? ` · ${defaults.updated_by}` : "")}
        </p>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={autoField} onChange={(e) => setAutoField(e.target.checked)} />
          <span>Send automatically when ready</span>
        </label>
        <div className="flex items-center gap-2">
          <Button disabled={!defaultsDirty || busy || savingDefaults} onClick={() => void saveDefaultsClicked()}>
            {savingDefaults ? "Saving defaults..." : "Save defaults"}
          </Button>
          <p className="text-xs text-muted-foreground">
            Changing defaults marks assigned participants stale; automatic mode sends the new snapshot when the device
            is ready.
          </p>
        </div>
        {defaultsNote && (
          <p
            role={defaultsNote.isError ? "alert" : "status"}
            data-testid="defaults-note"
            className={`text-sm ${defaultsNote.isError ? "text-red-600" : "text-muted-foreground"}`}
          >
            {defaultsNote.text}
          </p>
        )}
      </Card>
      <Card
        title="2. Device assignments"
        description="Study, Session, PPID, Comment, and Electrode distance are taken from the participant flow. Devices without a participant can be filled in manually; assigned devices stay synchronized with their participant."
      >
        <table className="w-full text-sm" aria-label="Device assignments">
          <thead>
            <tr className="text-left text-xs text-muted-foreground">
              <th>Use</th>
              <th>Device</th>
              <th>Participant & completeness</th>
              <th>Device response</th>
              <th>Expected output</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <AssignmentRow
                key={r.device.deviceId}
                row={r}
                selected={selected.has(r.device.deviceId)}
                busy={busy}
                leader={leader[r.device.deviceId]}
                progress={progressOf(operation, localProgress, r.device.deviceId)}
                verified={record.verifiedMetadataByDeviceId[String(r.device.deviceId)]}
                onToggle={() => toggle(r.device.deviceId)}
                onEdit={(f, v) => editDraft(r.device.deviceId, f, v)}
                onParticipantDistance={r.participant ? (v) => saveDistance(r.participant as Participant, v) : undefined}
              />
            ))}
          </tbody>
        </table>
      </Card>
      <Card
        title="3. Provision, prove, and record"
        description="Follow the three states below. Sending and verification remain sequential even when several rows are selected, and every response is shown in the device table."
      >
        <div className="grid gap-2 md:grid-cols-3">
          <div className="rounded-xl border border-border p-3 text-sm" role="group" aria-label="1 · Fill in Studio">
            <div className="font-semibold">1 · Fill in Studio</div>
            <div>{`${plan.ready.length}/${selectedRows.length} selected rows ready to send`}</div>
            <div className="text-xs text-muted-foreground">
              No device command is sent while Satellite or Studio only edits participant/default data.
            </div>
          </div>
          <div className="rounded-xl border border-border p-3 text-sm" role="group" aria-label="2 · Send and read back">
            <div className="font-semibold">2 · Send and read back</div>
            <div>{`${current}/${selectedRows.length} drafts match the devices`}</div>
            <div className="text-xs text-muted-foreground">
              {changed > 0
                ? `${changed} changed since the last verified send.`
                : "Click Send, then watch each Device response cell."}
            </div>
          </div>
          <div className="rounded-xl border border-border p-3 text-sm" role="group" aria-label="3 · Start recording">
            <div className="font-semibold">3 · Start recording</div>
            <div>{verifiedAll ? "Ready to start" : "Waiting for verified devices"}</div>
            <div className="text-xs text-muted-foreground">
              Start unlocks only after every selected device confirms matching info.
            </div>
          </div>
        </div>
        <Tabs.Root defaultValue="actions">
          <Tabs.List className="flex gap-2" aria-label="Study Info actions">
            <Tabs.Trigger value="actions" className="rounded-xl px-3 py-1 text-sm data-[state=active]:bg-muted">
              Study actions
            </Tabs.Trigger>
            <Tabs.Trigger value="advanced" className="rounded-xl px-3 py-1 text-sm data-[state=active]:bg-muted">
              Advanced
            </Tabs.Trigger>
          </Tabs.List>
          <Tabs.Content value="actions" className="space-y-3 pt-3">
            <div className="flex flex-wrap gap-2">
              <Button
                disabled={busy}
                title={
                  busyReason ?? plan.blocking ?? plan.partial ?? "All selected devices are ready to receive study info."
                }
                onClick={() => void sendAll()}
              >
                {running ? "Sending & verifying..." : commandPending ? "Gateway busy..." : "Send study info & verify"}
              </Button>
              {running && (
                <Button
                  variant="outline"
                  disabled={operation?.status === "cancel_requested"}
                  onClick={() => studyOperationStore.getState().requestCancel(gatewayScope)}
                >
                  {operation?.status === "cancel_requested" ? "Cancelling..." : "Cancel safely"}
                </Button>
              )}
              <Button variant="outline" disabled={busy || selectedRows.length === 0} onClick={() => void recheck()}>
                Recheck all
              </Button>
              <Button variant="outline" disabled={busy || !verifiedAll} onClick={() => void startVerified()}>
                Start verified devices
              </Button>
              <Button
                variant="outline"
                disabled={busy || selectedRows.length === 0 || plan.blocked.length > 0}
                onClick={exportAssignments}
              >
                Export assignment CSV
              </Button>
              <Button variant="outline" disabled={busy || proofs.length === 0} onClick={exportVerification}>
                Export verification CSV
              </Button>
            </div>
            <Alert>
              {busyTitle ? (
                <>
                  <div className="font-semibold">{busyTitle}</div>
                  <div>{busyReason}</div>
                </>
              ) : plan.blocking ? (
                <>
                  <div className="font-semibold">Before sending:</div>
                  <div>{`${plan.blocking} The Send button remains clickable so it can repeat this explanation.`}</div>
                </>
              ) : plan.partial ? (
                <>
                  <div className="font-semibold">Partial send available</div>
                  <div>{plan.partial}</div>
                </>
              ) : (
                <div>
                  Ready to send. Studio will show every device response and will not enable recording until verification
                  matches.
                </div>
              )}
            </Alert>
          </Tabs.Content>
          <Tabs.Content value="advanced" className="space-y-3 pt-3">
            <Alert>
              <div className="font-semibold">Advanced Study Leader controls</div>
              <div>
                Use these only when a device explicitly reports that Study Leader is locked. Normal study setup checks
                this automatically.
              </div>
            </Alert>
            <div className="flex flex-wrap items-center gap-2">
              <Button variant="outline" disabled={busy || selection.length === 0} onClick={() => void checkLeader()}>
                Check Study Leader
              </Button>
              <Input
                type="password"
                autoComplete="off"
                aria-label="Study Leader password"
                placeholder="Study Leader password"
                className="w-64"
                disabled={busy || !lockedSelected}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <Button variant="outline" disabled={busy || password === "" || !lockedSelected} onClick={unlock}>
                Unlock for setup
              </Button>
              <Button variant="outline" disabled={busy || unlockedCount === 0} onClick={() => void relock()}>
                Relock
              </Button>
            </div>
          </Tabs.Content>
        </Tabs.Root>
        {statusMessage && statusMessage.text !== "" && (
          <Alert variant={statusMessage.isError ? "destructive" : "default"}>
            <div className="font-semibold">
              {statusMessage.isError ? "Action needed" : verifiedAll ? "Study setup ready" : "Study setup status"}
            </div>
            <div>{statusMessage.text}</div>
          </Alert>
        )}
        <p className="text-xs text-muted-foreground">
          Raw subject/study/session/comment/distance values remain only in this active form or the operator-provided
          CSV. Persisted Studio proof contains device ID, generation, fingerprint, readiness, and verification time
          only.
        </p>
      </Card>
    </div>
  );
}

function progressOf(
  operation: ReturnType<typeof useStudyOperation>,
  local: Record<number, { state: StudyProgressState; detail: string }>,
  deviceId: number,
): { state: StudyProgressState | "draft"; detail: string; running: boolean } | null {
  const own = operation?.progressByDeviceId[String(deviceId)];
  // A finished send that never reported this device (the board's own send reports none) leaves
  // only its queued entry, which says nothing about the device.
  const running = isOperationActive(operation);
  if (own && operation?.targetDeviceIds.includes(deviceId) && (running || own.state !== "preflight"))
    return { ...own, running };
  const l = local[deviceId];
  return l ? { ...l, running: false } : null;
}

interface AssignmentRowProps {
  row: PanelRow;
  selected: boolean;
  busy: boolean;
  leader: StudyLeaderReading | undefined;
  progress: { state: StudyProgressState | "draft"; detail: string; running: boolean } | null;
  verified: StudyMetadata | undefined;
  onToggle: () => void;
  onEdit: (field: StudyField, value: string) => void;
  // A paired participant's electrode distance, written to the roster.
  onParticipantDistance?: (value: string) => Promise<void>;
}

// The electrode distance of a paired participant: typed here, written to the roster when the field
// is left or Enter is pressed; the back end's refusal shows under it.
function ParticipantDistance({
  id,
  value,
  disabled,
  onSave,
}: {
  id: number;
  value: string;
  disabled: boolean;
  onSave: (value: string) => Promise<void>;
}) {
  const [draft, setDraft] = useState(value);
  const [state, setState] = useState<{ saving: boolean; error: string | null }>({ saving: false, error: null });
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setDraft(value);
  }, [value]);
  const error =
    draft.trim() === ""
      ? null
      : (validateStudyMetadata({ subject: "P001", study: "S", session: "1", comment: "", distance: draft.trim() })
          .errors.distance ?? null);
  const save = async () => {
    editing.current = false;
    const next = draft.trim();
    if (next === value.trim() || next === "" || error !== null) return;
    setState({ saving: true, error: null });
    try {
      await onSave(next);
      setState({ saving: false, error: null });
    } catch (e) {
      setState({ saving: false, error: errorText(e) });
    }
  };
  return (
    <label className="space-y-0.5 text-xs">
      <span className="font-medium">{FIELD_LABELS.distance}</span>
      <Input
        aria-label={`${FIELD_LABELS.distance} for device ${id}`}
        disabled={disabled || state.saving}
        value={draft}
        onFocus={() => {
          editing.current = true;
        }}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => void save()}
        onKeyDown={(e) => {
          if (e.key === "Enter") void save();
        }}
      />
      <span
        role={error || state.error ? "alert" : undefined}
        className={error || state.error ? "text-red-600" : "text-muted-foreground"}
      >
        {error ??
          state.error ??
          (state.saving ? "Saving..." : `${utf8Bytes(draft)}/${FIELD_LIMITS.distance} UTF-8 bytes`)}
      </span>
    </label>
  );
}

function AssignmentRow({
  row,
  selected,
  busy,
  leader,
  progress,
  verified,
  onToggle,
  onEdit,
  onParticipantDistance,
}: AssignmentRowProps) {
  const d = row.device;
  const id = d.deviceId;
  const blocker = deviceSendBlocker(d);
  const p = row.participant;
  const m = row.draft;
  const canEdit = p === null && selected && !busy && d.activityState === "Idle";
  const validation = validateStudyMetadata(m);
  const badge = draftBadge(row, progress?.running ? progress.state : null);
  const missing = row.view?.missingFields ?? [];
  const changes = row.proof && badge.variant !== "default" ? changesSinceVerified(m, row.proof, verified) : undefined;
  const missingText = (v: string) => (v === "" ? "missing" : v);
  return (
    <tr className="border-t border-border align-top" data-device-id={id}>
      <td className="py-2 pr-2">
        <input type="checkbox" aria-label={`Use device ${id}`} checked={selected} onChange={onToggle} />
      </td>
      <td className="space-y-1 py-2 pr-2">
        <div className="font-medium">{d.alias}</div>
        <div className="text-xs text-muted-foreground">
          {`Device ${id}` + (d.wearerName ? ` · ${d.wearerName}` : "")}
        </div>
        {blocker ? <Badge variant="destructive">{blocker}</Badge> : <Badge variant="outline">Idle · SD healthy</Badge>}
        <div className="text-xs text-muted-foreground">{`time ${d.timeTrustState ?? "unknown"} · leader ${leader ?? "unknown"}`}</div>
      </td>
      <td className="space-y-1 py-2 pr-2">
        <div className="font-medium">{p ? p.display_name : "No participant assigned · manual entry"}</div>
        <div className="text-xs">{`PPID ${missingText(m.subject)} · Study ${missingText(m.study)} · Session ${missingText(m.session)}`}</div>
        <div className="text-xs">{`Comment: ${missingText(m.comment)}`}</div>
        <div className="text-xs">{`Electrode distance: ${missingText(m.distance)}`}</div>
        {missing.length > 0 && (
          <div className="text-xs text-amber-700">{`Missing: ${missing.map(missingFieldLabel).join(", ")}`}</div>
        )}
        {/* Open while a value must still be typed here: a manual row, or a participant without its distance. */}
        <details open={p === null || m.distance === ""}>
          <summary className="cursor-pointer text-xs font-medium">
            {p === null ? "Manual Study Info values" : "Effective Study Info values"}
          </summary>
          <div className="grid gap-2 pt-2">
            {STUDY_FIELDS.map((f) =>
              f === "distance" && p !== null && onParticipantDistance ? (
                <ParticipantDistance
                  key={f}
                  id={id}
                  value={m.distance}
                  disabled={busy}
                  onSave={onParticipantDistance}
                />
              ) : (
                <label key={f} className="space-y-0.5 text-xs">
                  <span className="font-medium">{FIELD_LABELS[f]}</span>
                  <Input
                    aria-label={`${FIELD_LABELS[f]} for device ${id}`}
                    disabled={!canEdit}
                    value={m[f]}
                    onChange={(e) => onEdit(f, e.target.value)}
                  />
                  <span className={validation.errors[f] ? "text-red-600" : "text-muted-foreground"}>
                    {validation.errors[f] ?? `${utf8Bytes(m[f])}/${FIELD_LIMITS[f]} UTF-8 bytes`}
                  </span>
                </label>
              ),
            )}
          </div>
        </details>
      </td>
      <td className="space-y-1 py-2 pr-2">
        <Badge variant={badge.variant}>{badge.label}</Badge>
        <div className="font-mono text-xs">{expectedFingerprint(m)}</div>
        <div className="text-xs">
          {progress
            ? progress.detail
            : badge.variant === "default" && row.proof
              ? `Current draft matches the last device verification: generation ${row.proof.generation}, session ${row.proof.currentSession || "unknown"}, checked at ${new Date(row.proof.verifiedAtMs).toLocaleTimeString()}.`
              : row.proof
                ? "The current draft does not match the last verified device state. Send again before recording."
                : "Not sent. Click Send study info & verify when the row is complete."}
        </div>
        {changes !== undefined && (
          <div
            className="rounded-lg border border-border p-2 text-xs"
            role="group"
            aria-label="Changes since last verified send"
          >
            <div className="font-semibold">Changes since last verified send</div>
            {changes === null ? (
              <div>This verification predates change tracking. One or more stable study fields changed.</div>
            ) : (
              changes.map((c) => (
                <div key={c.label}>
                  {`${c.label}: `}
                  <s>{c.before}</s>
                  {` -> ${c.after}`}
                </div>
              ))
            )}
          </div>
        )}
      </td>
      <td className="space-y-1 py-2 font-mono text-xs">
        <div>{expectedOutput(m)}</div>
        {row.duplicate && <div className="text-red-600">Duplicate subject/study/session.</div>}
      </td>
    </tr>
  );
}
