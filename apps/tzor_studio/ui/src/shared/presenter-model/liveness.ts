// Device liveness and heart-rate status: small functions the presenter and the Gateway Fleet
// tool read a device through.

export type Liveness = "online" | "degraded" | "stale" | "offline";

export const ONLINE_MS = 15_000;
export const DEGRADED_MS = 45_000;
export const STALE_MS = 120_000;

export function deviceLiveness(lastSeenMs: number | null | undefined, now: number): Liveness {
  if (typeof lastSeenMs !== "number" || !Number.isFinite(lastSeenMs)) return "offline";
  const age = Math.max(0, now - lastSeenMs);
  if (age <= ONLINE_MS) return "online";
  if (age <= DEGRADED_MS) return "degraded";
  if (age <= STALE_MS) return "stale";
  return "offline";
}

export type HrStatus = "DETACHED" | "VALID" | "HELD" | "STALE" | "LOCKING" | "NO_SIGNAL";

export interface HrStatusInput {
  flags?: number | null;
  hr_bpm?: number | null;
  hrValid?: boolean | null;
  hrHeld?: boolean | null;
  electrodeDetached?: boolean | null;
}

const bit = (flags: number | null | undefined, value: number) =>
  typeof flags === "number" && Number.isFinite(flags) && (flags & value) !== 0;

const either = (field: boolean | null | undefined, flags: number | null | undefined, value: number) =>
  typeof field === "boolean" ? field : bit(flags, value);

export function hrStatus(input: HrStatusInput): HrStatus {
  if (either(input.electrodeDetached, input.flags, 2)) return "DETACHED";
  if (either(input.hrValid, input.flags, 8)) return "VALID";
  if (either(input.hrHeld, input.flags, 16)) return "HELD";
  if (typeof input.hr_bpm === "number" && input.hr_bpm > 0) return "STALE";
  if (bit(input.flags, 64)) return "LOCKING";
  return "NO_SIGNAL";
}

export type BadgeVariant = "default" | "secondary" | "outline" | "destructive";

const LABELS: Record<HrStatus, [string, string, BadgeVariant]> = {
  VALID: ["Live HR", "Live heart rate", "default"],
  HELD: ["Held HR", "Held heart rate", "secondary"],
  STALE: ["Stale HR", "Last known heart rate", "outline"],
  LOCKING: ["Locking", "Locking onto signal", "secondary"],
  DETACHED: ["Detached", "Check electrode/contact", "destructive"],
  NO_SIGNAL: ["No HR", "No heart rate", "outline"],
};

export const hrStatusShortLabel = (s: HrStatus) => LABELS[s][0];
export const hrStatusLongLabel = (s: HrStatus) => LABELS[s][1];
export const hrStatusBadgeVariant = (s: HrStatus) => LABELS[s][2];
export const hrStatusCode = (s: HrStatus) => s.toLowerCase();
