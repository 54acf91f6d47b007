// How the presenter's components read the live feed: by selector, each part handed what it shows
// and rendered again only when that changed; drawings read it when they draw.
import { createContext, useContext } from "react";
import { useStoreWithEqualityFn } from "zustand/traditional";
import type { FeedState, FeedStore } from "../shared/presenter-model/feed";
import type { PresenterDevice } from "../shared/presenter-model/types";
import type { Scale } from "./trends";
import type { GraphSource } from "./TrendGraph";

export const FeedContext = createContext<FeedStore | null>(null);

export function useFeedStore(): FeedStore {
  const feed = useContext(FeedContext);
  if (!feed) throw new Error("The presenter's live feed is missing.");
  return feed;
}

export function useFeed<T>(select: (s: FeedState) => T, equal: (a: T, b: T) => boolean = Object.is): T {
  return useStoreWithEqualityFn(useFeedStore(), select, equal);
}

// A view of one device, made on every snapshot and handed on only when `equal` says it changed.
export function useDeviceView<T>(
  id: number,
  view: (d: PresenterDevice, s: FeedState) => T,
  equal: (a: T, b: T) => boolean,
): T | null {
  return useFeed(
    (s) => {
      const d = s.byId.get(id);
      return d ? view(d, s) : null;
    },
    (a, b) => a === b || (a !== null && b !== null && equal(a, b)),
  );
}

export const sameFields =
  (keys: readonly (keyof PresenterDevice)[]) =>
  (a: PresenterDevice, b: PresenterDevice): boolean => {
    for (const k of keys) if (a[k] !== b[k]) return false;
    return true;
  };

// Plain data (numbers, texts, arrays and records of them) compared by value.
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((v, i) => sameData(v, b[i]));
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => sameData((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// A row's device as its drawings read it.
export class RowSource implements GraphSource {
  constructor(
    private readonly feed: FeedStore,
    readonly id: number,
    private readonly scale: (() => Scale | null) | null = null,
  ) {}
  device = () => this.feed.getState().byId.get(this.id);
  rateHz = () => this.feed.getState().rateHz;
  locked = () => (this.scale ? this.scale() : null);
  withScale(scale: () => Scale | null) {
    return new RowSource(this.feed, this.id, scale);
  }
}
