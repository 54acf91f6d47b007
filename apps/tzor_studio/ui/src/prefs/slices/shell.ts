// Shell slice: the preferred device family, the engine address, the session length, the
// Diagnostics tool switch, the runtime alerts, debug badges, context panels and the
// infrastructure summary. Plain values: each takes the generic setter of its key.
import type { SliceContext } from "./context";

export function shellSlice(ctx: SliceContext): Record<string, never> {
  void ctx;
  return {};
}
