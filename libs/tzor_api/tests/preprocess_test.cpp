// The preprocess run end to end on generated recordings, with test stages in the open-bundle
// seam: roads, result cache, archive export.
#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/pipeline/tzodatai_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>

#include "pipeline_support.hpp"
#include "tzor/api/file_ops_fake.hpp"
#include "tzor/api/pipeline/hashing.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"

namespace tzor::api::pipeline {
namespace {

using namespace testing;
using format_kvd::HybridPreprocessInput;
using format_kvd::HybridProcessingMode;
using M = HybridProcessingMode;

// Progress lines are switched on through an environment variable of the whole process, so the
// object must outlive the run it observes. The destructor unsets the variable rather than
// restoring an earlier value, so these scopes must not be nested: the end of the inner one would
// silence the outer one.
class VerboseProgress {
 public:
  VerboseProgress() { ::setenv("TZOR_VERBOSE_PROGRESS", "1", 1); }
  ~VerboseProgress() { ::unsetenv("TZOR_VERBOSE_PROGRESS"); }
};

// The stage and status of every progress line, "stage:status".
std::vector<std::string> stage_lines(const std::string& err) {
  // A line such as "[tzor-progress] stage=decode status=start" becomes "decode:start". Each round
  // resumes from the last marker found, so lines keep their printed order and other stderr text
  // between them is passed over.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = err.find("[tzor-progress] stage=", pos)) != std::string::npos) {
    // 22 is the length of the marker "[tzor-progress] stage=", so pos now stands on the first
    // letter of the stage name. The 7 added below is the length of "status=" in the same way; both
    // must change with the printed format.
    pos += 22;
    const std::size_t sp = err.find(' ', pos);
    const std::size_t st = err.find("status=", sp) + 7;
    // A status that ends the captured text without a space or newline gives npos here; substr then
    // clips the oversized count to the rest of the string, so the last line is still read whole.
    const std::size_t end = err.find_first_of(" \n", st);
    out.push_back(err.substr(pos, sp - pos) + ":" + err.substr(st, end - st));
  }
  return out;
}

// Every test gets its own temporary folder and a fresh pipeline state, so nothing cached by one
// test can answer another. Within one test the state lives on across runs: stages put into
// open_bundle_stages stay in force until they are replaced.
class Preprocess : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = create_api_state(t_.path() / "store", "tzor_hybrid_cli");
    state_->open_bundle_stages = test_stages();
  }
  // The sidecar is looked for under the recording's name with the extension json, so S01.kvd pairs
  // with S01.json, and it is set only when that file exists. Passing sidecar = false leaves the
  // field unset even with the file in place, which lets a test drop the sidecar without touching
  // the disk.
  HybridPreprocessInput input(const fs::path& rec, M mode, bool sidecar = true) {
    HybridPreprocessInput in;
    in.session_data_path = rec.string();
    fs::path side = rec;
    side.replace_extension("json");
    if (sidecar && fs::exists(side)) in.session_sidecar_json = side.string();
    in.output_dir = (t_.path() / "out").string();
    in.processing_mode = mode;
    return in;
  }
  // Runs with progress on; `lines` receives the stage lines.
  std::expected<format_kvd::HybridPreprocessResult, WorkerError> run(
      HybridPreprocessInput in, std::vector<std::string>* lines = nullptr) {
    // The variable has to be set before the run starts, and the capture must end before the
    // caller's assertions so that it holds nothing but the run's own output. `lines` is
    // overwritten, not appended to, so one vector can serve several runs.
    VerboseProgress on;
    ::testing::internal::CaptureStderr();
    auto r = run_hybrid_preprocess(*state_, std::move(in));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (lines) *lines = stage_lines(err);
    return r;
  }
  format_kvd::HybridSessionManifest manifest(const std::string& id) {
    // Two unwraps: the outer one fails on a manifest that could not be loaded, the inner one on a
    // manifest that is absent. Either throws and so fails the test, which makes this helper fit
    // only for sessions that have been published.
    return load_manifest_if_present(t_.path() / "out" / id / "hybrid_manifest.json")
        .value()
        .value();
  }
  TempDir t_;
  // Declared after t_, so it is destroyed first: the state, whose store lies inside the temporary
  // folder, is gone before the folder is.
  std::shared_ptr<PipelineState> state_;
};

