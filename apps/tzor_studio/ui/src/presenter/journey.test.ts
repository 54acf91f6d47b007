import { describe, expect, it } from "vitest";
import type { PhaseRecord } from "../shared/participants/phases";
import {
  journeyBoundaries,
  journeyGeometry,
  journeyPhaseState,
  journeyTrackPosition,
  labelColumns,
  sectionAt,
  slotLiveness,
  stageRows,
  upNext,
  type JourneySettings,
} from "./journey";

const S: JourneySettings = {
  acclimationBoundaryPct: 24,
  cooldownBoundaryPct: 72,
  acclimationDurationSec: 30,
  startBufferDurationSec: 20,
  mainDurationSec: 120,
  endBufferDurationSec: 20,
  cooldownDurationSec: 24,
};
const T0 = 1_000_000;
const rec = (patch: Partial<PhaseRecord> = {}): PhaseRecord => ({
  journeyStartMs: T0,
  releasedToMainAtMs: null,
  mainActivatedAtMs: null,
  mainConfirmedAtMs: null,
  forcedCooldownAtMs: null,
  offboardingStartMs: null,
  ...patch,
});
const close = (v: number, digits = 9) => Math.round(v * 10 ** digits) / 10 ** digits;

describe("journey geometry", () => {
  it("gives 7.2 % buffers with the defaults: 31.2, 64.8 and an end at 106", () => {
    expect(Object.values(journeyBoundaries(S)).map((v) => close(v))).toEqual([24, 72, 31.2, 64.8, 15]);
    expect(close(journeyGeometry(S).z)).toBe(1.06);
  });

  it.each([
    [{ acclimationBoundaryPct: 2, cooldownBoundaryPct: 12 }, 8, 18],
    [{ acclimationBoundaryPct: 70, cooldownBoundaryPct: 65 }, 60, 70],
    [{ acclimationBoundaryPct: 40, cooldownBoundaryPct: 99 }, 40, 92],
  ])("clamps the boundaries of %j to %i and %i", (patch, a, c) => {
    const b = journeyBoundaries({ ...S, ...patch });
    expect([close(b.acclimationBoundaryPct), close(b.cooldownBoundaryPct)]).toEqual([a, c]);
  });

  it("keeps every duration at a second or more and every speed positive", () => {
    const g = journeyGeometry({ ...S, acclimationDurationSec: 0, mainDurationSec: -5, tailPct: 0 });
    expect([g.durations.acclimation, g.durations.presenting]).toEqual([1000, 1000]);
    expect(g.speeds.cooldown).toBeGreaterThanOrEqual(1e-7);
    expect(close(journeyGeometry({ ...S, mainBufferSharePct: 80 }).f - 0.24)).toBe(close(0.48 * 0.4));
  });
});

describe("journey phase state", () => {
  it("holds the head at the anticipation boundary when anticipation overruns", () => {
    const r = rec();
    expect(close(journeyPhaseState(r, T0 + 15_000, S).headPct)).toBe(0.12);
    const late = journeyPhaseState(r, T0 + 60_000, S);
    expect([close(late.headPct), late.heldAtBoundary, late.currentStage, close(late.headPctNatural)]).toEqual([
      0.24,
      true,
      "acclimation",
      0.48,
    ]);
  });

  it.each([
    [
      "released, not yet activated",
      { releasedToMainAtMs: T0 + 10_000 },
      T0 + 12_000,
      "acclimation",
      "acclimation",
      0.24,
    ],
    [
      "in the start buffer",
      { releasedToMainAtMs: T0 + 10_000, mainActivatedAtMs: T0 + 10_000 },
      T0 + 20_000,
      "main",
      "buffer1",
      0.24 + 0.036,
    ],
    [
      "held at the end of the start buffer",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0 },
      T0 + 40_000,
      "main",
      "buffer1",
      0.312,
    ],
    [
      "presenting",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0, mainConfirmedAtMs: T0 + 5_000 },
      T0 + 65_000,
      "main",
      "presenting",
      0.312 + 0.168,
    ],
    [
      "in the end buffer",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0, mainConfirmedAtMs: T0 },
      T0 + 130_000,
      "main",
      "buffer2",
      0.648 + 0.036,
    ],
    [
      "held at the cooldown boundary",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0, mainConfirmedAtMs: T0 },
      T0 + 200_000,
      "main",
      "buffer2",
      0.72,
    ],
    [
      "cooling down",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0 + 50_000 },
      T0 + 62_000,
      "cooldown",
      "cooldown",
      0.72 + 0.17,
    ],
    [
      "done",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0 },
      T0 + 30_000,
      "cooldown",
      "done",
      1.06,
    ],
    [
      "offboarding",
      { releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0, offboardingStartMs: T0 + 1 },
      T0 + 2,
      "offboarding",
      "done",
      1.06,
    ],
  ])("places the head %s", (_name, patch, now, stage, section, head) => {
    const st = journeyPhaseState(rec(patch), now, S);
    expect([st.currentStage, st.currentSection, close(st.headPct)]).toEqual([stage, section, close(head)]);
  });

  it("starts at 0 without a record", () => {
    expect(journeyPhaseState(null, T0, S)).toMatchObject({
      currentStage: "acclimation",
      currentSection: "acclimation",
      headPct: 0,
    });
  });

  it("reads sections without done for samples", () => {
    const g = journeyGeometry(S);
    const r = rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0 });
    expect([sectionAt(r, T0 + 30_000, g), sectionAt(r, T0 + 30_000, g, false)]).toEqual(["done", "cooldown"]);
  });
});

