// Small reading and formatting functions of the tool.

export function readNumberField(
  record: Record<string, unknown> | null | undefined,
  key: string,
  fallback: number,
): number {
  const v = record?.[key];
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
  }
  return fallback;
}

// Gateway ages.
export function formatSince(ms: number | null | undefined, now: number): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "never";
  const age = Math.max(0, now - ms);
  if (age < 2000) return "now";
  if (age < 60_000) return `${Math.floor(age / 1000)}s ago`;
  return `${Math.floor(age / 60_000)}m ago`;
}

// Marker offsets from their anchor, in seconds.
export function formatOffset(seconds: number): string {
  if (seconds === 0) return "at anchor";
  const sign = seconds < 0 ? "-" : "+";
  const total = Math.round(Math.abs(seconds));
  const m = Math.floor(total / 60);
  const s = total - m * 60;
  const parts = [m > 0 ? `${m}m` : "", s > 0 ? `${s}s` : ""].filter(Boolean);
  return `${sign}${parts.length > 0 ? parts.join(" ") : "0s"}`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatClock(ms: number | Date): string {
  const d = ms instanceof Date ? ms : new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// Sizes in 1024-byte units.
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