TEST_F(Preprocess, SuccessRoadsFillResultAndManifest) {
  struct Case {
    const char* name;
    M mode;
    const char* outer;
    bool legacy_time;
  };
  // The third value is the stage name that wraps the open bundle: open_ready reports it as
  // raw_parity, not under its own mode name. The flag says whether a legacy parity time is
  // expected next to the raw parity one, which both modes report.
  const Case cases[] = {{"open_ready", M::open_ready, "raw_parity", false},
                        {"legacy_parity", M::legacy_parity, "legacy_parity", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case copies the recording into a folder of its own because the archive is written
    // beside the recording; the check for the second archive cannot be met by the one from the
    // first case.
    const fs::path rec = copy_recording("core-min", t_.path() / "rec" / c.name);
    std::vector<std::string> lines;
    auto r = run(input(rec, c.mode), &lines);
    ASSERT_TRUE(r) << error_report(r.error());
    EXPECT_EQ(r->cache_status, "miss");
    EXPECT_EQ(r->worker_version, "v1");
    EXPECT_EQ(r->stages_completed,
              (std::vector<std::string>{"decode", "qc", c.outer, "pelxon_open_bundle"}));
    EXPECT_TRUE(r->raw_parity_elapsed_ms.has_value());
    EXPECT_EQ(r->legacy_parity_elapsed_ms.has_value(), c.legacy_time);
    if (c.legacy_time) {
      // The legacy parity time must not be shorter than the raw parity time reported for the same
      // run. Only the order is checked, since the readings themselves vary.
      EXPECT_GE(*r->legacy_parity_elapsed_ms, *r->raw_parity_elapsed_ms);
    }
    EXPECT_FALSE(r->session_resolution_elapsed_ms || r->research_bundle_elapsed_ms);
    EXPECT_EQ(r->pelxon_bundle_channel_count, 1u);
    EXPECT_EQ(r->pelxon_bundle_tick_file_count, 1u);
    EXPECT_EQ(r->legacy_artifact_count, 0u);
    const std::string archive = (rec.parent_path() / "core-min.tzodatai").string();
    EXPECT_EQ(r->artifacts.at("session.tzodatai"), archive);
    EXPECT_TRUE(fs::is_regular_file(archive));

    const auto m = manifest("core-min");
    EXPECT_EQ(m.artifacts, r->artifacts);
    EXPECT_EQ(m.source_raw_sha256, oracle("core-min").as_object().at("source_sha256").as_string());
    EXPECT_EQ(m.sidecar_sha256,
              oracle("core-min").as_object().at("sidecar").as_object().at("sha256").as_string());
    EXPECT_TRUE(m.pelxon_open_ready);
    EXPECT_FALSE(m.canonical_store_ready);
    ASSERT_EQ(m.provenance.size(), 2u);
    EXPECT_EQ(m.provenance[0].stage, "decode");
    EXPECT_TRUE(m.provenance[0].detail->starts_with("samples="));
    EXPECT_EQ(m.provenance[1].stage, c.outer);
    EXPECT_EQ(m.provenance[1].detail, r->pelxon_open_dir);
    // The cache identity is the source digest and the sidecar digest joined by a colon, so a
    // change in either file gives another identity.
    EXPECT_EQ(m.pelxon_cache_state->cache_identity,
              m.source_raw_sha256 + ":" + m.sidecar_sha256.value());
    // On a first publication both stamps must carry the same second. That holds only because the
    // output folder is empty when each case starts.
    EXPECT_EQ(m.created_at_unix_s, m.updated_at_unix_s);

    const std::string outer = c.outer;
    ASSERT_GE(lines.size(), 10u);
    // Only the last ten lines are compared as a fixed sequence, beginning where the source hash
    // finishes. The export comes after hybrid_preprocess:finish, so the run reports itself
    // finished before its archive is written.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 10, lines.end()),
              (std::vector<std::string>{"source_hash:finish", outer + ":start",
                                        "pelxon_open_bundle:start", "pelxon_open_bundle:finish",
                                        outer + ":finish", "manifest_write:start",
                                        "manifest_write:finish", "hybrid_preprocess:finish",
                                        "tzodatai_export:start", "tzodatai_export:finish"}));
    // Gives the position of a line, or lines.size() when it is absent. A missing
    // sidecar_hash:finish therefore lands past every real position and fails the comparison below
    // instead of slipping through.
    const auto at = [&](const std::string& s) {
      return std::find(lines.begin(), lines.end(), s) - lines.begin();
    };
    EXPECT_EQ(at("hybrid_preprocess:start"), 0);
    EXPECT_EQ(at("sidecar_hash:start"), 1);
    EXPECT_LT(at("sidecar_hash:finish"), at("source_hash:finish"));
    // Both cases have the session id core-min and so share one output folder. If it stayed, the
    // second case would start beside a stored manifest, while it expects a miss and equal creation
    // and update times.
    fs::remove_all(t_.path() / "out");
  }
}

// The printed result and the stored manifest of a legacy_parity miss, with the folder, the
// clock readings and the elapsed times replaced by fixed values.
TEST_F(Preprocess, SuccessGoldenTexts) {
  const fs::path rec = copy_recording("core-min", t_.path() / "rec");
  auto r = run(input(rec, M::legacy_parity));
  ASSERT_TRUE(r) << error_report(r.error());
  auto m = manifest("core-min");
  // These are the values that differ from run to run. A new time or duration in the result or the
  // manifest has to be pinned here as well, or the golden files will stop matching from one run to
  // the next.
  r->raw_parity_elapsed_ms = 41;
  r->legacy_parity_elapsed_ms = 42;
  m.raw_parity_elapsed_ms = 41;
  m.legacy_parity_elapsed_ms = 42;
  m.source_raw_modified_unix_s = 1500;
  m.sidecar_modified_unix_s = 1500;
  m.created_at_unix_s = 1600;
  m.updated_at_unix_s = 1700;
  for (auto& p : m.provenance) p.at_unix_s = 1650;
  const auto fixed = [&](std::string text) {
    const std::string root = t_.path().string();
    // The search restarts at the beginning after every replacement and ends because the text put
    // in, "/T", does not contain the root. With a root of /tmp/ab, "/tmp/ab/out/core-min" becomes
    // "/T/out/core-min".
    for (std::size_t at; (at = text.find(root)) != std::string::npos;)
      text.replace(at, root.size(), "/T");
    return text;
  };
  // On a difference the actual text is stored next to the golden file with ".actual" added to its
  // name, ready to be compared. The failure is not fatal, so both texts are checked in one run.
  const auto golden = [&](const std::string& actual, const char* name) {
    const fs::path file = fs::path(TZOR_API_GOLDEN) / name;
    if (slurp(file) != actual) {
      put(file.string() + ".actual", actual);
      ADD_FAILURE() << name << " differs; actual written beside it";
    }
  };
  golden(fixed(r->serialize()), "preprocess_result_legacy_parity.json");
  golden(fixed(m.serialize()), "manifest_legacy_parity.json");
}

