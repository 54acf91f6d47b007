// The result cache around a managed bundle: the stand-in support workers leave the hand-off
// incomplete, so a rerun misses; support members that write their workers' files make it ready,
// and an unchanged rerun hits by metadata, a touched one by the digests.
#include <gtest/gtest.h>
#include <utime.h>

#include "pipeline_support.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/managed/analysis_steps.hpp"
#include "tzor/api/managed/managed_writer.hpp"
#include "tzor/api/pipeline/preprocess.hpp"

namespace tzor::api::managed {
namespace {

using namespace testing;
namespace am = managed;
using M = format_kvd::HybridProcessingMode;

// Holds the environment variable set for one scope, so run() can capture the progress lines the
// cache tests search. The destructor removes the variable and does not bring back an earlier
// value.
class VerboseProgress {
 public:
  VerboseProgress() { ::setenv("TZOR_VERBOSE_PROGRESS", "1", 1); }
  ~VerboseProgress() { ::unsetenv("TZOR_VERBOSE_PROGRESS"); }
};

// Support members that write every file validation asks of the two workers.
am::ManagedAnalysisSteps writing_support_steps() {
  auto steps = am::stand_in_managed_analysis_steps();
  // Stops at the first failed write and returns the names written so far, so the outcome never
  // lists a file that was not written. Every file gets the same two integers, 1 and 2, even those
  // with .json names, so the tests rest on the files being there and not on real analysis data.
  auto write_all = [](const fs::path& folder, std::initializer_list<const char*> names) {
    std::vector<std::string> written;
    for (const char* n : names) {
      if (!bundle::write_i32_be_file(folder / n, std::vector<std::int32_t>{1, 2})) return written;
      written.emplace_back(n);
    }
    return written;
  };
  steps.icg_resp_support_real = steps.motion_support_real = true;
  // The lambda copies write_all because the worker is returned inside steps and runs after this
  // function has ended; a reference would dangle.
  steps.icg_resp_support_worker = [write_all](const am::support::SupportInputs& in)
      -> std::expected<am::support::IcgRespSupportOutcome, WorkerError> {
    am::support::IcgRespSupportOutcome o;
    o.written = write_all(in.staging, {"DZRESP.bin", "FILTDZ.bin", "TicksARed.bin", "FILTDZDT.bin",
                                       "FILTSCL.dbin", "FILTP_sc.dbin", "FILTT_sc.dbin"});
    return o;
  };
  steps.motion_support_worker = [write_all](const am::support::SupportInputs& in)
      -> std::expected<am::support::MotionSupportOutput, WorkerError> {
    am::support::MotionSupportOutput o;
    o.written = write_all(in.staging, {"Altitude.dbin", "AVX.dbin", "AVY.dbin", "AVZ.dbin",
                                       "MADs.json", "MADxyz.json", "FILTAccelVectorMag.bin",
                                       "MotilityIntensity.dbin", "StepSet.json"});
    return o;
  };
  return steps;
}

class ManagedCache : public ::testing::Test {
 protected:
  // Call this before run(), which dereferences state_. The store lies under the test's own
  // temporary directory, so tests do not share cached results.
  void use(am::ManagedAnalysisSteps steps) {
    state_ = pipeline::create_api_state(t_.path() / "store", "tzor_hybrid_cli");
    state_->open_bundle_stages = pipeline::stand_in_open_bundle_stages();
    state_->open_bundle_stages.managed = managed::managed_open_bundle_stage(std::move(steps));
  }
  struct Run {
    std::expected<format_kvd::HybridPreprocessResult, WorkerError> result;
    std::string err;
  };
  // Each call uses the same state and output directory, so a second call in a test can find what
  // the first one left.
  Run run(const fs::path& rec, bool force = false) {
    format_kvd::HybridPreprocessInput in;
    in.session_data_path = rec.string();
    in.output_dir = (t_.path() / "out").string();
    in.processing_mode = M::open_ready;
    in.force = force;
    VerboseProgress on;
    ::testing::internal::CaptureStderr();
    auto r = pipeline::run_hybrid_preprocess(*state_, std::move(in));
    // Braced initialisers are evaluated left to right. Fetching the text also ends the capture,
    // which the next run() needs before it can start its own.
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }
  // Declared before state_, so it is destroyed after it: the state goes first, while the directory
  // holding its store is still there.
  TempDir t_;
  std::shared_ptr<pipeline::PipelineState> state_;
};

TEST_F(ManagedCache, StandInsLeaveTheHandOffIncomplete) {
  use(am::stand_in_managed_analysis_steps());
  const fs::path rec = copy_recording("core-min", t_.path() / "rec");
  const auto first = run(rec);
  ASSERT_TRUE(first.result) << first.result.error().message;
  EXPECT_EQ(first.result->cache_status, "miss");
  EXPECT_EQ(first.result->pelxon_cache_state->handoff_status, "incomplete");
  EXPECT_FALSE(first.result->pelxon_cache_state->completion.core_materialized);
  // Same recording, no force: a second miss shows that an incomplete result is not reused.
  const auto again = run(rec);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.result->cache_status, "miss");
  const auto forced = run(rec, true);
  ASSERT_TRUE(forced.result);
  EXPECT_EQ(forced.result->cache_status, "forced_refresh");
  // The published folder holds exactly the bundle's files and its cache state.
  const fs::path live = t_.path() / "out" / "core-min" / "pelxon_open";
  // Directory order is unspecified, so both lists are sorted. Comparing whole vectors catches
  // extra files as well as absent ones; the cache state file is added by hand because the artifact
  // list does not include it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(live)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = forced.result->generated_legacy_artifacts;
  want.emplace_back("tzor_hybrid_cache_state.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST_F(ManagedCache, WritingSupportMembersMakeItReady) {
  use(writing_support_steps());
  const fs::path rec = copy_recording("core-min", t_.path() / "rec");
  const auto first = run(rec);
  ASSERT_TRUE(first.result) << first.result.error().message;
  EXPECT_EQ(first.result->pelxon_cache_state->handoff_status, "ready");
  EXPECT_TRUE(first.result->missing_expected_legacy_artifacts.empty());

  const auto by_metadata = run(rec);
  ASSERT_TRUE(by_metadata.result);
  EXPECT_EQ(by_metadata.result->cache_status, "hit");
  // The hit alone does not tell which path was taken; the absent hashing stage shows that metadata
  // was enough.
  EXPECT_EQ(by_metadata.err.find("stage=source_hash"), std::string::npos);

  struct ::utimbuf times {
    1000000000, 1000000000
  };
  // Changes the file times but not the content, so metadata no longer matches and the hit must
  // come through hashing, which the captured stage line confirms.
  ASSERT_EQ(::utime(rec.c_str(), &times), 0);
  const auto by_digest = run(rec);
  ASSERT_TRUE(by_digest.result);
  EXPECT_EQ(by_digest.result->cache_status, "hit");
  EXPECT_NE(by_digest.err.find("stage=source_hash"), std::string::npos);
}

// The archive is written while the managed bundle is made; first and forced runs alike, it holds
// the bundle as published and leaves no temporary behind.
TEST_F(ManagedCache, TheArchiveWrittenBesideTheBundleHoldsIt) {
  use(writing_support_steps());
  const fs::path rec = copy_recording("core-min", t_.path() / "rec");
  const fs::path archive = rec.parent_path() / "core-min.tzodatai";
  const fs::path live = t_.path() / "out" / "core-min" / "pelxon_open";
  // The unforced run comes first, so the forced one has to replace an existing archive and bundle.
  // Without force the second pass could be a cache hit and write nothing.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "first");
    const auto r = run(rec, force);
    ASSERT_TRUE(r.result) << r.result.error().message;
    EXPECT_EQ(r.result->artifacts.at("session.tzodatai"), archive.string());
    // Only the first two characters are compared, so the checker may print more after "ok". The
    // streamed second call runs only on failure, to show its full output.
    EXPECT_EQ(python_check(archive, live).substr(0, 2), "ok") << python_check(archive, live);
    EXPECT_FALSE(fs::exists(archive.string() + ".tmp"));
  }
}

}  // namespace
}  // namespace tzor::api::managed
