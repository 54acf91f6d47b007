// The batch run on generated recordings with test stages: session list, threads, order,
// stop-on-error, shared session folders, faults and the hand-off check.
#include "tzor/api/pipeline/batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pipeline_support.hpp"
#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/run_log.hpp"
#include "tzor/base/log.hpp"

namespace tzor::api::pipeline {
namespace {

using namespace testing;
using format_kvd::HybridBatchRunInput;
using M = format_kvd::HybridProcessingMode;

// Collects the progress lines of one stage from captured stderr text. The key ends in a space, so
// "hybrid_batch" would not also match "hybrid_batch_session". Each search resumes at the newline
// that ended the last hit; a final line without a newline is taken to the end of the text, and the
// next search then finds nothing.
std::vector<std::string> lines_of(const std::string& err, std::string_view stage) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  const std::string key = "[tzor-progress] stage=" + std::string(stage) + " ";
  while ((pos = err.find(key, pos)) != std::string::npos) {
    const std::size_t end = err.find('\n', pos);
    out.push_back(err.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so the store, the recordings and the stage
// hooks set on state_ never carry over from one test to the next. Tests that need their own stage
// behaviour replace open_bundle_stages before they call run().
class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = create_api_state(t_.path() / "store", "tzor_hybrid_cli");
    state_->open_bundle_stages = test_stages();
  }
  // One thread is the default because the tests on order and on stopping need a fixed sequence.
  // The mode is set explicitly: under research_bundle these same recordings are refused, as
  // StopOnErrorStopsTakingSessions shows.
  HybridBatchRunInput input(std::vector<std::string> sessions, std::uint32_t threads = 1) {
    HybridBatchRunInput in;
    in.session_paths = std::move(sessions);
    in.output_dir = (t_.path() / "out").string();
    in.concurrency = threads;
    in.processing_mode = M::legacy_parity;
    return in;
  }
  // Giving a different folder makes it possible to have two recordings with the same stem, which
  // the shared-folder test relies on. The rename is skipped when the copy already carries the
  // wanted name.
  std::string recording(const std::string& name, const std::string& folder = "rec") {
    const fs::path dir = t_.path() / folder;
    const fs::path src = copy_recording("core-min", dir, false);
    const fs::path dst = dir / (name + ".kvd");
    if (src != dst) fs::rename(src, dst);
    return dst.string();
  }
  // Switches verbose progress on for this one batch and hands the captured stderr back through err
  // when the caller wants it. Both the environment variable and GoogleTest's stderr capture are
  // process-wide, and only one capture may be active at a time, so calls must not be nested.
  std::expected<format_kvd::HybridBatchRunResult, WorkerError> run(HybridBatchRunInput in,
                                                                   std::string* err = nullptr) {
    ::setenv("TZOR_VERBOSE_PROGRESS", "1", 1);
    ::testing::internal::CaptureStderr();
    auto r = run_hybrid_batch(*state_, std::move(in));
    const std::string e = ::testing::internal::GetCapturedStderr();
    ::unsetenv("TZOR_VERBOSE_PROGRESS");
    if (err) *err = e;
    return r;
  }
  TempDir t_;
  std::shared_ptr<PipelineState> state_;
};

TEST_F(Batch, SessionListFromPathsOrScan) {
  const fs::path d = t_.path() / "scan";
  for (const char* f : {"A.KVD", "b.kvd", "c.kvd.bak", ".hidden.kvd", "sub/d.kvd", ".hid/e.kvd",
                        "x.kv", "sub/deeper/f.Kvd"})
    put(d / f, "");
  // A link to a file is listed like a file, while a link to a folder is not walked: sub/d.kvd
  // shows up once in the recursive scan and never as sublink/d.kvd.
  fs::create_symlink(d / "b.kvd", d / "link.kvd");
  fs::create_directory_symlink(d / "sub", d / "sublink");
  const auto scan = [&](bool recursive) {
    HybridBatchRunInput in;
    // Neither the blank entry nor the one under a dot folder counts as a given path. If either
    // did, the list would hold it and the directory would not be scanned.
    in.session_paths = {" ", ".x/a.kvd"};
    in.directory = d.string();
    in.recursive = recursive;
    return collect_batch_sessions(in);
  };
  const std::string s = d.string() + "/";
  // The extension matches in any letter case, but it must be the last one, so c.kvd.bak is left
  // out. Dot files are skipped too. Order is by bytes, which puts the capital A first.
  EXPECT_EQ(scan(false).value(),
            (std::vector<std::string>{s + "A.KVD", s + "b.kvd", s + "link.kvd"}));
  EXPECT_EQ(scan(true).value(),
            (std::vector<std::string>{s + "A.KVD", s + "b.kvd", s + "link.kvd", s + "sub/d.kvd",
                                      s + "sub/deeper/f.Kvd"}));

  HybridBatchRunInput explicit_paths;
  // Paths are trimmed, sorted and stripped of duplicates by their text: " a.kvd " and "a.kvd"
  // become one entry, while "./a.kvd" stays separate. Neither the extension nor existence is
  // checked, so none.txt remains, and the directory is ignored once a usable path is given.
  explicit_paths.session_paths = {"b.kvd", " a.kvd ", "./a.kvd", "a.kvd", "none.txt"};
  explicit_paths.directory = d.string();
  EXPECT_EQ(collect_batch_sessions(explicit_paths).value(),
            (std::vector<std::string>{"./a.kvd", "a.kvd", "b.kvd", "none.txt"}));

  HybridBatchRunInput nothing;
  EXPECT_EQ(collect_batch_sessions(nothing).error().message,
            "batch run requires session_paths or directory");
  nothing.directory = (d / "sub" / "deeper" / "none").string();
  EXPECT_EQ(
      collect_batch_sessions(nothing).error(),
      (WorkerError{"reading " + *nothing.directory, {"No such file or directory (os error 2)"}}));
  // A folder that can be read but holds no recording has its own message, distinct from the read
  // error above.
  put(t_.path() / "empty" / "x.txt", "");
  nothing.directory = (t_.path() / "empty").string();
  EXPECT_EQ(collect_batch_sessions(nothing).error().message,
            "no .kvd sessions found for batch run");
}

TEST(BatchThreads, CountRule) {
  // hardware_concurrency() may return 0 when the count is unknown, so the expected value needs the
  // same floor of one thread.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    std::optional<std::uint32_t> r;
    std::size_t n;
    std::uint32_t t;
  };
  // The request is capped by the session count and never drops below one: 8 threads for 3 sessions
  // give 3, and 8 for none give 1. Without a request the hardware count applies; the 1000 sessions
  // keep the cap from hiding it.
  const Case cases[] = {{0, 5, 1}, {1, 5, 1},           {8, 3, 3},
                        {8, 0, 1}, {4294967295u, 2, 2}, {std::nullopt, 1000, hw}};
  for (const auto& c : cases) EXPECT_EQ(batch_thread_count(c.r, c.n), c.t) << c.n;
}

TEST_F(Batch, StartsFromTheEndAndListsInOrder) {
  const auto s0 = recording("S0"), s1 = recording("S1"), s2 = recording("S2");
  std::string err;
  // The paths go in shuffled, so the order seen below comes from the batch's own sorting and not
  // from the caller.
  auto r = run(input({s2, s0, s1}), &err);
  ASSERT_TRUE(r) << error_report(r.error());
  const auto starts = lines_of(err, "hybrid_batch_session");
  ASSERT_EQ(starts.size(), 6u);
  EXPECT_NE(starts[0].find("S2.kvd"), std::string::npos);
  EXPECT_NE(starts[2].find("S1.kvd"), std::string::npos);
  EXPECT_NE(starts[4].find("S0.kvd"), std::string::npos);
  for (const auto& l : starts) EXPECT_EQ(l.find("elapsed_ms"), std::string::npos) << l;
  ASSERT_EQ(r->results.size(), 3u);
  EXPECT_EQ(r->results[0].session_path, s0);
  EXPECT_EQ(r->results[2].session_path, s2);
  EXPECT_EQ(r->total, 3u);
  EXPECT_EQ(r->completed, 3u);
  const auto& e = r->results[1];
  EXPECT_EQ(e.status, "completed");
  EXPECT_EQ(e.operator_status, "openable");
  EXPECT_EQ(e.stage_durations_ms, (std::map<std::string, std::uint64_t>{{"publish_bundle", 7}}));
  EXPECT_EQ(e.warnings, (std::vector<std::string>{"a", "b"}));
  // The archive is expected beside the recording, not under output_dir.
  EXPECT_EQ(e.tzodatai_path, (t_.path() / "rec" / "S1.tzodatai").string());
  EXPECT_TRUE(e.tzodatai_exists);
  const auto start = lines_of(err, "hybrid_batch_run");
  ASSERT_EQ(start.size(), 2u);
  EXPECT_NE(start[0].find("\"session_count_hint\":3"), std::string::npos);
  EXPECT_EQ(start[0].find("processing_mode"), std::string::npos);
}

TEST_F(Batch, StopOnErrorStopsTakingSessions) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(recording("S" + std::to_string(i)));
  // Sessions are taken from the end, so S4 completes first and the missing S3 fails second. With
  // continue_on_error off, S2, S1 and S0 are never taken. The two results are listed by path,
  // which puts the failed S3 at index 0.
  fs::remove(paths[3]);
  auto in = input(paths);
  in.continue_on_error = false;
  auto r = run(in);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].session_path, paths[3]);
  EXPECT_EQ(r->results[0].failure_classification, "worker_failed");
  EXPECT_EQ(r->results[0].error, "reading " + paths[3]);
  EXPECT_EQ(r->results[0].session_id, "S3");
  EXPECT_EQ(r->results[0].processing_mode, M::legacy_parity);
  EXPECT_EQ(r->results[1].status, "completed");
  EXPECT_EQ(r->failed, 1u);

  // The batch's own default mode refuses every miss.
  in = input(paths);
  in.processing_mode = M::research_bundle;
  auto research = run(in);
  ASSERT_TRUE(research);
  // Calling input() again dropped continue_on_error = false, so a failure no longer ends the batch
  // and all five sessions get an entry.
  EXPECT_EQ(research->failed, 5u);
  EXPECT_EQ(research->results[0].error, std::string(kFullWorkerRefusal));
}

