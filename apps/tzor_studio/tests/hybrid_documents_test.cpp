/*
 * Checks the two steps that worker progress passes through: parse_progress_line turns a stderr
 * line into an event, and the store collects events by run id and tracks the outcome. Both are
 * compared largely through the JSON written for them, so key names, key order and nulls are fixed
 * here too. The store part is one sequence in which each check builds on the calls before it.
 */
#include <gtest/gtest.h>

#include <tzor/base/clock.hpp>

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
  // A line that does not fit keeps its raw text, with null for what could not be read. The last
  // use of a key wins even when it is worse: an empty stage replaces x, and -1 turns a readable 3
  // into null. 18446744073709551616 is one more than 64 unsigned bits hold. Detail starts at the
  // first " detail=" and runs to the end of the line, so a later one stays inside its JSON string.
  // When it directly follows the prefix it is not taken as detail, and stage=q is still read.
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
    EXPECT_EQ(write_json(parse_progress_line(c.line, 5)), c.expected_json);
  }
}

WorkerProgressEvent event(std::string status, bool terminal = false) {
  WorkerProgressEvent e;
  // Built before status is moved from on the next line.
  e.raw_line = "line " + status;
  e.status = std::move(status);
  e.is_terminal = terminal;
  return e;
}

TEST(ProgressStore, KeepsTheNewestEventsAndTheOutcome) {
  // Holds time at 1234, the value the written updatedAtUnixMs must show. The clock is declared
  // before the scope that installs it, so it outlives it.
  base::FakeClock clock(1234);
  base::ScopedClock scoped(clock);
  SidecarState state;
  const std::optional<std::string> id = "run-1";
  // Without a run id there is no record to add to, and none is created.
  record_worker_progress(&state, std::nullopt, event("ignored"));
  EXPECT_TRUE(state.worker_progress.empty());

  // 201 events, "0" to "200", exceed the limit by one, so the oldest is dropped and "1" leads.
  for (int i = 0; i < 201; ++i) record_worker_progress(&state, id, event(std::to_string(i)));
  auto s = worker_progress_snapshot(state, "run-1");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->events.size(), kMaxProgressEvents);
  EXPECT_EQ(s->events.front().status, "1");
  EXPECT_EQ(s->current_event->status, "200");
  EXPECT_FALSE(s->finished);

  // Any terminal event finishes the run, but only "complete" says it succeeded.
  record_worker_progress(&state, id, event("other", true));
  s = worker_progress_snapshot(state, "run-1");
  EXPECT_TRUE(s->finished);
  EXPECT_FALSE(s->success.has_value());
  record_worker_progress(&state, id, event("complete", true));
  EXPECT_EQ(worker_progress_snapshot(state, "run-1")->success, true);
  // The explicit outcome replaces the success set by the event; a later finish without an error
  // clears the old text.
  finish_worker_progress(&state, id, false, "boom");
  s = worker_progress_snapshot(state, "run-1");
  EXPECT_EQ(s->success, false);
  EXPECT_EQ(s->error, "boom");
  finish_worker_progress(&state, id, true, std::nullopt);
  EXPECT_FALSE(worker_progress_snapshot(state, "run-1")->error.has_value());

  // A reset run still has a snapshot, though an empty one, while an unknown id has none.
  reset_worker_progress(state, "run-1");
  EXPECT_EQ(
      write_json(*worker_progress_snapshot(state, "run-1")),
      R"({"runId":"run-1","events":[],"currentEvent":null,"finished":false,"success":null,"error":null,"updatedAtUnixMs":1234})");
  EXPECT_FALSE(worker_progress_snapshot(state, "never"));
}

}  // namespace
}  // namespace tzor::studio::hybrid
