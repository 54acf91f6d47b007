// The row's tiles on the live feed: each subscribes to its own device and renders again only when
// what it shows changed; the motion tile alone moves with the render clock.
import { memo } from "react";
import { useStoreWithEqualityFn } from "zustand/traditional";
import type { FeedState } from "../shared/presenter-model/feed";
import type { PresenterDevice } from "../shared/presenter-model/types";
import { sameData, sameFields, useDeviceView } from "./live";
import { renderClock } from "./painter";
import { respTile, rowHeartRate } from "./tiles";
import { BeatTile, HrNumberTile, MotionTile, RespTile, StatusTile, TILE_FIELDS } from "./Tiles";

export type TileType = "hr_number" | "beat" | "resp" | "status" | "motion";

export interface LiveTileProps {
  id: number;
  labels: boolean;
  compact: boolean;
  minimal: boolean;
}

interface WithHr {
  device: PresenterDevice;
  hr: number | null;
}

// The row's heart rate reads the clock only when it has to interpolate beats: the second's.
export const heartRateOf = (d: PresenterDevice, s: FeedState) => rowHeartRate(d, s.second, s.rateHz);

function withHr(keys: readonly (keyof PresenterDevice)[]) {
  const same = sameFields(keys);
  return (a: WithHr, b: WithHr) => a.hr === b.hr && same(a.device, b.device);
}

const sameHrNumber = withHr(TILE_FIELDS.hr_number);
const sameBeat = withHr(TILE_FIELDS.beat);
const sameStatus = sameFields(TILE_FIELDS.status);
const viewWithHr = (d: PresenterDevice, s: FeedState): WithHr => ({ device: d, hr: heartRateOf(d, s) });
const viewDevice = (d: PresenterDevice) => d;
const viewResp = (d: PresenterDevice, s: FeedState) => respTile(d, s.second);

const LiveHrNumber = memo(function LiveHrNumber({ id, labels }: LiveTileProps) {
  const v = useDeviceView(id, viewWithHr, sameHrNumber);
  return v && <HrNumberTile device={v.device} hr={v.hr} labels={labels} />;
});

const LiveBeat = memo(function LiveBeat({ id, labels }: LiveTileProps) {
  const v = useDeviceView(id, viewWithHr, sameBeat);
  return v && <BeatTile device={v.device} hr={v.hr} labels={labels} />;
});

const LiveResp = memo(function LiveResp({ id, labels }: LiveTileProps) {
  const r = useDeviceView(id, viewResp, sameData);
  return r && <RespTile r={r} labels={labels} />;
});

const LiveStatus = memo(function LiveStatus({ id, labels }: LiveTileProps) {
  const d = useDeviceView(id, viewDevice, sameStatus);
  return d && <StatusTile device={d} labels={labels} />;
});

const viewMotion = (d: PresenterDevice, s: FeedState) => ({ device: d, rateHz: s.rateHz });
const sameMotion = (a: { device: PresenterDevice; rateHz: number }, b: { device: PresenterDevice; rateHz: number }) =>
  a.device === b.device && a.rateHz === b.rateHz;

const LiveMotion = memo(function LiveMotion({ id, labels, compact, minimal }: LiveTileProps) {
  const v = useDeviceView(id, viewMotion, sameMotion);
  const now = useStoreWithEqualityFn(renderClock, (c) => c.now);
  return (
    v && (
      <MotionTile device={v.device} now={now} rateHz={v.rateHz} labels={labels} compact={compact} minimal={minimal} />
    )
  );
});

export const LIVE_TILES: Record<TileType, React.ComponentType<LiveTileProps>> = {
  hr_number: LiveHrNumber,
  beat: LiveBeat,
  resp: LiveResp,
  status: LiveStatus,
  motion: LiveMotion,
};
