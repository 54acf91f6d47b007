import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DESKTOP_ANSWERS } from "../test/desktop-answers";
import { FROZEN_AT, mountTool } from "./mount-tool";
import { callsOf, offlineFixture, pageScript, shot } from "./offline-fixture";

const f = offlineFixture();
const T0 = FROZEN_AT.getTime();

type Win = {
  __fakeBridge: { handlers: Record<string, (a: Record<string, unknown>) => unknown> };
  __release?: () => void;
  __hang?: boolean;
};

// One candidate in D:\rec (or two), a preprocess answer released by the test, and a progress
// feed that adds one scripted event per poll and, once they are used up, keeps its last
// snapshot (so updates go stale while polls go on). A poll can be made to hang.
interface Script {
  candidates: number;
  preprocess: unknown;
  events: { stage: string | null; status: string; elapsedMs?: number; isTerminal?: boolean }[];
  scan: unknown;
}
function singleScript(s: Script) {
  const w = window as unknown as Win;
  const h = w.__fakeBridge.handlers;
  const copy = (v: unknown) => JSON.parse(JSON.stringify(v));
  h.dialog_pick_file = () => "D:\\rec\\s1.kvd";
  h.dialog_pick_folder = () => "D:\\rec";
  const cand = (i: number) => ({
    label: `s${i}.kvd`,
    sessionPath: `D:\\rec\\s${i}.kvd`,
    sourcePaths: [`D:\\rec\\s${i}.kvd`],
    mergeUsed: false,
    sourceDirectory: "D:\\rec",
  });
  h.hybrid_resolve_session_input = (a) => ({
    inputPath: a.inputPath,
    candidates: Array.from({ length: s.candidates }, (_, i) => cand(i + 1)),
  });
  h.hybrid_scan_removable_kvd = () => copy(s.scan);
  let release: (v: unknown) => void = () => {};
  h.hybrid_preprocess = () => new Promise((r) => (release = r));
  w.__release = () => release(copy(s.preprocess));
  let shown = 0;
  let updated = 0;
  h.hybrid_get_progress = () => {
    if (w.__hang) return new Promise(() => {});
    if (shown < s.events.length) {
      shown += 1;
      updated = Date.now();
    }
    const events = s.events.slice(0, shown).map((e, i) => ({
      stage: e.stage,
      status: e.status,
      isTerminal: e.isTerminal ?? false,
      elapsedMs: e.elapsedMs ?? null,
      totalElapsedMs: i * 100,
      rawLine: `[tzor-progress] stage=${e.stage} status=${e.status}`,
      detail: null,
    }));
    return {
      runId: "x",
      updatedAtUnixMs: updated,
      finished: false,
      success: null,
      error: null,
      currentEvent: null,
      events,
    };
  };
}

const EMPTY_SCAN = { scannedAtUnixMs: T0, drives: [], files: [] };
const EVENTS = [
  { stage: "hybrid_preprocess", status: "start" },
  { stage: "hybrid_preprocess", status: "finish", elapsedMs: 5 },
  { stage: "worker_execute", status: "start" },
  { stage: "source_hash", status: "finish", elapsedMs: 120 },
  { stage: "qc", status: "start" },
];

async function openSingle(page: Page, script: Partial<Script> = {}) {
  const s: Script = {
    candidates: 1,
    preprocess: DESKTOP_ANSWERS.hybrid_preprocess,
    events: EVENTS,
    scan: EMPTY_SCAN,
    ...script,
  };
  await mountTool(page, f.server, "hybrid", { script: pageScript(singleScript, s) });
  await page.getByRole("tab", { name: "Single Session" }).click();
  await page.getByRole("button", { name: "Choose File" }).first().click();
  await page
    .getByRole("textbox", { name: "Session Data" })
    .evaluate((el) => (el as HTMLInputElement).value !== "" || Promise.reject(new Error("no path")));
}

const tile = (page: Page, label: string) => page.getByRole("group", { name: label, exact: true });