TEST_F(Preprocess, RefusalsAndStageErrors) {
  const fs::path core = copy_recording("core-min", t_.path() / "rec");
  const fs::path wrist = copy_recording("wrist-5min", t_.path() / "rec");
  const std::string core_refusal(kNoCoreChannelsRefusal), plain_refusal(kNoPlainChannelsRefusal);
  struct Case {
    const char* name;
    fs::path rec;
    M mode;
    TestStageOptions stage;
    std::string error;
  };
  // The two `nothing` cases pin the two refusal texts, and the stage error must come through word
  // for word. research_bundle and full are refused even though their test stages would succeed.
  const Case cases[] = {
      {"core nothing", core, M::legacy_parity, {.nothing = true}, core_refusal},
      {"wrist nothing", wrist, M::open_ready, {.nothing = true}, plain_refusal},
      {"stage error", core, M::open_ready, {.error = "writing x"}, "writing x"},
      {"research", core, M::research_bundle, {}, std::string(kFullWorkerRefusal)},
      {"full", core, M::full, {}, std::string(kFullWorkerRefusal)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_->open_bundle_stages = test_stages(c.stage);
    std::vector<std::string> lines;
    auto r = run(input(c.rec, c.mode), &lines);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(lines.back(), "hybrid_preprocess:fail");
    // A refused run still leaves its summary in the session folder, but no manifest, so nothing
    // there can pass for a finished session. The archive check below looks beside the recording,
    // where a successful run would have put one.
    const fs::path folder = t_.path() / "out" / session_id_from_path(c.rec.string());
    EXPECT_TRUE(fs::exists(folder / "summary.json"));
    EXPECT_FALSE(fs::exists(folder / "hybrid_manifest.json"));
    fs::path archive = c.rec;
    archive.replace_extension("tzodatai");
    EXPECT_FALSE(fs::exists(archive));
  }
}

// Regression: a failed rerun wrote its own summary.json beside the good bundle it left alone.
TEST_F(Preprocess, AFailedRerunLeavesThePublishedSummary) {
  // The first run publishes a good bundle. Its summary is kept as text and serves as the yardstick
  // for every failing rerun below.
  const fs::path rec = copy_recording("core-min", t_.path() / "rec");
  ASSERT_TRUE(run(input(rec, M::open_ready)));
  const fs::path folder = t_.path() / "out" / "core-min";
  const std::string good = slurp(folder / "summary.json");
  // Bytes after the last record: the rerun's own summary counts them.
  std::ofstream(rec, std::ios::app | std::ios::binary) << "xyz";
  struct Case {
    const char* name;
    M mode;
    TestStageOptions stage;
    std::string error;
  };
  const Case cases[] = {
      {"stage error", M::open_ready, {.error = "writing x"}, "writing x"},
      {"no usable channel",
       M::legacy_parity,
       {.nothing = true},
       std::string(kNoCoreChannelsRefusal)},
      {"research", M::research_bundle, {}, std::string(kFullWorkerRefusal)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_->open_bundle_stages = test_stages(c.stage);
    auto in = input(rec, c.mode);
    // With force set the run does not answer from the stored session, so each case has to go as
    // far as its own failure.
    in.force = true;
    std::vector<std::string> lines;
    auto r = run(in, &lines);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(lines.back(), "hybrid_preprocess:fail");
    EXPECT_EQ(slurp(folder / "summary.json"), good);
    // The rerun's summary waits under the staging name until its bundle is published; a failure
    // has to clear that file away too, not merely leave the good summary alone.
    EXPECT_FALSE(fs::exists(folder / "summary.json.staging"));
  }
  // A run that publishes its bundle publishes its summary with it.
  state_->open_bundle_stages = test_stages();
  auto in = input(rec, M::open_ready);
  in.force = true;
  ASSERT_TRUE(run(in));
  // This also gives the loop above its meaning: the appended bytes do change the summary, so the
  // equal texts there could not have come from reruns that wrote the same content again.
  EXPECT_NE(slurp(folder / "summary.json"), good);
}

// A merged session on the single-file road decodes every part: its summary and its counts are
// those of the whole recording, and its digest is the whole file's for any split.
TEST_F(Preprocess, SplitSourcesCountLikeTheWholeFile) {
  for (const char* name : {"wrist-5min", "core-faults"}) {
    SCOPED_TRACE(name);
    const auto o = oracle(name);
    // Copies, so that no archive lands in the shared scenario folder.
    const fs::path rec = copy_recording(name, t_.path() / "rec");
    std::vector<std::string> parts;
    for (const auto& p : o.as_object().at("parts").as_array()) {
      const std::string part = p.as_object().at("path").as_string();
      fs::copy_file(scenario(name) / part, t_.path() / "rec" / part);
      parts.push_back((t_.path() / "rec" / part).string());
    }
    ASSERT_GE(parts.size(), 2u);
    // research_bundle is refused, but only after the summary is written, so it yields the summary
    // text without a bundle. session_data_path stays on the whole recording for both runs; just
    // the list of resolved parts sets them apart.
    auto in = input(rec, M::research_bundle);
    in.resolved_source_paths = parts;
    auto whole = run(input(rec, M::research_bundle));
    ASSERT_FALSE(whole);
    const std::string whole_summary = slurp(t_.path() / "out" / name / "summary.json");
    // A run that publishes no bundle leaves its summary only where none lies yet.
    fs::remove(t_.path() / "out" / name / "summary.json");
    auto split = run(in);
    ASSERT_FALSE(split);
    EXPECT_EQ(slurp(t_.path() / "out" / name / "summary.json"), whole_summary);

    // The same input now goes down a road that publishes, because the digest, the size and the
    // list of parts can be read only from a stored manifest. Digest and size must be those of the
    // whole file, while the list names the parts in the order given.
    in.processing_mode = M::open_ready;
    auto ok = run(in);
    ASSERT_TRUE(ok) << error_report(ok.error());
    const auto m = manifest(name);
    EXPECT_EQ(m.source_raw_sha256, o.as_object().at("source_sha256").as_string());
    EXPECT_EQ(m.source_raw_size_bytes, o.as_object().at("file_size_bytes").as_unsigned());
    EXPECT_EQ(m.resolved_source_paths, parts);
  }
}

TEST_F(Preprocess, SummaryMatchesTheGenerator) {
  for (const auto& [mode, word] :
       {std::pair{M::research_bundle, "research_bundle"}, std::pair{M::full, "full"}}) {
    const fs::path rec = copy_recording("core-faults", t_.path() / "rec");
    ASSERT_FALSE(run(input(rec, mode)));
    const std::string text = slurp(t_.path() / "out" / "core-faults" / "summary.json");
    json::Value want = oracle("core-faults").as_object().at("summary_json").as_object().at(word);
    // The session id comes from the recording's file name, so the expected summary is given that
    // id before the comparison.
    want.as_object().insert_or_assign("session_id", json::Value("core-faults"));
    EXPECT_EQ(json::parse(text).value(), want) << word;
    // Equal parsed values do not prove equal text. This second comparison pins the layout, while
    // the one above gives the clearer report when a value is wrong.
    EXPECT_EQ(text, json::to_pretty_string(want));
  }
}

TEST_F(Preprocess, CacheStrategiesAndMisses) {
  const fs::path rec = copy_recording("core-min", t_.path() / "rec");
  const auto miss = run(input(rec, M::legacy_parity));
  ASSERT_TRUE(miss);
  const auto first = manifest("core-min");

  std::vector<std::string> lines;
  // The stored bundle was made by legacy_parity and is asked for as open_ready. It is served all
  // the same, and the answer names the mode it was made with, not the mode requested.
  auto hit = run(input(rec, M::open_ready), &lines);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->cache_status, "hit");
  // The miss builds its answer from the manifest it stores, so a hit on it answers the same.
  auto served = *hit;
  served.cache_status = miss->cache_status;
  EXPECT_EQ(served, *miss);
  EXPECT_EQ(hit->processing_mode, M::legacy_parity);  // the stored mode
  // No hash stage appears in this list: while the recording is untouched, the hit is found without
  // reading it again for a digest. The archive export still runs on a hit.
  EXPECT_EQ(lines, (std::vector<std::string>{"hybrid_preprocess:start", "hybrid_cache:hit",
                                             "hybrid_preprocess:finish", "tzodatai_export:start",
                                             "tzodatai_export:finish"}));
  EXPECT_EQ(manifest("core-min").updated_at_unix_s, first.updated_at_unix_s);

  // Touched: the digests still match.
  struct ::utimbuf times {
    // Access and modification time are both set to a fixed moment in the past, so the stored
    // modification time no longer agrees although the content does. The run must then hash the
    // files, which is why source_hash:start now comes ahead of the hit.
    1000000000, 1000000000
  };
  ASSERT_EQ(::utime(rec.c_str(), &times), 0);
  auto fallback = run(input(rec, M::legacy_parity), &lines);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->cache_status, "hit");
  EXPECT_EQ(lines[1], "source_hash:start");
  EXPECT_EQ(lines[5], "hybrid_cache:hit");
  auto refreshed = manifest("core-min");
  // A hit found through the digests stores the new modification time, so the manifest agrees with
  // the file again. The three fields overwritten next are those allowed to differ; everything else
  // must equal the first manifest.
  EXPECT_EQ(refreshed.source_raw_modified_unix_s, 1000000000u);
  refreshed.source_raw_modified_unix_s = first.source_raw_modified_unix_s;
  refreshed.updated_at_unix_s = first.updated_at_unix_s;
  refreshed.artifacts = first.artifacts;
  EXPECT_EQ(refreshed, first);

  auto forced_in = input(rec, M::legacy_parity);
  forced_in.force = true;
  auto forced = run(forced_in);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->cache_status, "forced_refresh");
  // Read after the forced run and compared after every miss below: publishing a session again must
  // keep its first creation time.
  const std::uint64_t created = manifest("core-min").created_at_unix_s;

  struct Miss {
    const char* name;
    // The change is made inside a function so that it happens just before its own run. The cases
    // share one session and go in order, each starting from what the one before left on disk.
    std::function<HybridPreprocessInput()> prepare;
  };
  const Miss misses[] = {
      {"feature",
       [&] {
         auto in = input(rec, M::legacy_parity);
         in.feature_profiles = {"hrv"};
         return in;
       }},
      {"sidecar removed", [&] { return input(rec, M::legacy_parity, false); }},
      {"appended byte",
       [&] {
         std::ofstream(rec, std::ios::app | std::ios::binary) << '\0';
         return input(rec, M::legacy_parity);
       }},
      {"deleted artifact",
       [&] {
         fs::remove(t_.path() / "out" / "core-min" / "summary.json");
         return input(rec, M::legacy_parity);
       }},
      {"handoff Ready",
       [&] {
         const fs::path file =
             t_.path() / "out" / "core-min" / "pelxon_open" / "tzor_hybrid_cache_state.json";
         auto s = format_kvd::read_cache_state(file).value();
         s.handoff_status = "Ready";
         put(file, s.serialize_compact());
         // The status is matched by letter case: "Ready" is not accepted where "ready" is. The
         // stage is told to write the same spelling, so the bundle made by the miss is no better
         // than the edited one and the second run misses again.
         state_->open_bundle_stages = test_stages({.handoff_status = "Ready"});
         return input(rec, M::legacy_parity);
       }},
      {"handoff error",
       [&] {
         const fs::path file =
             t_.path() / "out" / "core-min" / "pelxon_open" / "tzor_hybrid_cache_state.json";
         auto s = format_kvd::read_cache_state(file).value();
         // The case before left "Ready" in this file. Setting the accepted spelling leaves the
         // non-blank error text as the reason for the miss, and the rerun, using the plain test
         // stages, writes a state that can be served.
         s.handoff_status = "ready";
         s.handoff_error = " x ";
         put(file, s.serialize_compact());
         return input(rec, M::legacy_parity);
       }},
  };
  for (const auto& c : misses) {
    SCOPED_TRACE(c.name);
    auto in = c.prepare();
    auto r = run(in);
    ASSERT_TRUE(r) << error_report(r.error());
    auto again = run(in);
    ASSERT_TRUE(again);
    // The first is a miss after the change; the second repeats it only when the stored bundle
    // cannot be handed off.
    EXPECT_EQ(r->cache_status, "miss");
    const std::string_view name = c.name;
    if (name != "handoff Ready" && name != "feature")
      EXPECT_EQ(again->cache_status, "hit");
    else
      EXPECT_EQ(again->cache_status, "miss");
    EXPECT_EQ(manifest("core-min").created_at_unix_s, created);
    // Undoes the stage option a case may have set; otherwise the next case would go on storing
    // bundles that cannot be served and its second run would not hit.
    state_->open_bundle_stages = test_stages();
  }

  // An unreadable manifest stops every run but a forced one.
  put(t_.path() / "out" / "core-min" / "hybrid_manifest.json", "{");
  auto broken = run(input(rec, M::legacy_parity));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message,
            "parsing " + (t_.path() / "out" / "core-min" / "hybrid_manifest.json").string());
  // force gets past the manifest that stopped the plain run, so a session with a damaged manifest
  // can be rebuilt without deleting its folder.
  EXPECT_TRUE(run(forced_in));
}

