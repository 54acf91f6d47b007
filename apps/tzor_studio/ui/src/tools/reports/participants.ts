// What the Reports tool shows of a past participant and the name of its summary file.
import type { PastParticipant } from "../../api/schemas/participants";
import type { Participant } from "../../api/schemas/study";

export const LIST_LIMIT = 100;
export const FRESH_FOR_MS = 30_000;

export const sessionCountText = (n: number) => `${n} session${n === 1 ? "" : "s"}`;
export const participantName = (p: PastParticipant) => p.wearer_name || `Device ${p.device_id}`;
export const participantLabel = (p: PastParticipant) => `Participant ${p.wearer_name || `device ${p.device_id}`}`;
export const summaryFileName = (reportSessionId: string, deviceId: number | string) =>
  `participant-summary_${reportSessionId}_${deviceId}.pdf`;
export const dateOf = (ms: number | null | undefined) =>
  ms === null || ms === undefined ? "—" : new Date(ms).toLocaleDateString();

// The back end lists every device's wearer; one the roster still has as upcoming (registered) is
// not past. A wearer is found in the roster by its participant UID, else by its device; one the
// roster does not hold (archived, or no roster at all) stays listed.
export function pastParticipants(
  listed: readonly PastParticipant[],
  roster: readonly Participant[] | undefined,
): PastParticipant[] {
  if (!roster || roster.length === 0) return [...listed];
  const byUid = new Map(roster.filter((r) => r.participant_uid).map((r) => [r.participant_uid as string, r]));
  const byDevice = new Map(
    roster.filter((r) => r.assigned_device_id !== null).map((r) => [r.assigned_device_id as number, r]),
  );
  return listed.filter((p) => {
    const entry = p.participant_uid ? byUid.get(p.participant_uid) : byDevice.get(p.device_id);
    return entry === undefined || entry.status !== "registered";
  });
}
