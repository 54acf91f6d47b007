import { describe, expect, it, vi } from "vitest";
import { stageCardAction, type OccupiedSlots } from "./stage-card-action";

const labels = { anticipation: "Anticipation", main: "Main stage", recovery: "Recovery" };
const free: OccupiedSlots = { acclimation: false, active: false, cooldown: false };
const full: OccupiedSlots = { acclimation: true, active: true, cooldown: true };

describe("stage card action", () => {
  it.each([
    ["preparation", null, free, "Start Anticipation", ["move", "acclimation"], undefined],
    [
      "preparation",
      null,
      full,
      "Start Anticipation",
      ["move", "acclimation"],
      "Anticipation is occupied. Use Go / Rotate to advance the queue.",
    ],
    ["acclimation", null, free, "Release to Main stage", ["release"], undefined],
    [
      "acclimation",
      null,
      full,
      "Release to Main stage",
      ["release"],
      "Main stage is occupied. Use Go / Rotate to advance the queue.",
    ],
    [
      "active",
      { mainActivatedAtMs: null, mainConfirmedAtMs: null },
      full,
      "Release to Main stage",
      ["release"],
      undefined,
    ],
    ["active", { mainActivatedAtMs: 5, mainConfirmedAtMs: null }, full, "Confirm Main", ["confirm"], undefined],
    [
      "active",
      { mainActivatedAtMs: 5, mainConfirmedAtMs: 6 },
      free,
      "Move to Recovery",
      ["move", "cooldown"],
      undefined,
    ],
    [
      "active",
      { mainActivatedAtMs: 5, mainConfirmedAtMs: 6 },
      full,
      "Move to Recovery",
      ["move", "cooldown"],
      "Recovery is occupied. Use Go / Rotate to advance the queue.",
    ],
    ["cooldown", null, full, "Move to Offboarding", ["move", "offboarding"], undefined],
  ] as const)("%s %j", (stage, phase, occupied, label, call, detail) => {
    const handlers = { move: vi.fn(), release: vi.fn(), confirm: vi.fn() };
    const a = stageCardAction(stage, phase, labels, handlers, occupied);
    expect(a).toMatchObject({ label, variant: "default", disabled: detail !== undefined });
    expect(a?.detail).toBe(detail);
    a?.onClick();
    const [name, ...args] = call;
    expect(handlers[name]).toHaveBeenCalledWith(...args);
  });

  it.each(["unassigned", "offboarding", "elsewhere"])("%s offers none", (stage) => {
    expect(
      stageCardAction(stage, null, labels, { move: vi.fn(), release: vi.fn(), confirm: vi.fn() }, free),
    ).toBeNull();
  });
});
