// The tool's operations: one object per open tool, fed the newest rows, selection and preferences
// on every render, so that a wait or a chain of requests always reads the present state rather
// than the state of the render that started it. It is the shared core with each section's
// operations on it, so a panel calls `runtime.sendMarkers(…)` whatever module holds the body.
import { commandOperations } from "./runtime-commands";
import { FleetCore, type RuntimeHooks } from "./runtime-core";
import { deviceOperations } from "./runtime-devices";
import { markerOperations } from "./runtime-markers";
import { presenterOperations } from "./runtime-presenter";
import { transportOperations } from "./runtime-transport";
import type { FleetUiStore } from "./store";

export type FleetRuntime = FleetCore &
  ReturnType<typeof transportOperations> &
  ReturnType<typeof deviceOperations> &
  ReturnType<typeof commandOperations> &
  ReturnType<typeof markerOperations> &
  ReturnType<typeof presenterOperations>;

export function createFleetRuntime(ui: FleetUiStore, hooks: RuntimeHooks): FleetRuntime {
  const core = new FleetCore(ui, hooks);
  return Object.assign(
    core,
    transportOperations(core),
    deviceOperations(core),
    commandOperations(core),
    markerOperations(core),
    presenterOperations(core),
  );
}
