// The managed bundle writer, its analyses driver and artifact writer on hand-built sessions,
// with the stand-in analysis steps and with test members in their place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "ecg_synthetic.hpp"
#include "temp_dir.hpp"
#include "tzor/api/bundle/catalogue.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/managed/artifact_writer.hpp"
#include "tzor/api/managed/driver.hpp"
#include "tzor/api/managed/managed_writer.hpp"
#include "tzor/api/managed/parity_report.hpp"
#include "tzor/api/managed/real_steps.hpp"
#include "tzor/api/managed/scl.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::managed {
namespace {

namespace fs = std::filesystem;
namespace am = managed;
using ecg::ManagedEcgBeat;

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string and no exception, so a missing document shows up as a failed comparison or parse in
// the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own; dir() is where the documents go.
class Folder {
 public:
  const fs::path& dir() const { return tmp_.path(); }

 private:
  // Owns the folder on disk, so a Folder has to stay in scope for as long as a test looks at its
  // files.
  tzor::api::testing::TempDir tmp_;
};

// Sets TZ for one test and restores it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the environment changes.
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Puts back the old value, or removes TZ if it was not set before, since an empty TZ is not the
  // same as none. The tzset call makes the C library take up the restored zone for the tests that
  // follow.
  ~ZoneScope() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty means TZ was not set when the scope began.
  std::optional<std::string> old_;
};

constexpr std::int64_t kT0 = 1'714'554'000'000'000;  // 2024-05-01 09:00:00 UTC

// Ten seconds of a core session at 1 kHz: ECG and V2ecg with beats, Z0, SCL, anchors at tick 0.
decode::DecodedSession core_session(bool flat_leads = false) {
  decode::DecodedSession s;
  auto& c = s.channels;
  const auto lead = ecg::testing::synthetic_lead(0, 10, {800, 850, 820});
  c.TicksA = lead.ticks;
  c.ECG = lead.raw;
  c.V2ecg.resize(lead.raw.size());
  // Half of ECG, not a copy, so that the derived V3ecg (ECG minus V2ecg) also carries a signal.
  // With equal leads it would be flat.
  for (std::size_t i = 0; i < lead.raw.size(); ++i) c.V2ecg[i] = lead.raw[i] / 2;
  // The samples are zeroed but the lengths stay, so the channels still exist and match their
  // ticks; there is just no beat to find in them.
  if (flat_leads) {
    std::fill(c.ECG.begin(), c.ECG.end(), 0);
    std::fill(c.V2ecg.begin(), c.V2ecg.end(), 0);
  }
  c.Z0.assign(lead.raw.size(), 100000);
  // Adds a sawtooth of 0 to 49 on the base of 100000, so the impedance and its derivative are not
  // constant.
  for (std::size_t i = 0; i < c.Z0.size(); ++i) c.Z0[i] += static_cast<std::int32_t>(i % 50);
  c.SCL.assign(lead.raw.size(), 2000);
  c.Visrc.assign(lead.raw.size(), 7);
  // Two anchors 10000 ticks and 10,000,000 µs apart, which makes one tick 1000 µs. The frame tests
  // rely on this: tick 9999 falls 9,999,000 µs after kT0.
  c.clock_anchors = {{0, kT0}, {10000, kT0 + 10'000'000}};
  // This flag is what makes the session's SCL count as true_scl in the provenance checks further
  // down.
  c.file_header = json::Object{{"scl_hardware_present", json::Value(true)}};
  c.ads_seen = true;
  s.sample_count = lead.raw.size();
  return s;
}

// Fills the aggregate by position, so the order here has to follow the order of its fields. Folder
// and session vary between tests; the recording path, session id and remaining settings are the
// same for all of them.
ManagedBundleInputs inputs(const fs::path& folder, const decode::DecodedSession& s) {
  return ManagedBundleInputs{folder,
                             s,
                             "/rec/S1.kvd",
                             "S1",
                             format_kvd::HybridProcessingMode::open_ready,
                             "v1_hybrid_results_v5",
                             "abc",
                             "raw_parity_ready"};
}

// Lists the stages of a timing report in the order they were recorded. A report that doesn't parse
// is flagged by the expectation and gives an empty list, so the caller's comparison fails as well
// and nothing dereferences a missing report.
std::vector<std::string> stage_names(const fs::path& report) {
  const auto r = RawParityTimingReport::deserialize(slurp(report));
  EXPECT_TRUE(r);
  std::vector<std::string> out;
  if (r)
    for (const auto& e : r->stages) out.push_back(e.stage);
  return out;
}

// Feeds small raw channels through the materialiser and checks which derived channels appear and
// with what values. The session has no ticks, so no gap filling can alter the numbers and they can
// be checked by hand.
TEST(ManagedMaterialisation, DerivedChannelRows) {
  struct Case {
    std::string name;
    std::vector<std::int32_t> ecg, v2, z0, mx, my, mz;
    std::vector<std::string> channels;  // names in list order
    // Expected samples, compared only if the channel is in the list. Whether the channel should be
    // there at all is settled by the names in channels.
    std::vector<std::int32_t> v3, dzdt;
  };
  // V3ecg stops at the 32-bit limits: 2147483647 - (-1) stays at the maximum and the minimum - 1
  // stays at the minimum. DZDT of {10, 13, 19} is 3 at the start (13 - 10), 9 in the middle (19 -
  // 10, not halved) and 6 at the end (19 - 13); a single sample gives 0. Axes 3, 4, 0 give a
  // magnitude of 5, the square root of 9 + 16. Leads or axes of unequal length give no derived
  // channel.
  const std::vector<Case> cases{
      {"saturating V3ecg",
       {2147483647, -2147483647 - 1},
       {-1, 1},
       {},
       {},
       {},
       {},
       {"ECG", "V2ecg", "V3ecg"},
       {2147483647, -2147483647 - 1},
       {}},
      {"unequal leads give no V3ecg", {1, 2, 3}, {1, 2}, {}, {}, {}, {}, {"ECG", "V2ecg"}, {}, {}},
      {"DZDT of one sample", {}, {}, {5}, {}, {}, {}, {"Z0", "DZ", "DZDT"}, {}, {0}},
      {"DZDT of three samples",
       {},
       {},
       {10, 13, 19},
       {},
       {},
       {},
       {"Z0", "DZ", "DZDT"},
       {},
       {3, 9, 6}},
      {"accelerometer of equal lengths",
       {},
       {},
       {},
       {3},
       {4},
       {0},
       {"MXR", "MYR", "MZR", "AccelVectorMag"},
       {},
       {}},
      {"accelerometer of unequal lengths",
       {},
       {},
       {},
       {3, 3},
       {4},
       {0},
       {"MXR", "MYR", "MZR"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decode::DecodedSession s;
    s.channels.ECG = c.ecg;
    s.channels.V2ecg = c.v2;
    s.channels.Z0 = c.z0;
    s.channels.MXR = c.mx;
    s.channels.MYR = c.my;
    s.channels.MZR = c.mz;
    // No TicksA: the grid is empty and the samples stay as they are.
    const auto list = materialize_direct_channels(s);
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& ch : *list) {
      names.emplace_back(ch.descriptor.name);
      const auto v = ch.samples();
      if (ch.descriptor.name == "V3ecg") {
        EXPECT_EQ(std::vector(v.begin(), v.end()), c.v3);
      }
      if (ch.descriptor.name == "DZDT") {
        EXPECT_EQ(std::vector(v.begin(), v.end()), c.dzdt);
      }
      if (ch.descriptor.name == "AccelVectorMag") {
        EXPECT_EQ(v[0], 5);
      }
      // The flag must be set on exactly the four computed channels. DZ counts as derived too,
      // although it carries the samples of Z0.
      EXPECT_EQ(ch.derived, ch.descriptor.name == "V3ecg" || ch.descriptor.name == "DZ" ||
                                ch.descriptor.name == "DZDT" ||
                                ch.descriptor.name == "AccelVectorMag");
    }
    EXPECT_EQ(names, c.channels);
  }
}

// Fills every direct channel so that the complete list appears. Direct channels come first in
// their fixed order, and the four derived ones follow at the end instead of sitting beside their
// sources.
TEST(ManagedMaterialisation, OrderOfTheFullList) {
  decode::DecodedSession s;
  auto& c = s.channels;
  for (auto* v :
       {&c.ECG, &c.V2ecg, &c.Z0, &c.SCL, &c.Visrc, &c.BAT, &c.P_sc, &c.T_sc, &c.magX, &c.magY,
        &c.magZ, &c.MXR, &c.MYR, &c.MZR, &c.GyroX, &c.GyroY, &c.GyroZ, &c.MotAux})
    *v = {1, 2};
  const auto list = materialize_direct_channels(s);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& ch : *list) names.emplace_back(ch.descriptor.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ECG",   "V2ecg", "Z0",    "SCL",           "Visrc", "BAT",
                                      "P_sc",  "T_sc",  "magX",  "magY",          "magZ",  "MXR",
                                      "MYR",   "MZR",   "GyroX", "GyroY",         "GyroZ", "MotAux",
                                      "V3ecg", "DZ",    "DZDT",  "AccelVectorMag"}));
}

