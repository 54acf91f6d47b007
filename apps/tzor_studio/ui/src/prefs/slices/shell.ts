// Shell slice: the preferred device family, the engine address, the session length, the
// Diagnostics tool switch, the runtime alerts, debug badges, context panels and the
// infrastructure summary. Plain values: each takes the generic setter of its key.
import type { Preferences } from "../defaults";
import type { SliceContext } from "./context";

// The record's keys of this slice.
export const SHELL_KEYS = [
  "preferredDeviceFamily",
  "defaultAddr",
  "defaultSessionDurationS",
  "diagnosticsToolEnabled",
  "runtimeAlertsEnabled",
  "debugBadgesEnabled",
  "contextPanelsEnabled",
  "infrastructureWidgetPinned",
] as const satisfies readonly (keyof Preferences)[];

export function shellSlice(ctx: SliceContext): Record<string, never> {
  void ctx;
  return {};
}
