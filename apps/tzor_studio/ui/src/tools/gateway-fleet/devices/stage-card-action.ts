// The one action a stage card offers for its wearer's next step.
import type { PhaseRecord } from "../../../shared/participants/phases";

export type ControlStage = "unassigned" | "preparation" | "acclimation" | "active" | "cooldown" | "offboarding";

export interface PhaseAction {
  label: string;
  variant: "default";
  onClick: () => void;
  disabled: boolean;
  detail?: string;
}

export interface StageLabels {
  anticipation: string;
  main: string;
  recovery: string;
}

export interface StageHandlers {
  move: (stage: ControlStage) => void;
  release: () => void;
  confirm: () => void;
}

// Which single slots already hold a wearer.
export interface OccupiedSlots {
  acclimation: boolean;
  active: boolean;
  cooldown: boolean;
}

const occupiedDetail = (label: string) => `${label} is occupied. Use Go / Rotate to advance the queue.`;

function action(label: string, onClick: () => void, blockedBy?: string): PhaseAction {
  return blockedBy
    ? { label, variant: "default", onClick, disabled: true, detail: occupiedDetail(blockedBy) }
    : { label, variant: "default", onClick, disabled: false };
}

export function stageCardAction(
  stage: string,
  phase: Pick<PhaseRecord, "mainActivatedAtMs" | "mainConfirmedAtMs"> | null | undefined,
  labels: StageLabels,
  handlers: StageHandlers,
  occupied: OccupiedSlots,
): PhaseAction | null {
  switch (stage) {
    case "preparation":
      return action(
        `Start ${labels.anticipation}`,
        () => handlers.move("acclimation"),
        occupied.acclimation ? labels.anticipation : undefined,
      );
    case "acclimation":
      return action(`Release to ${labels.main}`, handlers.release, occupied.active ? labels.main : undefined);
    case "active":
      if (!phase?.mainActivatedAtMs) return action(`Release to ${labels.main}`, handlers.release);
      if (!phase.mainConfirmedAtMs) return action("Confirm Main", handlers.confirm);
      return action(
        `Move to ${labels.recovery}`,
        () => handlers.move("cooldown"),
        occupied.cooldown ? labels.recovery : undefined,
      );
    case "cooldown":
      return action("Move to Offboarding", () => handlers.move("offboarding"));
    default:
      return null;
  }
}
