// The Study Info bar above every tab: per participant whether recording may start, and the
// automatic send of complete study information with its retries of temporary failures.
import { useEffect, useMemo, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "../../../ui/controls";
import { Badge } from "../lib/ui";
import { ROSTER_KEY, useParticipantRoster } from "../participants/roster";
import {
  createAutoSender,
  type AutoRow,
  type AutoSender,
  type AutoSendMessage,
  type AutoSendOutcome,
} from "./auto-send";
import { useStudyDefaults } from "./defaults";
import { errorText, type StudySend } from "./protocol";
import { boardStatus, deriveStudyReadiness, isSendableNow, studySendKey, type StudyReadinessView } from "./readiness";
import { failureText, runScopeSend } from "./run";
import { mergeProofs, saveScopeRecord } from "./scope-record";
import type { StudyDevice } from "./send";
import {
  isOperationActive,
  studyOperationStore,
  studyReadinessStore,
  useScopeReadiness,
  useStudyOperation,
  type ScopeReadiness,
} from "./stores";

export interface StudyInfoAutoSendBarProps {
  gatewayScope: string;
  devices: readonly StudyDevice[];
  selectedDeviceIds: readonly number[];
  sendCommand: StudySend;
  onReadinessChange?: (record: ScopeReadiness) => void;
  onOpenStudyInfo?: () => void;
}

interface Row extends AutoRow {
  view: StudyReadinessView;
}

const RETRYABLE = new Set(["ready_to_send", "stale", "failed"]);
const FRESH = new Set(["ready_to_send", "stale"]);

export function StudyInfoAutoSendBar(props: StudyInfoAutoSendBarProps) {
  const { gatewayScope } = props;
  const roster = useParticipantRoster();
  const { defaults, loaded: defaultsLoaded } = useStudyDefaults(gatewayScope);
  const record = useScopeReadiness(gatewayScope);
  const operation = useStudyOperation(gatewayScope);
  const client = useQueryClient();
  const [message, setMessage] = useState<AutoSendMessage | null>(null);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  const byId = useMemo(() => new Map(props.devices.map((d) => [d.deviceId, d])), [props.devices]);
  const rows: Row[] = useMemo(
    () =>
      (roster.data ?? []).map((p) => {
        const paired = p.study_info_readiness?.device_id ?? p.assigned_device_id ?? null;
        const view = deriveStudyReadiness(
          p,
          paired !== null ? byId.get(paired) : null,
          defaults,
          paired !== null ? (record?.proofsByDeviceId[String(paired)] ?? null) : null,
        );
        const status = view.readiness.provisioning_status;
        const live = boardStatus(p.status) !== "done";
        return {
          view,
          key: studySendKey(view),
          deviceId: view.deviceId ?? 0,
          sendable: isSendableNow(view),
          retryable: live && RETRYABLE.has(status),
          fresh: live && FRESH.has(status) && view.sendDisabledReason === null,
        };
      }),
    [roster.data, byId, defaults, record],
  );

  // Sends the rows as one operation of the scope.
  const send = useRef(async (batch: AutoRow[]): Promise<AutoSendOutcome> => {
    const { gatewayScope: scope, sendCommand, onReadinessChange, devices } = latest.current;
    const chosen = batch as Row[];
    if (
      !studyOperationStore.getState().start(
        scope,
        chosen.map((r) => r.deviceId),
        Date.now(),
      )
    )
      return { kind: "not_claimed" };
    setMessage(null);
    const finish = (status: "succeeded" | "partial" | "failed" | "cancelled", text: string, isError: boolean) => {
      studyOperationStore.getState().finish(scope, status, text, isError, Date.now());
      setMessage({ text, isError });
    };
    try {
      const result = await runScopeSend(scope, {
        assignments: chosen.map((r) => ({
          participantId: r.view.participant.participant_id,
          deviceId: r.deviceId,
          metadata: r.view.metadata,
        })),
        devicesById: new Map(devices.map((d) => [d.deviceId, d])),
        sendCommand,
      });
      const saved = saveScopeRecord(
        scope,
        mergeProofs(studyReadinessStore.getState().readinessByScope[scope], result.proofs),
      );
      onReadinessChange?.(saved);
      const failures = new Map(
        result.failures.map((f) => [chosen.find((r) => r.deviceId === f.deviceId)?.key ?? "", f.error]),
      );
      if (result.cancelled) {
        finish("cancelled", `Study Info send cancelled after ${result.proofs.length} verified device(s).`, false);
        return { kind: "cancelled" };
      }
      if (result.failures.length > 0)
        finish(result.proofs.length > 0 ? "partial" : "failed", failureText(result.failures), true);
      else finish("succeeded", `Verified study info on ${result.proofs.length} device(s).`, false);
      return { kind: "done", failures };
    } catch (e) {
      if (studyOperationStore.getState().operations[scope]?.status === "cancel_requested") {
        finish("cancelled", "Study Info send cancelled.", false);
        return { kind: "cancelled" };
      }
      finish("failed", errorText(e), true);
      return { kind: "done", failures: new Map(chosen.map((r) => [r.key, errorText(e)])) };
    } finally {
      void client.refetchQueries({ queryKey: ROSTER_KEY }).catch(() => undefined);
    }
  });

  const sender = useRef<AutoSender | null>(null);
  useEffect(() => {
    const s = createAutoSender({ send: (b) => send.current(b), onMessage: (m) => m && setMessage(m) });
    sender.current = s;
    return () => s.dispose();
  }, [gatewayScope]);

  const automatic = defaults.automatic_when_ready;
  const loaded = roster.isSuccess && defaultsLoaded;
  const busy = isOperationActive(operation);
  useEffect(() => {
    sender.current?.update({ rows, automatic, loaded, busy });
  }, [rows, automatic, loaded, busy]);

  const selected = new Set(props.selectedDeviceIds);
  const candidates = rows.filter(
    (r) => r.sendable && r.view.deviceId !== null && (selected.size === 0 || selected.has(r.deviceId)),
  );
  const count = (status: string) => rows.filter((r) => r.view.readiness.provisioning_status === status).length;

  const sendNow = async () => {
    if (candidates.length === 0)
      return setMessage({ text: "No selected participants are ready to send.", isError: true });
    sender.current?.dropRetries(candidates.map((r) => r.key));
    const outcome = await send.current(candidates);
    if (outcome.kind === "not_claimed")
      setMessage({ text: "Another Study Info send is already in progress.", isError: true });
  };

  return (
    <section
      aria-label="Study Info"
      data-testid="study-info-bar"
      className="flex flex-wrap items-center gap-2 rounded-2xl border border-border bg-card px-4 py-2 text-sm"
    >
      <Badge variant="outline">{`Study ${defaults.default_study || "missing"}`}</Badge>
      <Badge variant="outline">{`Session ${defaults.default_session || "missing"}`}</Badge>
      <Badge variant="default">{`Verified ${count("verified")}`}</Badge>
      <Badge variant="outline">{`Ready ${count("ready_to_send")}`}</Badge>
      <Badge variant="secondary">{`Stale ${count("stale")}`}</Badge>
      <Badge variant="destructive">{`Incomplete ${count("incomplete")}`}</Badge>
      <span className="text-muted-foreground">
        {automatic
          ? `Automatic send is on with up to 3 attempts. ${candidates.length} participant(s) are waiting or available for manual retry.`
          : `Automatic send is off. ${candidates.length} participant(s) can be sent manually.`}
      </span>
      {message && (
        <span
          role={message.isError ? "alert" : "status"}
          className={message.isError ? "text-red-600" : "text-foreground"}
        >
          {message.text}
        </span>
      )}
      <div className="ml-auto flex gap-2">
        <Button
          size="sm"
          disabled={candidates.length === 0}
          title={candidates.length === 0 ? "No assigned participants are ready to send." : "Send ready study info now"}
          onClick={() => void sendNow()}
        >
          Send ready & verify
        </Button>
        <Button size="sm" variant="outline" onClick={() => props.onOpenStudyInfo?.()}>
          Open Study Info
        </Button>
      </div>
    </section>
  );
}
