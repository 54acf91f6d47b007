// The desktop's hybrid commands with this tree's own worker program, on generated recordings.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <tzor/base/process.hpp>
#include <tzor/format_kvd/preprocess_result.hpp>
#include <tzor/format_kvd/session_manifest.hpp>
#include <tzor/json/read.hpp>
#include <tzor/json/write.hpp>

#include "hybrid/hybrid_commands.hpp"
#include "hybrid/hybrid_test_support.hpp"
#include "hybrid/progress_store.hpp"

namespace tzor::studio::hybrid {
namespace {
namespace fs = std::filesystem;

#ifdef TZOR_REAL_WORKER
// Runs commands through the same dispatcher registration as the desktop, with events caught in
// sink and progress kept in state. The order of the members matters: dispatcher is built from
// threads and state, so both must be declared before it.
struct RealWorker : ::testing::Test {
  testing::TempDir dir;
  fs::path root = fs::canonical(dir.path);
  std::shared_ptr<SidecarState> state = std::make_shared<SidecarState>();
  base::RecordingEventSink sink;
  // Jobs run on their own detached threads. This lets call() block the test thread while it waits
  // for the answer.
  TaskRunner threads = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  Dispatcher dispatcher{threads, state};
  const std::string worker = TZOR_REAL_WORKER;

  RealWorker() {
    HybridCommandDeps deps;
    deps.progress = state->worker_progress.share();
    // The callback holds a pointer to this fixture, so the fixture must outlive any command that
    // still sends events.
    deps.events = [this]() -> base::EventSink* { return &sink; };
    deps.pool = threads;
    register_hybrid_commands(dispatcher, std::move(deps));
  }
  // Sends one command and turns its asynchronous answer into a pair: the success flag, and the
  // payload or error text. The promise is shared because it must live until the answer arrives on
  // another thread, and because a promise cannot be copied into the callback. It can be set once;
  // a second answer would throw.
  std::pair<bool, std::string> call(std::string name, json::Value args) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto fut = done->get_future();
    CommandMessage m;
    m.name = std::move(name);
    m.args = std::move(args);
    m.answer = std::make_unique<Answer>([done](bool ok, std::string payload) {
      done->set_value({ok, std::move(payload)});
    });
    // True means the dispatcher took the command on; the outcome comes later through the future.
    EXPECT_TRUE(dispatcher.invoke_handler(m));
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return fut.get();
  }
  // Has the generator write a recording and returns its path, which repeats the scenario name:
  // "core-min" ends up in rec/core-min/core-min.kvd. The generator gets 60 seconds.
  fs::path synth(const std::string& scenario) {
    auto r =
        base::run_program({TZOR_KVDSYNTH, "--out", (root / "rec").string(), "--scenario", scenario},
                          std::chrono::seconds(60));
    EXPECT_TRUE(r && r->exit_code == 0);
    return root / "rec" / scenario / (scenario + ".kvd");
  }
};

TEST_F(RealWorker, ReadsAHandWrittenManifestAndRefusesExportBundles) {
  format_kvd::HybridSessionManifest manifest;
  manifest.session_id = "s-9";
  const fs::path out = root / "store";
  fs::create_directories(out / "s-9");
  // The stream is a temporary and closes at the end of the statement, so the manifest is complete
  // on disk before the worker is started.
  std::ofstream(out / "s-9" / std::string(format_kvd::kManifestFileName)) << manifest.serialize();
  auto [ok, payload] =
      call("hybrid_session_manifest",
           json::Value::object({{"workerPath", worker},
                                {"outputDir", out.string()},
                                {"input", json::Value::object({{"session_id", "s-9"}})}}));
  ASSERT_TRUE(ok) << payload;
  // The answer must equal the compact form of the same manifest, character for character, with the
  // fields left at their defaults included.
  EXPECT_EQ(payload, json::write(manifest));

  auto [eok, err] =
      call("hybrid_export_bundle",
           json::Value::object({{"workerPath", worker},
                                {"outputDir", out.string()},
                                {"input", json::Value::object({{"session_id", "s-9"}})}}));
  EXPECT_FALSE(eok);
  // The worker's exit status 2 reaches the caller as part of the error text, along with the
  // program path.
  EXPECT_TRUE(err.starts_with("worker command failed via " + worker + " (status=2): ")) << err;
  // Neither command was given a progressRunId, and neither may send events.
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(RealWorker, BatchRunOverGeneratedRecordings) {
  const auto a = synth("core-min"), b = synth("wrist-5min");
  // Two different scenarios, so the totals below can tell a full batch from one that stopped after
  // the first recording.
  auto input =
      json::Value::object({{"session_paths", json::Value(json::Array{a.string(), b.string()})},
                           {"recursive", false},
                           {"output_dir", (root / "batch").string()},
                           {"feature_profiles", json::Value::array()},
                           {"force", false},
                           {"continue_on_error", true}});
  auto [ok, payload] =
      call("hybrid_batch_run",
           json::Value::object({{"workerPath", worker}, {"input", input}, {"progressRunId", "b"}}));
  ASSERT_TRUE(ok) << payload;
  auto doc = format_kvd::HybridBatchRunResult::deserialize(payload);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->total, 2u);
  EXPECT_EQ(doc->results.size(), 2u);
  // The outcome is filed under the progressRunId passed with the command, here "b".
  EXPECT_EQ(worker_progress_snapshot(state->worker_progress.get(), "b")->success, true);
}

// A failing run must still deliver the progress it made: events reach the sink while the store
// keeps the final state.
TEST_F(RealWorker, OpenReadyPreprocessOfAWristRecordingFailsWithItsProgressForwarded) {
  const auto rec = synth("wrist-5min");
  auto input = json::Value::object({{"session_data_path", rec.string()},
                                    {"output_dir", (root / "pre").string()},
                                    {"feature_profiles", json::Value::array()},
                                    {"force", false},
                                    {"processing_mode", "open_ready"}});
  auto [ok, payload] =
      call("hybrid_preprocess",
           json::Value::object({{"workerPath", worker}, {"input", input}, {"progressRunId", "p"}}));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(payload.starts_with("worker command failed via " + worker + " (status=1): "))
      << payload;
  bool forwarded = false;
  // Any one event from the file_read stage is enough; the number and order of the events are left
  // open.
  for (const auto& p : sink.payloads("hybrid-preprocess-progress"))
    forwarded = forwarded || p.find(R"("stage":"file_read")") != std::string::npos;
  EXPECT_TRUE(forwarded);
  const auto s = *worker_progress_snapshot(state->worker_progress.get(), "p");
  // Finished and success are separate: the run has ended, and success is an explicit false rather
  // than unset. The last event kept is the worker's own "failed".
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.success, false);
  EXPECT_EQ(s.current_event->status, "failed");
}
#else
TEST(RealWorker, NotBuiltInThisTree) {
  GTEST_SKIP() << "the worker program is not built";
}
#endif

}  // namespace
}  // namespace tzor::studio::hybrid
