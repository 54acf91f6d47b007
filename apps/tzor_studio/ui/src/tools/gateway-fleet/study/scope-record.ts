// Writing a send's proofs into the scope's record: the drafts and verified metadata beside each
// proof, the record replaced in the readiness store and the proofs in the proof storage.
import { storedProof } from "./metadata";
import type { StudySendProof } from "./send";
import { emptyScopeReadiness, studyReadinessStore, writeScopeProofs, type ScopeReadiness } from "./stores";

export function mergeProofs(
  record: ScopeReadiness | undefined,
  proofs: readonly StudySendProof[],
  options: { drafts: boolean } = { drafts: true },
): ScopeReadiness {
  const base = record ?? emptyScopeReadiness();
  const next: ScopeReadiness = {
    metadataByDeviceId: { ...base.metadataByDeviceId },
    verifiedMetadataByDeviceId: { ...base.verifiedMetadataByDeviceId },
    proofsByDeviceId: { ...base.proofsByDeviceId },
  };
  for (const p of proofs) {
    const key = String(p.deviceId);
    if (options.drafts) next.metadataByDeviceId[key] = { ...p.metadata };
    next.verifiedMetadataByDeviceId[key] = { ...p.metadata };
    next.proofsByDeviceId[key] = storedProof(p.proof);
  }
  return next;
}

export function saveScopeRecord(scope: string, record: ScopeReadiness): ScopeReadiness {
  studyReadinessStore.getState().replaceReadiness(scope, record);
  const saved = studyReadinessStore.getState().readinessByScope[scope] ?? record;
  writeScopeProofs(scope, saved.proofsByDeviceId);
  return saved;
}
