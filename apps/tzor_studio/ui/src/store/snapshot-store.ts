// The live snapshot store: one record per device, fed a whole snapshot at a time. A record whose
// contents did not change keeps its object, the id list keeps its array while the ids and their
// order stand, and the aggregates (header counts, readiness summaries) are derived here once per
// snapshot, not once per row. A row subscribes to its own record by id through a selector of the
// fields it shows, a list to the ids; a snapshot that changes one device draws one row, and one
// that changes nothing notifies nobody.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStoreWithEqualityFn } from "zustand/traditional";
import { shallow } from "zustand/shallow";

export interface SnapshotState<R, A> {
  ids: readonly number[];
  byId: ReadonlyMap<number, R>;
  // The clock the records' ages and the aggregates were read with.
  clock: number;
  aggregate: A;
  // Bumped on every change of the records, their order or the clock.
  version: number;
}

export interface SnapshotStoreOptions<R, A> {
  idOf(record: R): number;
  // Derived once per change, from the records in their order; its unchanged parts keep their
  // objects, so a selector of one part sees no change when only another part moved.
  aggregate(records: readonly R[], clock: number): A;
}

export interface SnapshotStore<R, A> extends StoreApi<SnapshotState<R, A>> {
  // Replaces every record with the snapshot's, in its order (a record that is no longer listed is
  // dropped). `clock` moves the clock too.
  apply(records: readonly R[], clock?: number): void;
  // Changes one record in place (a partial update between snapshots); a missing id is ignored.
  update(id: number, change: (record: R) => R): void;
  // Moves the clock alone: the aggregates that read it are derived again.
  tick(clock: number): void;
}

const isPlain = (v: unknown): v is Record<string, unknown> => {
  if (v === null || typeof v !== "object") return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

// `next` with every part that equals the same part of `prev` replaced by `prev`'s object: `prev`
// itself when nothing differs. Plain objects and arrays are compared member by member, anything
// else by identity (NaN equals NaN).
export function keepUnchanged<T>(prev: T, next: T): T {
  if (Object.is(prev, next)) return prev;
  if (Array.isArray(prev) && Array.isArray(next)) {
    let same = prev.length === next.length;
    const out = next.map((item, i) => {
      const kept = i < prev.length ? keepUnchanged(prev[i], item) : item;
      if (!Object.is(kept, prev[i])) same = false;
      return kept;
    });
    return (same ? prev : out) as T;
  }
  if (isPlain(prev) && isPlain(next)) {
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(prev).length;
    const out: Record<string, unknown> = {};
    for (const key of keys) {
      const had = Object.prototype.hasOwnProperty.call(prev, key);
      const kept = had ? keepUnchanged(prev[key], next[key]) : next[key];
      if (!had || !Object.is(kept, prev[key])) same = false;
      out[key] = kept;
    }
    return (same ? prev : out) as T;
  }
  return next;
}

const sameIds = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((id, i) => id === b[i]);

export function createSnapshotStore<R, A>(options: SnapshotStoreOptions<R, A>, clock = 0): SnapshotStore<R, A> {
  const store = createStore<SnapshotState<R, A>>()(() => ({
    ids: [],
    byId: new Map(),
    clock,
    aggregate: options.aggregate([], clock),
    version: 0,
  }));

  const commit = (ids: readonly number[], byId: ReadonlyMap<number, R>, at: number) => {
    const s = store.getState();
    const records = ids.map((id) => byId.get(id) as R);
    store.setState({
      ids,
      byId,
      clock: at,
      aggregate: keepUnchanged(s.aggregate, options.aggregate(records, at)),
      version: s.version + 1,
    });
  };

  const apply = (records: readonly R[], at?: number) => {
    const s = store.getState();
    const when = at ?? s.clock;
    let changed = when !== s.clock;
    const byId = new Map<number, R>();
    const ids: number[] = [];
    for (const record of records) {
      const id = options.idOf(record);
      // A repeated id keeps its first place and takes the last record.
      if (!byId.has(id)) ids.push(id);
      const old = s.byId.get(id);
      const kept = old === undefined ? record : keepUnchanged(old, record);
      if (kept !== old) changed = true;
      byId.set(id, kept);
    }
    const order = sameIds(s.ids, ids) ? s.ids : ids;
    if (order !== s.ids || byId.size !== s.byId.size) changed = true;
    if (!changed) return;
    commit(order, byId, when);
  };

  const update = (id: number, change: (record: R) => R) => {
    const s = store.getState();
    const old = s.byId.get(id);
    if (old === undefined) return;
    const next = keepUnchanged(old, change(old));
    if (next === old) return;
    const byId = new Map(s.byId);
    byId.set(id, next);
    commit(s.ids, byId, s.clock);
  };

  const tick = (at: number) => {
    const s = store.getState();
    if (at === s.clock) return;
    commit(s.ids, s.byId, at);
  };

  return Object.assign(store, { apply, update, tick });
}

// The list of ids in the snapshot's order; draws again only when the ids or their order change.
export function useSnapshotIds<R, A>(store: SnapshotStore<R, A>): readonly number[] {
  return useStoreWithEqualityFn(store, (s) => s.ids);
}

// One device's view: `select` picks the fields the row shows from its record (and the store's
// clock, for ages), and the row draws again only when one of them changes. Undefined while the
// id has no record.
export function useSnapshotRecord<R, A, V>(
  store: SnapshotStore<R, A>,
  id: number,
  select: (record: R, clock: number) => V,
  equal: (a: V | undefined, b: V | undefined) => boolean = shallow,
): V | undefined {
  return useStoreWithEqualityFn(
    store,
    (s) => {
      const record = s.byId.get(id);
      return record === undefined ? undefined : select(record, s.clock);
    },
    equal,
  );
}

// A part of the aggregates, compared shallowly.
export function useSnapshotAggregate<R, A, V>(
  store: SnapshotStore<R, A>,
  select: (aggregate: A) => V,
  equal: (a: V, b: V) => boolean = shallow,
): V {
  return useStoreWithEqualityFn(store, (s) => select(s.aggregate), equal);
}