TEST_F(Preprocess, PreparationErrorsPrintNoProgress) {
  auto in = input(t_.path() / "none" / "S01.kvd", M::legacy_parity);
  std::vector<std::string> lines;
  auto r = run(in, &lines);
  ASSERT_FALSE(r);
  // The whole error is compared, message and cause: the path that could not be read, then the
  // system's own text. The empty list below shows that this failure comes before the first
  // progress line, though after the session folder has been made.
  EXPECT_EQ(r.error(), (WorkerError{"reading " + in.session_data_path,
                                    {"No such file or directory (os error 2)"}}));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_directory(t_.path() / "out" / "S01"));
}

TEST(CleanProfiles, TrimmedBlankDroppedFirstKept) {
  // " hrv " trims to "hrv" and is dropped as a repeat, and the tab trims to nothing. What remains
  // keeps the order of first appearance, so the result is not sorted.
  EXPECT_EQ(clean_feature_profiles({"hrv", " hrv ", "\t", "eda", "hrv"}),
            (std::vector<std::string>{"hrv", "eda"}));
}

// ---- archive ----

class Archive : public ::testing::Test {
 protected:
  format_kvd::HybridPreprocessResult result_for(const fs::path& bundle) {
    format_kvd::HybridPreprocessResult r;
    r.session_id = "S01";
    // The folder is named S.01 while the id is S01, so a path shows which of the two it came from:
    // replacing the folder's extension gives S.tzodatai, the id gives S01.tzodatai. manifest_path
    // is filled in but no file is written there, so the export works without a manifest unless a
    // test stores one.
    r.session_dir = (t_.path() / "store" / "S.01").string();
    r.manifest_path = (t_.path() / "store" / "S.01" / "hybrid_manifest.json").string();
    r.pelxon_open_dir = bundle.string();
    fs::create_directories(r.session_dir);
    return r;
  }
  TempDir t_;
};