describe("Zerodu Vizavudoz: single session", () => {
  it("runs one session: the exact preprocess input, stage cards, stale notices, the verdict and the history", async () => {
    const page = f.page;
    await openSingle(page);
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    await page.getByText("Preprocess running").waitFor();
    const [call] = await callsOf(page, "hybrid_preprocess");
    expect(call.args.workerPath).toBeNull();
    expect(call.args.progressRunId).toMatch(/^\d+$/);
    expect(call.args.input).toEqual({
      session_data_path: "D:\\rec\\s1.kvd",
      resolved_source_paths: ["D:\\rec\\s1.kvd"],
      merge_used: false,
      session_sidecar_json: null,
      output_dir: "D:\\rec\\tzor_hybrid_output",
      device_family_hint: null,
      feature_profiles: [],
      force: false,
      emit_pelxon_open_bundle: true,
      processing_mode: "open_ready",
    });
    expect((await callsOf(page, "hybrid_resolve_session_input")).map((c) => c.args)).toEqual([
      { inputPath: "D:\\rec\\s1.kvd" },
    ]);

    // Polls every 450 ms, one more event each.
    await page.clock.runFor(450 * 4 + 10);
    expect((await callsOf(page, "hybrid_get_progress")).every((c) => c.args.runId === call.args.progressRunId)).toBe(
      true,
    );
    const cards = page.getByRole("list", { name: "Stage cards" });
    await cards.getByRole("listitem", { name: "Hash Sources" }).getByText("Completed in 120 ms").waitFor();
    await cards.getByRole("listitem", { name: "Run QC" }).getByText("In progress").waitFor();
    await cards.getByRole("listitem", { name: "Write Manifest" }).getByText("Waiting").waitFor();
    await page.getByText("2/7 stages").waitFor();
    expect(await tile(page, "Current Stage").textContent()).toContain("Run QC");

    // The feed stops changing: after 2.6 s the updates are stale, in alarm style.
    await page.clock.runFor(3_000);
    const stale = page.getByText(/^No update for /);
    await stale.waitFor();
    expect(await stale.getAttribute("data-style")).toBe("alarm");
    expect(await page.getByRole("status").getAttribute("data-style")).toBe("alarm");
    await page.getByText("Progress feed delayed").waitFor();
    await shot(page, "hybrid-single-stale");

    await page.evaluate(() => (window as unknown as Win).__release?.());
    await page.getByText("Latest preprocess snapshot").waitFor();
    const confidence = page.getByRole("region", { name: "Processing confidence" });
    await confidence.getByText("Needs attention", { exact: true }).waitFor();
    await confidence.getByText("Some fields are waiting for more comparison evidence.").waitFor();
    expect(await tile(page, "Bundle Counts").textContent()).toContain("channels=19, ticks=4, legacy=85");
    expect(await tile(page, "Missing Legacy Artifacts").textContent()).toContain("none");

    await page.getByRole("button", { name: "Open .tzodatai in PELXON" }).click();
    await page.getByRole("button", { name: "Open PELXON Bundle Folder" }).click();
    await page.getByRole("button", { name: "Open Output Folder" }).click();
    expect((await callsOf(page, "open_tzodatai_in_pelxon")).map((c) => c.args)).toEqual([
      { path: "/data/rec/core-min/core-min.tzodatai" },
    ]);
    expect((await callsOf(page, "open_path_in_explorer")).map((c) => c.args.path)).toEqual([
      "/data/rec/core-min/tzor_hybrid_output/core-min/pelxon_open",
      "/data/rec/core-min",
    ]);

    await page.getByRole("tab", { name: "Batch Home" }).click();
    const entry = page.getByRole("listitem", { name: "History core-min" });
    await entry.getByText("Studio file ready").waitFor();
    await entry
      .getByText("Review note: Respiration cycle count is low; respiration metrics may be unstable.")
      .waitFor();
    const stored = await page.evaluate(() =>
      JSON.parse(localStorage.getItem("tzor.hybridWorkbench.recentResults.v1") ?? "null"),
    );
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      key: "core-min-/data/rec/core-min/core-min.tzodatai",
      status: "blocked",
      elapsedMs: null,
    });
    await shot(page, "hybrid-single-done");
  });

  // Regression: with no worker to be found the run showed "Prepare Run · 0 %" for ever and its
  // failure only under the hidden technical details, while its progress was polled on and on.
  it("a run whose worker cannot be found says why beside Run Preprocess and stops polling", async () => {
    const page = f.page;
    await openSingle(page);
    await page.evaluate(() => {
      const h = (window as unknown as Win).__fakeBridge.handlers;
      h.hybrid_preprocess = () => {
        throw new Error("configured worker binary is invalid: /opt/tzor/missing-worker");
      };
      // The run's progress record is never written when the worker is not started.
      h.hybrid_get_progress = () => null;
    });
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    const failure = page.getByTestId("preprocess-failure");
    await failure.getByText("configured worker binary is invalid: /opt/tzor/missing-worker", { exact: true }).waitFor();
    await failure.getByText("Preprocess failed", { exact: true }).waitFor();
    await page.clock.runFor(2_000);
    const polls = (await callsOf(page, "hybrid_get_progress")).length;
    await page.clock.runFor(5_000);
    expect((await callsOf(page, "hybrid_get_progress")).length).toBe(polls);
    expect(await page.getByRole("button", { name: "Run Preprocess" }).isEnabled()).toBe(true);
  });

  // A run that also finished stages outside its plan read "12/8 stages".
  it("counts finished stages over the plan, whatever else the worker finished", async () => {
    const page = f.page;
    const plan = [
      "hybrid_preprocess",
      "worker_execute",
      "source_hash",
      "qc",
      "raw_parity",
      "pelxon_open_bundle",
      "manifest_write",
    ];
    const extra = ["store_write", "sidecar_hash", "legacy_parity", "feature_profiles", "canonical_store"];
    await openSingle(page, {
      events: [...plan, ...extra].map((stage, i) => ({ stage, status: "finish", elapsedMs: 10 + i })),
    });
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    await page.clock.runFor(450 * 13 + 10);
    await page.getByText("7/7 stages", { exact: true }).waitFor();
    expect(await page.getByText(/^\d+\/7 stages$/).textContent()).toBe("7/7 stages");
  });

  it("a late poll alone raises the notice in plain style", async () => {
    const page = f.page;
    await openSingle(page, { events: EVENTS.slice(0, 1) });
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    await page.getByText("Preprocess running").waitFor();
    await page.clock.runFor(460);
    await page.evaluate(() => ((window as unknown as Win).__hang = true));
    await page.clock.runFor(1_800);
    await page.getByText("Progress feed delayed").waitFor();
    expect(await page.getByRole("status").getAttribute("data-style")).toBe("plain");
    await page.getByText(/^Updated .* ago$/).waitFor();
  });

  it("two candidates: Run Preprocess without a resolution starts nothing and shows the selector", async () => {
    const page = f.page;
    await openSingle(page, { candidates: 2 });
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    await page.getByRole("combobox", { name: "Candidate Session" }).waitFor();
    expect(await callsOf(page, "hybrid_preprocess")).toEqual([]);
    await page.getByRole("combobox", { name: "Candidate Session" }).selectOption({ label: "s2.kvd" });
    expect(await tile(page, "Resolved Worker Session").textContent()).toContain("D:\\rec\\s2.kvd");
    expect(await tile(page, "Output Folder").textContent()).toContain("D:\\rec\\tzor_hybrid_output");
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    await expect
      .poll(async () =>
        (await callsOf(page, "hybrid_preprocess")).map(
          (c) => (c.args.input as { session_data_path: string }).session_data_path,
        ),
      )
      .toEqual(["D:\\rec\\s2.kvd"]);
  });

  it("an answer without cache_status is an error in Technical details and adds no history", async () => {
    const page = f.page;
    const broken = { ...(DESKTOP_ANSWERS.hybrid_preprocess as Record<string, unknown>) };
    delete broken.cache_status;
    await openSingle(page, { preprocess: broken });
    await page.getByRole("button", { name: "Run Preprocess" }).click();
    await page.evaluate(() => (window as unknown as Win).__release?.());
    await page.getByText("Latest preprocess snapshot").waitFor();
    await page.getByRole("button", { name: "Show details" }).click();
    expect(await page.getByRole("textbox", { name: "Preprocess result" }).inputValue()).toBe(
      "hybrid_preprocess: cache_status: expected string",
    );
    expect(await page.evaluate(() => localStorage.getItem("tzor.hybridWorkbench.recentResults.v1"))).toBe("[]");
  });
});

