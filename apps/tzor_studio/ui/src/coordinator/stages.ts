// The stage vocabulary the board, the new-participant view and the questionnaires share, the
// API's stage aliases and the operator colour.

export const STAGES = ["preparation", "anticipation", "active", "cooldown", "offboarding"] as const;
export type Stage = (typeof STAGES)[number];
export type Slot = "q0" | "q1" | "q2" | "q3";
export const SLOTS: readonly Slot[] = ["q0", "q1", "q2", "q3"];

export interface StageInfo {
  heading: string;
  pendingLabel: string;
  tab: string;
  colour: string;
  slot: Slot;
}

export const STAGE_INFO: Record<Stage, StageInfo> = {
  preparation: {
    heading: "Intake",
    pendingLabel: "Preparation",
    tab: "Prep",
    colour: "var(--phase-unassigned)",
    slot: "q0",
  },
  anticipation: {
    heading: "Baseline",
    pendingLabel: "Anticipation",
    tab: "Antic",
    colour: "var(--phase-anticipation)",
    slot: "q1",
  },
  active: {
    heading: "Task",
    pendingLabel: "Presentation",
    tab: "Pres",
    colour: "var(--phase-presentation)",
    slot: "q2",
  },
  cooldown: { heading: "Cooldown", pendingLabel: "Cooldown", tab: "Cool", colour: "var(--phase-cooldown)", slot: "q3" },
  offboarding: {
    heading: "Offboarding",
    pendingLabel: "Offboarding",
    tab: "Offb",
    colour: "var(--phase-offboarding)",
    slot: "q3",
  },
};

const ALIASES: Record<Stage, string[]> = {
  preparation: ["preparation", "prep", "intake", "onboarding", "queue", "clear", "clear_stage"],
  anticipation: ["anticipation", "acclimation", "main_stage", "start_anticipation", "start_acclimation"],
  active: ["active", "presentation", "running", "move_active"],
  cooldown: ["cooldown", "cooldown_active", "move_cooldown", "recovery", "recover", "move_recovery"],
  offboarding: ["offboarding", "finished", "done", "complete", "move_offboarding"],
};

const BY_ALIAS = new Map<string, Stage>(
  STAGES.flatMap((stage) => ALIASES[stage].map((alias) => [alias, stage] as [string, Stage])),
);

export function stageOfAlias(text: string): Stage | null {
  return BY_ALIAS.get(text) ?? null;
}

export function unknownStageText(text: string): string {
  return `unknown stage '${text}'`;
}

export function stageOfPhaseStatus(phase: string): Stage {
  if (phase === "busy") return "active";
  if (phase === "done") return "offboarding";
  return "preparation";
}

export function slotOfStage(stage: string | null | undefined): Slot {
  return stage && stage in STAGE_INFO ? STAGE_INFO[stage as Stage].slot : "q0";
}

export function isSlot(text: string): text is Slot {
  return (SLOTS as readonly string[]).includes(text);
}

export const NEXT_STAGE: Partial<Record<Stage, Stage>> = {
  preparation: "anticipation",
  anticipation: "active",
  active: "cooldown",
  cooldown: "offboarding",
};

const OPERATOR_COLOURS = ["#7C3AED", "#DB2777", "#EA580C", "#0D9488", "#2563EB"];

// The hash adds exactly: only the shifted term is taken as a 32-bit integer.
export function operatorColour(name: string): string {
  if (name === "") return "transparent";
  let h = 0;
  for (let i = 0; i < name.length; i += 1) {
    const s = ((h | 0) << 5) | 0;
    h = name.charCodeAt(i) + (s - h);
  }
  return OPERATOR_COLOURS[Math.abs(h) % 5];
}