TEST_F(Archive, BlocksHoldTheBundleInByteOrder) {
  const fs::path b = t_.path() / "bundle";
  // The names sit on the edges of two rules. In byte order Z.bin comes before a.bin. For the
  // choice of block, x.DBIN and y.Comp count as dbin and comp files, while x.dbin.json, x.dbin2
  // and .dbin do not.
  put(b / "a.bin", "a");
  put(b / "Z.bin", "Z");
  put(b / "x.DBIN", std::string(70000, 'x'));
  put(b / "x.dbin.json", "{}");
  put(b / "x.dbin2", "2");
  put(b / ".dbin", "dot");
  put(b / "sub" / "y.Comp", "y");
  put(t_.path() / "outside" / "o.bin", "o");
  fs::create_directory_symlink(t_.path() / "outside", b / "link");
  fs::create_symlink(b / "a.bin", b / "alink.dbin");
  auto r = export_tzodatai(result_for(b));
  ASSERT_TRUE(r) << error_report(r.error());
  const fs::path archive = t_.path() / "store" / "S.tzodatai";  // beside the folder, no manifest
  EXPECT_EQ(r->artifacts.at("session.tzodatai"), archive.string());
  EXPECT_EQ(python_check(archive, b).substr(0, 2), "ok") << python_check(archive, b);
  EXPECT_FALSE(fs::exists(archive.string() + ".tmp"));
}

TEST_F(Archive, EmptyFirstBlockAndReplacedFiles) {
  const fs::path b = t_.path() / "bundle";
  // header.json belongs to the second block, so the first block has no entry at all and must still
  // be written as a valid one.
  put(b / "header.json", "{}");
  const fs::path archive = t_.path() / "store" / "S.tzodatai";
  put(archive, "old");
  put(archive.string() + ".tmp", "stale");
  auto r = export_tzodatai(result_for(b));
  ASSERT_TRUE(r);
  EXPECT_EQ(python_check(archive, b), "ok 46\n");
  EXPECT_FALSE(fs::exists(archive.string() + ".tmp"));
}

TEST_F(Archive, MissingAndEmptyBundles) {
  // A bundle folder that does not exist is no error: the result comes back without an archive
  // entry. A folder that exists but holds no file is refused, as shown below.
  auto missing = export_tzodatai(result_for(t_.path() / "none"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->artifacts.contains("session.tzodatai"));
  const fs::path b = t_.path() / "bundle";
  fs::create_directories(b / "empty");
  // The link leads back to a folder above the bundle, so following it would come round to the
  // bundle again. The bundle must count as empty despite it and despite the empty subfolder.
  fs::create_symlink(t_.path(), b / "up");
  auto empty = export_tzodatai(result_for(b));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "cannot write .tzodatai from empty bundle " + b.string());
}

TEST_F(Archive, ArchivePathRules) {
  format_kvd::HybridPreprocessResult r;
  r.session_id = "S01";
  r.session_dir = "/st/S.01";
  format_kvd::HybridSessionManifest m;
  const auto with = [&](std::string source) {
    m.source_raw_path = std::move(source);
    return tzodatai_archive_path(m, r).string();
  };
  // Without a manifest the path is the session folder with its extension replaced. With one, the
  // archive takes the recording's folder and stem, and a bare file name stays relative.
  EXPECT_EQ(tzodatai_archive_path(std::nullopt, r).string(), "/st/S.tzodatai");
  EXPECT_EQ(with("/rec/S01.kvd"), "/rec/S01.tzodatai");
  EXPECT_EQ(with("S01.kvd"), "S01.tzodatai");
  // An empty path and "/" have no file name to build on, so the archive goes inside the session
  // folder under the session id. In the last line only the stem is blank: the recording's folder
  // is kept and the id replaces the name.
  EXPECT_EQ(with(""), "/st/S.01/S01.tzodatai");
  EXPECT_EQ(with("/"), "/st/S.01/S01.tzodatai");
  EXPECT_EQ(with("/rec/ .kvd"), "/rec/S01.tzodatai");
}