// Same-stem recordings share one session folder: they run one after another, never at once,
// and each still gets its own archive beside its recording.
TEST_F(Batch, SessionsSharingAFolderNeverOverlap) {
  // Runs inside the stage per session folder; two at once in one folder is the fault.
  auto inside_now = std::make_shared<std::map<fs::path, int>>();
  // The stage copies both shared pointers, so its copies use the same map and mutex. The overlap
  // counter is captured by reference because an atomic cannot be copied.
  auto lock = std::make_shared<std::mutex>();
  std::atomic<int> overlap{0};
  state_->open_bundle_stages =
      test_stages({.inside = [=, &overlap](const OpenBundleStageContext& ctx) {
        {
          std::lock_guard g(*lock);
          // The post-increment yields the count before this run entered: 0 for a lone run, 1 when
          // another is still inside the same folder.
          if ((*inside_now)[ctx.session_paths.root]++ > 0) overlap.fetch_add(1);
        }
        // The sleep must stay outside the lock. Holding the mutex here would itself keep the runs
        // apart, and an overlap could never be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard g(*lock);
        --(*inside_now)[ctx.session_paths.root];
      }});
  const auto a = recording("S01", "card_a"), b = recording("S01", "card_b"),
             c = recording("S 01", "card_c"), d = recording("S_01", "card_d");
  // Eight requested threads for four sessions give four workers, so a lack of threads cannot be
  // what keeps the runs apart.
  auto r = run(input({a, b, c, d}, 8));
  ASSERT_TRUE(r);
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(r->results.size(), 4u);
  for (const auto& e : r->results) {
    EXPECT_EQ(e.status, "completed") << e.session_path;
    fs::path archive(e.session_path);
    archive.replace_extension("tzodatai");
    EXPECT_EQ(e.tzodatai_path, archive.string());
    EXPECT_TRUE(fs::is_regular_file(archive));
  }
}

