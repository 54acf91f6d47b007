// The devices a participant can be paired with, and how the board names them.
import type { StudyDevice } from "../study/send";

export interface PairableDevice {
  device_id: string;
  name?: string;
}

const positiveId = (v: unknown): number | null => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isInteger(n) && n > 0 ? n : null;
};

const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);

// The tool's rows first (alias, else wearer), then the live store's devices of the current
// transport, whose name replaces an earlier one only when they have one.
export function pairableDevices(rows: readonly StudyDevice[], transportDevices: readonly unknown[]): PairableDevice[] {
  const byId = new Map<number, PairableDevice>();
  for (const r of rows) {
    const id = positiveId(r.deviceId);
    if (id === null) continue;
    const name = text(r.alias) ?? text(r.wearerName);
    byId.set(id, name ? { device_id: String(id), name } : { device_id: String(id) });
  }
  for (const d of transportDevices) {
    if (d === null || typeof d !== "object") continue;
    const o = d as Record<string, unknown>;
    const id = positiveId(o.device_id ?? o.deviceId);
    if (id === null) continue;
    const name = text(o.name) ?? text(o.alias);
    const earlier = byId.get(id);
    byId.set(id, name ? { device_id: String(id), name } : (earlier ?? { device_id: String(id) }));
  }
  return [...byId.entries()].sort(([a], [b]) => a - b).map(([, d]) => d);
}

export const pairableName = (d: PairableDevice) => d.name ?? `device ${d.device_id}`;

export function deviceSummary(devices: readonly PairableDevice[]): string {
  if (devices.length === 0) return "no devices online";
  const names = devices.slice(0, 3).map(pairableName).join(", ");
  return devices.length > 3 ? `${names} (+${devices.length - 3} more)` : names;
}

// PPIDs are pseudonymous and travel to the device: printable ASCII without blanks.
export function canAddParticipant(ppid: string, displayName: string): boolean {
  const id = ppid.trim();
  const name = displayName.trim();
  const chars = [...name].length;
  return (
    chars >= 1 &&
    chars <= 128 &&
    id.length >= 1 &&
    id.length <= 96 &&
    [...id].every((c) => c.charCodeAt(0) >= 33 && c.charCodeAt(0) <= 126)
  );
}

export function occupiedSlotText(error: string): string {
  return error.includes("is in active stage") || error.includes("pause before reassign")
    ? "This slot is occupied; reassignment blocked while the device is active."
    : error;
}
