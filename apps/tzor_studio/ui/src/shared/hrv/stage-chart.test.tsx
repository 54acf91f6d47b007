import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { StageAveragesChart } from "./StageAveragesChart";
import { stageChartLayout, stageName, type StageSnapshot } from "./stage-chart";

const snap = (
  stage: string,
  avg_hr: number | null,
  avg_rr: number | null,
  avg_motion: number | null,
): StageSnapshot => ({
  stage,
  avg_hr,
  avg_rr,
  avg_motion,
});

describe("stage-averages chart geometry", () => {
  it("places a single stage in the middle and spreads several over 96..736", () => {
    const one = stageChartLayout([snap("main", 80, 750, 1)]);
    expect(one.lanes.map((l) => l.points.map((p) => p.x))).toEqual([[416], [416], [416]]);
    const three = stageChartLayout([snap("a", 70, 800, 1), snap("b", 80, 700, 2), snap("c", 90, 600, 3)]);
    expect(three.stages.map((s) => s.x)).toEqual([96, 416, 736]);
  });

  it("stacks the lanes 66 apart with bands inset by 8 and maps min to the bottom", () => {
    const layout = stageChartLayout([snap("a", 70, 800, 0.5), snap("b", 90, 600, 1.5)]);
    expect(layout.lanes.map((l) => [l.top, l.bandTop, l.bandBottom])).toEqual([
      [18, 26, 62],
      [84, 92, 128],
      [150, 158, 194],
    ]);
    expect(layout.lanes[0].points.map((p) => p.y)).toEqual([62, 26]);
    expect(layout.lanes[1].points.map((p) => p.y)).toEqual([92, 128]);
    expect(layout.lanes.map((l) => l.rangeText)).toEqual(["70-90 bpm", "600-800 ms", "0.5-1.5 relative"]);
  });

  it("widens equal values by one each side, draws a motion of 0 and skips a heart rate of 0", () => {
    const layout = stageChartLayout([snap("a", 75, null, 0), snap("b", 75, Number.NaN, 0), snap("c", 0, null, 0)]);
    const [hr, rr, motion] = layout.lanes;
    expect(hr.points.map((p) => [p.x, p.y])).toEqual([
      [96, 44],
      [416, 44],
    ]);
    expect(hr.rangeText).toBe("75-75 bpm");
    expect(rr.rangeText).toBe("not recorded");
    expect(rr.points).toEqual([]);
    expect(motion.points.map((p) => p.x)).toEqual([96, 416, 736]);
    expect(motion.points[2].title).toBe("C: 0.0 relative");
  });

  it.each([
    ["main_stage", "Main stage"],
    ["cooldown", "Cooldown"],
    ["_pre", " pre"],
    ["", ""],
  ])("names stage %j %j", (key, name) => {
    expect(stageName(key)).toBe(name);
  });

  it("titles each dot with the stage, the value and the unit", () => {
    const layout = stageChartLayout([snap("anticipation_phase", 71.6, 812.4, 1.26)]);
    expect(layout.lanes.map((l) => l.points[0].title)).toEqual([
      "Anticipation phase: 72 bpm",
      "Anticipation phase: 812 ms",
      "Anticipation phase: 1.3 relative",
    ]);
  });
});

describe("StageAveragesChart", () => {
  it("says so when there are no stages, and writes the default caption", () => {
    const html = renderToStaticMarkup(<StageAveragesChart stages={[]} />);
    expect(html).toContain("No recorded stage snapshots yet");
    expect(html).toContain("Recorded stage-end snapshots. Each signal uses its own scale.");
    expect(html).not.toContain("<circle");
  });

  it("draws no caption line for an empty caption and a line only with two points", () => {
    const html = renderToStaticMarkup(<StageAveragesChart stages={[snap("a", 70, null, null)]} caption="" />);
    expect(html).not.toContain("figcaption");
    expect(html).not.toContain("polyline");
    expect(html.match(/<circle/g)).toHaveLength(1);
    const two = renderToStaticMarkup(
      <StageAveragesChart stages={[snap("a", 70, null, null), snap("b", 80, null, null)]} />,
    );
    expect(two.match(/<polyline/g)).toHaveLength(1);
  });
});
