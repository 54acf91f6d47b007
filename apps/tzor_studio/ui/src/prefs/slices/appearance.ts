// Appearance slice: dark mode, the chart renderer and the live charts' window, smoothing and
// visible channels per device family.
import type { Preferences } from "../defaults";
import { addNumeric, type NumericRule, type SliceContext } from "./context";

// The record's keys of this slice.
export const APPEARANCE_KEYS = [
  "darkModeEnabled",
  "chartRenderer",
  "liveVisibleChannelsCore",
  "liveVisibleChannelsWrist",
  "liveChartWindowSec",
  "liveChartSmoothingPoints",
  "liveChartAutoScale",
] as const satisfies readonly (keyof Preferences)[];

const NUMERIC: NumericRule[] = [
  ["liveChartWindowSec", 3, 120, 12, true],
  ["liveChartSmoothingPoints", 1, 21, 1, true],
];

export interface AppearanceOperations {
  setLiveVisibleChannels(family: string, list: string[]): void;
}

export function appearanceSlice(ctx: SliceContext): AppearanceOperations {
  addNumeric(ctx, NUMERIC);
  return {
    setLiveVisibleChannels(family, list) {
      ctx.commit({ [family === "core" ? "liveVisibleChannelsCore" : "liveVisibleChannelsWrist"]: [...list] });
    },
  };
}
