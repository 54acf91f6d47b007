// Answers of the study store's report commands: past participants with their stage snapshots,
// and a participant summary PDF as a list of byte values.
import { z } from "zod";
import { nullableNum, nullableStr, num, str } from "./common";

// Session ids come as whole numbers from the back end; a text is taken too. Both read as text.
const sessionId = z
  .union([z.number().int(), z.string()])
  .nullish()
  .transform((v): string | null => (v === null || v === undefined ? null : String(v)));

// An average the stage did not record reads as null, as the stage chart takes it.
const average = nullableNum.transform((v): number | null => v ?? null);
export const PhaseSnapshot = z.object({ stage: str, avg_hr: average, avg_rr: average, avg_motion: average });
export type PhaseSnapshot = z.infer<typeof PhaseSnapshot>;

export const PastParticipant = z.object({
  device_id: num,
  wearer_name: nullableStr,
  participant_uid: nullableStr,
  stage: str,
  session_count: num,
  last_session_id: sessionId,
  assigned_ms: nullableNum,
  updated_ms: nullableNum,
  phases: z.array(PhaseSnapshot),
  report_session_id: sessionId,
});
export type PastParticipant = z.infer<typeof PastParticipant>;
export const PastParticipants = z.array(PastParticipant);

export const PdfBytes = z.array(z.number().int().min(0).max(255));
