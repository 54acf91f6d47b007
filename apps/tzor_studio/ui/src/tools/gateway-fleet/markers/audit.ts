// The Delivery Audit card's reading of the marker ledger: which marker is selected, how its
// delivery rows stand, and the durable audit of a finalized recording file.
import { isDeliveredStatus } from "./engine";
import type { HistoryRowLike } from "./monitor";

export interface DeliveryRowLike {
  marker_id: number | string;
  device_id: number;
  ack_ms?: number | null;
  ack_status?: number | string | null;
}

// The selection when it is shown, else the first flow rule's latest marker, else the selection
// from the whole history.
export function selectedMarker<R extends HistoryRowLike>(
  selectedId: string | null,
  shown: readonly R[],
  firstFlowRow: R | null,
  history: readonly R[],
): R | null {
  const byId = (rows: readonly R[]) =>
    selectedId === null ? null : (rows.find((r) => String(r.marker_id) === selectedId) ?? null);
  return byId(shown) ?? firstFlowRow ?? byId(history);
}

export function deliveryCounters(rows: readonly DeliveryRowLike[]): {
  accepted: number;
  pending: number;
  rejected: number;
} {
  let accepted = 0;
  let pending = 0;
  let rejected = 0;
  for (const r of rows) {
    if (typeof r.ack_ms !== "number") pending += 1;
    else if (isDeliveredStatus(r.ack_status)) accepted += 1;
    else rejected += 1;
  }
  return { accepted, pending, rejected };
}

// The device whose file is audited: the manual marker's device, else the Commands section's.
export function auditDevice(markerDevice: string, consoleDevice: string): number | null {
  for (const text of [markerDevice, consoleDevice]) {
    const trimmed = text.trim();
    if (trimmed === "") continue;
    const n = Number(trimmed);
    return Number.isInteger(n) && n > 0 ? n : null;
  }
  return null;
}

export interface AuditResult {
  ok: boolean;
  expected: readonly unknown[];
  actual: readonly unknown[];
  first_mismatch_index?: number | null;
}

export function auditNote(result: AuditResult): string {
  if (result.ok) {
    const n = result.actual.length;
    return `Durable marker audit passed: ${n} ordered ${n === 1 ? "marker" : "markers"} in .kvd.`;
  }
  return `Durable marker audit failed at index ${result.first_mismatch_index ?? 0}: ledger ${result.expected.length}, .kvd ${result.actual.length}.`;
}
