// What the store's marker ledger holds of the automatic markers already sent in this session, read
// back before an automatic marker goes out: the tool's sent cache lives only in this page's
// storage and misses a marker whose acknowledgement was still awaited when the tool closed, and a
// journey whose start was read anew gives new marker ids. The ledger keeps the device, the code
// and the time of each marker, so a rule's marker reaches a device once per journey, and one still
// waiting for its acknowledgement is waited for rather than sent again.

export type LedgerState = "placed" | "pending" | "failed";

export interface LedgerEntry {
  markerId: number;
  deviceId: number;
  code: number;
  createdMs: number;
  state: LedgerState;
}

export interface LedgerHistoryRow {
  marker_id: number | string;
  session_id?: number | null;
  created_ms: number;
  marker_code: number;
  sent_by: string;
  status: string;
}

export interface LedgerDeliveryRow {
  marker_id: number | string;
  device_id: number;
  ack_ms?: number | null;
  ack_status?: number | string | null;
}

// An acknowledgement with code 1 (queued) or 2 (duplicate) places the marker; any other code
// refuses it; without one the marker is pending until the store gives up on it.
export function deliveryState(eventStatus: string, delivery: LedgerDeliveryRow | undefined): LedgerState {
  if (delivery && typeof delivery.ack_ms === "number") {
    const code = Number(delivery.ack_status);
    return code === 1 || code === 2 ? "placed" : "failed";
  }
  const status = eventStatus.trim().toLowerCase();
  return status === "timeout" || status === "failed" ? "failed" : "pending";
}

export interface LedgerQuery {
  deviceId: number;
  code: number;
  markerId: number;
  // Markers older than this belong to an earlier wearer or journey of the device.
  floorMs: number;
}

// The marker of this very id first; else the newest of the rule's code on the device since the
// floor.
export function findLedgerEntry(entries: readonly LedgerEntry[], q: LedgerQuery): LedgerEntry | null {
  const own = entries.find((e) => e.markerId === q.markerId && e.deviceId === q.deviceId);
  if (own) return own;
  let best: LedgerEntry | null = null;
  for (const e of entries) {
    if (e.deviceId !== q.deviceId || e.code !== q.code || e.createdMs < q.floorMs) continue;
    if (best === null || e.createdMs > best.createdMs) best = e;
  }
  return best;
}

export interface LedgerReaderDeps {
  history(): Promise<LedgerHistoryRow[]>;
  delivery(markerId: number): Promise<LedgerDeliveryRow[]>;
  sessionId(): number | null;
  // The codes of the automatic rules: other markers (manual ones) are not read.
  codes(): ReadonlySet<number>;
}

// Reads the session's automatic markers with their device rows. A marker whose state is final
// (placed or failed) is not read again.
export function createLedgerReader(deps: LedgerReaderDeps) {
  const settled = new Map<number, LedgerEntry[]>();
  return async function read(): Promise<LedgerEntry[]> {
    const session = deps.sessionId();
    const codes = deps.codes();
    const rows = (await deps.history()).filter(
      (r) =>
        r.sent_by === "tzor_studio" &&
        codes.has(r.marker_code) &&
        (session === null || r.session_id === undefined || r.session_id === null || r.session_id === session),
    );
    const out: LedgerEntry[] = [];
    for (const row of rows) {
      const markerId = Number(row.marker_id);
      if (!Number.isInteger(markerId) || markerId <= 0) continue;
      const known = settled.get(markerId);
      if (known) {
        out.push(...known);
        continue;
      }
      const deliveries = await deps.delivery(markerId).catch(() => [] as LedgerDeliveryRow[]);
      const entries = deliveries
        .filter((d) => Number(d.marker_id) === markerId)
        .map((d) => ({
          markerId,
          deviceId: d.device_id,
          code: row.marker_code,
          createdMs: row.created_ms,
          state: deliveryState(row.status, d),
        }));
      if (entries.length > 0 && entries.every((e) => e.state !== "pending")) settled.set(markerId, entries);
      out.push(...entries);
    }
    return out;
  };
}
