// What the Reports tool shows of a past participant and the name of its summary file.
import type { PastParticipant } from "../../api/schemas/participants";

export const LIST_LIMIT = 100;
export const FRESH_FOR_MS = 30_000;

export const sessionCountText = (n: number) => `${n} session${n === 1 ? "" : "s"}`;
export const participantName = (p: PastParticipant) => p.wearer_name || `Device ${p.device_id}`;
export const participantLabel = (p: PastParticipant) => `Participant ${p.wearer_name || `device ${p.device_id}`}`;
export const summaryFileName = (reportSessionId: string, deviceId: number | string) => `participant-summary_${reportSessionId}_${deviceId}.pdf`;
export const dateOf = (ms: number | null | undefined) => (ms === null || ms === undefined ? "—" : new Date(ms).toLocaleDateString());
