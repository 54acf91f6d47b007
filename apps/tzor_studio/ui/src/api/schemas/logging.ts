// Answers of the log settings commands: the central log folder, its per-category counters, tails
// and the last failed write.
import { z } from "zod";
import { bool, num, nullableStr, str } from "./common";

export const LogSettings = z.object({
  centralLogLocation: nullableStr,
  root: str,
  version: num,
  autoCreatedDefault: bool,
});
export type LogSettings = z.infer<typeof LogSettings>;

export const LogCategoryCounters = z.record(num);
export const LogTailLines = z.array(str);
export const LogWriteError = z.object({ category: str, ts_ms: num, error: str }).nullable();
export type LogWriteError = z.infer<typeof LogWriteError>;