describe("Zerodu Vizavudoz: manifest and export", () => {
  it("shows the validated manifest and the lean worker's refusal", async () => {
    const page = f.page;
    await mountTool(page, f.server, "hybrid", {
      bridge: {
        failing: {
          hybrid_export_bundle: "hybrid worker failed: error: unrecognized subcommand 'hybrid-export-bundle'",
        },
      },
    });
    await page.getByRole("tab", { name: "Manifest & Export" }).click();
    await page.getByRole("textbox", { name: "Session ID" }).fill("core-min");
    await page.getByRole("button", { name: "Load Manifest" }).click();
    await page.getByRole("button", { name: "Load Export Bundle" }).click();
    const manifest = page.getByRole("textbox", { name: "Manifest", exact: true });
    await expect.poll(() => manifest.inputValue()).toContain('"source_raw_sha256"');
    const shown = JSON.parse(await manifest.inputValue());
    expect(shown.session_id).toBe("core-min");
    // The cache state is shown as the page reads it: its defaults filled in, its unknown members gone.
    expect(shown.pelxon_cache_state.completion.load_changeables).toBe(false);
    expect(Object.keys(shown.pelxon_cache_state.beats_domain)).toEqual([
      "authority",
      "ready",
      "background_enrichment_required",
      "background_state",
      "reason",
      "last_transition_unix_s",
    ]);
    await expect
      .poll(() => page.getByRole("textbox", { name: "Export Bundle" }).inputValue())
      .toBe("hybrid worker failed: error: unrecognized subcommand 'hybrid-export-bundle'");
    expect((await callsOf(page, "hybrid_session_manifest")).map((c) => c.args)).toEqual([
      { workerPath: null, outputDir: "./.tzor_store/hybrid", input: { session_id: "core-min" } },
    ]);
    expect((await callsOf(page, "hybrid_export_bundle")).map((c) => c.args)).toEqual([
      { workerPath: null, outputDir: "./.tzor_store/hybrid", input: { session_id: "core-min", artifact_set: null } },
    ]);
    await shot(page, "hybrid-manifest");
  });
});

