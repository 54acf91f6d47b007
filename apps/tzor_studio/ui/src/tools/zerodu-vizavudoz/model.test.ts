import { describe, expect, it } from "vitest";
import { ProgressEvent, type ProgressEvent as Event } from "../../api/schemas/hybrid";
import {
  animate,
  batchOutputDir,
  estimate,
  eventRate,
  featureProfilesFor,
  folderOf,
  formatBytes,
  formatDuration,
  formatStamp,
  IDLE_RUN,
  isSourceAdjacent,
  normalizeStage,
  progressLog,
  singleFigures,
  singleOutputDir,
  stageLabel,
  stagePlan,
  ages,
  type RunProgress,
} from "./model";

const ev = (
  stage: string | null,
  status: string,
  totalElapsedMs: number,
  extra: Partial<Record<string, unknown>> = {},
): Event =>
  ProgressEvent.parse({
    stage,
    status,
    isTerminal: false,
    elapsedMs: null,
    totalElapsedMs,
    rawLine: `${stage} ${status}`,
    detail: null,
    ...extra,
  });

const run = (events: Event[], over: Partial<RunProgress> = {}): RunProgress => ({
  ...IDLE_RUN,
  runId: "1",
  pending: true,
  events,
  ...over,
});

describe("output folders", () => {
  it.each([
    ["./.tzor_store/hybrid", true],
    [".\\.tzor_store\\hybrid\\", true],
    ["  ./.tzor_store/hybrid//  ", true],
    ["./.tzor_store/hybrid2", false],
    ["/srv/out", false],
  ])("%j counts as the default root: %s", (root, adjacent) => {
    expect(isSourceAdjacent(root)).toBe(adjacent);
  });

  it.each([
    ["D:\\rec", "D:\\rec\\tzor_hybrid_output"],
    ["D:\\rec\\", "D:\\rec\\tzor_hybrid_output"],
    ["/data/rec", "/data/rec/tzor_hybrid_output"],
    ["/data/rec/", "/data/rec/tzor_hybrid_output"],
    ["", "tzor_hybrid_output"],
  ])("a single session in %j writes to %j by default", (source, out) => {
    expect(singleOutputDir("./.tzor_store/hybrid", source)).toBe(out);
  });

  it("another root is used as it stands, and no candidate gives no folder", () => {
    expect(singleOutputDir(" /srv/out/ ", "D:\\rec")).toBe(" /srv/out/ ");
    expect(singleOutputDir("./.tzor_store/hybrid", null)).toBeNull();
  });

  it.each([
    ["C:\\data\\s1.kvd", "C:\\data"],
    ["/data/rec/a.kvd", "/data/rec"],
    ["/a.kvd", "/a.kvd"],
    ["a.kvd", "a.kvd"],
  ])("the folder of %j is %j", (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });

  it.each([
    ["./.tzor_store/hybrid", "/data/batch", "/data/rec/a.kvd", "/data/batch/tzor_hybrid_output"],
    ["./.tzor_store/hybrid", "", "D:\\rec\\a.kvd", "D:\\rec\\tzor_hybrid_output"],
    ["./.tzor_store/hybrid", "", null, "./.tzor_store/hybrid"],
    ["/srv/out", "/data/batch", "/data/rec/a.kvd", "/srv/out"],
  ])("a batch with root %j, directory %j and first path %j writes to %j", (root, dir, first, out) => {
    expect(batchOutputDir(root, dir, first)).toBe(out);
  });
});

