// The two files the Study Info tab exports: the assignments the operator entered and the proofs
// the devices gave. Each keeps its own line ends.
import { csvLine } from "../../../lib/csv";
import { saveFile } from "../../../shared/downloads/download";
import { STUDY_FIELDS, validateStudyMetadata, type StoredStudyProof, type StudyMetadata } from "./metadata";

// Dots stay, so a scope with an address reads as one.
export const scopeFileName = (scope: string) => scope.replace(/[^A-Za-z0-9_.-]+/g, "_");

export function assignmentCsv(rows: readonly { deviceId: number; metadata: StudyMetadata }[]): string {
  const lines = ["device_id,subject,study,session,comment,distance"];
  for (const r of [...rows].sort((a, b) => a.deviceId - b.deviceId)) {
    const v = validateStudyMetadata(r.metadata);
    if (!v.valid) throw new Error(`Device ${r.deviceId} has invalid metadata and cannot be exported.`);
    lines.push(csvLine([String(r.deviceId), ...STUDY_FIELDS.map((f) => v.normalized[f])]));
  }
  return lines.map((l) => `${l}\r\n`).join("");
}

export function verificationCsv(scope: string, proofs: readonly StoredStudyProof[]): string {
  const lines = [
    "gateway_scope,device_id,generation,stable_fingerprint,observed_stable_fingerprint,current_session,protocol,controller_id,ready,verified_at_ms",
  ];
  for (const p of [...proofs].sort((a, b) => a.deviceId - b.deviceId)) {
    lines.push(
      csvLine([
        scope,
        String(p.deviceId),
        String(p.generation),
        p.expectedFingerprint,
        p.observedFingerprint,
        p.currentSession,
        p.protocol,
        p.controllerId,
        p.ready ? "true" : "false",
        String(p.verifiedAtMs),
      ]),
    );
  }
  return lines.join("\n");
}

export const assignmentFileName = (scope: string) => `study-assignments-${scopeFileName(scope)}.csv`;
export const verificationFileName = (scope: string) => `study-verification-${scopeFileName(scope)}.csv`;

export const downloadCsv = (name: string, text: string) => saveFile(text, name, "text/csv;charset=utf-8");
