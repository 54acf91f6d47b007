// What the USB Serial Debug section reads from the serial monitor's recent lines: telemetry and
// status traffic, whether the observed sample rate matches the configured one, and the gateway
// firmware's mislabelled core ECG frames.
export interface LineLike {
  seq: number;
  text: string;
}

const recent = (lines: readonly LineLike[]) => lines.slice(-5);

export const telemetrySeen = (lines: readonly LineLike[]) =>
  recent(lines).some((l) => l.text.includes('"gateway_telemetry"'));
export const statusSeen = (lines: readonly LineLike[]) =>
  recent(lines).some((l) => l.text.includes('"gateway_status"'));

// Direct core ECG frames (magic 0x4543, "EC") that the gateway firmware tags as unknown.
export function unknownEcgFramesSeen(lines: readonly LineLike[]): boolean {
  return lines.some((l) => {
    const t = l.text.toLowerCase();
    return t.includes("kind=unknown") && t.includes("magic=0x4543");
  });
}

export const configuredHz = (rateMs: number) => 1000 / Math.max(1, Math.trunc(rateMs));

// Within 10 % of the configured rate counts as matching; no mark without both rates.
export function sampleRateMark(effectiveHz: number | null, rateMs: number | null): string | null {
  if (effectiveHz === null || !Number.isFinite(effectiveHz) || effectiveHz <= 0 || rateMs === null) return null;
  const hz = configuredHz(rateMs);
  return Math.abs(effectiveHz - hz) <= hz * 0.1 ? "Sample rate matches configured" : "Sample rate mismatch";
}