// A scan of `files` recordings on one card (after `clearAt` scans, the card shows one file less
// so the selection is re-read), and a batch answer of `entries` results.
function intakeScript(s: { files: number; entries: number; t0: number }) {
  const w = window as unknown as Win;
  const h = w.__fakeBridge.handlers;
  const file = (i: number) => ({
    id: `/media/u/CARD/s${String(i).padStart(2, "0")}.kvd`,
    label: `s${i}.kvd`,
    sessionPath: `/media/u/CARD/s${String(i).padStart(2, "0")}.kvd`,
    sourcePaths: [`/media/u/CARD/s${i}.kvd`],
    mergeUsed: i === 2,
    sizeBytes: 1_536,
    modifiedUnixS: 1_767_225_000 - i,
    estimatedProcessingMs: 1_000,
    confidence: i % 2 === 0 ? "Medium" : "High",
    routeLabel: i === 1 ? "duplicate of stored session" : "new session",
    mountPoint: "/media/u/CARD",
    sourceDirectory: "/media/u/CARD",
  });
  h.hybrid_scan_removable_kvd = () => ({
    scannedAtUnixMs: Date.now(),
    drives: [
      {
        id: "/media/u/CARD",
        label: "CARD",
        mountPoint: "/media/u/CARD",
        state: "ready",
        fileCount: s.files,
        totalSizeBytes: s.files * 1_536,
        latestModifiedUnixS: 1_767_225_000,
      },
    ],
    files: Array.from({ length: s.files }, (_, i) => file(i + 1)),
  });
  const entry = (i: number) => ({
    session_path: `/media/u/CARD/s${String(i).padStart(3, "0")}.kvd`,
    status: i % 10 === 0 ? "failed" : "ok",
    operator_status: i % 10 === 0 ? "failed" : i % 3 === 0 ? "openable_with_enrichment" : "openable",
    error: i % 10 === 0 ? "decode failed" : null,
    cache_status: i % 2 === 0 ? "hit" : "miss",
    tzodatai_path: `/media/u/CARD/s${i}.tzodatai`,
    tzodatai_exists: i % 10 !== 0,
    tzodatai_size_bytes: 48_213,
    total_elapsed_ms: i * 10,
    stage_durations_ms: { qc: 100, raw_parity: 20 },
    pelxon_cache_state: null,
    warnings: [],
  });
  h.hybrid_batch_run = () => ({
    total: s.entries,
    completed: s.entries - Math.floor(s.entries / 10),
    failed: Math.floor(s.entries / 10),
    results: Array.from({ length: s.entries }, (_, i) => entry(i + 1)),
  });
  h.hybrid_get_progress = () => null;
}