TEST_F(Batch, AFaultBecomesAFailureEntry) {
  // S1 throws a standard exception and S2 a plain int, so a handler for std::exception alone would
  // not be enough. An exception that leaves a thread's function ends the whole process.
  state_->open_bundle_stages = test_stages({.inside = [](const OpenBundleStageContext& ctx) {
    if (ctx.session_id == "S1") throw std::runtime_error("injected fault");
    if (ctx.session_id == "S2") throw 7;
  }});
  const auto s0 = recording("S0"), s1 = recording("S1"), s2 = recording("S2"), s3 = recording("S3");
  auto r = run(input({s0, s1, s2, s3}, 2));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 4u);
  EXPECT_EQ(r->results[1].error, "injected fault");
  EXPECT_EQ(r->results[1].failure_classification, "worker_failed");
  // An int carries no message, so the entry gets a fixed text, whereas S1 keeps its what() text.
  EXPECT_EQ(r->results[2].error, "unexpected fault");
  EXPECT_EQ(r->results[0].status, "completed");
  EXPECT_EQ(r->results[3].status, "completed");
  EXPECT_EQ(r->completed, 2u);
}

// The drained hook runs once per batch, when the last waiting session is taken and before it
// runs, whatever the thread count.
TEST_F(Batch, QueueDrainedHookRunsOnceAsTheLastSessionIsTaken) {
  std::atomic<int> stages_run{0};
  state_->open_bundle_stages =
      test_stages({.inside = [&](const OpenBundleStageContext&) { ++stages_run; }});
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(recording("S" + std::to_string(i)));
  struct Case {
    std::uint32_t threads;
    int runs_before_hook;  // -1: any
  };
  // With one thread, two sessions have finished when the third is taken, so the hook sees exactly
  // 2. With more threads the count depends on timing, and only the single call is checked.
  for (const Case c : {Case{1, 2}, Case{2, -1}, Case{8, -1}}) {
    stages_run = 0;
    std::vector<int> seen;
    state_->batch_queue_drained = [&] { seen.push_back(stages_run.load()); };
    auto r = run(input(paths, c.threads));
    ASSERT_TRUE(r) << error_report(r.error());
    EXPECT_EQ(r->completed, 3u);
    ASSERT_EQ(seen.size(), 1u) << c.threads;
    if (c.runs_before_hook >= 0) {
      EXPECT_EQ(seen[0], c.runs_before_hook) << c.threads;
    }
  }
}

