#include "hybrid/worker_host.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "hybrid/hybrid_test_support.hpp"
#include "hybrid/progress_store.hpp"

namespace tzor::studio::hybrid {
namespace {
namespace fs = std::filesystem;
using testing::FakeWorkerScript;
using testing::ScopedEnv;

// The static null lets a missing key return a reference too, so missing and null look alike to the
// caller. A found value lives inside v, which must outlive the reference.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const auto* f = v.find(key);
  return f != nullptr ? *f : kNull;
}

// Reads any JSON document, as the result readers do; its error text on failure.
std::expected<void, std::string> any_json(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error().text());
  return {};
}

// env holds pointers to progress and sink, so both are declared before it. The two ScopedEnv
// members clear settings of the machine that could otherwise change which worker is found.
struct HostFixture : ::testing::Test {
  testing::TempDir dir;
  WorkerProgressRuns progress;
  base::RecordingEventSink sink;
  // A beat every 20 ms gives a short test time to see one.
  WorkerHostEnv env{&progress, &sink, {}, std::chrono::milliseconds(20)};
  ScopedEnv no_bin{"TZOR_HYBRID_WORKER_BIN", std::nullopt};
  ScopedEnv no_dev{"TZOR_STUDIO_DEV_DIR", std::nullopt};

  HostFixture() { env.executable_dir = dir.path / "exe"; }

  // The store root lies two levels below the temporary folder, so the host has to create the
  // parent as well. Repeated calls give the same values, which lets tests use run() again for what
  // they expect.
  WorkerRun run(std::vector<std::string> args = {"hybrid-preprocess"}) {
    WorkerRun r;
    r.explicit_program = testing::fake_worker_path();
    r.store_root = (dir.path / "store" / "nested").string();
    r.args = std::move(args);
    r.run_id = "run-7";
    r.event_name = "hybrid-preprocess-progress";
    return r;
  }
  // Decodes what the sink holds at the time of the call, so it can be polled while a worker runs.
  std::vector<json::Value> events() {
    std::vector<json::Value> out;
    for (const auto& p : sink.payloads("hybrid-preprocess-progress"))
      out.push_back(*json::parse(p));
    return out;
  }
  // Dereferences without a check: call it only after a run that records under run-7.
  WorkerProgressSnapshot snapshot() { return *worker_progress_snapshot(progress, "run-7"); }
};