TEST(ManagedMaterialisation, GridBoundIsTheStageError) {
  decode::DecodedSession s;
  s.channels.TicksA = {0, 1, 60'000, 120'000, 180'000, 180'001};  // more than six ticks hold
  s.channels.ECG = {1, 2, 3, 4, 5, 6};
  const auto list = materialize_direct_channels(s);
  ASSERT_FALSE(list);
  EXPECT_FALSE(list.error().message.empty());
  // Set so that the bundle writer does not take the session for an empty one: with a sample count
  // of 0 it returns NothingWritten, and the grid error would never come up.
  s.sample_count = 4;
  Folder f;
  const auto r =
      write_managed_open_bundle(inputs(f.dir(), s), am::stand_in_managed_analysis_steps());
  ASSERT_FALSE(r);
  // Compares the whole error, not just its message: the writer must hand on what the materialiser
  // returned, with nothing wrapped around it.
  EXPECT_EQ(r.error(), list.error());
}

// The grid and every TicksA channel, borrowed or derived, come out as laying each channel by
// itself gives them, whether the ticks are one consecutive run (kept runs, nothing copied) or
// gappy (the shared steps), and a channel shorter than the ticks is walked by itself.
TEST(ManagedMaterialisation, ChannelsOnTheGridAsEachLaidByItself) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> ticks;
  };
  // The second list skips 12 and 13, repeats 14, steps back from 15 to 9, then jumps to 16 and
  // skips 17 and 18. One pass so meets each kind of irregular tick.
  const Case cases[] = {
      {"consecutive", {10, 11, 12, 13, 14, 15, 16, 17}},
      {"gaps, repeats and a step back", {10, 11, 14, 14, 15, 9, 16, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decode::DecodedSession s;
    auto& ch = s.channels;
    ch.TicksA = c.ticks;
    ch.ECG = {5, -7, 100, 2147483647, -2147483647, 3, 9, 1, 44};  // one longer than the ticks
    ch.V2ecg = {-1, 7, 101, -1, 2, 3, 8, 1, 0};
    ch.Z0 = {1000, 1010, 990, 1005, 1003, 998, 1001, 1000};
    ch.SCL = {4, 4, 5, 5, 6, 6, 7, 7};
    ch.Visrc = {1, 2, 3};  // shorter than the ticks
    std::vector<std::int32_t> grid;
    // The optional second argument receives the tick grid built along the way. It must equal what
    // build_ticks_a_grid gives for the same session.
    const auto list = materialize_direct_channels(s, &grid);
    ASSERT_TRUE(list);
    EXPECT_EQ(grid, *decode::build_ticks_a_grid(s));
    // The derivations' own values are DerivedChannelRows' business; here they are only laid.
    std::vector<std::int32_t> v3;
    for (std::size_t i = 0; i < ch.ECG.size(); ++i)
      v3.push_back(saturating_sub(ch.ECG[i], ch.V2ecg[i]));
    const std::vector<std::int32_t> dzdt = impedance_derivative(ch.Z0);
    // The raw samples each laid channel is traced back to. DZ points at Z0 because it has the same
    // values, while V3ecg and DZDT are computed just above from the full-length inputs.
    const std::map<std::string, std::span<const std::int32_t>, std::less<>> raw{
        {"ECG", ch.ECG},     {"V2ecg", ch.V2ecg}, {"Z0", ch.Z0}, {"SCL", ch.SCL},
        {"Visrc", ch.Visrc}, {"V3ecg", v3},       {"DZ", ch.Z0}, {"DZDT", dzdt}};
    std::size_t seen = 0;
    for (const auto& laid : *list) {
      const auto it = raw.find(laid.descriptor.name);
      ASSERT_NE(it, raw.end()) << laid.descriptor.name;
      // The reference result: this one channel laid on the ticks by itself, without any work
      // shared between channels.
      const auto want = decode::fill_tick_gaps(it->second, ch.TicksA, false);
      ASSERT_TRUE(want);
      const auto got = laid.samples();
      EXPECT_EQ(std::vector<std::int32_t>(got.begin(), got.end()), *want) << it->first;
      ++seen;
    }
    // The loop looks only at channels that are in the list, so a dropped one would go unnoticed
    // there. The count catches it.
    EXPECT_EQ(seen, raw.size());
  }
}

// Each row takes the ten-second core session, changes it through setup and checks the resulting
// frame. The rows go down the sources of the start time: clock anchors, then a timestamp in the
// file stem, then one in the session id, then none.
TEST(ManagedSessionFrame, Table) {
  struct Case {
    std::string name;
    std::function<void(decode::DecodedSession&)> setup;
    std::string path, id;
    std::function<void(const am::SessionFrame&)> check;
  };
  const std::vector<Case> cases{
      {"anchored ticks", [](decode::DecodedSession&) {}, "/rec/S1.kvd", "S1",
       [](const am::SessionFrame& f) {
         EXPECT_EQ(f.first_tick, 0);
         // Ten seconds at 1 kHz are ticks 0 to 9999, so the duration is the last tick minus the
         // first, 9.999 s and not 10.
         EXPECT_EQ(f.last_tick, 9999);
         EXPECT_EQ(f.start_us, kT0);
         EXPECT_EQ(f.end_us, kT0 + 9'999'000);
         EXPECT_DOUBLE_EQ(f.duration_s, 9.999);
         EXPECT_EQ(f.start_date, "2024-05-01");
         EXPECT_EQ(f.start_time, "09:00:00");
       }},
      {"stem timestamp without anchors",
       [](decode::DecodedSession& s) { s.channels.clock_anchors.clear(); },
       "/rec/A_B_20240131_120000_C.kvd", "S1",
       [](const am::SessionFrame& f) {
         // The stem's 20240131_120000 read as 2024-01-31 12:00:00 UTC. Without anchors the ticks
         // can't be turned into clock time, so the end equals the start, and the duration still
         // comes from the ticks.
         EXPECT_EQ(f.start_us, 1'706'702'400'000'000);
         EXPECT_EQ(f.end_us, f.start_us);
         EXPECT_DOUBLE_EQ(f.duration_s, 9.999);  // from the ticks
       }},
      {"session id timestamp", [](decode::DecodedSession& s) { s.channels.clock_anchors.clear(); },
       "/rec/plain.kvd", "x_y_20240131_120000_z",
       [](const am::SessionFrame& f) { EXPECT_EQ(f.start_us, 1'706'702'400'000'000); }},
      {"no time at all: Unknown",
       [](decode::DecodedSession& s) { s.channels.clock_anchors.clear(); }, "/rec/plain.kvd", "S1",
       [](const am::SessionFrame& f) {
         EXPECT_EQ(f.start_us, 0);
         // A start of 0 means that no time is known. It must come out as the word Unknown, not as
         // a date in 1970.
         EXPECT_EQ(f.start_date, "Unknown");
         EXPECT_EQ(f.end_time, "Unknown");
       }},
      {"only TicksM",
       [](decode::DecodedSession& s) {
         // With no TicksA the range is taken from the first and last TicksM.
         s.channels.TicksA.clear();
         s.channels.TicksM = {500, 700, 1200};
       },
       "/rec/S1.kvd", "S1",
       [](const am::SessionFrame& f) {
         EXPECT_EQ(f.first_tick, 500);
         EXPECT_EQ(f.last_tick, 1200);
       }},
      {"no ticks, no anchors",
       [](decode::DecodedSession& s) {
         s.channels.TicksA.clear();
         s.channels.clock_anchors.clear();
       },
       "/rec/S1.kvd", "S1",
       [](const am::SessionFrame& f) {
         EXPECT_EQ(f.first_tick, 0);
         EXPECT_EQ(f.last_tick, 0);
         EXPECT_EQ(f.duration_s, 0.0);
       }},
  };
  // Start date and time are formatted in local time, so the zone is pinned for the whole table;
  // otherwise the expected 09:00:00 would depend on the machine.
  const ZoneScope utc("UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decode::DecodedSession s = core_session();
    c.setup(s);
    c.check(am::managed_session_frame(s, c.path, c.id));
  }
}

TEST(ManagedSessionFrame, SubjectIdKeysAndLocalTime) {
  struct Case {
    std::string name;
    std::optional<json::Object> header;
    std::string want;
  };
  // The keys are tried in order and the first one holding a string wins. The number 7 is passed
  // over in favour of p7, an empty string still counts as an answer, and the session id is used if
  // no key matches.
  const std::vector<Case> cases{
      {"number passed over", json::Object{{"SUBJECT_ID", 7}, {"subject_id", "p7"}}, "p7"},
      {"empty nickname counts", json::Object{{"nickname", ""}}, ""},
      {"first key wins", json::Object{{"SUBJECT_ID", "A"}, {"nickname", "B"}}, "A"},
      {"no header", std::nullopt, "S1"},
      {"empty header", json::Object{}, "S1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(am::subject_id_from_header(c.header ? &*c.header : nullptr, "S1"), c.want) << c.name;

  {
    const ZoneScope ny("America/New_York");
    // New York is four hours behind UTC on this date because of daylight saving, so 09:00 becomes
    // 05:00.
    EXPECT_EQ(am::format_local_date_time(kT0),
              (std::pair<std::string, std::string>{"2024-05-01", "05:00:00"}));
    // This instant is 2000-01-01 00:00:00 UTC, the earliest one accepted. Its local date lies in
    // 1999 and is still shown, so the limit applies to the instant and not to the local date.
    EXPECT_EQ(am::format_local_date_time(946'684'800'000'000).first, "1999-12-31");
    const auto frame = am::managed_session_frame(core_session(), "/rec/S1.kvd", "S1");
    EXPECT_EQ(frame.start_time, "05:00:00");
    // The end lies 9.999 s after the start, and the fraction is cut off, not rounded up to
    // 05:00:10.
    EXPECT_EQ(frame.end_time, "05:00:09");
  }
  // One microsecond before 2000-01-01 UTC, and below it one microsecond after 2100-01-01 UTC: both
  // lie outside the accepted range, and both halves of the pair say Unknown.
  EXPECT_EQ(am::format_local_date_time(946'684'799'999'999).first, "Unknown");
  EXPECT_EQ(am::format_local_date_time(4'102'444'800'000'001).second, "Unknown");
}

TEST(ManagedDriver, PositiveBeatIntervals) {
  auto beats = [](std::vector<double> t) {
    std::vector<ManagedEcgBeat> out;
    for (double x : t) {
      ManagedEcgBeat b;
      b.RPeakTime = x;
      out.push_back(b);
    }
    return out;
  };
  EXPECT_TRUE(am::positive_beat_intervals_ms(beats({5.0})).empty());
  // Times are in microseconds and the differences in milliseconds. The steps are 800000, 0,
  // -101000 and 800000; zero and negative ones are dropped. The last interval is measured from
  // 700000, the direct neighbour, and not from 801000, the last beat that gave an interval, which
  // would make it 699.
  EXPECT_EQ(am::positive_beat_intervals_ms(beats({1000, 801000, 801000, 700000, 1500000})),
            (std::vector<double>{800.0, 800.0}));
}

// Provenance depends on two things: whether an SCL channel exists and what the header says. A
// missing channel beats any header, and a header that confirms nothing leaves the channel a proxy.
TEST(SclProvenanceTest, Table) {
  using P = bundle::SclProvenance;
  struct Case {
    std::string name;
    bool channel;
    std::optional<json::Object> header;
    P want;
  };
  // Text is matched without regard to case but is not trimmed, so TRUE_SCL counts and a leading
  // space spoils the match. Flags must be real booleans: neither the string true nor the number 1
  // is enough. A false flag does not settle the matter, and a later key can still confirm.
  const std::vector<Case> cases{
      {"hardware flag", true, json::Object{{"scl_hardware_present", true}}, P::true_scl},
      {"capital true_scl in eda_mode", true, json::Object{{"eda_mode", "TRUE_SCL"}}, P::true_scl},
      {"space before dedicated_scl", true, json::Object{{"eda_source", " dedicated_scl"}},
       P::proxy_scl},
      {"string true is no boolean", true, json::Object{{"scl_hardware_present", "true"}},
       P::proxy_scl},
      {"false passes to the next key", true,
       json::Object{{"scl_hardware_present", false}, {"eda_mode", "extra_electrodes"}},
       P::true_scl},
      {"number does not match", true, json::Object{{"true_scl", 1}}, P::proxy_scl},
      {"no header", true, std::nullopt, P::proxy_scl},
      {"empty header", true, json::Object{}, P::proxy_scl},
      {"no SCL channel", false, json::Object{{"true_scl", true}}, P::missing},
  };
  // The channel is built from a span over this vector, so it is declared outside the loop and
  // outlives every map made from it.
  const std::vector<std::int32_t> samples{10, 20};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ecg::ChannelMap map;
    if (c.channel)
      map.emplace("SCL", decode::BundleChannel{std::span<const std::int32_t>(samples),
                                               *bundle::direct_channel_spec("SCL"), false});
    EXPECT_EQ(am::decide_scl_provenance(map, c.header ? &*c.header : nullptr), c.want);
  }
}

TEST(SclProvenanceTest, MeanAndUsableMean) {
  // Builds a map with a single SCL channel from a copy of the catalogue descriptor. The copy lets
  // a test set its own scale without touching the shared entry.
  auto map_of = [](const std::vector<std::int32_t>& v, double slope, double constant) {
    decode::BundleChannelDescriptor d = *bundle::direct_channel_spec("SCL");
    d.slope = slope;
    d.constant = constant;
    ecg::ChannelMap m;
    m.emplace("SCL", decode::BundleChannel{v, d, false});
    return m;
  };
  const json::Object confirmed{{"true_scl", true}};
  const auto m = map_of({1, 2, 6}, 0.5, 1.0);
  EXPECT_EQ(am::scl_channel_mean(m), 2.5);  // mean 3, × 0.5 + 1
  const auto no_samples = map_of({}, 1.0, 0.0);
  EXPECT_FALSE(am::scl_channel_mean(no_samples));
  // A channel without samples has no mean, yet its provenance still follows the header. The two
  // questions are answered independently.
  EXPECT_EQ(am::decide_scl_provenance(no_samples, &confirmed), bundle::SclProvenance::true_scl);

  // A confirmed channel with a mean of -4 stays valid for research, but a negative conductance is
  // not offered as a usable mean.
  const auto negative = am::scl_outcome(map_of({-4}, 1.0, 0.0), &confirmed);
  EXPECT_TRUE(negative.research_valid);
  EXPECT_FALSE(negative.usable_mean);
  // 0 × -1 gives -0.0, and adding -0.0 keeps the sign. Negative zero is not less than zero, so the
  // mean must stay usable, and the sign bit must survive the calculation.
  const auto negative_zero = am::scl_outcome(map_of({0}, -1.0, -0.0), &confirmed);
  EXPECT_TRUE(std::signbit(*negative_zero.mean));
  EXPECT_TRUE(negative_zero.usable_mean);
  const auto proxy = am::scl_outcome(map_of({4}, 1.0, 0.0), nullptr);
  EXPECT_EQ(proxy.mean, 4.0);  // computed whatever the provenance
  EXPECT_FALSE(proxy.usable_mean);

  // The mean is the in-order double sum even where that sum rounds: past 2^53 the integer sum
  // and the double sum part, and the double sum holds.
  auto in_order_sum = [](const std::vector<std::int32_t>& v) {
    // Starts at -0.0 because that is the neutral element of floating-point addition; +0.0 would
    // turn a sum of negative zeros positive.
    double sum = -0.0;
    for (std::int32_t x : v) sum += static_cast<double>(x);
    return sum;
  };
  auto in_order = [&](const std::vector<std::int32_t>& v) {
    return in_order_sum(v) / static_cast<double>(v.size());
  };
  // 2^22 + 5 copies of 2^31 - 1 add up to a little over 2^53, where a double can no longer hold
  // every integer. The 64 values after that alternate between a large negative number and 1, so
  // further roundings take place near that limit.
  std::vector<std::int32_t> large((std::size_t{1} << 22) + 5, 2147483647);
  for (std::size_t i = 0; i < 64; ++i) large.push_back(i % 2 ? 1 : -2147483647);
  std::int64_t exact = 0;
  for (std::int32_t x : large) exact += x;
  // Guards the test data: if both sums were equal, the comparison below could not tell an integer
  // sum from a double one.
  ASSERT_NE(in_order_sum(large), static_cast<double>(exact));
  EXPECT_EQ(am::scl_channel_mean(map_of(large, 1.0, 0.0)), in_order(large));
  // Both 32-bit extremes and small values of either sign, with a slope and a constant that doubles
  // hold exactly, so the result can be compared with plain equality.
  const std::vector<std::int32_t> mixed{-2147483647 - 1, 2147483647, -3, 5, 0, 77, -1};
  EXPECT_EQ(am::scl_channel_mean(map_of(mixed, 0.25, -3.0)), in_order(mixed) * 0.25 - 3.0);
}

TEST(StandInPlausibility, SummaryForms) {
  ecg::ManagedBeatLeadDiagnostics plausible;
  plausible.lead_name = "ECG";
  plausible.results_plausible = true;
  plausible.score = 0.9;
  const std::vector<ecg::EcgLeadCandidate> candidates{{plausible, "ECG", {}}};
  const am::BeatLandmarks landmarks;
  const support::ManagedRespirationMetrics metrics;
  struct Case {
    std::string name;
    std::optional<ecg::ManagedBeatLeadDiagnostics> selected;
    std::uint64_t labels;
    // No selected lead adds ecg to the missing domains, and three expected label rows with none
    // emitted add label_metrics. The other four entries are there in both rows.
    std::vector<std::string> missing;
    bool label_gap;
  };
  const std::vector<Case> cases{
      {"plausible lead, no labels",
       plausible,
       0,
       {"aggregate_metrics", "icg_parts", "respiration", "results_metrics"},
       false},
      {"no lead, three labels",
       std::nullopt,
       3,
       {"aggregate_metrics", "ecg", "icg_parts", "label_metrics", "respiration", "results_metrics"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = am::stand_in_results_plausibility(am::PlausibilityInputs{
        .parity_approval = false,
        .duration_s = 10.0,
        .beat_count = 12,
        .cycle_count = 0,
        .motility_expected = false,
        .mean_motility = std::nullopt,
        .step_metrics_expected = false,
        .mean_step_impact = std::nullopt,
        .steps_per_minute = std::nullopt,
        .metabolic_equivalent = std::nullopt,
        .landmarks = landmarks,
        .average_ibi_ms = std::nullopt,
        .average_hr_bpm = std::nullopt,
        .respiration = metrics,
        .scl_mean = -0.0,
        .scl_provenance = bundle::SclProvenance::true_scl,
        .start_us = kT0,
        .end_us = 946'684'799'999'999,
        .sdnn_ms = std::nullopt,
        .rmssd_ms = std::nullopt,
        .lf_ms2 = std::nullopt,
        .hf_ms2 = std::nullopt,
        .lf_hf_ratio = std::nullopt,
        .candidates = candidates,
        .selected = c.selected,
        .expected_label_rows = c.labels,
        .emitted_label_rows = 0,
    });
    EXPECT_EQ(s.legacy_parity_missing_domains, c.missing);
    EXPECT_EQ(s.managed_results_metric_gaps.back() == "label_metrics", c.label_gap);
    // The label gap is appended as the last entry, so the list grows from 11 to 12 and nothing
    // before it moves.
    EXPECT_EQ(s.managed_results_metric_gaps.size(), c.label_gap ? 12u : 11u);
    EXPECT_EQ(s.validation_errors,
              std::vector<std::string>{std::string(am::kStandInPlausibilityError)});
    EXPECT_TRUE(s.validation_warnings.empty());
    EXPECT_TRUE(s.managed_results_metric_coverage.empty());
    // Follows from the selected lead alone, even though the overall judgement two lines down stays
    // false.
    EXPECT_EQ(s.beats_results_plausible, c.selected.has_value());
    EXPECT_FALSE(s.results_plausible);
    EXPECT_FALSE(s.managed_results_rows_ready);
    EXPECT_TRUE(s.java_fallback_active);
    EXPECT_EQ(s.respiration_authority, "java_fallback");
    EXPECT_EQ(s.managed_respiration_source, "missing");
    EXPECT_EQ(s.average_scl_us, -0.0);
    EXPECT_EQ(s.session_duration_seconds, 10.0);
    // The start is kT0. The end given above is one microsecond before 2000-01-01 UTC, so it falls
    // outside the accepted range although the start is inside.
    EXPECT_TRUE(s.start_utc_valid);
    EXPECT_FALSE(s.end_utc_valid);
    EXPECT_EQ(s.label_metrics_required, c.label_gap);
    EXPECT_EQ(s.beat_count, 12u);
  }
}

// The golden texts of the empty forms a run with the stand-ins writes.
constexpr std::string_view kOutputdataHeader =
    "Subject ID\tLabel ID\tStart Date\tStart Time\tEnd Date\tEnd Time\tLabel Duration [s]\tTotal "
    "Motility [mg]\tAverage IBI [msec]\tAverage HR [bpm]\tRespiration Rate [bpm]\tTidal Volume "
    "[mOhm]\tRSA-0 [msec]\tSDNN [msec]\tRMSSD [msec]\tLF [ms^2]\tHF [ms^2]\tPEP [msec]\tLVET "
    "[msec]\tT-Wave amplitude [mV]\tStroke Volume (Orlavene 2017) [cc]\tMinute Volume (Orlavene "
    "2017) [l/min]\tAverage SCL [uS]\tnsSCRs per minute [ppm]\tAverage step impact [g]\tsteps per "
    "minute [spm]\tMetabolic Equivalent []\n";

// Runs the whole writer once on the core session and pins what a reader of the bundle can see: the
// file list, the order of stages, the exact text of the empty documents and the agreement between
// documents. A deliberate change to any of these has to be made here too.
TEST(ManagedWriter, CoreSessionWithStandIns) {
  Folder f;
  const decode::DecodedSession s = core_session();
  const auto r =
      write_managed_open_bundle(inputs(f.dir(), s), am::stand_in_managed_analysis_steps());
  ASSERT_TRUE(r) << r.error().message;
  const auto* out = std::get_if<pipeline::OpenBundleOutput>(&*r);
  ASSERT_TRUE(out);
  const fs::path live = f.dir() / "pelxon_open";
  EXPECT_EQ(out->pelxon_open_dir, live);
  // The bundle is built in the staging folder and then moved into place, so nothing of that name
  // may remain after a successful run.
  EXPECT_FALSE(fs::exists(f.dir() / "pelxon_open.staging"));

  // Sorted, with the timing report last; the cache state never in it.
  ASSERT_FALSE(out->artifacts.empty());
  EXPECT_EQ(out->artifacts.back(), "raw_parity_timing.json");
  // The timing report is left out of the range because it stands at the end whatever its name.
  EXPECT_TRUE(std::is_sorted(out->artifacts.begin(), out->artifacts.end() - 1));
  std::vector<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(live)) on_disk.push_back(e.path().filename());
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> want = out->artifacts;
  // The cache state is on disk but not among the artifacts, so it is added before the two lists
  // are compared. The equality works both ways: no file goes unlisted and no listed file is
  // missing.
  want.emplace_back("tzor_hybrid_cache_state.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(on_disk, want);
  for (const char* n : {"beats.json", "beats2.json", "beats3.json", "FILTECG.bin", "FILTV2ecg.bin",
                        "FILTV3ecg.bin", "V3ecg.bin", "DZDT.bin", "respcycles.json"})
    EXPECT_TRUE(fs::exists(live / n)) << n;
  // The support stand-ins write nothing, and validation did not ask for their files.
  EXPECT_FALSE(fs::exists(live / "FILTDZ.bin"));
  // These files are reported as missing, but they don't stop the bundle from being published.
  EXPECT_EQ(out->missing_expected_legacy_artifacts,
            (std::vector<std::string>{"DZRESP.bin", "FILTDZ.bin", "FILTDZDT.bin", "FILTSCL.dbin",
                                      "TicksARed.bin"}));

  // Stages are recorded as they finish, so a stage made of parts comes after them:
  // write_channel_bins follows its core and motion parts, and write_metadata_json its three.
  EXPECT_EQ(stage_names(live / "raw_parity_timing.json"),
            (std::vector<std::string>{"prepare_staging_dir",
                                      "materialize_direct_channels",
                                      "write_tick_files",
                                      "write_channel_bins.core",
                                      "write_channel_bins.motion",
                                      "write_channel_bins",
                                      "write_metadata_json.header_channels_events",
                                      "write_metadata_json.static_payloads",
                                      "write_metadata_json.starts_summaries",
                                      "write_metadata_json",
                                      "managed.ecg_leads.prepare_and_detect",
                                      "managed.support.filtered_ecg_bins",
                                      "write_support_artifacts",
                                      "write_managed_parity_artifacts",
                                      "managed.placeholder_artifacts",
                                      "managed.results_snapshot",
                                      "managed.ecg_leads.select_authoritative",
                                      "managed.respiration.detect",
                                      "managed.results_snapshot.assemble",
                                      "managed.outputdata",
                                      "managed.labels",
                                      "managed.signal_parts",
                                      "managed.results_validation",
                                      "managed.beats_primary",
                                      "managed.beats_v2",
                                      "managed.beats_v3",
                                      "managed.respcycles",
                                      "validate_bundle",
                                      "write_cache_state",
                                      "write_timing_report",
                                      "publish_bundle"}));

  // With no rows the table is the header line followed by one empty line, hence the two line feeds
  // at the end.
  EXPECT_EQ(slurp(live / "outputdata.txt"), std::string(kOutputdataHeader) + "\n");
  EXPECT_EQ(slurp(live / "respcycles.json"), "[]");
  EXPECT_EQ(
      slurp(live / "managed_results_rows.json"),
      R"({"schema":"managed_results_rows.v1","source":"native_primary","phase":"display_ready","rows":[]})");
  EXPECT_EQ(slurp(live / "labels.json"), "[]");
  EXPECT_EQ(slurp(live / "labelconfig.json"), "{}");
  for (const char* n : {"artefacts.json", "sclartefacts.json", "SCLSet.json", "EventSCLSet.json"})
    EXPECT_EQ(slurp(live / n), "[]") << n;
  // The part written when no cycle was found: nAv is 1, not 0, and the values are two zeros. With
  // three cycles nAv becomes 3, as the promotion test further down shows.
  const std::string icg_part =
      R"({"avIBI":0.0,"chan":"DZDT","filtered":true,"labelNo":0,"nAv":1,"sampleTimeInUS":1000.0,"values":[0.0,0.0]})";
  EXPECT_EQ(slurp(live / "icgRawParts.json"), "{\"parts\":[" + icg_part + "],\"improvedParts\":[" +
                                                  icg_part +
                                                  "],\"filtered\":false,\"chan\":\"DZDT\"}");
  EXPECT_EQ(
      slurp(live / "managed_respiration_metrics.json"),
      R"({"source":"native_primary","cycle_count":0,"accepted_cycle_count":0,"rejected_cycle_count":0,"average_respiration_rate_bpm":null,"cycle_density_respiration_rate_bpm":null,"mean_cycle_respiration_rate_bpm":null,"average_tidal_volume_mohm":null,"average_tidal_volume_raw":null,"average_rsa_msec":null,"average_rsa0_msec":null,"average_rsa_added_msec":null,"average_rsa0_added_msec":null,"percent_rejected":null,"percent_artifact_free":null,"inspiration_duration_ms":null,"expiration_duration_ms":null,"insp_exp_ratio":null,"shortest_ibi_ms":null,"longest_ibi_ms":null,"validation_warnings":["Respiration cycle count is low; managed respiration metrics may be unstable."]})");
  const auto debug = json::parse(slurp(live / "managed_respiration_debug.json")).value();
  // Two fewer than the 10000 samples of the session. The same number is expected as the tick count
  // below, so samples and ticks stay paired.
  EXPECT_EQ(debug.find("dz_sample_count")->as_unsigned(),
            json::parse(slurp(live / "channels.json")).value().as_array().size() > 0 ? 9998u : 0u);
  EXPECT_EQ(debug.find("tick_count")->as_unsigned(), 9998u);

  // The documents of one run agree on the leads.
  const auto rv = json::parse(slurp(live / "results_validation.json")).value();
  const auto bd = json::parse(slurp(live / "beat_detection_diagnostics.json")).value();
  EXPECT_EQ(rv.as_object().size(), 42u);
  for (const char* k : {"beat_detector_version", "selected_ecg_lead", "selected_ecg_score",
                        "beats_results_plausible", "available_ecg_leads", "lead_diagnostics"})
    EXPECT_EQ(json::to_string(*rv.find(k)), json::to_string(*bd.find(k))) << k;
  EXPECT_EQ(rv.find("scl_provenance")->as_string(), "true_scl");
  // Every SCL sample is 2000, so the mean is 2000 too, and only the slope and constant of the
  // catalogue are left to apply.
  EXPECT_DOUBLE_EQ(rv.find("average_scl_us")->as_double(),
                   2000 * bundle::direct_channel_spec("SCL")->slope +
                       bundle::direct_channel_spec("SCL")->constant);
  const auto report = parse_respiration_parity_report(slurp(live / kParityReportFileName));
  ASSERT_TRUE(report);
  // Checked first because the next line reads the value as a string, and a run that selected no
  // lead would not have one there.
  ASSERT_TRUE(rv.find("selected_ecg_lead")->is_string());
  EXPECT_EQ(report->native_selected_ecg_lead, rv.find("selected_ecg_lead")->as_string());
  // Both sides are parsed and printed again, so the beats are compared by value and differences in
  // layout between the two documents don't matter.
  EXPECT_EQ(json::to_string(json::parse(json::write(report->native_first_beats)).value()),
            json::to_string(json::parse(slurp(live / "beats.json")).value()));

  // Publishing and handoff are separate: the bundle is in place, but the placeholder results keep
  // its handoff status at incomplete.
  EXPECT_EQ(out->cache_state.handoff_status, "incomplete");
  EXPECT_EQ(out->cache_state.handoff_error,
            "managed parity artifacts incomplete: results_placeholder");
}

TEST(ManagedWriter, EdgesThatWriteNothingOrPublishWithoutBeats) {
  {
    Folder f;
    decode::DecodedSession s = core_session();
    // The channels are still full; the count alone decides. The writer must return before it
    // touches the disk, so not even the session folder is created.
    s.sample_count = 0;
    const auto r = write_managed_open_bundle(inputs(f.dir() / "sess", s),
                                             am::stand_in_managed_analysis_steps());
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<pipeline::NothingWritten>(*r));
    EXPECT_FALSE(fs::exists(f.dir() / "sess"));
  }
  {
    // Motion only: nothing written, the staging folder keeps its tick and channel files.
    Folder f;
    decode::DecodedSession s;
    // No TicksA and no core channels, just three motion samples on their own ticks. The sample
    // count is not 0, so the writer gets past the check for an empty session and stops later.
    s.channels.TicksM = {1, 2, 3};
    s.channels.MXR = s.channels.MYR = s.channels.MZR = {1, 2, 3};
    s.sample_count = 3;
    const auto r =
        write_managed_open_bundle(inputs(f.dir(), s), am::stand_in_managed_analysis_steps());
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<pipeline::NothingWritten>(*r));
    EXPECT_FALSE(fs::exists(f.dir() / "pelxon_open"));
    for (const char* n : {"TicksM.bin", "MXR.bin", "AccelVectorMag.bin"})
      EXPECT_TRUE(fs::exists(f.dir() / "pelxon_open.staging" / n)) << n;
  }
  {
    // Flat leads give no primary beats: the bundle publishes without "beats.json".
    Folder f;
    const decode::DecodedSession s = core_session(true);
    const auto r =
        write_managed_open_bundle(inputs(f.dir(), s), am::stand_in_managed_analysis_steps());
    ASSERT_TRUE(r) << r.error().message;
    const auto* out = std::get_if<pipeline::OpenBundleOutput>(&*r);
    ASSERT_TRUE(out);
    EXPECT_FALSE(fs::exists(out->pelxon_open_dir / "beats.json"));
    EXPECT_EQ(slurp(out->pelxon_open_dir / "beats2.json"), "[]");
    EXPECT_EQ(slurp(out->pelxon_open_dir / "beats3.json"), "[]");
    // Without beats the bundle is still published, and the cache state is where a consumer learns
    // of it. The handoff error then names beats ahead of the placeholder results.
    EXPECT_FALSE(out->cache_state.completion.beats_ready);
    EXPECT_EQ(out->cache_state.handoff_error,
              "managed parity artifacts incomplete: beats, results_placeholder");
  }
}

// Regression: with the real motion worker, a still session (no step) and pressure without the
// accelerometer lost the bundle to validation asking for StepSet.json and Altitude.dbin.
TEST(ManagedWriter, MotionFilesAskedForOnlyWhenWritten) {
  struct Case {
    const char* name;
    bool axes, pressure;
    std::vector<std::string> written, absent;
  };
  const std::vector<Case> cases = {
      {"still axes and pressure",
       true,
       true,
       {"AVX.dbin", "MotilityIntensity.dbin", "Altitude.dbin"},
       {"StepSet.json"}},
      {"pressure without motion", false, true, {}, {"Altitude.dbin", "AVX.dbin", "StepSet.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    decode::DecodedSession s = core_session();
    if (c.axes) {
      // 2000 ticks spaced by 5 run from 0 to 9995 and so cover the ten seconds of the core
      // session. All three axes have the same length as the ticks.
      for (int i = 0; i < 2000; ++i) s.channels.TicksM.push_back(i * 5);
      s.channels.MXR.assign(2000, 0);
      s.channels.MYR.assign(2000, 0);
      s.channels.MZR.assign(2000, 1000);  // a device lying still
    }
    if (c.pressure) {
      // 250 ticks spaced by 40 run from 0 to 9960, the same ten seconds at a lower rate, with one
      // pressure sample to a tick.
      for (int i = 0; i < 250; ++i) s.channels.TicksD.push_back(i * 40);
      s.channels.P_sc.assign(250, 101325);
    }
    am::ManagedAnalysisSteps steps = am::stand_in_managed_analysis_steps();
    // Only the motion worker is taken from the real steps, so a failure here points at the motion
    // files. The flag on the next line is set together with it, as this worker does write files.
    steps.motion_support_worker = am::real_managed_analysis_steps().motion_support_worker;
    steps.motion_support_real = true;
    const auto r = write_managed_open_bundle(inputs(f.dir(), s), steps);
    ASSERT_TRUE(r) << r.error().message;
    const auto* out = std::get_if<pipeline::OpenBundleOutput>(&*r);
    ASSERT_TRUE(out);
    for (const auto& n : c.written) EXPECT_TRUE(fs::exists(out->pelxon_open_dir / n)) << n;
    for (const auto& n : c.absent) EXPECT_FALSE(fs::exists(out->pelxon_open_dir / n)) << n;
    // A file that was rightly not written must not be reported as missing either.
    for (const auto& n : out->missing_expected_legacy_artifacts)
      EXPECT_TRUE(n != "StepSet.json" && n != "Altitude.dbin") << n;
  }
}

// Makes the run fail at different points and checks the message and that no published folder
// appears. The damage is done from inside the motion support member, because by then the staging
// folder exists and the later documents are not written yet.
TEST(ManagedWriter, FailuresEndTheRunBeforePublishing) {
  struct Case {
    std::string name;
    std::function<void(decode::DecodedSession&)> setup;
    // Runs inside the motion support member with the staging folder.
    std::function<void(const fs::path&)> inside;
    // A function because the message contains the session folder, which is not known until the
    // case runs.
    std::function<std::string(const fs::path& session_folder)> want;
  };
  // A directory with the document's name makes the later write fail, since a directory can't be
  // opened as an output file. Unlike a change of permissions, this also works for a privileged
  // user.
  auto blocker = [](std::string name) {
    return [name](const fs::path& staging) { fs::create_directory(staging / name); };
  };
  auto writing = [](std::string name) {
    return [name](const fs::path& folder) {
      return "writing " + (folder / "pelxon_open.staging" / name).string();
    };
  };
  const std::vector<Case> cases{
      {"artifact document",
       {},
       blocker("results_validation.json"),
       writing("results_validation.json")},
      {"cache state",
       {},
       blocker("tzor_hybrid_cache_state.json"),
       writing("tzor_hybrid_cache_state.json")},
      {"staged timing report",
       {},
       blocker("raw_parity_timing.json"),
       writing("raw_parity_timing.json")},
      {"validation",
       {},
       [](const fs::path& staging) { fs::remove(staging / "header.json"); },
       [](const fs::path&) {
         // The header is deleted after it was written, so no write fails and it is left to the
         // final validation to notice.
         return std::string("pelxon bundle validation failed; missing artifacts: header.json");
       }},
      {"samples on a tick file without ticks",
       [](decode::DecodedSession& s) {
         // P_sc has samples but the session has no TicksD. The error names the tick file and not
         // the channel.
         s.channels.P_sc = {1, 2, 3};
       },
       {},
       [](const fs::path&) { return std::string("missing tick file values for TicksD"); }},
      {"staging folder cannot be created",
       [](decode::DecodedSession&) {},
       {},
       [](const fs::path& folder) {
         return "creating " + (folder / "pelxon_open.staging").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    decode::DecodedSession s = core_session();
    // Rows without a setup or an inside step hold an empty std::function, and calling one throws,
    // hence this check and the one in the worker below.
    if (c.setup) c.setup(s);
    fs::path session_folder = f.dir();
    if (c.name == "staging folder cannot be created") {
      // A regular file where the session folder should be, so no staging folder can be created
      // beneath it.
      std::ofstream(f.dir() / "file") << "x";
      session_folder = f.dir() / "file";
    }
    auto steps = am::stand_in_managed_analysis_steps();
    steps.motion_support_worker = [&](const am::support::SupportInputs& in)
        -> std::expected<am::support::MotionSupportOutput, WorkerError> {
      if (c.inside) c.inside(in.staging);
      return am::support::MotionSupportOutput{};
    };
    const auto r = write_managed_open_bundle(inputs(session_folder, s), steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want(session_folder));
    EXPECT_FALSE(fs::exists(session_folder / "pelxon_open"));
  }
}

// What the archive beside the bundle is told: a file called final holds then what the published
// bundle holds, the files still to come are named before they are written, and the staging
// folder is moved only between `moving` and `moved`.
TEST(ManagedWriter, TellsTheArchiveOnlyWhatIsFinal) {
  // Records every call and checks as it goes, since some of the rules hold only at the moment of
  // the call: whether a pending file exists yet, and whether staging is still there.
  struct Feed : pipeline::BundleFilesFeed {
    std::map<std::string, std::string> seen;  // name -> bytes when called final
    std::vector<std::string> events, pending_first;
    fs::path staging, moved_to;
    // A name may be called final more than once, but its bytes must then be the same. The contents
    // are kept so that the test can compare them with the published files at the end.
    void files_final(const fs::path& folder, std::vector<std::string> final,
                     std::vector<std::string> pending) override {
      staging = folder;
      for (const auto& n : final) {
        const std::string bytes = slurp(folder / n);
        if (seen.contains(n)) {
          EXPECT_EQ(seen[n], bytes) << n << " changed after it was final";
        }
        seen[n] = bytes;
      }
      // Before the support workers start nothing to come is there yet; once they run, a file
      // still to come may be half written, but one called final is never to come again.
      if (events.empty()) {
        pending_first = pending;
        for (const auto& n : pending) EXPECT_FALSE(fs::exists(folder / n)) << n << " already there";
      }
      for (const auto& n : pending) EXPECT_FALSE(seen.contains(n)) << n << " final and to come";
      events.push_back("final");
    }
    void moving() override {
      // The archive is told before the move, so the staging folder must still be there. In moved()
      // it must be gone.
      EXPECT_TRUE(fs::exists(staging));
      events.push_back("moving");
    }
    void moved(const fs::path& folder) override {
      EXPECT_FALSE(fs::exists(staging));
      moved_to = folder;
      events.push_back("moved");
    }
  } feed;
  Folder f;
  const decode::DecodedSession s = core_session();
  ManagedBundleInputs in = inputs(f.dir(), s);
  // The feed is passed as a plain pointer, so it has to outlive the call; it is declared at the
  // top of the test for that.
  in.archive = &feed;
  const auto r = write_managed_open_bundle(in, am::real_managed_analysis_steps());
  ASSERT_TRUE(r) << r.error().message;
  const auto& out = std::get<pipeline::OpenBundleOutput>(*r);
  // Once the channel files are written, once by each support worker, after the support workers,
  // after the parity artifacts and after the cache state.
  EXPECT_EQ(feed.events, (std::vector<std::string>{"final", "final", "final", "final", "final",
                                                   "final", "moving", "moved"}));
  EXPECT_EQ(feed.moved_to, out.pelxon_open_dir);
  // What was called final in staging must be byte for byte what was published under the same name.
  for (const auto& [name, bytes] : feed.seen)
    EXPECT_EQ(slurp(out.pelxon_open_dir / name), bytes) << name;
  // Everything but the timing report, which is written again once published.
  for (const auto& e : fs::directory_iterator(out.pelxon_open_dir)) {
    const std::string name = e.path().filename().string();
    // Works in both directions: every published file but the timing report was called final, and
    // the timing report never was.
    EXPECT_EQ(feed.seen.contains(name), name != "raw_parity_timing.json") << name;
  }
  // Documents from the last steps must already be named in the first call, long before they are
  // written.
  for (const char* later :
       {"labels.json", "tzor_hybrid_cache_state.json", "raw_parity_timing.json"})
    EXPECT_NE(std::find(feed.pending_first.begin(), feed.pending_first.end(), later),
              feed.pending_first.end())
        << later;
}

TEST(ManagedWriter, ChannelWithoutMatchingTicksKeepsOnlyItsFile) {
  Folder f;
  decode::DecodedSession s = core_session();
  s.channels.TicksB = {0, 1000};
  // Three samples can't be paired with two ticks. The raw file is still written, but BAT must be
  // missing from the channel names and from channels.json, so a reader never finds a channel whose
  // ticks don't fit.
  s.channels.BAT = {4100, 4101, 4102};  // three samples on two ticks
  const auto r =
      write_managed_open_bundle(inputs(f.dir(), s), am::stand_in_managed_analysis_steps());
  ASSERT_TRUE(r) << r.error().message;
  const auto& out = std::get<pipeline::OpenBundleOutput>(*r);
  EXPECT_TRUE(fs::exists(out.pelxon_open_dir / "BAT.bin"));
  EXPECT_EQ(std::count(out.channel_names.begin(), out.channel_names.end(), "BAT"), 0);
  EXPECT_EQ(slurp(out.pelxon_open_dir / "channels.json").find("\"BAT\""), std::string::npos);
}

TEST(SupportWorkers, ErrorsPanicsAndOrder) {
  const decode::TickArrayMap ticks;
  const ecg::ChannelMap channels;
  // No member in this test touches the disk, so the folder need not exist.
  const fs::path staging = "/nonexistent";
  const decode::DecodedSession session;
  const am::support::SupportInputs in{ticks, channels, {}, staging, session};
  using IcgR = std::expected<am::support::IcgRespSupportOutcome, WorkerError>;
  using MotR = std::expected<am::support::MotionSupportOutput, WorkerError>;
  auto icg_ok = [](const am::support::SupportInputs&) -> IcgR {
    am::support::IcgRespSupportOutcome o;
    o.written = {"FILTDZ.bin"};
    return o;
  };
  auto icg_fails = [](const am::support::SupportInputs&) -> IcgR {
    return std::unexpected(WorkerError::plain("icg failed"));
  };
  auto icg_throws = [](const am::support::SupportInputs&) -> IcgR {
    throw std::runtime_error("x");
  };
  auto mot_ok = [](const am::support::SupportInputs&) -> MotR {
    return am::support::MotionSupportOutput{};
  };
  auto mot_fails = [](const am::support::SupportInputs&) -> MotR {
    return std::unexpected(WorkerError::plain("motion failed"));
  };
  // Throws an int, so catching std::exception would not be enough: a worker has to turn anything
  // thrown into the panic error.
  auto mot_throws = [](const am::support::SupportInputs&) -> MotR { throw 3; };
  struct Case {
    std::string name;
    std::function<IcgR(const am::support::SupportInputs&)> icg;
    std::function<MotR(const am::support::SupportInputs&)> motion;
    std::string error;  // "" succeeds
  };
  // If both workers fail, the impedance error is the one returned, whether the motion worker
  // returned an error or threw. A motion failure is reported when the impedance worker succeeded.
  const std::vector<Case> cases{
      {"both succeed", icg_ok, mot_ok, ""},
      {"motion panics after the impedance worker succeeded", icg_ok, mot_throws,
       "motion support worker thread panicked"},
      {"impedance panics", icg_throws, mot_ok, "icg/resp support worker thread panicked"},
      {"both return errors", icg_fails, mot_fails, "icg failed"},
      {"impedance fails, motion panics", icg_fails, mot_throws, "icg failed"},
      {"motion error", icg_ok, mot_fails, "motion failed"},
  };
  // Every row runs twice, with threads and with threads refused, since the result must not depend
  // on whether a thread could be started.
  for (bool inline_run : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (inline_run ? " (no threads)" : ""));
      auto steps = am::stand_in_managed_analysis_steps();
      steps.icg_resp_support_worker = c.icg;
      steps.motion_support_worker = c.motion;
      const auto r = run_support_workers(in, steps, [&](int) { return inline_run; });
      if (c.error.empty()) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->icg_resp.written, std::vector<std::string>{"FILTDZ.bin"});
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
      }
    }

  // The motion worker finishes first; the merged order is still impedance first.
  std::mutex m;
  std::condition_variable cv;
  bool motion_done = false;
  auto steps = am::stand_in_managed_analysis_steps();
  steps.icg_resp_support_worker = [&](const am::support::SupportInputs&) -> IcgR {
    std::unique_lock lock(m);
    // Holds the impedance worker back until the motion worker is done, which fixes the finishing
    // order without sleeping. It needs real threads: run one after the other on the calling thread
    // with impedance first, this would wait forever.
    cv.wait(lock, [&] { return motion_done; });
    am::support::IcgRespSupportOutcome o;
    o.timings = {{"managed.support.respiration_signal", 0}};
    return o;
  };
  steps.motion_support_worker = [&](const am::support::SupportInputs&) -> MotR {
    {
      // The flag is set under the mutex, so the waiting worker can't miss the change between
      // testing it and going to sleep.
      const std::lock_guard lock(m);
      motion_done = true;
    }
    cv.notify_all();
    am::support::MotionSupportOutput o;
    o.timings = {{"managed.support.motion_support", 0}};
    return o;
  };
  const auto r = run_support_workers(in, steps);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->icg_resp.timings.at(0).stage, "managed.support.respiration_signal");
  EXPECT_EQ(r->motion.timings.at(0).stage, "managed.support.motion_support");
}

// The workers run before the beats are handed over, the impedance worker gets exactly the beats
// handed, and workers left without beats neither hang nor run.
TEST(SupportWorkers, StartBeforeTheBeatsAndWaitForThem) {
  const decode::TickArrayMap ticks;
  const ecg::ChannelMap channels;
  const fs::path staging = "/nonexistent";
  const decode::DecodedSession session;
  const am::support::SupportInputs in{ticks, channels, {}, staging, session};
  using IcgR = std::expected<am::support::IcgRespSupportOutcome, WorkerError>;
  using MotR = std::expected<am::support::MotionSupportOutput, WorkerError>;
  std::mutex m;
  std::condition_variable cv;
  // Written by the workers and read by the test. While workers are running, access goes through m;
  // the plain resets and reads below come after they have ended.
  bool icg_started = false, motion_done = false, waited_none = false;
  auto steps = am::stand_in_managed_analysis_steps();
  steps.icg_resp_support_worker = [&](const am::support::SupportInputs& got) -> IcgR {
    {
      const std::lock_guard lock(m);
      icg_started = true;
    }
    cv.notify_all();
    // Blocks until beats are handed over, or returns empty once it is certain that none will come.
    // The second way out is what lets dropped workers end.
    const auto beats = got.beats.wait();
    if (!beats) {
      const std::lock_guard lock(m);
      waited_none = true;
      return std::unexpected(WorkerError::plain("no beats"));
    }
    am::support::IcgRespSupportOutcome o;
    // std::to_string prints a double with six decimals, so 1000 becomes 1000.000000. The text
    // shows both which beats arrived and in what order.
    for (const auto& b : *beats) o.written.push_back(std::to_string(b.RPeakTime));
    return o;
  };
  steps.motion_support_worker = [&](const am::support::SupportInputs&) -> MotR {
    {
      const std::lock_guard lock(m);
      motion_done = true;
    }
    cv.notify_all();
    return am::support::MotionSupportOutput{};
  };
  auto both_ran = [&] {
    std::unique_lock lock(m);
    // The limit of 20 seconds turns a worker that never starts into a failed expectation instead
    // of a test that hangs.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return icg_started && motion_done; });
  };
  {
    SupportWorkers workers(in, steps);
    // Must come before the beats are handed over, as it proves that the workers start without them
    // and that the motion worker can even finish.
    ASSERT_TRUE(both_ran());
    std::vector<ManagedEcgBeat> beats(2);
    beats[0].RPeakTime = 1000;
    beats[1].RPeakTime = 2000;
    workers.hand_beats(beats);
    const auto r = workers.join();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->icg_resp.written, (std::vector<std::string>{"1000.000000", "2000.000000"}));
  }
  icg_started = motion_done = false;
  { SupportWorkers dropped(in, steps); }
  // The workers were destroyed without beats or a join. The impedance worker must have been
  // released with an empty result, and both must have ended by the time the destructor returned,
  // which is why the flags can be read here without the lock.
  EXPECT_TRUE(waited_none);
  EXPECT_TRUE(motion_done);
  // Without threads nothing runs before the join, so nothing runs at all.
  icg_started = motion_done = waited_none = false;
  {
    SupportWorkers dropped(in, steps, [](int) { return true; });
  }
  EXPECT_FALSE(icg_started || motion_done || waited_none);
}

// Test members that produce what the stand-ins never do: cycles, an approving judgement, rows.
struct ArtifactRun {
  // Starts from the core session and leaves everything else empty, so a test sets just the parts
  // it is about.
  decode::DecodedSession session = core_session();
  ecg::ChannelMap channels;
  ecg::LeadMap leads;
  std::vector<ecg::EcgLeadCandidate> candidates;
  std::vector<ManagedEcgBeat> beats;
  std::optional<am::support::ManagedRespirationCandidate> candidate;
  am::support::MotionSupportSummary motion;
  bool approval = false;
  // Fills the aggregate by position. The path and session id are the same fixed ones as in
  // inputs() above.
  am::ManagedAnalysisInputs inputs() const {
    return {session,   channels, leads,         candidates, beats,
            candidate, motion,   "/rec/S1.kvd", "S1",       approval};
  }
};

TEST(ManagedArtifacts, StopsAtAFailingDocument) {
  Folder f;
  ArtifactRun run;
  // The directory takes the name of a document from the middle of the sequence, so there are
  // documents both before and after the failing one.
  fs::create_directory(f.dir() / "managed_respiration_metrics.json");
  std::vector<std::string> written;
  const auto r = managed::write_managed_artifacts(f.dir(), run.inputs(),
                                                  am::stand_in_managed_analysis_steps(), written);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "writing " + (f.dir() / "managed_respiration_metrics.json").string());
  // The list holds what was finished before the failure, so a name is added after its write
  // succeeded. Files already written stay on disk, and the later ones are never started.
  EXPECT_EQ(written.back(), "results_validation.json");
  EXPECT_TRUE(fs::exists(f.dir() / "results_validation.json"));
  EXPECT_FALSE(fs::exists(f.dir() / "managed_respiration_debug.json"));
  EXPECT_FALSE(fs::exists(f.dir() / "respcycles.json"));
}

TEST(ManagedArtifacts, PromotionOnlyWhenTheJudgementApproves) {
  for (bool approve : {false, true}) {
    SCOPED_TRACE(approve);
    Folder f;
    ArtifactRun run;
    // Approval is requested in both rounds. What differs is the judgement of the results step,
    // which shows that the request alone promotes nothing.
    run.approval = true;
    auto steps = am::stand_in_managed_analysis_steps();
    steps.detect_respiration_cycles =
        [](const std::optional<am::support::ManagedRespirationCandidate>&,
           std::span<const ManagedEcgBeat>) {
          am::ManagedRespirationDetection d;
          // Three cycles left at their defaults apart from one flag, enough for the counts checked
          // below to differ from those of an empty run.
          d.cycles.resize(3);
          d.cycles[0].expEndSet = true;
          return d;
        };
    steps.results_plausibility = [approve](const am::PlausibilityInputs& in) {
      auto s = am::stand_in_results_plausibility(in);
      EXPECT_TRUE(in.parity_approval);
      EXPECT_EQ(in.cycle_count, 3u);
      s.managed_respiration_parity_approved = approve;
      return s;
    };
    std::vector<std::string> written;
    ASSERT_TRUE(managed::write_managed_artifacts(f.dir(), run.inputs(), steps, written));
    // Without labels, labels.json and labelconfig.json are each written twice.
    EXPECT_EQ(std::count(written.begin(), written.end(), "labels.json"), 2);
    EXPECT_EQ(std::count(written.begin(), written.end(), "labelconfig.json"), 2);
    const auto report = parse_respiration_parity_report(slurp(f.dir() / kParityReportFileName));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->native_parity_approved, approve);
    EXPECT_EQ(report->java_fallback_active, !approve);
    EXPECT_EQ(report->ownership_source,
              approve ? "oracle_clean_native_candidate" : "java_fallback");
    EXPECT_EQ(report->native_cycle_count, 3u);
    const auto trace =
        json::parse(slurp(f.dir() / "managed_respiration_metric_trace.json")).value();
    // The trace names the fallback in both rounds, even where the parity report has been promoted.
    EXPECT_EQ(trace.find("respiration_authority")->as_string(), "java_fallback");
    EXPECT_EQ(json::parse(slurp(f.dir() / "respcycles.json")).value().as_array().size(), 3u);
    // ICG placeholder takes the cycle count.
    EXPECT_NE(slurp(f.dir() / "icgParts.json").find(R"("nAv":3)"), std::string::npos);
  }
}

TEST(ManagedArtifacts, ControlCharactersNeverBreakTheResultsTable) {
  const std::vector<std::vector<std::string>> rows{{"sub\tject\nid", "Entire data"},
                                                   {"S1", "label\r\nwith\ttab"}};
  const std::string text = managed::outputdata_text(rows);
  // Each control character becomes one space, so the pair of carriage return and line feed leaves
  // two. Nothing is deleted, and the tabs and line feeds that remain are the table's own
  // separators.
  EXPECT_EQ(text,
            std::string(kOutputdataHeader) + "sub ject id\tEntire data\nS1\tlabel  with tab\n");

  // End to end: a header subject id with a tab and a line feed, through a Results member that
  // shows the frame's subject id in every row of 27 cells.
  Folder f;
  ArtifactRun run;
  run.session.channels.file_header = json::Object{{"SUBJECT_ID", "a\tb\nc"}};
  auto steps = am::stand_in_managed_analysis_steps();
  steps.results_table = [](const am::ResultsTableInputs& in) {
    am::ResultsTable t;
    // 27 cells to match the 27 columns of the header. The first takes the subject id from the
    // frame and the second has a tab of its own, so both the header's text and a member's text are
    // put to the test.
    std::vector<std::string> row(27, "N/A");
    row[0] = in.frame.subject_id;
    row[1] = "x\ty";
    t.rows = {row, row};
    return t;
  };
  std::vector<std::string> written;
  ASSERT_TRUE(managed::write_managed_artifacts(f.dir(), run.inputs(), steps, written));
  const std::string out = slurp(f.dir() / "outputdata.txt");
  // One header line and two rows. An unreplaced line feed from the subject id would add two more,
  // one for each row.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  std::size_t start = 0;
  for (int line = 0; line < 3; ++line) {
    const std::size_t end = out.find('\n', start);
    const std::string l = out.substr(start, end - start);
    // 27 cells are separated by 26 tabs, in the header as well as in the rows. A tab left inside a
    // cell would raise the count and shift every column after it.
    EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 26) << l;
    start = end + 1;
  }
}

TEST(ManagedWriter, ApprovalReadFromTheLiveReport) {
  Folder f;
  const decode::DecodedSession s = core_session();
  fs::create_directories(f.dir() / "pelxon_open");
  // A promoted report is placed in the live folder before the first run, as if an earlier run had
  // earned approval.
  ManagedRespirationParityReport previous;
  promote_parity_report(previous);
  std::ofstream(f.dir() / "pelxon_open" / kParityReportFileName) << json::write(previous);
  // The order matters. The first round reads the promoted report and then replaces the bundle, so
  // the second round reads the report that the first one wrote.
  for (bool promoted_before : {true, false}) {
    SCOPED_TRACE(promoted_before);
    // Starts as the opposite of what is expected, so the test also fails if the plausibility step
    // is never called.
    bool seen = !promoted_before;
    auto steps = am::stand_in_managed_analysis_steps();
    steps.results_plausibility = [&](const am::PlausibilityInputs& in) {
      seen = in.parity_approval;
      return am::stand_in_results_plausibility(in);
    };
    ASSERT_TRUE(write_managed_open_bundle(inputs(f.dir(), s), steps));
    EXPECT_EQ(seen, promoted_before);
    // The run wrote a candidate report, which the next run reads as not approved.
  }
}

}  // namespace
}  // namespace tzor::api::managed