describe("stages", () => {
  it.each([
    ["packet_decode", "decode", "Decode Session"],
    ["features:mvp_eda", "feature_profiles", "Extract Features"],
    ["features:", "feature_profiles", "Extract Features"],
    ["pelxon_open_bundle", "pelxon_open_bundle", "Materialize PELXON Bundle"],
    ["hybrid_batch_session", "hybrid_batch_session", "Hybrid Batch Session"],
    ["odd__name", "odd__name", "Odd  Name"],
  ])("%j normalises to %j with the label %j", (stage, id, label) => {
    expect(normalizeStage(stage)).toBe(id);
    expect(stageLabel(stage)).toBe(label);
  });

  it("an empty stage is no stage", () => {
    expect(normalizeStage("")).toBeNull();
    expect(normalizeStage(null)).toBeNull();
  });

  it.each([
    [
      "open_ready",
      false,
      false,
      [
        "hybrid_preprocess",
        "worker_execute",
        "source_hash",
        "qc",
        "raw_parity",
        "pelxon_open_bundle",
        "manifest_write",
      ],
    ],
    [
      "legacy_parity",
      true,
      false,
      [
        "hybrid_preprocess",
        "worker_execute",
        "source_hash",
        "sidecar_hash",
        "qc",
        "legacy_parity",
        "pelxon_open_bundle",
        "manifest_write",
      ],
    ],
    [
      "research_bundle",
      false,
      true,
      ["hybrid_preprocess", "worker_execute", "source_hash", "qc", "feature_profiles", "manifest_write"],
    ],
    [
      "full",
      true,
      true,
      [
        "hybrid_preprocess",
        "worker_execute",
        "source_hash",
        "sidecar_hash",
        "qc",
        "raw_parity",
        "pelxon_open_bundle",
        "feature_profiles",
        "manifest_write",
      ],
    ],
  ] as const)("the plan of %s (sidecar %s, profiles %s)", (mode, sidecar, profiles, plan) => {
    expect(stagePlan(mode, sidecar, profiles)).toEqual(plan);
  });

  it("feature profiles are sent only where the mode builds features", () => {
    expect(featureProfilesFor("open_ready", "mvp_eda")).toEqual([]);
    expect(featureProfilesFor("legacy_parity", "mvp_eda")).toEqual([]);
    expect(featureProfilesFor("full", " mvp_eda, ,hrv ")).toEqual(["mvp_eda", "hrv"]);
  });
});

describe("single-session figures", () => {
  const plan = stagePlan("open_ready", false, false);

  it("completed stages keep the order they first finished in, with the last finish timing", () => {
    const f = singleFigures(
      run([
        ev("qc", "start", 0),
        ev("source_hash", "finish", 10, { elapsedMs: 10 }),
        ev("qc", "finish", 40, { elapsedMs: 30 }),
        ev("source_hash", "finish", 50, { elapsedMs: 12 }),
      ]),
      plan,
    );
    expect([...f.completed.entries()]).toEqual([
      ["source_hash", 12],
      ["qc", 30],
    ]);
  });

  it("the latest event skips events without a stage, status or terminal flag", () => {
    const f = singleFigures(run([ev("qc", "progress", 5), ev(null, "", 6)]), plan);
    expect(f.latest?.stage).toBe("qc");
    expect(f.currentStage).toBe("qc");
    expect(f.stageLabel).toBe("Run QC");
  });

  it.each([
    ["pending without events", run([]), 8, "Starting worker"],
    [
      "half through the current stage",
      run([ev("hybrid_preprocess", "finish", 1), ev("worker_execute", "start", 2)]),
      ((1 + 0.5) / 7) * 100,
      "Run Worker",
    ],
    ["every stage done but not complete", run(plan.map((s, i) => ev(s, "finish", i))), 97, "Write Manifest"],
    ["complete", run([ev(null, "complete", 9, { isTerminal: true })], { pending: false }), 100, "Preprocess complete"],
    [
      "failed after idle",
      run([ev("qc", "start", 1), ev(null, "failed", 2, { isTerminal: true })], { pending: false }),
      8,
      "Preprocess failed",
    ],
    ["idle without a run", { ...IDLE_RUN }, 0, "-"],
  ])("target progress and label: %s", (_name, r, target, label) => {
    const f = singleFigures(r, plan);
    expect(f.target).toBeCloseTo(target, 6);
    expect(f.stageLabel).toBe(label);
  });

  // A run that also finished stages outside its plan read "12/8 stages".
  it.each([
    [
      "the plan and more stages finished",
      run([...plan, "store_write", "qc_summary"].map((s, i) => ev(s, "finish", i))),
      plan,
      [plan.length, plan.length],
    ],
    [
      "part of the plan finished",
      run([ev("hybrid_preprocess", "finish", 1), ev("store_write", "finish", 2)]),
      plan,
      [1, plan.length],
    ],
    ["no plan: the cards", run([ev("qc", "finish", 1), ev("store_write", "start", 2)], { pending: false }), [], [1, 2]],
  ])("done and planned stages count one list: %s", (_name, r, p, [done, planned]) => {
    const f = singleFigures(r, p);
    expect([f.done, f.planned]).toEqual([done, planned]);
    expect(f.done).toBeLessThanOrEqual(f.planned);
  });

  it("stage cards: the whole plan while pending, seen catalogue stages after it", () => {
    const f = singleFigures(
      run([ev("source_hash", "finish", 3, { elapsedMs: 3 }), ev("store_write", "start", 4)]),
      plan,
    );
    expect(f.cards.map((c) => [c.id, c.state])).toEqual([
      ["hybrid_preprocess", "waiting"],
      ["worker_execute", "waiting"],
      ["source_hash", "completed"],
      ["qc", "waiting"],
      ["raw_parity", "waiting"],
      ["pelxon_open_bundle", "waiting"],
      ["manifest_write", "waiting"],
      ["store_write", "current"],
    ]);
    const idle = singleFigures(run([ev("qc", "finish", 3)], { pending: false }), plan);
    expect(idle.cards.map((c) => c.id)).toEqual(["qc"]);
    expect(singleFigures(run([], { pending: false }), []).cards.map((c) => c.id)).toEqual([
      "hybrid_preprocess",
      "worker_execute",
      "source_hash",
      "sidecar_hash",
    ]);
  });

  it.each([
    ["two events over 250 ms", [ev("qc", "start", 0), ev("qc", "finish", 500)], 4],
    ["two events under 250 ms", [ev("qc", "start", 0), ev("qc", "finish", 200)], null],
    ["one event", [ev("qc", "start", 0)], null],
    [
      "events without a stage do not count",
      [ev(null, "progress", 0), ev("qc", "start", 0), ev("qc", "finish", 1_000)],
      2,
    ],
  ])("event rate: %s", (_name, events, rate) => {
    expect(eventRate(events)).toBe(rate);
  });

  it("the estimate is the mean finished timing times the stages left, 'soon' when none is left", () => {
    const done = new Map<string, number | null>([
      ["a", 100],
      ["b", 300],
      ["c", 0],
    ]);
    expect(estimate(["a", "b", "c", "d", "e"], done)).toBe("400 ms");
    expect(estimate(["a", "b"], done)).toBe("soon");
    expect(estimate(["x"], new Map([["a", 0]]))).toBeNull();
    expect(estimate([], done)).toBeNull();
  });

  it.each([
    ["moves 24 % of the way", 0, 50, { pending: true }, 12],
    ["snaps when under 0.4 away", 49.7, 50, { pending: true }, 50],
    ["jumps to the target when idle", 30, 8, { pending: false }, 8],
    ["goes to 100 on success", 30, 60, { succeeded: true }, 100],
    ["goes to 100 once finished", 30, 60, { finished: true }, 100],
    ["keeps its value on failure", 70, 40, { failed: true, finished: true }, 70],
  ])("the animation %s", (_name, current, target, state, next) => {
    expect(
      animate(current, target, { succeeded: false, failed: false, finished: false, pending: false, ...state }),
    ).toBeCloseTo(next, 6);
  });

  it("stale marks: updates after 2.6 s, polls after 1.6 s, only while pending", () => {
    const r = run([], { updatedAtMs: 1_000, polledAtMs: 2_000 });
    expect(ages(r, 3_600)).toEqual({ updateAge: 2_600, pollAge: 1_600, updatesStale: false, pollsStale: false });
    expect(ages(r, 3_601)).toMatchObject({ updatesStale: true, pollsStale: true });
    expect(ages({ ...r, pending: false }, 9_000)).toMatchObject({ updatesStale: false, pollsStale: false });
    expect(ages(r, 0)).toMatchObject({ updateAge: 0, pollAge: 0 });
  });

  it("null members of an event read as absent", () => {
    const e = ProgressEvent.parse({
      stage: null,
      status: null,
      isTerminal: null,
      elapsedMs: null,
      totalElapsedMs: null,
      rawLine: null,
      detail: null,
    });
    expect(e).toEqual({
      stage: null,
      status: "",
      isTerminal: false,
      elapsedMs: null,
      totalElapsedMs: 0,
      rawLine: "",
      detail: null,
    });
  });
});