describe("Zerodu Vizavudoz: intake and batches", () => {
  it("a scan fills the header and Intake Lab; Clear Selection lasts until the next scan; Process Selected runs an intake batch", async () => {
    const page = f.page;
    await mountTool(page, f.server, "hybrid", {
      script: pageScript(intakeScript, { files: 31, entries: 100, t0: T0 }),
    });
    expect(await tile(page, "Mounted cards").textContent()).toContain("1");
    await expect.poll(async () => tile(page, "kvd detected").textContent()).toContain("31");
    expect(await tile(page, "Selected").textContent()).toContain("12.0 KB queued");
    await page.getByText("Last scan: 12:00:00 AM").waitFor();

    await page.getByRole("button", { name: "Open Intake Lab" }).click();
    await page.getByRole("group", { name: "Drive CARD" }).getByText("31 candidate kvd files").waitFor();
    await page.getByText("Showing 30 of 31 candidate files to keep scrolling smooth.").waitFor();
    expect(await page.getByRole("list", { name: "Candidate files" }).getByRole("listitem").count()).toBe(30);
    const first = page.getByRole("listitem", { name: "/media/u/CARD/s01.kvd" });
    expect(await first.getByText("duplicate of stored session").getAttribute("data-style")).toBe("alarm");
    await page.getByRole("listitem", { name: "/media/u/CARD/s02.kvd" }).getByText("multipart").waitFor();
    await first.getByText(/1 source file · est\. 1\.00 s/).waitFor();
    await page.getByRole("button", { name: "Show all files" }).click();
    expect(await page.getByRole("list", { name: "Candidate files" }).getByRole("listitem").count()).toBe(31);
    await shot(page, "hybrid-intake");

    await page.getByRole("button", { name: "Clear Selection" }).click();
    expect(await tile(page, "Selected Sessions").textContent()).toContain("0");
    await page.clock.runFor(5_000);
    await expect.poll(async () => tile(page, "Selected Sessions").textContent()).toContain("8");
    await first.getByRole("checkbox", { name: "Select" }).uncheck();
    expect(await tile(page, "Selected Sessions").textContent()).toContain("7");

    await page.getByRole("button", { name: "Process Selected to .tzodatai" }).click();
    await page.getByRole("tab", { name: "Batch Home", selected: true }).waitFor();
    const [batch] = await callsOf(page, "hybrid_batch_run");
    const paths = Array.from({ length: 7 }, (_, i) => `/media/u/CARD/s${String(i + 2).padStart(2, "0")}.kvd`);
    expect(batch.args.progressRunId).toBe(`${T0 + 5_000}-intake-batch`);
    expect(batch.args.input).toEqual({
      session_paths: paths,
      directory: null,
      recursive: true,
      output_dir: "/media/u/CARD/tzor_hybrid_output",
      device_family_hint: null,
      feature_profiles: [],
      force: false,
      concurrency: 1,
      continue_on_error: true,
      processing_mode: "open_ready",
    });
    expect(await page.getByRole("textbox", { name: "Explicit Session Paths" }).inputValue()).toBe(paths.join("\n"));
    expect(await page.getByRole("textbox", { name: "Directory" }).inputValue()).toBe("");

    // 100 entries: 80 rows, the cap text, the counters and the failed list.
    const rows = page.getByRole("table", { name: "Batch results" }).locator("tbody tr");
    await page.getByText("Showing 80 of 100 sessions to keep scrolling responsive.").waitFor();
    expect(await rows.count()).toBe(80);
    expect(await tile(page, "Files Ready").textContent()).toContain("60");
    expect(await tile(page, "Needs Review").textContent()).toContain("30");
    expect(await tile(page, "Failed").first().textContent()).toContain("10");
    expect(await tile(page, "Cache Hits").textContent()).toContain("50");
    expect(await tile(page, "Slowest Steps").textContent()).toContain("Run QC: 10.0 s | Build Direct Handoff: 2.00 s");
    await page.getByText("90/100 completed").waitFor();
    await page.getByText("90% success").waitFor();
    const failed = (await page.getByRole("textbox", { name: "Failed Sessions" }).inputValue()).split("\n");
    expect(failed).toHaveLength(10);
    expect(failed[0]).toBe("/media/u/CARD/s010.kvd -> decode failed");
    // Sorted by status, failed first; by elapsed, the longest first.
    expect(await rows.first().locator("td").first().textContent()).toBe("/media/u/CARD/s010.kvd");
    await page.getByRole("combobox", { name: "Batch result sort order" }).selectOption({ label: "Sort: elapsed" });
    expect(await rows.first().locator("td").first().textContent()).toBe("/media/u/CARD/s100.kvd");
    await rows.first().getByText("missing", { exact: true }).waitFor();
    await rows.nth(1).getByText("ready - 48213 bytes").waitFor();
    await page.getByRole("button", { name: "Show all rows" }).click();
    expect(await rows.count()).toBe(100);
    expect(await tile(page, "Last Batch").textContent()).toContain("90/100");
    expect(await tile(page, "Output Folder").textContent()).toContain("/media/u/CARD/tzor_hybrid_output");
    expect(
      await page.evaluate(
        () => JSON.parse(localStorage.getItem("tzor.hybridWorkbench.recentResults.v1") ?? "[]").length,
      ),
    ).toBe(12);
    await shot(page, "hybrid-batch");
  });

  // A finished batch read "5/5 completed" beside "Completed 0 · Remaining 5 · Waiting for the
  // worker…", and "Files Ready 0" beside five rows marked Ready.
  it("a finished batch counts its sessions and its ready files from its result's entries", async () => {
    const page = f.page;
    await mountTool(page, f.server, "hybrid", {
      script: pageScript((t0: number) => {
        const h = (window as unknown as Win).__fakeBridge.handlers;
        h.hybrid_scan_removable_kvd = () => ({ scannedAtUnixMs: t0, drives: [], files: [] });
        const entry = (i: number) => ({
          session_path: `/data/rec/s${i}.kvd`,
          status: "completed",
          operator_status: "openable_with_enrichment",
          handoff_status: "ready",
          cache_status: "miss",
          total_elapsed_ms: 1_000 * i,
          warnings: [],
        });
        h.hybrid_batch_run = () => ({ total: 5, completed: 5, failed: 0, results: [1, 2, 3, 4, 5].map(entry) });
        // The worker's lines name the batch, never a session.
        const line = (status: string, terminal: boolean) => ({
          stage: "hybrid_batch_run",
          status,
          isTerminal: terminal,
          elapsedMs: null,
          totalElapsedMs: 10,
          rawLine: "",
          detail: { session_count_hint: 5 },
        });
        h.hybrid_get_progress = () => ({
          updatedAtUnixMs: t0,
          finished: true,
          success: true,
          events: [line("start", false), line("complete", true)],
        });
      }, T0),
    });
    await page
      .getByRole("textbox", { name: "Explicit Session Paths" })
      .fill([1, 2, 3, 4, 5].map((i) => `/data/rec/s${i}.kvd`).join("\n"));
    await page.getByRole("button", { name: "Run Batch" }).click();
    await page.getByText("5/5 completed", { exact: true }).waitFor();
    await page.clock.runFor(800);
    const live = page.getByRole("region", { name: "Live Batch Progress" });
    await live.waitFor();
    await expect.poll(async () => tile(page, "Completed").textContent()).toContain("5");
    expect(await tile(page, "Remaining").textContent()).toContain("0");
    expect(await live.getByText("Waiting for the worker to report discovered sessions.").count()).toBe(0);
    expect(await live.getByRole("list", { name: "Batch sessions" }).getByRole("listitem").count()).toBe(5);

    const files = page.getByRole("table", { name: "Batch results" }).locator("tbody tr td:nth-child(4)");
    expect(await files.allTextContents()).toEqual(Array(5).fill("Ready, needs review"));
    expect(await tile(page, "Files Ready").textContent()).toContain("0");
    expect(await tile(page, "Needs Review").textContent()).toContain("5");
  });

  it("Run Batch sends the explicit paths and the directory; a directory batch writes beside it", async () => {
    const page = f.page;
    await mountTool(page, f.server, "hybrid", { script: pageScript(intakeScript, { files: 0, entries: 2, t0: T0 }) });
    const run = page.getByRole("button", { name: "Run Batch" });
    expect(await run.isDisabled()).toBe(true);
    await page.getByRole("textbox", { name: "Explicit Session Paths" }).fill("/data/rec/a.kvd, /data/rec/b.kvd\n");
    await page
      .getByText("Parsed inputs: 2. Directory scanning remains optional when explicit paths are provided.")
      .waitFor();
    expect(await tile(page, "Batch Root").textContent()).toContain("Explicit session list");
    expect(await tile(page, "Output Folder").textContent()).toContain("/data/rec/tzor_hybrid_output");
    await page.getByRole("checkbox", { name: "Recurse into subdirectories" }).uncheck();
    await run.click();
    await page.getByText("2/2 completed").waitFor();
    const [batch] = await callsOf(page, "hybrid_batch_run");
    expect(batch.args.progressRunId).toBe(`${T0}-batch`);
    expect(batch.args.input).toMatchObject({
      session_paths: ["/data/rec/a.kvd", "/data/rec/b.kvd"],
      directory: null,
      recursive: false,
      output_dir: "/data/rec/tzor_hybrid_output",
    });
    await page.getByRole("tab", { name: "Intake Lab" }).click();
    await page.getByText("No kvd files found").waitFor();
  });
});