TEST_F(HostFixture, RunsTheWorkerAndForwardsEveryLineInOrder) {
  const fs::path gate = dir.path / "gate";
  // The stderr steps cover a line ending in \r\n, a line outside the progress grammar and a last
  // line with no newline. Each must arrive as one line without its ending.
  FakeWorkerScript script(dir.path, R"({"record":")" + (dir.path / "calls.jsonl").string() +
                                        R"(","steps":[
      {"stderr":"[tzor-progress] stage=decode status=start\r\n"},
      {"stderr":"plain words\n"},
      {"wait_for":")" + gate.string() + R"(","timeout_ms":20000},
      {"stderr":"[tzor-progress] stage=decode status=finish elapsed_ms=9"},
      {"stdout":"{\"ok\":true}\n"}]})");
  std::expected<void, std::string> result;
  std::string seen_stdout;
  // run_worker blocks until the worker ends, so it gets a thread of its own. result and
  // seen_stdout are read only after the join.
  std::thread runner([&] {
    result = run_worker(env, run({"hybrid-preprocess", "--session", "a b"}),
                        [&](const std::string& text) -> std::expected<void, std::string> {
                          seen_stdout = text;
                          return {};
                        });
  });
  // The worker waits at its gate until the heartbeat has been seen while it runs.
  for (int i = 0; i < 2000; ++i) {
    // Polling lasts about 10 s (2,000 turns of 5 ms), half of the 20 s the worker is told to wait
    // at its gate.
    bool beat = false;
    for (const auto& e : events())
      beat = beat || (at(e, "status") == json::Value("progress") &&
                      at(e, "stage") == json::Value("worker_execute"));
    if (beat) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Opened even when no beat was seen, so the join need not wait out the gate's timeout; the
  // missing beat then fails the count below.
  std::ofstream(gate) << "go";
  runner.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(seen_stdout, "{\"ok\":true}\n");

  const auto calls = script.recorded();
  ASSERT_EQ(calls.size(), 1u);
  // The store root goes before the caller's arguments, and "a b" stays one argument, so nothing
  // splits it at the space.
  EXPECT_EQ(json::to_string(at(calls[0], "argv")),
            json::to_string(json::Value(json::Array{testing::fake_worker_path(), "--store-root",
                                                    run().store_root, "hybrid-preprocess",
                                                    "--session", "a b"})));
  EXPECT_EQ(at(calls[0], "kind"), json::Value("lean"));
  EXPECT_TRUE(fs::is_directory(run().store_root));

  // Heartbeats interleave by time; everything else comes in a fixed order.
  std::vector<std::string> lines;
  int beats = 0;
  for (const auto& e : events()) {
    EXPECT_EQ(at(e, "runId"), json::Value("run-7"));
    if (at(e, "status") == json::Value("progress")) {
      ++beats;
      EXPECT_EQ(json::to_string(at(e, "detail")), R"({"mode":"heartbeat","source":"host"})");
      continue;
    }
    lines.push_back(at(e, "rawLine").as_string());
  }
  EXPECT_GE(beats, 1);
  // Three lines from the worker sit between the host's own start line and its finish and complete
  // lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[tzor-progress] stage=worker_execute status=start");
  EXPECT_EQ(lines[1], "[tzor-progress] stage=decode status=start");
  EXPECT_EQ(lines[2], "plain words");
  EXPECT_EQ(lines[3], "[tzor-progress] stage=decode status=finish elapsed_ms=9");
  // Only the start is compared, as the elapsed time differs from run to run.
  EXPECT_TRUE(
      lines[4].starts_with("[tzor-progress] stage=worker_execute status=finish elapsed_ms="));
  EXPECT_EQ(lines[5], "[tzor-progress] status=complete");
  const auto last = events().back();
  EXPECT_EQ(at(last, "isTerminal"), json::Value(true));
  EXPECT_TRUE(at(last, "stage").is_null());

  const auto s = snapshot();
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.success, true);
  EXPECT_FALSE(s.error);
}

TEST_F(HostFixture, WithoutAnEventNameNothingIsEmittedOrRecorded) {
  FakeWorkerScript script(dir.path,
                          R"({"steps":[{"stderr":"[tzor-progress] stage=a\n"},{"stdout":"1"}]})");
  // run() sets both a run id and an event name, so both are cleared here.
  auto r = run({"hybrid-session-manifest"});
  r.run_id.reset();
  r.event_name.reset();
  r.kind = WorkerKind::Either;
  ASSERT_TRUE(run_worker(env, r, any_json));
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(progress.runs.empty());
}

TEST_F(HostFixture, AnEventNameWithoutARunIdEmitsWithNullIdsAndRecordsNothing) {
  FakeWorkerScript script(dir.path, R"({"steps":[{"stderr":"x\n"},{"stdout":"1"}]})");
  env.heartbeat_period = std::chrono::hours(1);  // the worker ends long before a beat
  auto r = run();
  r.run_id.reset();
  ASSERT_TRUE(run_worker(env, r, any_json));
  EXPECT_TRUE(progress.runs.empty());
  std::vector<std::string> statuses;
  for (const auto& e : events()) {
    EXPECT_TRUE(at(e, "runId").is_null());
    statuses.push_back(at(e, "status").is_null() ? "-" : at(e, "status").as_string());
  }
  // The first and third are the host's own stage lines, "-" is the plain line x, which has no
  // status, and complete closes the run. A heartbeat would add "progress" to the list.
  EXPECT_EQ(statuses, (std::vector<std::string>{"start", "-", "finish", "complete"}));
}

// The error returned to the caller and the one stored in the record can differ, so each has its
// own field. terminal_complete says which closing event is expected, which depends on the exit
// status and not on the result.
struct FailureCase {
  const char* name;
  const char* script;
  std::string expected;  // {program} stands for the stand-in's path
  std::optional<std::string> record_error;
  bool terminal_complete;
};