describe("technical log", () => {
  it("keeps the last 300 lines and says so", () => {
    const events = Array.from({ length: 302 }, (_, i) => ev("qc", "progress", i, { rawLine: `line ${i}` }));
    const text = progressLog(events, "No progress lines yet.").split("\n");
    expect(text[0]).toBe("Showing latest 300 of 302 progress lines.");
    expect(text[1]).toBe("line 2");
    expect(text).toHaveLength(301);
    expect(progressLog([], "No batch progress lines yet.")).toBe("No batch progress lines yet.");
  });
});

describe("formatting", () => {
  it.each([
    [950, "950 ms"],
    [1_500, "1.50 s"],
    [9_999, "10.00 s"],
    [12_345, "12.3 s"],
    [null, "-"],
  ])("duration %j reads %j", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [1_000, "1000 B"],
    [1_536, "1.50 KB"],
    [15_728_640, "15.0 MB"],
    [5 * 1024 ** 5, "5120.0 TB"],
    [undefined, "-"],
  ])("size %j reads %j", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("stamps of 0 or none read '-'", () => {
    expect(formatStamp(0)).toBe("-");
    expect(formatStamp(null)).toBe("-");
    expect(formatStamp(1_767_225_600)).toBe(new Date(1_767_225_600_000).toLocaleString());
  });
});
