/*
 * Checks three pieces of the hybrid documents without starting a worker process. One test turns
 * worker output lines into progress events and compares their JSON. Another feeds hand-made events
 * into a per-run progress store under a fixed clock and follows the outcome flags from first event
 * to reset. The last reads preprocess and batch results from JSON text and pins the defaults, the
 * key order and the exact error texts.
 */
#include <gtest/gtest.h>

#include <tzor/base/clock.hpp>
#include <tzor/format_kvd/preprocess_result.hpp>
#include <tzor/json/typed.hpp>

#include "hybrid/progress_store.hpp"
#include "hybrid/worker_documents.hpp"

namespace tzor::studio::hybrid {
namespace {

struct LineCase {
  const char* name;
  const char* line;
  const char* expected_json;  // the event written for total 5
};

TEST(ProgressLine, ParsesTheWorkersGrammar) {
  // The rows pin these rules: the raw line is kept trimmed, and the prefix match is
  // case-sensitive, so a line with another prefix yields an event with null fields. For a repeated
  // key the last one wins even when it is unreadable: elapsed_ms=3 followed by elapsed_ms=-1 gives
  // null, not 3. Detail begins at the first " detail=" with its leading space, so a later one
  // inside the JSON stays text, and a detail= right after the prefix gives null.
  const LineCase cases[] = {
      {"full", "[tzor-progress] stage=source_hash status=start elapsed_ms=12 detail=[1,2]",
       R"({"runId":null,"rawLine":"[tzor-progress] stage=source_hash status=start elapsed_ms=12 detail=[1,2]","stage":"source_hash","status":"start","elapsedMs":12,"totalElapsedMs":5,"detail":[1,2],"isTerminal":false})"},
      {"trimmed", "  [tzor-progress] stage=a status=b\t",
       R"({"runId":null,"rawLine":"[tzor-progress] stage=a status=b","stage":"a","status":"b","elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"other case", "[TZOR-progress] stage=a",
       R"({"runId":null,"rawLine":"[TZOR-progress] stage=a","stage":null,"status":null,"elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"prefix alone", "[tzor-progress]",
       R"({"runId":null,"rawLine":"[tzor-progress]","stage":null,"status":null,"elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"plus and last wins", "[tzor-progress] stage=x stage= elapsed_ms=+7",
       R"({"runId":null,"rawLine":"[tzor-progress] stage=x stage= elapsed_ms=+7","stage":"","status":null,"elapsedMs":7,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"unreadable elapsed after a readable one", "[tzor-progress] elapsed_ms=3 elapsed_ms=-1",
       R"({"runId":null,"rawLine":"[tzor-progress] elapsed_ms=3 elapsed_ms=-1","stage":null,"status":null,"elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"2^64", "[tzor-progress] elapsed_ms=18446744073709551616",
       R"({"runId":null,"rawLine":"[tzor-progress] elapsed_ms=18446744073709551616","stage":null,"status":null,"elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"bad detail", "[tzor-progress] stage=s status=t detail={nope",
       R"({"runId":null,"rawLine":"[tzor-progress] stage=s status=t detail={nope","stage":"s","status":"t","elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
      {"detail sorted, second split kept",
       R"([tzor-progress] stage=s detail={"z":1,"a":" detail=x"})",
       R"({"runId":null,"rawLine":"[tzor-progress] stage=s detail={\"z\":1,\"a\":\" detail=x\"}","stage":"s","status":null,"elapsedMs":null,"totalElapsedMs":5,"detail":{"a":" detail=x","z":1},"isTerminal":false})"},
      {"rest starts with detail=", "[tzor-progress] detail={\"a\":1} stage=q",
       R"({"runId":null,"rawLine":"[tzor-progress] detail={\"a\":1} stage=q","stage":"q","status":null,"elapsedMs":null,"totalElapsedMs":5,"detail":null,"isTerminal":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 5 comes back as totalElapsedMs, which is the caller's own measure and independent of the
    // elapsed_ms inside the line. Comparing whole strings also pins key order and the written
    // nulls.
    EXPECT_EQ(write_json(parse_progress_line(c.line, 5)), c.expected_json);
  }
}

// Builds an event with just the fields the store test looks at. The raw line is put together
// before status is moved from, since the moved string could be empty afterwards.
WorkerProgressEvent event(std::string status, bool terminal = false) {
  WorkerProgressEvent e;
  e.raw_line = "line " + status;
  e.status = std::move(status);
  e.is_terminal = terminal;
  return e;
}

TEST(ProgressStore, KeepsTheNewestEventsAndTheOutcome) {
  base::FakeClock clock(1234);
  // Puts the fake clock in place for this scope, which makes the updatedAtUnixMs of 1234 in the
  // reset check predictable.
  base::ScopedClock scoped(clock);
  WorkerProgressRuns progress;
  const std::optional<std::string> id = "run-1";
  // Without a run id there is nothing to file the event under, so no run may be created.
  record_worker_progress(&progress, std::nullopt, event("ignored"));
  EXPECT_TRUE(progress.runs.empty());

  // One event more than the store holds. Statuses run from "0" to "200"; the oldest is dropped,
  // which leaves "1" at the front and 200 events in total.
  for (int i = 0; i < 201; ++i) record_worker_progress(&progress, id, event(std::to_string(i)));
  auto s = worker_progress_snapshot(progress, "run-1");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->events.size(), kMaxProgressEvents);
  EXPECT_EQ(s->events.front().status, "1");
  EXPECT_EQ(s->current_event->status, "200");
  EXPECT_FALSE(s->finished);

  // A terminal event ends the run, but a status the store does not know as an outcome leaves
  // success unset. The "complete" event that follows is what turns it to true.
  record_worker_progress(&progress, id, event("other", true));
  s = worker_progress_snapshot(progress, "run-1");
  EXPECT_TRUE(s->finished);
  EXPECT_FALSE(s->success.has_value());
  record_worker_progress(&progress, id, event("complete", true));
  EXPECT_EQ(worker_progress_snapshot(progress, "run-1")->success, true);
  // An explicit finish overrides the success already taken from the "complete" event.
  finish_worker_progress(&progress, id, false, "boom");
  s = worker_progress_snapshot(progress, "run-1");
  EXPECT_EQ(s->success, false);
  EXPECT_EQ(s->error, "boom");
  // Finishing again without an error must clear the stored "boom", otherwise a successful run
  // would still show the old message.
  finish_worker_progress(&progress, id, true, std::nullopt);
  EXPECT_FALSE(worker_progress_snapshot(progress, "run-1")->error.has_value());

  // Reset leaves an empty entry for the run rather than removing it, so a snapshot still exists.
  // An id that was never recorded gives no snapshot at all.
  reset_worker_progress(progress, "run-1");
  EXPECT_EQ(
      write_json(*worker_progress_snapshot(progress, "run-1")),
      R"({"runId":"run-1","events":[],"currentEvent":null,"finished":false,"success":null,"error":null,"updatedAtUnixMs":1234})");
  EXPECT_FALSE(worker_progress_snapshot(progress, "never"));
}

TEST(WorkerDocuments, PreprocessAndBatchResultsReadWithTheirDefaultsAndLengths) {
  using format_kvd::HybridBatchRunResult;
  using format_kvd::HybridPreprocessResult;
  // Holds the required keys and nothing else. The keys left out must be filled in by the reader,
  // for instance an empty worker_version and the research_bundle mode.
  const std::string minimal =
      R"({"session_id":"s","session_dir":"d","manifest_path":"m","cache_status":"c",)"
      R"("stages_completed":[],"artifacts":{}})";
  auto r = HybridPreprocessResult::deserialize(minimal);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->worker_version, "");
  EXPECT_EQ(r->processing_mode, format_kvd::HybridProcessingMode::research_bundle);
  // The compact UI text: all 25 keys in record order, nulls written.
  EXPECT_EQ(
      json::write(*r),
      R"({"session_id":"s","session_dir":"d","manifest_path":"m","cache_status":"c",)"
      R"("worker_version":"","processing_mode":"research_bundle","stages_completed":[],)"
      R"("artifacts":{},"resolved_source_paths":[],"merge_used":false,"pelxon_open_dir":null,)"
      R"("pelxon_cache_state_path":null,"pelxon_cache_state":null,)"
      R"("generated_pelxon_channels":[],"generated_derived_channels":[],)"
      R"("generated_legacy_artifacts":[],"pelxon_bundle_channel_count":null,)"
      R"("pelxon_bundle_tick_file_count":null,"legacy_artifact_count":null,)"
      R"("missing_expected_channel_families":[],"missing_expected_legacy_artifacts":[],)"
      R"("session_resolution_elapsed_ms":null,"raw_parity_elapsed_ms":null,)"
      R"("legacy_parity_elapsed_ms":null,"research_bundle_elapsed_ms":null})");
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads
  };
  // A record may also come as an array in field order. Three elements stop at index 3, the
  // required cache_status, hence "invalid length 3". With five, processing_mode at index 5 takes
  // its default and the required stages_completed at index 6 fails, hence "invalid length 6".
  // Eight elements cover the last required field, artifacts, and the rest default. 4294967296 is
  // 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {"empty object", "{}", "missing field `session_id` at line 1 column 2"},
      {"worker_version null", R"({"worker_version":null})",
       "invalid type: null, expected a string at line 1 column 22"},
      {"three elements", R"(["a","b","c"])",
       "invalid length 3, expected struct HybridPreprocessResult with 25 elements at line 1 column "
       "13"},
      {"five elements", R"(["a","b","c","d","v"])",
       "invalid length 6, expected struct HybridPreprocessResult with 25 elements at line 1 column "
       "21"},
      {"eight elements", R"(["a","b","c","d","v","full",[],{}])", nullptr},
      {"count too large", R"({"legacy_artifact_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = HybridPreprocessResult::deserialize(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << got.error().text();
    } else {
      // Stops here if the text was accepted, because there would be no error to read in the next
      // check.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // The bad value is reported ahead of the missing keys, at column 11 where the number ends.
  auto batch = HybridBatchRunResult::deserialize(R"({"total":-1})");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().text(),
            "invalid value: integer `-1`, expected usize at line 1 column 11");
  // The outer record is complete, so the failure comes from inside the results array: its entry
  // lacks session_path. The position is left out of the comparison.
  auto entry = HybridBatchRunResult::deserialize(
      R"({"total":1,"completed":1,"failed":0,"results":[{"status":"ok"}]})");
  ASSERT_FALSE(entry);
  EXPECT_TRUE(entry.error().text().starts_with("missing field `session_path`"))
      << entry.error().text();
}

}  // namespace
}  // namespace tzor::studio::hybrid
