// The study badge of a device row, from the scope's drafts and proofs.
import { isProofCurrentFor, type StoredStudyProof, type StudyMetadata } from "./metadata";

export interface DraftsAndProofs {
  metadataByDeviceId: Readonly<Record<string, StudyMetadata>>;
  proofsByDeviceId: Readonly<Record<string, StoredStudyProof>>;
}

export function studyVerificationState(
  record: DraftsAndProofs | null | undefined,
  deviceId: number,
): "verified" | "mismatch" | "required" {
  const draft = record?.metadataByDeviceId[String(deviceId)];
  const proof = record?.proofsByDeviceId[String(deviceId)];
  if (!draft || !proof) return "required";
  return isProofCurrentFor(proof, draft) ? "verified" : "mismatch";
}