// A warning raised inside a run lands in that session's audit.log and nowhere else.
TEST_F(Batch, WarningsGoToTheirSessionsAuditLog) {
  const auto sink = install_run_log_sink();
  state_->open_bundle_stages = test_stages({.inside = [](const OpenBundleStageContext& ctx) {
    base::log::warn("tzor_api", "label import skipped", {{"session", ctx.session_id}});
    // The pause keeps both runs open at the same time, so a warning sent to the wrong session's
    // log would have a chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }});
  // Raised with the sink installed but no run active; the line count below shows that it reaches
  // neither log.
  base::log::warn("tzor_api", "outside any run");
  const auto s0 = recording("S0"), s1 = recording("S1");
  auto r = run(input({s0, s1}, 2));
  ASSERT_TRUE(r);
  for (const char* id : {"S0", "S1"}) {
    const std::string log = slurp(t_.path() / "out" / id / "audit.log");
    const std::string tail =
        " WARN tzor_api: label import skipped session=" + std::string(id) + "\n";
    EXPECT_TRUE(log.ends_with(tail)) << log;
    // Exactly one newline means the file holds neither the other session's warning nor the one
    // raised outside.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // stoll reads the leading digits and stops at the space. The bound makes sure the line starts
    // with a time in milliseconds, since a present-day value in seconds has only ten digits.
    EXPECT_GT(std::stoll(log), 1600000000000LL);
  }
  EXPECT_FALSE(current_run_log().has_value());
}

TEST_F(Batch, HandoffVerdicts) {
  const fs::path dir = t_.path() / "h";
  put(dir / "empty.tzodatai", "");
  put(dir / "good.tzodatai", "x");
  fs::create_directories(dir / "folder.tzodatai");
  // The timing file is deliberately unreadable as JSON. It must leave the durations empty without
  // changing the verdict.
  put(dir / "open" / "raw_parity_timing.json", "{not json");
  format_kvd::HybridPelxonCacheState state;
  state.handoff_status = "ready";
  state.completion.core_tabs_ready = true;
  state.icg_domain.background_enrichment_required = true;
  struct Case {
    const char* name;
    bool open_dir;
    std::optional<std::string> archive;
    bool with_state;
    const char* status;
    std::optional<std::string> classification;
    std::optional<std::string> op;
  };
  // The checks run in order: open folder, then archive present, then archive not empty. A folder
  // at the archive path counts as missing, and a zero-byte file as invalid. One byte is enough to
  // pass, so the content is not parsed here. A failure also overrides a ready cache state, giving
  // "failed" as operator status.
  const Case cases[] = {
      {"no open dir", false, std::nullopt, false, "failed", "pelxon_open_missing", "failed"},
      {"folder", true, (dir / "folder.tzodatai").string(), true, "failed", "tzodatai_missing",
       "failed"},
      {"no key", true, std::nullopt, false, "failed", "tzodatai_missing", "failed"},
      {"empty", true, (dir / "empty.tzodatai").string(), true, "failed", "tzodatai_invalid",
       "failed"},
      {"good", true, (dir / "good.tzodatai").string(), true, "completed", std::nullopt,
       "openable_with_enrichment"},
      {"good no state", true, (dir / "good.tzodatai").string(), false, "completed", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    format_kvd::HybridPreprocessResult r;
    r.session_id = "S";
    if (c.open_dir) r.pelxon_open_dir = (dir / "open").string();
    if (c.archive) r.artifacts["session.tzodatai"] = *c.archive;
    if (c.with_state) r.pelxon_cache_state = state;
    const auto e = validate_batch_handoff("P", r, 9);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.failure_classification, c.classification);
    EXPECT_EQ(e.operator_status, c.op);
    EXPECT_EQ(e.total_elapsed_ms, 9u);
    EXPECT_TRUE(e.stage_durations_ms.empty());
    // The trust class follows the cache state alone, so the failed cases that carry a state have
    // one too.
    EXPECT_EQ(e.results_trust_class.has_value(), c.with_state);
  }
}

}  // namespace
}  // namespace tzor::api::pipeline