describe("journey track positions", () => {
  it("scrolls the older half of an overrunning anticipation off the left edge", () => {
    const r = rec();
    const now = T0 + 60_000;
    expect([T0, T0 + 30_000, T0 + 45_000, now].map((t) => close(journeyTrackPosition(t, r, now, S)))).toEqual([
      -0.24, 0, 0.12, 0.24,
    ]);
    // While it is on time, samples sit at their natural place.
    expect(close(journeyTrackPosition(T0 + 10_000, r, T0 + 20_000, S))).toBe(0.08);
  });

  it("squeezes a start buffer that lasted 40 s instead of 20 into its 7.2 %", () => {
    const r = rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0, mainConfirmedAtMs: T0 + 40_000 });
    const now = T0 + 50_000;
    expect([T0, T0 + 20_000, T0 + 39_999].map((t) => close(journeyTrackPosition(t, r, now, S), 4))).toEqual([
      0.24, 0.276, 0.312,
    ]);
    // Still running and over time: squeezed by its length so far.
    const open = rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0 });
    expect(close(journeyTrackPosition(T0 + 15_000, open, T0 + 30_000, S))).toBe(0.276);
    expect(close(journeyTrackPosition(T0 + 10_000, open, T0 + 15_000, S))).toBe(0.276);
  });

  it("keeps a participant moved on early where their samples were", () => {
    const r = rec({ releasedToMainAtMs: T0 + 15_000, mainActivatedAtMs: T0 + 15_000 });
    expect(close(journeyTrackPosition(T0 + 10_000, r, T0 + 20_000, S))).toBe(0.08);
    expect(close(journeyTrackPosition(T0 + 20_000, r, T0 + 20_000, S))).toBe(0.24 + 0.018);
  });

  it("clamps presenting and cooldown samples to their sections", () => {
    const r = rec({
      releasedToMainAtMs: T0,
      mainActivatedAtMs: T0,
      mainConfirmedAtMs: T0,
      forcedCooldownAtMs: T0 + 200_000,
    });
    expect(close(journeyTrackPosition(T0 + 60_000, r, T0 + 300_000, S))).toBe(0.312 + 0.168);
    expect(close(journeyTrackPosition(T0 + 212_000, r, T0 + 300_000, S))).toBe(0.89);
    expect(close(journeyTrackPosition(T0 + 150_000, r, T0 + 300_000, S), 4)).toBe(
      0.648 + close((30_000 / 80_000) * 0.072, 4),
    );
  });
});

describe("stage rows, queue and badges", () => {
  it("puts the first cooldown, main and anticipation entries top to bottom; the later anticipation has no row", () => {
    const phases: Record<number, PhaseRecord> = {
      1: rec({ journeyStartMs: T0 + 100 }),
      2: rec(),
      3: rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0 }),
      4: rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0 + 1 }),
      5: rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0, offboardingStartMs: T0 }),
    };
    const rows = stageRows([1, 2, 3, 4, 5, 6], (id) => phases[id], T0 + 5_000, S);
    expect(rows.map((r) => r?.item ?? null)).toEqual([4, 3, 2]);
    expect(stageRows([6], () => null, T0, S)).toEqual([null, null, null]);
  });

  it("queues future journeys first, then named wearers by queue position", () => {
    const queue = upNext(
      { "5": rec({ journeyStartMs: T0 + 9_000 }), "6": rec({ journeyStartMs: T0 + 1_000 }), "7": rec() },
      {
        "5": { wearerName: "Eve", queuePosition: 1 },
        "8": { wearerName: "Bo", queuePosition: null },
        "9": { wearerName: "Al", queuePosition: 2, profileImageDataUrl: "data:image/png;base64,x" },
        "10": { wearerName: "  ", queuePosition: 1 },
        "3": { wearerName: "Cy", queuePosition: null },
      },
      T0,
    );
    expect(queue.map((q) => [q.deviceId, q.name])).toEqual([
      [6, ""],
      [5, "Eve"],
      [9, "Al"],
      [3, "Cy"],
      [8, "Bo"],
    ]);
  });

  it("reads just finished for 5 s after the move to cooldown", () => {
    const r = rec({ releasedToMainAtMs: T0, mainActivatedAtMs: T0, forcedCooldownAtMs: T0 + 10_000 });
    const at = (t: number) => slotLiveness(journeyPhaseState(r, t, S), r, t);
    expect([at(T0 + 9_000), at(T0 + 10_000), at(T0 + 15_000), at(T0 + 15_001)]).toEqual([
      "live",
      "just_finished",
      "just_finished",
      "upcoming",
    ]);
    expect(slotLiveness(journeyPhaseState(rec(), T0, S), rec(), T0)).toBe("upcoming");
  });

  it.each([
    [24, 72, [24, 48, 28]],
    [2, 5, [8, 8, 84]],
    [90, 95, [84, 8, 8]],
    [30, 99, [30, 62, 8]],
  ])("splits the labels row for %i and %i as %j", (a, c, cols) => {
    expect(labelColumns(a, c)).toEqual(cols);
  });
});
