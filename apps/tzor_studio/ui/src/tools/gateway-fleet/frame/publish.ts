// What the feed derives goes to the tool's stores, keeping every part that did not change, so a
// panel subscribed to a part redraws only when that part changes.
import { keepUnchanged } from "../../../store/snapshot-store";
import type { FleetStores, FleetView } from "./context";

// Parts of the view compared by identity alone: the live model brings its own objects on every
// poll, and the snapshot is shared structurally by its query already.
const BY_IDENTITY = new Set<keyof FleetView>(["live", "snapshot", "discovered", "runtime"]);
// Lists of the snapshot stores' records, which keep their objects already: compared item by item.
const BY_ITEM = new Set<keyof FleetView>(["rows", "tableRows", "board"]);

function sameItems(a: unknown, b: unknown): boolean {
  return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => item === b[i]);
}

// The devices' and the board's rows go to their snapshot stores; the view lists the stores' own
// records, then keeps every part that did not change.
export function publish(stores: FleetStores, view: FleetView) {
  stores.devices.apply(view.tableRows, view.now);
  stores.board.apply(view.board, view.now);
  const devices = stores.devices.getState().byId;
  const board = stores.board.getState().byId;
  publishView(stores, {
    ...view,
    rows: view.rows.map((r) => devices.get(r.deviceId) ?? r),
    tableRows: view.tableRows.map((r) => devices.get(r.deviceId) ?? r),
    board: view.board.map((r) => board.get(r.deviceId) ?? r),
  });
}

function publishView(stores: FleetStores, view: FleetView) {
  const before = stores.view.getState();
  if (before === null) {
    stores.view.setState(view, true);
    return;
  }
  const next = { ...view } as Record<string, unknown>;
  let same = true;
  for (const key of Object.keys(view) as (keyof FleetView)[]) {
    let kept: unknown;
    if (BY_IDENTITY.has(key) || typeof view[key] === "function") kept = view[key];
    else if (BY_ITEM.has(key)) kept = sameItems(before[key], view[key]) ? before[key] : view[key];
    else kept = keepUnchanged(before[key], view[key]);
    next[key] = kept;
    if (!Object.is(kept, before[key])) same = false;
  }
  if (!same) stores.view.setState(next as unknown as FleetView, true);
}
