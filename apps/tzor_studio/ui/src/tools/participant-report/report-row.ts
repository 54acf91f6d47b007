// Which stored session the Participant Report shows. A whole-number active session id picks the
// participants of that report session. The main window's own id ("session_<seconds>") is never
// one, and the back end's sessions always are, so then the newest report session is shown.
import type { PastParticipant, PhaseSnapshot } from "../../api/schemas/participants";

export const LIST_LIMIT = 500;
export const QUERY_ROOT = "reports";

export interface ReportRow {
  session_id: string;
  device_id: string;
  phases: PhaseSnapshot[];
  finished_ms: null;
}

const wholeNumber = (v: string | null | undefined): number | null => {
  if (v === null || v === undefined || v.trim() === "") return null;
  const n = Number(v);
  return Number.isInteger(n) ? n : null;
};

export function reportRows(
  activeSessionId: string,
  deviceId: string | null,
  participants: readonly PastParticipant[],
): ReportRow[] {
  const device = deviceId === null ? null : wholeNumber(deviceId);
  if (deviceId !== null && device === null) return [];
  let session = wholeNumber(activeSessionId);
  if (session === null) {
    const sessions = participants.map((p) => wholeNumber(p.report_session_id)).filter((n): n is number => n !== null);
    if (sessions.length === 0) return [];
    session = Math.max(...sessions);
  }
  return participants
    .filter((p) => wholeNumber(p.report_session_id) === session && (device === null || p.device_id === device))
    .map((p) => ({ session_id: String(session), device_id: String(p.device_id), phases: p.phases, finished_ms: null }));
}

export const pdfName = (row: ReportRow) => `${row.session_id}_${row.device_id}.pdf`;

export function attemptText(atMs: number, error: string | null): string {
  const at = `Last attempt: ${new Date(atMs).toLocaleTimeString()}`;
  return error === null ? at : `${at} · failed (${error.slice(0, 64)})`;
}