TEST_F(Archive, EveryFailingWriteStepHasItsText) {
  const fs::path b = t_.path() / "bundle";
  put(b / "header.json", "{}");
  const fs::path archive = t_.path() / "store" / "S.tzodatai";
  put(archive, "old");
  const std::string tmp = archive.string() + ".tmp";
  // Entry n is the message expected when file operation n, counted from zero, fails. The list
  // therefore also fixes the order of the steps: the temporary is complete and closed before the
  // old archive is touched. Another operation in the export shifts every later entry.
  const std::vector<std::string> want = {
      "creating parent " + archive.parent_path().string(),
      "writing " + tmp,  // create
      "writing " + tmp,  // header
      "writing " + tmp,  // block 1
      "writing " + tmp,  // block 2
      "writing " + tmp,  // close
      "replacing " + archive.string(),
      "moving " + tmp + " to " + archive.string(),
  };
  for (std::size_t n = 0; n < want.size(); ++n) {
    FailingFileOps ops(n);
    auto r = export_tzodatai(result_for(b), {}, ops);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().message, want[n]) << n;
  }
  // A failure point one past the last step is never reached, so this run succeeds. It shows that
  // the list above covers every file operation of the export.
  FailingFileOps none(want.size());
  EXPECT_TRUE(export_tzodatai(result_for(b), {}, none));
}

// Counts the temporaries the export makes of its own.
class CountingFileOps : public ScriptedFileOps {
 public:
  std::expected<std::unique_ptr<OutputFile>, std::error_code> create(
      const std::filesystem::path& file) override {
    ++creates;
    return ScriptedFileOps::create(file);
  }
  // The stream is built without these operations, so its own temporary is not counted. Zero means
  // that the export took over the streamed archive, one that it wrote the archive afresh.
  int creates = 0;
};

