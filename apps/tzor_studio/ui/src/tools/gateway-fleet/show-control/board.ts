// The show's board: each device's stage derived from its phase record, the rows in board order,
// the stage moves' commands, the readiness checklist and the dialogs' texts.
import type { PhaseRecord } from "../../../shared/participants/phases";

import type { ControlStage } from "../devices/stage-card-action";

export type { ControlStage };

export const BOARD_STAGES: ControlStage[] = ["preparation", "acclimation", "active", "cooldown", "offboarding"];

export const STAGE_COLUMNS: Record<ControlStage, { title: string; description: string }> = {
  unassigned: {
    title: "Unassigned devices",
    description: "Connected devices without a wearer yet. Add wearer info here before queueing.",
  },
  preparation: {
    title: "Preparation",
    description: "Assigned wearers waiting in the queue. Click Go to rotate the next wearer in.",
  },
  acclimation: {
    title: "Anticipation",
    description: "Single slot. The wearer prepares until the conductor rotates the queue.",
  },
  active: { title: "Presentation", description: "Single slot. The participant currently on the main stage." },
  cooldown: {
    title: "Recovery",
    description: "Single slot. The finished participant returns to preparation on the next Go.",
  },
  offboarding: {
    title: "Offboarding",
    description: "Removed from rotation. Device is with a departed participant and is not active.",
  },
};

export function controlStage(
  assignment: PhaseRecord | null | undefined,
  wearerName: string | null | undefined,
): ControlStage {
  if (!assignment) return (wearerName ?? "").trim() !== "" ? "preparation" : "unassigned";
  if (assignment.offboardingStartMs) return "offboarding";
  if (assignment.forcedCooldownAtMs) return "cooldown";
  if (assignment.releasedToMainAtMs) return "active";
  return "acclimation";
}

// The control command that moves a device to a stage.
export const STAGE_COMMANDS: Record<Exclude<ControlStage, "unassigned">, string> = {
  preparation: "clear_stage",
  acclimation: "start_anticipation",
  active: "move_active",
  cooldown: "move_cooldown",
  offboarding: "move_offboarding",
};

export interface BoardRowKey {
  deviceId: number;
  controlStage: ControlStage;
  queuePosition: number | null;
  alias: string;
  assignment: PhaseRecord | null;
}

const STAGE_ORDER: Partial<Record<ControlStage, number>> = { preparation: 0, acclimation: 1, active: 2, cooldown: 3 };
const orderOf = (s: ControlStage) => STAGE_ORDER[s] ?? 4;
const missingLast = (a: number | null | undefined, b: number | null | undefined) => {
  const ma = typeof a !== "number" || !Number.isFinite(a);
  const mb = typeof b !== "number" || !Number.isFinite(b);
  if (ma || mb) return ma === mb ? 0 : ma ? 1 : -1;
  return (a as number) - (b as number);
};

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

export function sortStageRows<T extends BoardRowKey>(rows: readonly T[]): T[] {
  return [...rows].sort(
    (a, b) =>
      orderOf(a.controlStage) - orderOf(b.controlStage) ||
      missingLast(a.queuePosition, b.queuePosition) ||
      byName.compare(a.alias, b.alias) ||
      missingLast(a.assignment?.journeyStartMs, b.assignment?.journeyStartMs),
  );
}

export function groupStageRows<T extends BoardRowKey>(sorted: readonly T[]): Record<ControlStage, T[]> {
  const groups: Record<ControlStage, T[]> = {
    unassigned: [],
    preparation: [],
    acclimation: [],
    active: [],
    cooldown: [],
    offboarding: [],
  };
  for (const row of sorted) groups[row.controlStage].push(row);
  return groups;
}

export interface ReadinessItem {
  label: string;
  detail: string;
  ready: boolean;
  badge: "ready" | "check";
}

// Regression: the badge used to read "check" for a ready item and "ready" for one that is not.
export function showReadiness(input: {
  rowCount: number;
  threePhase: boolean;
  presenterOpened: boolean;
  presenterFullscreen: boolean;
  mock: boolean;
}): ReadinessItem[] {
  const item = (label: string, detail: string, ready: boolean): ReadinessItem => ({
    label,
    detail,
    ready,
    badge: ready ? "ready" : "check",
  });
  return [
    item("Devices", `${input.rowCount} available`, input.rowCount > 0),
    item("Workflow", input.threePhase ? "Three-Phase enabled" : "Simple mode", input.threePhase),
    item(
      "Presenter",
      input.presenterOpened ? (input.presenterFullscreen ? "Fullscreen" : "Windowed") : "Not opened",
      input.presenterOpened,
    ),
    item("Connection", input.mock ? "Mock Ethernet gateway" : "Ethernet gateway", true),
  ];
}

export type UnassignSource = "per-device-button" | "drop-on-unassigned";

export function unassignText(deviceId: number, wearerName: string | null, source: UnassignSource): string {
  if (source === "per-device-button" && wearerName) {
    return `Remove ${wearerName} from device ${deviceId}? They will return to the Unassigned queue and must be requeued before the next show. The most recent questionnaire attached to this device will be cleared from the live card; past submissions remain in the Wearer Questionnaires log. Recording remains active until it is stopped manually.`;
  }
  if (source === "drop-on-unassigned") {
    return `Move device ${deviceId} back to the Unassigned queue? This is a per-device move — it will not shift any other wearers. Recording remains active until it is stopped manually.`;
  }
  return `Remove the wearer from device ${deviceId}?`;
}

export function shutdownText(ids: readonly number[]): string {
  return ids.length === 1
    ? `This will power down core device ${ids[0]}.`
    : `This will power down ${ids.length} selected core devices.`;
}

export function recordingResultNote(ids: readonly number[], action: "start" | "stop"): string {
  const one = ids.length === 1;
  const result =
    action === "start"
      ? one
        ? "is Recording with verified study metadata"
        : "are Recording with verified study metadata"
      : one
        ? "is durably Closed with SD healthy"
        : "are durably Closed with SD healthy";
  return one ? `Device ${ids[0]} ${result}.` : `${ids.length} devices ${result}.`;
}

export function defaultSessionName(now: Date): string {
  return `firmware-${now.toISOString().slice(0, 16)}`;
}

// A phase duration field: clamped to its range; empty or not a number gives 1.
export function phaseSecondsInput(text: string, max: number): number {
  const n = Number(text);
  if (text.trim() === "" || !Number.isFinite(n)) return 1;
  return Math.min(max, Math.max(1, Math.round(n)));
}

export const PHASE_DEFAULTS = {
  acclimation: 30,
  startBuffer: 12,
  main: 60,
  endBuffer: 12,
  cooldown: 24,
  acclimationBoundaryPct: 24,
  cooldownBoundaryPct: 72,
  motionMode: "left_to_right_hold",
} as const;

// Keeps the ids that are integers above 0, unique and ascending.
export function validDeviceIds(ids: readonly number[]): number[] {
  return [...new Set(ids.filter((id) => Number.isInteger(id) && id > 0))].sort((a, b) => a - b);
}
