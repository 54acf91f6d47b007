// Answers of the application shell's commands: runtime configuration, pickers, windows, timer.
import { z } from "zod";
import { bool, int, nullableNum, nullableStr, num, str } from "./common";

export const RuntimeConfig = z.object({
  launcherMode: nullableStr,
  launcherManagedEngine: z.boolean().optional(),
});
export type RuntimeConfig = z.infer<typeof RuntimeConfig>;

export const PickedPath = z.string().nullable();

export const PresenterWindowOpened = z.object({ created: bool });
export const FullscreenState = z.object({ fullscreen: bool });

// The view reads the start, the duration and the running flag; `remaining_ms` it leaves.
export const TimerState = z.object({
  started_at_ms: nullableNum,
  duration_ms: num,
  remaining_ms: nullableNum,
  is_running: bool,
});
export type TimerState = z.infer<typeof TimerState>;

export const CameraDevice = z.object({ devicePath: str, displayName: str });
export const CameraList = z.array(CameraDevice);
export const CameraFrame = z.string();

export const LogTail = z.string();
export const SavedDebugSnapshot = z.object({ lineCount: int, latestPath: str, archivedPath: nullableStr });
