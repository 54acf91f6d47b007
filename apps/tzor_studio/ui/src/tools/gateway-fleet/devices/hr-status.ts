// The heart-rate state a tile shows. Stand-in with the presenter live model's names and rules
// until that model is on this branch; then this file re-exports it.
export type HrStatus = "DETACHED" | "VALID" | "HELD" | "STALE" | "LOCKING" | "NO_SIGNAL";

export interface HrStatusInput {
  flags?: number | null;
  hr_bpm?: number | null;
  hrValid?: boolean | null;
  hrHeld?: boolean | null;
  electrodeDetached?: boolean | null;
}

const bit = (flags: number | null | undefined, value: number) => typeof flags === "number" && Number.isFinite(flags) && (flags & value) !== 0;
const either = (field: boolean | null | undefined, flags: number | null | undefined, value: number) => (typeof field === "boolean" ? field : bit(flags, value));

export function hrStatus(input: HrStatusInput): HrStatus {
  if (either(input.electrodeDetached, input.flags, 2)) return "DETACHED";
  if (either(input.hrValid, input.flags, 8)) return "VALID";
  if (either(input.hrHeld, input.flags, 16)) return "HELD";
  if (typeof input.hr_bpm === "number" && input.hr_bpm > 0) return "STALE";
  if (bit(input.flags, 64)) return "LOCKING";
  return "NO_SIGNAL";
}

const LABELS: Record<HrStatus, [string, string]> = {
  VALID: ["Live HR", "Live heart rate"],
  HELD: ["Held HR", "Held heart rate"],
  STALE: ["Stale HR", "Last known heart rate"],
  LOCKING: ["Locking", "Locking onto signal"],
  DETACHED: ["Detached", "Check electrode/contact"],
  NO_SIGNAL: ["No HR", "No heart rate"],
};

export const hrStatusShortLabel = (s: HrStatus) => LABELS[s][0];
export const hrStatusLongLabel = (s: HrStatus) => LABELS[s][1];
