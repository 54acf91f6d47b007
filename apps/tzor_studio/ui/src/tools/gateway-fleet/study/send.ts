// One provisioning attempt with its back-end records: rows that cannot be sent are skipped and
// recorded, each participant's row gets an attempt, the passing rows run as one batch, and every
// failure and proof is stored against its attempt.
import { StudioApi, type StudyMetadataInput } from "../../../api/studio-api";
import { FLAG_SD_HEALTHY, type ActivityState, type FleetDeviceRow } from "../devices/fleet-rows";
import {
  storedProof,
  validateStudyMetadata,
  validationMessages,
  type StudyMetadata,
  type StudyProvisioningProof,
  type TransactionIdFactory,
} from "./metadata";
import { errorText, provisionStudyBatch, type StudyProgressState, type StudySend } from "./protocol";
import type { StudyLeaderReading } from "./replies";

// What the study screens know of a device: its row's state as the frame hands it on.
export interface StudyDevice {
  deviceId: number;
  alias: string;
  wearerName?: string | null;
  connected: boolean;
  activityState: ActivityState | string;
  sdHealthy: boolean;
  timeTrustState?: string | null;
}

export function studyDeviceOf(row: FleetDeviceRow, wearerName?: string | null): StudyDevice {
  return {
    deviceId: row.deviceId,
    alias: row.alias,
    wearerName: wearerName ?? null,
    connected: row.status === "Connected",
    activityState: row.activityState,
    sdHealthy: (row.flags & FLAG_SD_HEALTHY) !== 0,
    timeTrustState: row.timeTrustState,
  };
}

export function deviceSendBlocker(device: StudyDevice | null | undefined): string | null {
  if (!device) return "Device is not currently discovered.";
  if (!device.connected) return "Device is not currently reachable.";
  if (device.activityState !== "Idle") return `Device is ${device.activityState.toLowerCase()}.`;
  if (!device.sdHealthy) return "SD storage is not healthy.";
  return null;
}

export interface StudySendAssignment {
  participantId: string | null;
  deviceId: number;
  metadata: StudyMetadata;
}

export interface StudySendProof {
  participantId: string | null;
  deviceId: number;
  proof: StudyProvisioningProof;
  metadata: StudyMetadata;
}

export interface StudySendFailure {
  participantId: string | null;
  deviceId: number;
  error: string;
}

export interface SendStudyInfoOptions {
  gatewayScope: string;
  assignments: readonly StudySendAssignment[];
  devicesById: ReadonlyMap<number, StudyDevice> | Readonly<Record<number, StudyDevice>>;
  sendCommand: StudySend;
  readLeaderState?: (deviceId: number) => Promise<StudyLeaderReading>;
  onStateChange?: (deviceId: number, state: StudyProgressState, detail: string) => void;
  shouldCancel?: () => boolean;
  transactionIdFactory?: TransactionIdFactory;
  now?: () => number;
}

const rowOf = (rows: SendStudyInfoOptions["devicesById"], id: number) =>
  rows instanceof Map ? rows.get(id) : (rows as Record<number, StudyDevice>)[id];

const asInput = (m: StudyMetadata): StudyMetadataInput => ({
  subject: m.subject,
  study: m.study,
  session: m.session,
  comment: m.comment,
  distance: m.distance,
});

