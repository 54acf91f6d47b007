/*
 * Runs the ICG and respiration support worker, and the respiration artifact writer, against small
 * made-up bundles in temporary folders and compares the resulting files byte for byte with
 * expected contents. Bundle holds the channels, ticks, beats and session that inputs() packs for
 * the worker, and its two flags choose which channels exist. The tests also pin the order of work:
 * alias files reach the disk before the respiration files, although the reported lists put
 * respiration first. Failures are provoked with real file system obstacles, and the error text has
 * to name the paths involved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "temp_dir.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/managed/support/icg_resp_support.hpp"
#include "tzor/api/managed/support/respiration_filter.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::managed::support {
namespace {

namespace fs = std::filesystem;

using tzor::api::testing::TempDir;

// Binary mode keeps bytes from being translated. A file that cannot be opened comes back as an
// empty string, not as an error.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Builds the expected bytes for 32-bit samples, most significant byte first: -2 becomes FF FF FF
// FE and 3 becomes 00 00 00 03. Shifts make the result independent of the machine's byte order.
std::string be_i32(std::span<const std::int32_t> v) {
  std::string out;
  for (std::int32_t x : v) {
    const auto u = static_cast<std::uint32_t>(x);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((u >> s) & 0xFF));
  }
  return out;
}

// Every descriptor names TicksA, the key under which Bundle registers its only tick array, so the
// two names have to change together.
decode::BundleChannelDescriptor descriptor(std::string_view name, double slope, double constant) {
  decode::BundleChannelDescriptor d;
  d.name = name;
  d.tick_file = "TicksA";
  d.slope = slope;
  d.constant = constant;
  return d;
}

// A core bundle's channels: DZ of 3000 samples on TicksA and, as asked, DZDT (staged as
// DZDT.bin), SCL, P_sc and T_sc.
struct Bundle {
  TempDir dir;
  ecg::ChannelMap channels;
  decode::TickArrayMap ticks;
  decode::DecodedSession session;
  std::vector<ManagedEcgBeat> beats;

  Bundle(bool dz, bool others) {
    std::vector<std::int32_t> z(3000), t(3000);
    for (std::size_t k = 0; k < z.size(); ++k) {
      // k stays below 3000, so the remainder never wraps and the samples form one rising ramp,
      // from 5470000 - 2000 * 55 = 5360000 up to 5470000 + 999 * 55 = 5524945. The cast to int
      // comes before the subtraction because an unsigned value would wrap below zero.
      z[k] = static_cast<std::int32_t>(5470000 + (static_cast<int>(k % 4000) - 2000) * 55);
      t[k] = static_cast<std::int32_t>(k);
    }
    ticks.emplace("TicksA", t);
    if (dz) channels.emplace("DZ", decode::BundleChannel{z, descriptor("DZ", 4.55e-6, 0.11), true});
    if (!others) return;
    const std::vector<std::int32_t> dzdt{1, -2, 3};
    channels.emplace("DZDT", decode::BundleChannel{dzdt, descriptor("DZDT", 1, 0), true});
    // The derivative has to be on disk as well as in the map, because its alias is made from this
    // staged file.
    EXPECT_TRUE(bundle::write_i32_be_file(dir.path() / "DZDT.bin", dzdt));
    channels.emplace("SCL", decode::BundleChannel{std::vector<std::int32_t>{0, 10},
                                                  descriptor("SCL", 0.5, 1), false});
    channels.emplace("P_sc", decode::BundleChannel{std::vector<std::int32_t>{101325},
                                                   descriptor("P_sc", 1, 0), false});
    channels.emplace("T_sc", decode::BundleChannel{std::vector<std::int32_t>{3100, 3101},
                                                   descriptor("T_sc", 0.01, 0), false});
  }
  SupportInputs inputs() const {
    return SupportInputs{ticks, channels, beats, dir.path(), session};
  }
};

// Expected in this order after a successful run, even when a channel is absent and its stage has
// nothing to write.
const std::vector<std::string> kStages{
    "managed.support.respiration_signal", "managed.support.respiration_artifact_write",
    "managed.support.icg_i32_aliases", "managed.support.icg_f64_aliases",
    "managed.support.icg_resp_aliases"};

// Keeps the names and drops the elapsed times, which differ from run to run.
std::vector<std::string> stages(const std::vector<RawParityTimingEntry>& t) {
  std::vector<std::string> out;
  for (const auto& e : t) out.push_back(e.stage);
  return out;
}

TEST(RespirationSupport, WritesEveryFileInOrder) {
  Bundle b(true, true);
  const auto out = icg_resp_support_worker(b.inputs());
  ASSERT_TRUE(out) << out.error().message;
  // This is the reporting order, not the order of the writes: AFailedWriteStopsTheWorker shows the
  // .dbin files reaching the disk before DZRESP.bin.
  EXPECT_EQ(out->written,
            (std::vector<std::string>{"DZRESP.bin", "FILTDZ.bin", "TicksARed.bin",
                                      "respiration_cutoff_trace.json", "FILTDZDT.bin",
                                      "FILTSCL.dbin", "FILTP_sc.dbin", "FILTT_sc.dbin"}));
  EXPECT_EQ(stages(out->timings), kStages);
  ASSERT_TRUE(out->candidate);
  const auto& c = *out->candidate;
  const fs::path& d = b.dir.path();
  EXPECT_EQ(bytes_of(d / "DZRESP.bin"), be_i32(c.values));
  EXPECT_EQ(bytes_of(d / "FILTDZ.bin"), be_i32(c.decimated_values));
  EXPECT_EQ(bytes_of(d / "TicksARed.bin"), be_i32(c.decimated_ticks));
  // 3000 ticks reduce to 30, one for each 100 samples.
  EXPECT_EQ(c.decimated_ticks.size(), 30u);
  EXPECT_EQ(bytes_of(d / "respiration_cutoff_trace.json"), json::write(c.trace));
  // The derivative's alias is the same file where a hard link can be made.
  EXPECT_EQ(bytes_of(d / "FILTDZDT.bin"), bytes_of(d / "DZDT.bin"));
  // Equal bytes would also hold for a plain copy; this is true only if both names lead to the same
  // file.
  EXPECT_TRUE(fs::equivalent(d / "FILTDZDT.bin", d / "DZDT.bin"));
  // Samples are scaled as raw * slope + constant and stored as big-endian doubles: 0 * 0.5 + 1 =
  // 1.0 starts with 3F F0 and 10 * 0.5 + 1 = 6.0 with 40 18. The explicit length is needed because
  // a plain C string would end at the first zero byte.
  EXPECT_EQ(bytes_of(d / "FILTSCL.dbin"),
            std::string("\x3F\xF0\0\0\0\0\0\0\x40\x18\0\0\0\0\0\0", 16));
  EXPECT_EQ(bytes_of(d / "FILTP_sc.dbin"), std::string("\x40\xF8\xBC\xD0\0\0\0\0", 8));
  EXPECT_EQ(fs::file_size(d / "FILTT_sc.dbin"), 16u);
}

// An absent channel is no error: the worker succeeds and leaves its files out of the list. Without
// DZ there is no candidate either.
TEST(RespirationSupport, MissingChannelsAreSkipped) {
  {
    Bundle b(false, true);
    const auto out = icg_resp_support_worker(b.inputs());
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->candidate);
    EXPECT_EQ(out->written, (std::vector<std::string>{"FILTDZDT.bin", "FILTSCL.dbin",
                                                      "FILTP_sc.dbin", "FILTT_sc.dbin"}));
    EXPECT_EQ(stages(out->timings), kStages);
    EXPECT_FALSE(fs::exists(b.dir.path() / "DZRESP.bin"));
  }
  {
    Bundle b(true, false);
    const auto out = icg_resp_support_worker(b.inputs());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->written, (std::vector<std::string>{"DZRESP.bin", "FILTDZ.bin", "TicksARed.bin",
                                                      "respiration_cutoff_trace.json"}));
    EXPECT_EQ(stages(out->timings), kStages);
  }
}

TEST(RespirationSupport, CutoffTraceText) {
  ManagedRespirationCandidate c;
  c.trace.source = "native_filter_fallback";
  TempDir dir;
  std::vector<std::string> written;
  ASSERT_TRUE(write_respiration_artifacts(dir.path(), c, written));
  // With no entries the two tick times in the summary are null, not zero, while the counts are
  // written as 0.
  EXPECT_EQ(
      bytes_of(dir.path() / "respiration_cutoff_trace.json"),
      R"({"source":"native_filter_fallback","summary":{"total_checks":0,"forward_checks":0,"reverse_checks":0,"category_change_count":0,"first_tick_time_us":null,"last_tick_time_us":null},"entries":[]})");
  EXPECT_EQ(bytes_of(dir.path() / "DZRESP.bin"), "");

  RespirationCutoffCheck e;
  e.direction = "reverse";
  e.sample_index = 11999;
  e.tick_time_us = 12000000;
  e.current_window_hr = 72.5;
  e.previous_window_hr = -1;
  e.hr_used = 72.5;
  e.requested_category = 0;
  e.cutoff_high_hz = 0.4;
  c.trace.entries = {e};
  // The summary is filled by hand to match the single entry: one check, none forward, one reverse,
  // no category change, and the same tick time as first and last. In the text, whole-numbered
  // doubles keep a ".0", as in -1.0, while counts and indexes do not.
  c.trace.summary = {1, 0, 1, 0, 12000000.0, 12000000.0};
  ASSERT_TRUE(write_respiration_artifacts(dir.path(), c, written));
  EXPECT_EQ(
      bytes_of(dir.path() / "respiration_cutoff_trace.json"),
      R"({"source":"native_filter_fallback","summary":{"total_checks":1,"forward_checks":0,"reverse_checks":1,"category_change_count":0,"first_tick_time_us":12000000.0,"last_tick_time_us":12000000.0},"entries":[{"direction":"reverse","sample_index":11999,"tick_time_us":12000000.0,"current_window_hr":72.5,"previous_window_hr":-1.0,"hr_used":72.5,"current_window_has_artefact":false,"previous_window_has_artefact":false,"used_previous_window_fallback":false,"category_before":0,"requested_category":0,"category_after":0,"cutoff_high_hz":0.4,"category_changed":false}]})");

  // Having no candidate counts as success, with nothing added to the list.
  std::vector<std::string> none;
  ASSERT_TRUE(write_respiration_artifacts(dir.path(), std::nullopt, none));
  EXPECT_TRUE(none.empty());
}

TEST(RespirationSupport, AFailedWriteStopsTheWorker) {
  // A folder in a file's place makes that write fail even for root; earlier files stay, later
  // ones are not written and the error names the failed path.
  const std::vector<std::string> order{"FILTSCL.dbin",
                                       "FILTP_sc.dbin",
                                       "FILTT_sc.dbin",
                                       "DZRESP.bin",
                                       "FILTDZ.bin",
                                       "TicksARed.bin",
                                       "respiration_cutoff_trace.json"};
  // Each pass needs a fresh Bundle, since files left by the pass before would upset the existence
  // checks. FILTDZDT.bin is not in the list because its failure has a test of its own.
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    Bundle b(true, true);
    const fs::path blocked = b.dir.path() / order[i];
    // The child keeps the folder from being empty, so a plain remove of the blocked path would
    // fail too.
    fs::create_directories(blocked / "inside");
    const auto out = icg_resp_support_worker(b.inputs());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, ctx::writing(blocked));
    for (std::size_t j = 0; j < order.size(); ++j)
      if (j != i) {
        // With i = 3, DZRESP.bin is blocked: the three .dbin files at 0 to 2 must exist and the
        // files at 4 to 6 must not. The blocked path itself is left out because the folder there
        // always exists.
        EXPECT_EQ(fs::exists(b.dir.path() / order[j]), j < i) << order[j];
      }
  }
}

TEST(RespirationSupport, AliasesAreFinalBeforeTheBeatsAreRead) {
  Bundle b(true, true);
  std::promise<std::optional<std::span<const ManagedEcgBeat>>> later;
  SupportInputs in = b.inputs();
  // These beats become ready only when files_final below keeps the promise. A worker that waited
  // for them before making that call would never return.
  in.beats = support::AwaitedBeats(later.get_future().share());
  std::vector<std::string> told;
  in.files_final = [&](const std::vector<std::string>& names) {
    for (const auto& n : names) {
      EXPECT_TRUE(fs::exists(b.dir.path() / n)) << n;
    }
    EXPECT_FALSE(fs::exists(b.dir.path() / "DZRESP.bin"));
    told = names;
    // Lets the worker go on to the respiration files. A promise can be kept only once, so a second
    // call of files_final would throw here. The span does not own the beats, so b has to outlive
    // its use.
    later.set_value(std::span<const ManagedEcgBeat>(b.beats));
  };
  const auto out = icg_resp_support_worker(in);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(told, (std::vector<std::string>{"FILTDZDT.bin", "FILTSCL.dbin", "FILTP_sc.dbin",
                                            "FILTT_sc.dbin"}));
  EXPECT_EQ(stages(out->timings), kStages);
  EXPECT_TRUE(fs::exists(b.dir.path() / "DZRESP.bin"));
}

TEST(RespirationSupport, AnAliasThatCannotBeCopiedFails) {
  Bundle b(false, true);
  // The channel stays in the map and only its staged file goes, so the copy itself fails; a
  // missing channel would merely be skipped.
  fs::remove(b.dir.path() / "DZDT.bin");
  const auto out = icg_resp_support_worker(b.inputs());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message,
            ctx::copying(b.dir.path() / "DZDT.bin", b.dir.path() / "FILTDZDT.bin"));
  // The derivative's alias comes first, so its failure stops the scaled aliases as well.
  EXPECT_FALSE(fs::exists(b.dir.path() / "FILTSCL.dbin"));
}

}  // namespace
}  // namespace tzor::api::managed::support