// The archive written while a bundle is made: taken whole when what it copied is what the
// published bundle holds, written again by the export when it is not, and gone when dropped.
TEST_F(Archive, AStreamFollowingTheBundleIsTakenOnlyWhenItFits) {
  struct Case {
    const char* name;
    // Runs between the last file called final and publishing.
    std::function<void(const fs::path& staging)> before_publish;
    bool taken;
  };
  // C.bin falls between B.bin and a.json in byte order, so an archive that has already copied both
  // has no place for it. zz comes after every copied name and can still be added at the end. The
  // changed B.bin grows from 3000 to 5000 bytes, so the copy no longer matches the file.
  const Case cases[] = {
      {"every file called final in its time", {}, true},
      {"a file never called final sorts among the copied ones",
       [](const fs::path& staging) { put(staging / "C.bin", "unannounced"); }, false},
      {"a copied file changed afterwards",
       [](const fs::path& staging) { put(staging / "B.bin", std::string(5000, 'b')); }, false},
      {"a file after all the copied ones",
       [](const fs::path& staging) { put(staging / "zz", "z"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staging = t_.path() / "store" / "S.01" / "stage";
    const fs::path bundle = t_.path() / "store" / "S.01" / "bundle";
    fs::remove_all(staging);
    fs::remove_all(bundle);
    const fs::path archive = t_.path() / "store" / "S.tzodatai";
    auto result = result_for(bundle);
    {
      TzodataiStream stream(archive, result.session_dir);
      put(staging / "A.dbin", std::string(70000, 'a'));
      put(staging / "B.bin", std::string(3000, 'B'));
      put(staging / "a.json", "{}");
      // The second list holds names just called final, the third those still to come. m.json and
      // y.dbin move from the third list to the second in the next call; t.json is announced but
      // never called final, and the streamed archive is taken all the same.
      stream.files_final(staging, {"A.dbin", "B.bin", "a.json"}, {"m.json", "y.dbin"});
      put(staging / "m.json", "[1]");
      put(staging / "y.dbin", std::string(9, 'y'));
      stream.files_final(staging, {"m.json", "y.dbin"}, {"t.json"});
      put(staging / "t.json", "[]");
      stream.settle();
      if (c.before_publish) c.before_publish(staging);
      // The stream is told before the folder is renamed and again afterwards with the new path,
      // because the files it works from change their location in between. Keep this order around
      // any rename of the staging folder.
      stream.moving();
      fs::rename(staging, bundle);
      stream.moved(bundle);
      CountingFileOps ops;
      auto r = export_tzodatai(result, {}, ops, &stream);
      ASSERT_TRUE(r) << error_report(r.error());
      EXPECT_EQ(ops.creates, c.taken ? 0 : 1);
    }
    EXPECT_EQ(python_check(archive, bundle).substr(0, 2), "ok") << python_check(archive, bundle);
    EXPECT_FALSE(fs::exists(archive.string() + ".tmp"));
  }

  // Dropped before the export: nothing is left of it.
  const fs::path staging = t_.path() / "store" / "S.01" / "dropped";
  // The cases above left an archive under this name. It is removed first so that its absence at
  // the end says something about the dropped stream.
  fs::remove(t_.path() / "store" / "S.tzodatai");
  {
    TzodataiStream stream(t_.path() / "store" / "S.tzodatai", t_.path() / "store" / "S.01");
    put(staging / "A.dbin", std::string(70000, 'a'));
    stream.files_final(staging, {"A.dbin"}, {});
  }
  EXPECT_FALSE(fs::exists(t_.path() / "store" / "S.tzodatai.tmp"));
  EXPECT_FALSE(fs::exists(t_.path() / "store" / "S.tzodatai"));
}

// A recording on a write-protected card or a read-only mount used to fail the run at its archive:
// the archive now goes into the session folder, with one warning; a full disk still fails.
TEST_F(Archive, ARecordingFolderThatRefusesFilesSendsTheArchiveUnderTheOutputFolder) {
  const fs::path b = t_.path() / "bundle";
  put(b / "header.json", "{}");
  const fs::path beside = t_.path() / "store" / "S.tzodatai";
  const fs::path under = t_.path() / "store" / "S.01" / "S.tzodatai";
  const std::string warning =
      "archive written under the output folder: " + (t_.path() / "store").string() +
      " is not writable";
  struct Case {
    const char* name;
    int errno_value;
    bool moved;
  };
  for (const Case& c :
       {Case{"read-only file system", EROFS, true}, Case{"permission denied", EACCES, true},
        Case{"disk full", ENOSPC, false}}) {
    SCOPED_TRACE(c.name);
    // Clears the archive that an earlier case sent to the session folder; without this the
    // disk-full case would find one there and fail its check.
    fs::remove(under);
    base::log::CaptureSink log(base::log::Level::Warn);
    ScriptedFileOps ops;
    // Only the temporary beside the recording is made to fail. The second attempt goes to another
    // path and succeeds, so the fallback is tested with a real file. ENOSPC must not lead to that
    // attempt, and it must log no warning.
    ops.fail(ScriptedFileOps::Op::create, beside.string() + ".tmp", c.errno_value);
    auto r = export_tzodatai(result_for(b), {}, ops);
    if (!c.moved) {
      ASSERT_FALSE(r);
      EXPECT_EQ(error_report(r.error()), "Error: writing " + beside.string() +
                                             ".tmp\n\nCaused by:\n    No space left on device "
                                             "(os error 28)\n");
      EXPECT_FALSE(fs::exists(under));
      EXPECT_EQ(log.records().size(), 0u);
      continue;
    }
    ASSERT_TRUE(r) << error_report(r.error());
    EXPECT_EQ(r->artifacts.at("session.tzodatai"), under.string());
    EXPECT_EQ(python_check(under, b), "ok 46\n");
    EXPECT_FALSE(fs::exists(beside));
    EXPECT_EQ(log.count(base::log::Level::Warn, warning), 1u);
  }
}

// Files larger than the copy buffer, and some exactly a multiple of it, whose entries are settled
// after their data has reached the file.
void put_large_bundle(const fs::path& b) {
  const auto bytes = [](std::size_t n, unsigned seed) {
    // Content is computed from position and seed, so every run makes the same files. For seed 1
    // the first three bytes are 0, 16 and 32.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
    return s;
  };
  put(b / "a.dbin", bytes((3u << 20) + 7, 1));
  put(b / "b.comp", bytes(2u << 20, 2));
  put(b / "c.bin", bytes((1u << 20) - 5, 3));
  put(b / "d.bin", bytes((2u << 20) + 1, 4));
  put(b / "header.json", "{}");
  put(b / "sub" / "e.icomp", bytes(10, 5));
}

TEST_F(Archive, StreamedArchiveEqualsTheBlocksBuiltInMemory) {
  const fs::path b = t_.path() / "bundle";
  put_large_bundle(b);
  // The two archives are built one after the other. A fixed clock keeps any time stamped into them
  // equal, so that they can be compared byte for byte.
  const base::FakeClock clock(1'700'000'000'000);
  const base::ScopedClock fixed(clock);
  auto r = export_tzodatai(result_for(b));
  ASSERT_TRUE(r) << error_report(r.error());
  const fs::path archive = t_.path() / "store" / "S.tzodatai";
  EXPECT_EQ(python_check(archive, b).substr(0, 2), "ok") << python_check(archive, b);

  std::vector<BundleFile> files, first, second;
  ASSERT_TRUE(collect_bundle_files(b, b, files));
  // The reference follows the archive's own rules by hand: sort by name in byte order, then split
  // by extension. Sorting comes first so that both blocks inherit the order.
  std::sort(files.begin(), files.end(),
            [](const auto& x, const auto& y) { return x.archive_name < y.archive_name; });
  for (auto& f : files) (has_comp_or_dbin_extension(f.archive_name) ? first : second).push_back(f);
  auto one = build_zip_block(first), two = build_zip_block(second);
  ASSERT_TRUE(one && two);
  const fs::path in_memory = t_.path() / "memory.tzodatai";
  ASSERT_TRUE(write_tzodatai_archive(in_memory, *one, *two));
  // Compared inside EXPECT_TRUE so that a mismatch does not print several megabytes of binary
  // data.
  EXPECT_TRUE(slurp(archive) == slurp(in_memory));
}

// Files called final together are copied as one run, side by side at offsets laid out from
// their sizes: a wrong offset, size or checksum in any entry of a run shows here as a byte that
// differs from the archive written file by file.
TEST_F(Archive, RunsCopiedSideBySideGiveTheBytesOfTheWholeArchive) {
  const base::FakeClock clock(1'700'000'000'000);
  const base::ScopedClock fixed(clock);
  const fs::path staging = t_.path() / "store" / "S.01" / "stage";
  const fs::path bundle = t_.path() / "store" / "S.01" / "bundle";
  put_large_bundle(staging);
  put(staging / "empty.bin", "");
  put(staging / "empty.dbin", "");
  put(staging / "\xc3\xa9t\xc3\xa9.json", "[1,2]");
  put(staging / "z.bin", std::string(5, 'z'));
  // Past the size from which a run is shared out between two threads.
  std::string big(9u << 20, '\0');
  // i * 7 alone would repeat every 256 bytes, and a chunk copied to the wrong place could look
  // right. The second term adds one every 8192 bytes: byte 0 is 0, byte 8192 is 1.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
  put(staging / "big.bin", big);
  const std::vector<std::string> all{
      "a.dbin",      "big.bin",     "b.comp",    "c.bin",      "d.bin",
      "header.json", "sub/e.icomp", "empty.bin", "empty.dbin", "\xc3\xa9t\xc3\xa9.json"};
  const fs::path archive = t_.path() / "store" / "S.tzodatai";
  const auto result = result_for(bundle);
  {
    TzodataiStream stream(archive, result.session_dir);
    stream.files_final(staging, all, {"z.bin"});
    stream.settle();
    // late.bin was not announced in the call before, yet it sorts after header.json and before the
    // announced z.bin, so it still fits. The name starting with byte 0xC3 sorts after z.bin
    // although it was called final earlier; the archive must follow name order, not call order.
    put(staging / "late.bin", std::string(3, 'l'));
    stream.files_final(staging, {"z.bin", "late.bin"}, {});
    stream.settle();
    stream.moving();
    fs::rename(staging, bundle);
    stream.moved(bundle);
    CountingFileOps ops;
    auto r = export_tzodatai(result, {}, ops, &stream);
    ASSERT_TRUE(r) << error_report(r.error());
    EXPECT_EQ(ops.creates, 0);  // the streamed archive was taken
  }
  const std::string streamed = slurp(archive);
  // With the streamed archive gone and no stream passed, the export has to write everything itself
  // from the same published bundle, which gives the bytes to compare with.
  fs::remove(archive);
  auto whole = export_tzodatai(result);
  ASSERT_TRUE(whole) << error_report(whole.error());
  EXPECT_TRUE(streamed == slurp(archive));
  EXPECT_EQ(python_check(archive, bundle).substr(0, 2), "ok") << python_check(archive, bundle);
}

TEST_F(Archive, AFailedStreamedWriteKeepsTheOldArchive) {
  const fs::path b = t_.path() / "bundle";
  put_large_bundle(b);
  const fs::path archive = t_.path() / "store" / "S.tzodatai";
  const std::string tmp = archive.string() + ".tmp";
  bool passed = false;
  // Moves the failure one operation further each round until a run gets through without meeting
  // it. The limit of 100 only stops a sweep that never gets there, and the check of `passed` after
  // the loop reports that.
  for (std::size_t n = 0; !passed && n < 100; ++n) {
    // Put back every round, since a failure in one of the last steps may come after the old
    // archive has been dealt with.
    put(archive, "old");
    FailingFileOps ops(n);
    auto r = export_tzodatai(result_for(b), {}, ops);
    passed = !ops.failed();
    if (passed) {
      ASSERT_TRUE(r) << error_report(r.error());
      break;
    }
    ASSERT_FALSE(r) << n;
    const std::string& m = r.error().message;
    // While the temporary is being written, a failure must leave the old archive as it was and
    // remove the temporary. For failures before or after that phase only the message is checked.
    if (m == "writing " + tmp) {
      EXPECT_EQ(slurp(archive), "old") << n;
      EXPECT_FALSE(fs::exists(tmp)) << n;
    } else {
      EXPECT_TRUE(m == "creating parent " + archive.parent_path().string() ||
                  m == "replacing " + archive.string() ||
                  m == "moving " + tmp + " to " + archive.string())
          << n << ": " << m;
    }
  }
  EXPECT_TRUE(passed);
  EXPECT_EQ(python_check(archive, b).substr(0, 2), "ok");
}

TEST_F(Archive, ManifestRewrittenOnlyWhenItsTextChanges) {
  const fs::path b = t_.path() / "bundle";
  put(b / "header.json", "{}");
  const fs::path rec = t_.path() / "rec" / "S01.kvd";
  put(rec, "kvd");
  const auto base = result_for(b);
  const fs::path archive = t_.path() / "rec" / "S01.tzodatai";
  format_kvd::HybridSessionManifest m;
  m.session_id = "S01";
  m.source_raw_path = rec.string();
  m.pelxon_open_dir = b.string();
  format_kvd::HybridSessionManifest recorded = m;
  recorded.artifacts["session.tzodatai"] = archive.string();
  struct Case {
    const char* name;
    std::string on_disk;
    bool rewritten;
  };
  // The decision rests on the text, not on the parsed values: two extra newlines are enough for a
  // rewrite, although the manifest says the same thing.
  const Case cases[] = {
      {"entry missing", m.serialize(), true},
      {"entry recorded", recorded.serialize(), false},
      {"entry recorded, not in the written layout", recorded.serialize() + "\n\n", true},
  };
  for (const auto& c : cases) {
    put(base.manifest_path, c.on_disk);
    struct ::stat before {};
    ASSERT_EQ(::stat(base.manifest_path.c_str(), &before), 0);
    auto r = export_tzodatai(base);
    ASSERT_TRUE(r) << c.name << ": " << error_report(r.error());
    EXPECT_EQ(slurp(base.manifest_path), recorded.serialize()) << c.name;
    struct ::stat after {};
    ASSERT_EQ(::stat(base.manifest_path.c_str(), &after), 0);
    // The inode tells whether the file was replaced: the same number means that it was left alone,
    // which equal content alone could not show.
    EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten) << c.name;
  }
}

TEST_F(Archive, ZipLimitsFailWithTheirTexts) {
  const fs::path b = t_.path() / "bundle";
  put(b / "a.bin", std::string(100, 'a'));
  put(b / "b.bin", std::string(100, 'b'));
  struct Case {
    const char* name;
    ZipLimits limits;
    std::string message;
  };
  // Both names have 5 characters, so a limit of 4 fails. A stored entry takes at least 30 header
  // bytes, 5 for the name and 100 of data, so b.bin starts at 135 or later, past 120. A limit of
  // 300 lets both entries in and is met only when the block's directory is written.
  const Case cases[] = {
      {"size", {.max_entry_size = 99}, "writing zip entry a.bin"},
      {"count", {.max_entries = 1}, "writing zip entry b.bin"},
      {"offset", {.max_offset = 120}, "writing zip entry b.bin"},
      {"name", {.max_name = 4}, "starting zip entry a.bin"},
      {"directory", {.max_offset = 300}, "finalizing zip block"},
  };
  for (const auto& c : cases) {
    std::vector<BundleFile> files;
    ASSERT_TRUE(collect_bundle_files(b, b, files));
    std::sort(files.begin(), files.end(),
              [](const auto& x, const auto& y) { return x.archive_name < y.archive_name; });
    auto r = build_zip_block(files, c.limits);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    ASSERT_EQ(r.error().causes.size(), 1u);
    EXPECT_NE(r.error().causes[0].find("ZIP32 limit"), std::string::npos);
  }
}

TEST(ArchiveNames, CompOrDbinExtension) {
  // Letter case is ignored and only the last extension counts. A name that merely begins with a
  // dot has no extension, and a dot in a folder name, as in a.d/x, does not count for the file.
  const std::pair<const char*, bool> cases[] = {
      {"x.DBIN", true},   {"a/b.Comp", true}, {"y.icomp", true}, {"x.dbin.json", false},
      {"x.dbin2", false}, {".dbin", false},   {"dbin", false},   {"a.d/x", false},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(has_comp_or_dbin_extension(n), want) << n;
}

}  // namespace
}  // namespace tzor::api::pipeline