describe("Zerodu Vizavudoz: the windowed results table", () => {
  // The page's clock is paused, and the table reads a scroll in the next frame.
  const scrollTo = async (page: Page, y: number) => {
    await page.evaluate((to) => window.scrollTo(0, to), y);
    await page.clock.runFor(50);
  };
  const drawn = (page: Page) =>
    page.locator("tr[data-row-key]").evaluateAll((rows) => rows.map((r) => r.querySelector("td")?.textContent ?? ""));

  it("draws its head and the rows near the view, keeps its rows and what is seen, and keeps the focus and Tab through a scroll", async () => {
    const page = f.page;
    await page.setViewportSize({ width: 1400, height: 900 });
    await mountTool(page, f.server, "hybrid", { script: pageScript(intakeScript, { files: 0, entries: 100, t0: T0 }) });
    await page.getByRole("textbox", { name: "Explicit Session Paths" }).fill("/media/u/CARD/s001.kvd");
    await page.getByRole("button", { name: "Run Batch" }).click();
    await page.getByText("Showing 80 of 100 sessions to keep scrolling responsive.").waitFor();
    const rows = page.getByRole("table", { name: "Batch results" }).locator("tbody tr");
    expect(await rows.count()).toBe(80);
    const top = await drawn(page);
    expect(top[0]).toBe("/media/u/CARD/s010.kvd");
    expect(top.length).toBeLessThan(40);
    // After a scroll into the middle the row in the view's centre stays where it is seen while
    // the rows around it are drawn and measured.
    const length = await page.evaluate(() => document.documentElement.scrollHeight);
    await scrollTo(page, Math.round(length / 2));
    const centre = () =>
      page.evaluate(() => {
        const tr = document.elementFromPoint(700, 450)?.closest("tr[data-row-key]");
        return tr
          ? { path: tr.querySelector("td")?.textContent, top: Math.round(tr.getBoundingClientRect().top) }
          : null;
      });
    const seen = await centre();
    expect(seen).not.toBeNull();
    await page.clock.runFor(100);
    expect(await centre()).toEqual(seen);
    expect(await drawn(page)).not.toContain(top[top.length - 1]);

    // The end of the page moves as the rows near it are measured: scroll until the last is drawn.
    await expect
      .poll(async () => {
        await scrollTo(page, await page.evaluate(() => document.documentElement.scrollHeight));
        return rows.last().getAttribute("data-row-key");
      })
      .not.toBeNull();
    const bottom = await drawn(page);
    const last = bottom[bottom.length - 1];
    const before = bottom[bottom.length - 2];

    const row = (path: string) => page.locator("tr[data-row-key]", { has: page.getByText(path, { exact: true }) });
    await row(before).getByRole("button", { name: "Folder" }).focus();
    await scrollTo(page, 0);
    await page.locator("tr[data-row-key]").first().waitFor();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    expect(await drawn(page)).toEqual(expect.arrayContaining([top[0], before, last]));
    const focused = () =>
      page.evaluate(() => document.activeElement?.closest("tr")?.querySelector("td")?.textContent ?? null);
    expect(await focused()).toBe(before);
    // Tab leaves the focused row for the next one, though the view is far from both.
    await page.keyboard.press("Tab");
    expect(await focused()).toBe(last);
  });
});