std::string with_program(std::string text) {
  // Replaces the first placeholder only; 9 is the length of "{program}".
  const auto at = text.find("{program}");
  if (at != std::string::npos) text.replace(at, 9, testing::fake_worker_path());
  return text;
}

TEST_F(HostFixture, EachFailureGivesItsTextAndEndsTheRecord) {
  // Taken from the parser at run time, so the cases do not fix its wording.
  const std::string eof_error = any_json("").error();
  // For a bad exit the caller gets the full sentence and the record just the worker's own words:
  // stderr with its newline kept, or trimmed stdout when stderr is empty. Death by signal 9 shows
  // as status -9. Output that cannot be used at exit 0 gives both the same text.
  const FailureCase cases[] = {
      {"exit 2 with a stderr line", R"({"steps":[{"stderr":"Error: broken\n"}],"exit":2})",
       "worker command failed via {program} (status=2): Error: broken\n", "Error: broken\n", false},
      {"killed", R"({"signal":9})", "worker command failed via {program} (status=-9): ", "", false},
      {"a word on stdout", R"({"steps":[{"stdout":"  nope \n"}],"exit":3})",
       "worker command failed via {program} (status=3): nope", "nope", false},
      {"empty stdout at exit 0", R"({})",
       "failed parsing worker JSON output from {program}: " + eof_error + ". stdout=",
       "failed parsing worker JSON output from {program}: " + eof_error + ". stdout=", true},
      // A failed run is never a success, even at exit 0.
      {"stdout not UTF-8", R"({"steps":[{"stdout_hex":"ff"}]})",
       "worker output was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0",
       "worker output was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the id run-7, so state from the case before must not satisfy the checks.
    progress.runs.clear();
    sink.clear();
    FakeWorkerScript script(dir.path, c.script);
    auto r = run_worker(env, run(), any_json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), with_program(c.expected));
    const auto s = snapshot();
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.success, false);
    EXPECT_EQ(s.error,
              c.record_error ? std::optional(with_program(*c.record_error)) : std::nullopt);
    ASSERT_TRUE(s.current_event);
    EXPECT_EQ(s.current_event->status, c.terminal_complete ? "complete" : "failed");
  }
}

TEST_F(HostFixture, ABadStderrByteStillDrainsTheRestOfTheStream) {
  // Far more than a pipe holds: a reader that stopped would leave the worker blocked for good.
  FakeWorkerScript script(dir.path, R"({"steps":[{"stderr":"first\n"},{"stderr_hex":"ff0a"},
      {"stderr_repeat":")" + std::string(1023, 'x') +
                                        R"(\n","count":1024},{"stdout":"{}"}]})");
  // The filler is 1,024 lines of 1,024 bytes with their newline, 1 MiB in all. The run then ends
  // with readable JSON on stdout, yet the stderr error still decides the result.
  auto r = run_worker(env, run(), any_json);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed reading worker stderr: stream did not contain valid UTF-8");
  const auto s = snapshot();
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.success, false);
  EXPECT_EQ(s.error, r.error());
  for (const auto& e : s.events) EXPECT_NE(e.status, "finish");
}

TEST_F(HostFixture, ResolutionFailuresEndTheRecordAndStillCreateTheStoreRoot) {
  struct Case {
    const char* name;
    std::optional<std::string> program;
    std::string expected;
  };
  fs::create_directories(dir.path / "folder");
  const Case cases[] = {
      {"a folder", (dir.path / "folder").string(),
       "configured worker binary is invalid: " + (dir.path / "folder").string()},
      {"empty", std::string(), "configured worker binary is invalid: "},
      {"nothing found", std::nullopt,
       "could not resolve hybrid worker binary; set TZOR_HYBRID_WORKER_BIN or build "
       "apps/tzor_hybrid_workbench_cli"},
  };
  // Points at a working program during the first two cases: an explicit program that is invalid,
  // even an empty one, must fail and not fall back to it.
  ScopedEnv bin("TZOR_HYBRID_WORKER_BIN", testing::fake_worker_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed each turn, so the folder found afterwards was made by this run.
    fs::remove_all(dir.path / "store");
    std::optional<ScopedEnv> unset;
    // Overrides the outer setting for one turn and restores it at the end of the loop body. A
    // variable naming a missing file leads to the general "could not resolve" text, not to the
    // "configured" one.
    if (!c.program) unset.emplace("TZOR_HYBRID_WORKER_BIN", (dir.path / "missing").string());
    auto r = run();
    r.explicit_program = c.program;
    auto result = run_worker(env, r, any_json);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_TRUE(fs::is_directory(r.store_root));
    const auto s = snapshot();
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.success, false);
    EXPECT_EQ(s.error, c.expected);
    // No worker was started, so not even the host's start line is recorded.
    EXPECT_TRUE(s.events.empty());
  }
}