export async function sendStudyInfo(
  o: SendStudyInfoOptions,
): Promise<{ proofs: StudySendProof[]; failures: StudySendFailure[] }> {
  const proofs: StudySendProof[] = [];
  const failures: StudySendFailure[] = [];
  const report = (d: number, state: StudyProgressState, detail: string) => o.onStateChange?.(d, state, detail);
  // Recording a failure never fails the attempt. The back end keeps failures per participant, so
  // a row without one has nothing to record on.
  const record = async (
    a: StudySendAssignment,
    errorCode: "preflight" | "batch" | "proof_persist",
    errorMessage: string,
    attemptId?: string,
  ) => {
    if (a.participantId === null) return;
    await StudioApi.persistStudyProvisioningFailure({
      gatewayScope: o.gatewayScope,
      participantId: a.participantId,
      deviceId: a.deviceId,
      metadata: asInput(a.metadata),
      errorCode,
      errorMessage,
      ...(attemptId !== undefined ? { attemptId } : {}),
    }).catch(() => undefined);
  };
  const skip = async (a: StudySendAssignment, error: string, detail: string) => {
    failures.push({ participantId: a.participantId, deviceId: a.deviceId, error });
    report(a.deviceId, "blocked", detail);
    await record(a, "preflight", error);
  };

  const passed: { a: StudySendAssignment; attemptId?: string }[] = [];
  for (const a of o.assignments) {
    const validation = validateStudyMetadata(a.metadata);
    if (!validation.valid) {
      const messages = validationMessages(validation).join(" ");
      await skip(a, messages, `Skipped before sending: ${messages}`);
      continue;
    }
    const blocker = deviceSendBlocker(rowOf(o.devicesById, a.deviceId));
    if (blocker) {
      await skip(a, blocker, `Skipped before sending: ${blocker}`);
      continue;
    }
    if (o.readLeaderState) {
      report(a.deviceId, "preflight", "Checking the Study Leader lock state with the gateway.");
      let state: StudyLeaderReading;
      try {
        state = await o.readLeaderState(a.deviceId);
      } catch (e) {
        await skip(a, errorText(e), `Preflight failed: ${errorText(e)}`);
        continue;
      }
      if (state === "locked") {
        const text = "Study Leader is locked. Unlock it, then send again.";
        await skip(a, text, text);
        continue;
      }
    }
    if (a.participantId === null) {
      passed.push({ a });
      continue;
    }
    try {
      const attempt = await StudioApi.beginStudyProvisioning({
        gatewayScope: o.gatewayScope,
        participantId: a.participantId,
        deviceId: a.deviceId,
        metadata: asInput(a.metadata),
      });
      if (!attempt) throw new Error("Studio did not return a Study Info provisioning attempt ID.");
      passed.push({ a, attemptId: attempt.attemptId });
    } catch (e) {
      // The back end refused the attempt, so there is no row of it to record on.
      failures.push({ participantId: a.participantId, deviceId: a.deviceId, error: errorText(e) });
      report(a.deviceId, "blocked", errorText(e));
    }
  }

  const byDevice = new Map(passed.map((p) => [p.a.deviceId, p]));
  const batch = await provisionStudyBatch({
    assignments: passed.map((p) => ({ deviceId: p.a.deviceId, metadata: p.a.metadata })),
    send: o.sendCommand,
    ...(o.transactionIdFactory ? { transactionIdFactory: o.transactionIdFactory } : {}),
    ...(o.now ? { now: o.now } : {}),
    ...(o.shouldCancel ? { shouldCancel: o.shouldCancel } : {}),
    onStateChange: report,
  });

  for (const f of batch.failures) {
    const p = byDevice.get(f.deviceId);
    if (!p) continue;
    failures.push({ participantId: p.a.participantId, deviceId: f.deviceId, error: f.error });
    await record(p.a, "batch", f.error, p.attemptId);
  }
  for (const proof of batch.proofs) {
    const p = byDevice.get(proof.deviceId);
    if (!p) continue;
    if (p.a.participantId !== null) {
      const kept = storedProof(proof);
      try {
        await StudioApi.persistStudyProvisioningProof({
          gatewayScope: o.gatewayScope,
          participantId: p.a.participantId,
          deviceId: proof.deviceId,
          metadata: asInput(p.a.metadata),
          proof: {
            expectedFingerprint: kept.expectedFingerprint,
            observedFingerprint: kept.observedFingerprint,
            currentSession: kept.currentSession,
            protocol: kept.protocol,
            controllerId: kept.controllerId,
            verifiedAtMs: kept.verifiedAtMs,
          },
          ...(p.attemptId !== undefined ? { attemptId: p.attemptId } : {}),
        });
      } catch (e) {
        const text = `Verified device readback but could not persist the proof: ${errorText(e)}`;
        failures.push({ participantId: p.a.participantId, deviceId: proof.deviceId, error: text });
        report(proof.deviceId, "blocked", text);
        await record(p.a, "proof_persist", text, p.attemptId);
        continue;
      }
    }
    proofs.push({ participantId: p.a.participantId, deviceId: proof.deviceId, proof, metadata: p.a.metadata });
  }
  return { proofs, failures };
}