describe("Zerodu Vizavudoz: narrow windows", () => {
  // Narrow cards broke words in their middle ("proce ssing").
  // 1,300 px gives the side column of the two-column layout its narrowest cards.
  it.each([760, 1300])("at %i px wraps its texts at spaces; only paths may break inside", async (width) => {
    const page = f.page;
    await page.setViewportSize({ width, height: 900 });
    await mountTool(page, f.server, "hybrid", { script: pageScript(intakeScript, { files: 3, entries: 4, t0: T0 }) });
    await page.getByRole("button", { name: "Run Batch" }).waitFor();
    const tabs = ["Batch Home", "Intake Lab", "Single Session"];
    for (const name of tabs) {
      await page.getByRole("tab", { name }).click();
      const broken = await page.getByTestId("tool-hybrid").evaluate((root) => {
        const out: string[] = [];
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const el = node.parentElement;
          if (!el || el.closest(".tzor-path, textarea, input, pre, code, svg") || el.getClientRects().length === 0)
            continue;
          const text = node.textContent ?? "";
          // Spaces and hyphens are where a line may end.
          for (const m of text.matchAll(/[^\s-]+/g)) {
            const range = document.createRange();
            range.setStart(node, m.index ?? 0);
            range.setEnd(node, (m.index ?? 0) + m[0].length);
            const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
            // A word wider than its box may break; any other word keeps to one line.
            if (lines.size > 1 && range.getBoundingClientRect().width < el.clientWidth) out.push(m[0]);
          }
        }
        return out;
      });
      expect([name, broken]).toEqual([name, []]);
    }
  });
});
