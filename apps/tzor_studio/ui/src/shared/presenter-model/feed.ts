// The presenter's live state as a store its page reads through selectors: each snapshot of the
// model is published once, a device record whose fields all stayed the same keeps its identity,
// and the header's figures are derived here once per snapshot instead of in every reader.
import { createStore, type StoreApi } from "zustand/vanilla";
import {
  emptyStats,
  freshModel,
  type PresenterDevice,
  type PresenterModel,
  type PresenterPerformanceStats,
  type StreamConnectionState,
} from "./types";

export interface FeedFigures {
  visible: number;
  avgQuality: number;
  detached: number;
  held: number;
  // Live ECG sequence gaps, sample gaps, late or reordered frames.
  gaps: readonly [number, number, number];
}

export interface FeedState {
  model: PresenterModel;
  byId: ReadonlyMap<number, PresenterDevice>;
  // How many of the model's devices the dashboard shows (its first ones).
  limit: number;
  visibleIds: readonly number[];
  figures: FeedFigures;
  rateHz: number;
  // The rows' clock, moved once a second: texts of age follow it, not the snapshots' pace.
  second: number;
  stats: PresenterPerformanceStats;
  connectionState: StreamConnectionState;
  reconnectAttempt: number;
  error: string | null;
}

export type FeedStore = StoreApi<FeedState>;

const NO_FIGURES: FeedFigures = { visible: 0, avgQuality: 0, detached: 0, held: 0, gaps: [0, 0, 0] };

// Same fields, compared one by one; the history by identity (it grows in place, and readers of
// it key on its newest point).
export function sameRecord(a: PresenterDevice, b: PresenterDevice): boolean {
  if (a === b) return true;
  for (const key in a) {
    if (a[key as keyof PresenterDevice] !== b[key as keyof PresenterDevice]) return false;
  }
  return true;
}

const sameIds = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((v, i) => v === b[i]);

export function figuresOf(devices: readonly PresenterDevice[]): FeedFigures {
  let quality = 0;
  let detached = 0;
  let held = 0;
  const gaps: [number, number, number] = [0, 0, 0];
  for (const d of devices) {
    quality += d.quality;
    if (d.electrodeDetached === true) detached += 1;
    if (d.hrHeld === true) held += 1;
    gaps[0] += d.liveEcgSequenceGapTotal;
    gaps[1] += d.liveEcgSampleGapTotal;
    gaps[2] += d.liveEcgLateOrReorderedTotal;
  }
  return { visible: devices.length, avgQuality: devices.length ? quality / devices.length : 0, detached, held, gaps };
}

const sameFigures = (a: FeedFigures, b: FeedFigures) =>
  a.visible === b.visible &&
  a.avgQuality === b.avgQuality &&
  a.detached === b.detached &&
  a.held === b.held &&
  sameIds(a.gaps, b.gaps);

const sameNames = (a: Record<number, string>, b: Record<number, string>) => {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[Number(k)] === b[Number(k)]);
};

function sameHead(a: PresenterModel, b: PresenterModel) {
  return (
    a.transport === b.transport &&
    a.updatedAtMs === b.updatedAtMs &&
    a.gatewayCount === b.gatewayCount &&
    a.sourceLabel === b.sourceLabel &&
    sameNames(a.deviceNamesById, b.deviceNamesById)
  );
}

function derive(state: FeedState, model: PresenterModel, limit: number): Partial<FeedState> {
  const before = state.byId;
  const byId = new Map<number, PresenterDevice>();
  let same = model.devices.length === state.model.devices.length;
  const devices = model.devices.map((d, i) => {
    const prev = before.get(d.deviceId);
    const kept = prev && sameRecord(prev, d) ? prev : d;
    byId.set(kept.deviceId, kept);
    if (kept !== state.model.devices[i]) same = false;
    return kept;
  });
  const list = same ? state.model.devices : devices;
  const shown = list.slice(0, Math.max(1, limit));
  const ids = shown.map((d) => d.deviceId);
  const figures = figuresOf(shown);
  return {
    model: same && sameHead(model, state.model) ? state.model : { ...model, devices: list },
    byId: same ? state.byId : byId,
    limit,
    visibleIds: sameIds(ids, state.visibleIds) ? state.visibleIds : ids,
    figures: sameFigures(figures, state.figures) ? state.figures : figures,
  };
}

export function createFeed(): FeedStore {
  return createStore<FeedState>(() => ({
    model: freshModel("ethernet"),
    byId: new Map(),
    limit: 1,
    visibleIds: [],
    figures: NO_FIGURES,
    rateHz: 0,
    second: Date.now(),
    stats: emptyStats(),
    connectionState: "connected",
    reconnectAttempt: 0,
    error: null,
  }));
}

export interface Publication {
  model: PresenterModel;
  rateHz: number;
  stats: PresenterPerformanceStats;
  connectionState: StreamConnectionState;
  reconnectAttempt: number;
  error: string | null;
}

export function publish(feed: FeedStore, p: Publication) {
  const state = feed.getState();
  feed.setState({
    ...derive(state, p.model, state.limit),
    rateHz: p.rateHz,
    stats: p.stats,
    connectionState: p.connectionState,
    reconnectAttempt: p.reconnectAttempt,
    error: p.error,
  });
}

export function setLimit(feed: FeedStore, limit: number) {
  const state = feed.getState();
  if (state.limit !== limit) feed.setState(derive(state, state.model, limit));
}

export function tickSecond(feed: FeedStore, now: number) {
  if (feed.getState().second !== now) feed.setState({ second: now });
}