// Files are added from the weakest place to the strongest, so each new one must win over all that
// already exist. Creating them in another order would prove less.
TEST(WorkerResolution, CandidatesBesideTheExecutableThenInTheBuildTreeThenTheDevelopmentFolder) {
  testing::TempDir dir;
  ScopedEnv no_bin{"TZOR_HYBRID_WORKER_BIN", std::nullopt};
  const auto names = worker_binary_candidates();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "tzor_hybrid_workbench_cli-aarch64-unknown-linux-gnu");
  EXPECT_EQ(names[3], "tzor_hybrid_workbench_cli");
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  const fs::path exe = dir.path / "exe", dev = dir.path / "dev", cwd = dir.path / "cwd";
  fs::create_directories(exe);
  // A worker lying in the working folder is never run.
  touch(cwd / names[3]);
  // The working folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const auto old_cwd = fs::current_path();
  fs::current_path(cwd);
  ScopedEnv dev_env("TZOR_STUDIO_DEV_DIR", dev.string());
  EXPECT_FALSE(resolve_worker_command(std::nullopt, "s", WorkerKind::Lean, exe));
  touch(dev / names[2]);
  EXPECT_EQ(resolve_worker_command(std::nullopt, "s", WorkerKind::Lean, exe)->program,
            (dev / names[2]).string());
  // The binaries subfolder wins over the development folder itself.
  touch(dev / "binaries" / names[2]);
  EXPECT_EQ(resolve_worker_command(std::nullopt, "s", WorkerKind::Lean, exe)->program,
            (dev / "binaries" / names[2]).string());
  // The build tree's worker folder beside the desktop's own comes before the development folder.
  touch(dir.path / "tzor_hybrid_cli" / names[3]);
  EXPECT_EQ(resolve_worker_command(std::nullopt, "s", WorkerKind::Lean, exe)->program,
            (dir.path / "tzor_hybrid_cli" / names[3]).string());
  // Within one folder the earlier candidate name wins, whichever file was made first: names[1]
  // beats names[3].
  touch(exe / names[3]);
  touch(exe / names[1]);
  auto cmd = resolve_worker_command(std::nullopt, "store", WorkerKind::Either, exe);
  EXPECT_EQ(cmd->program, (exe / names[1]).string());
  EXPECT_EQ(cmd->argv,
            (std::vector<std::string>{(exe / names[1]).string(), "--store-root", "store"}));
  EXPECT_EQ(cmd->kind, "either");
  {
    // The variable picks names[3], which would lose to names[1] in the search.
    ScopedEnv bin("TZOR_HYBRID_WORKER_BIN", (exe / names[3]).string());
    EXPECT_EQ(resolve_worker_command(std::nullopt, "s", WorkerKind::Lean, exe)->program,
              (exe / names[3]).string());
  }
  fs::current_path(old_cwd);
}

// 0xff can start no sequence, so it is bad alone. 0xe2 0x82 opens a three-byte sequence: at the
// end of the text it is incomplete, but followed by x its 2 bytes are invalid. After 0xed the
// second byte may be at most 0x9f, so 0xa0 leaves only the first byte to blame.
TEST(Utf8ErrorText, NamesTheFirstBadSequence) {
  EXPECT_EQ(utf8_error_text("ok"), std::nullopt);
  EXPECT_EQ(utf8_error_text("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8_error_text("\xe2\x82"), "incomplete utf-8 byte sequence from index 0");
  EXPECT_EQ(utf8_error_text("\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(utf8_error_text("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

}  // namespace
}  // namespace tzor::studio::hybrid
