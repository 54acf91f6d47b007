/*
 * Drives write_open_bundle from decoded records to files on disk and reads the results back. The
 * fixture supplies a temporary directory, a fixed session identity and the two places a bundle can
 * be: the staging directory and the live one. The first test also calls plain_channel_values
 * directly to pin rounding and derivations. The others check that results do not depend on how the
 * records are split, when nothing is published, and how header, events, ticks and cache state
 * follow from the records.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>

#include "temp_dir.hpp"
#include "tzor/api/bundle/plain_writer.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::bundle {
namespace {

namespace fs = std::filesystem;
using adapter_core::ClockAnchor;
using adapter_core::DecodedEvent;
using adapter_core::Marker;
using adapter_core::Metadata;
using adapter_core::Sample;

Sample sample(std::string family, std::uint64_t tick, adapter_core::ValueMap values,
              std::optional<std::int64_t> time = std::nullopt) {
  Sample s;
  s.family = std::move(family);
  s.tick = tick;
  s.values = std::move(values);
  s.time_us = time;
  return s;
}

// Reads the file as big-endian 32-bit integers; up to three bytes left over at the end are
// ignored. Bytes go through uint8_t first, because a negative char would otherwise fill the higher
// bits with ones. For example, FF FF FF FE gives -2.
std::vector<std::int32_t> read_be(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string b(std::istreambuf_iterator<char>(in), {});
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4)
    out.push_back(static_cast<std::int32_t>(
        (std::uint32_t(std::uint8_t(b[i])) << 24) | (std::uint32_t(std::uint8_t(b[i + 1])) << 16) |
        (std::uint32_t(std::uint8_t(b[i + 2])) << 8) | std::uint32_t(std::uint8_t(b[i + 3]))));
  return out;
}

std::vector<std::string> sources_of(const decode::BundleChannelDescriptor& d) {
  return {d.source_names.begin(), d.source_names.end()};
}

std::string text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlainWriterTest : public ::testing::Test {
 protected:
  // Every call uses the same session name, version and identity, so a second write in one test
  // goes to the same directories.
  pipeline::OpenBundleStageResult write(const std::vector<DecodedEvent>& records) {
    return write_open_bundle(PlainBundleInputs{dir_, records, "/rec/REC0042.kvd", "REC0042",
                                               format_kvd::HybridProcessingMode::open_ready,
                                               "v1_hybrid_results_v5", "id", "raw_parity_ready"});
  }
  // Returns a reference into r, so callers either keep the result in a variable or copy the output
  // within the same statement.
  const pipeline::OpenBundleOutput& output(const pipeline::OpenBundleStageResult& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    EXPECT_TRUE(std::holds_alternative<pipeline::OpenBundleOutput>(*r));
    return std::get<pipeline::OpenBundleOutput>(*r);
  }
  fs::path live() const { return dir_ / "pelxon_open"; }
  fs::path staging() const { return dir_ / "pelxon_open.staging"; }

  tzor::api::testing::TempDir tmp_{"tzor_plain"};
  // Declared after tmp_ because members are initialized in declaration order and this one reads
  // the temporary directory's path.
  const fs::path dir_ = tmp_.path();
};

TEST_F(PlainWriterTest, Derivations) {
  struct Case {
    const char* name;
    decode::BundleChannelDescriptor d;
    std::vector<adapter_core::ValueMap> values;
    std::optional<std::vector<std::int32_t>> expected;
  };
  // The result is dereferenced without a check, so the key must be one the lookup knows.
  auto d = [](std::string_view key) { return *plain_channel_for_key(key); };
  // Evaluates one descriptor on bare records, without writing files. Every record is "ads" at tick
  // 0, even for motion keys, since these cases depend on the value names and the derivation.
  auto run = [&](const decode::BundleChannelDescriptor& desc,
                 const std::vector<adapter_core::ValueMap>& v) {
    std::vector<Sample> owned;
    for (const auto& m : v) owned.push_back(sample("ads", 0, m));
    // The pointers are taken only after owned is complete; growing that vector could move its
    // records and leave earlier pointers dangling.
    std::vector<const Sample*> ptrs;
    for (const auto& o : owned) ptrs.push_back(&o);
    return plain_channel_values(desc, ptrs);
  };
  // The derived rows come from a session holding their inputs.
  std::vector<DecodedEvent> full{sample("ads", 1, {{"ch4", 1}, {"ch2", 1}, {"v_source_raw", 1}}),
                                 sample("motion", 1, {{"MXR", 1}, {"MYR", 1}, {"MZR", 1}})};
  const auto out = output(write(full));
  ASSERT_EQ(out.derived_channel_names,
            (std::vector<std::string>{"V3ecg", "DZ", "DZDT", "AccelVectorMag"}));
  const auto entries = json::parse([&] {
                         std::ifstream in(live() / "channels.json");
                         return std::string(std::istreambuf_iterator<char>(in), {});
                       }())
                           .value();
  // An unknown name gives "?", which makes the comparison fail with a readable value.
  auto entry_unit = [&](std::string_view name) {
    for (const auto& e : entries.as_array())
      if (e.find("szID")->as_string() == name) return e.find("szUnit")->as_string();
    return std::string("?");
  };
  // Plain bundles write units with symbols, whereas direct_channel_spec gives "Ohm/s" for the same
  // DZDT.
  EXPECT_EQ(entry_unit("DZDT"), "\u03A9/s");
  EXPECT_EQ(entry_unit("Z0"), "\u03A9");

  // Starts from a known descriptor and replaces its sources and derivation, so the arithmetic can
  // be tested apart from the catalogue.
  decode::BundleChannelDescriptor v3 = d("ch4");
  // Names come in pairs, the preferred one first and its fallback second. The array is static so
  // that the names outlive any descriptor they are given to.
  static constexpr std::array<std::string_view, 4> kV3{"ecg_primary_raw", "ch4", "ecg_alt_raw",
                                                       "ch2"};
  v3.source_names = kV3;
  v3.derivation = decode::ChannelDerivation::Difference;
  decode::BundleChannelDescriptor dzdt = d("v_source_raw");
  dzdt.derivation = decode::ChannelDerivation::Derivative;
  decode::BundleChannelDescriptor mag = d("MXR");
  static constexpr std::array<std::string_view, 6> kMag{"MXR",     "accel_x", "MYR",
                                                        "accel_y", "MZR",     "accel_z"};
  mag.source_names = kMag;
  mag.derivation = decode::ChannelDerivation::VectorMagnitude;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Finite values beyond the range are
  // clamped, so 3e9 gives INT_MAX, but NaN and both infinities give 0. The difference row takes 10
  // from ch4, as its preferred name is absent, and 4 from ecg_alt_raw ahead of ch2, giving 6. The
  // derivative of 10, 14, 20, 21 uses one neighbour at the ends, 4 and 1, and both inside without
  // halving: 20 - 10 = 10 and 21 - 14 = 7. The magnitude is the root of 9 + 16 + 144, which is 13.
  const std::vector<Case> cases{
      {"ecg prefers ecg_primary_raw",
       d("ch4"),
       {{{"ch4", 1}, {"ecg_primary_raw", 2}}, {{"ch4", 3}}},
       std::vector<std::int32_t>{2, 3}},
      {"direct needs every record", d("ch4"), {{{"ch4", 1}}, {{"x", 3}}}, std::nullopt},
      {"conversion",
       d("ch4"),
       {{{"ch4", 2.5}}, {{"ch4", -2.5}}, {{"ch4", 3e9}}, {{"ch4", NAN}}, {{"ch4", INFINITY}}},
       std::vector<std::int32_t>{3, -3, INT_MAX, 0, 0}},
      // Rounding where a sum with 0.5 would round wrongly, and either side of where the
      // conversion leaves its fast range.
      {"conversion edges",
       d("ch4"),
       {{{"ch4", 0.49999999999999994}},
        {{"ch4", -0.49999999999999994}},
        {{"ch4", -0.5}},
        {{"ch4", 1e-300}},
        {{"ch4", 2147483645.5}},
        {{"ch4", 2147483646.5}},
        {{"ch4", -2147483645.5}},
        {{"ch4", -2147483647.5}},
        {{"ch4", -2147483648.5}},
        {{"ch4", -INFINITY}}},
       std::vector<std::int32_t>{0, 0, -1, 0, 2147483646, INT_MAX, -2147483646, INT_MIN, INT_MIN,
                                 0}},
      {"difference",
       v3,
       {{{"ch4", 10}, {"ecg_alt_raw", 4}, {"ch2", 1}}},
       std::vector<std::int32_t>{6}},
      {"derivative",
       dzdt,
       {{{"v_source_raw", 10}},
        {{"v_source_raw", 14}},
        {{"v_source_raw", 20}},
        {{"v_source_raw", 21}}},
       std::vector<std::int32_t>{4, 10, 7, 1}},
      {"derivative of one", dzdt, {{{"v_source_raw", 5}}}, std::vector<std::int32_t>{0}},
      {"derivative reads only v_source_raw", dzdt, {{{"ch3", 5}}}, std::nullopt},
      {"magnitude",
       mag,
       {{{"accel_x", 3}, {"MYR", 4}, {"MZR", 12}}},
       std::vector<std::int32_t>{13}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.d, c.values), c.expected) << c.name;
  // Asking for the preferred key gives both names, while asking for sig_raw gives that name alone;
  // ch4, a fallback, still brings its preferred name along.
  EXPECT_EQ(sources_of(d("eda_raw")), (std::vector<std::string>{"eda_raw", "sig_raw"}));
  EXPECT_EQ(sources_of(d("sig_raw")), (std::vector<std::string>{"sig_raw"}));
  EXPECT_EQ(sources_of(d("ch4")), (std::vector<std::string>{"ecg_primary_raw", "ch4"}));
  EXPECT_EQ(d("T_sc").unit, "\u00B0C");
  EXPECT_EQ(d("eda_raw").unit, "\u00B5S");
  EXPECT_EQ(d("ref_raw").unit, "k\u03A9");
  // Keys are the value names found in records, matched with case, so the channel name ECG is not
  // one of them.
  EXPECT_FALSE(plain_channel_for_key("ECG"));
  EXPECT_FALSE(plain_channel_for_key("Ch4"));
}

// The bundle's channels are filled over several stretches of the records at once; whatever the
// record count, every file is the one walk over the records gives: a derivative across the
// stretch edges, a channel one record in any stretch cannot feed, families absent from some
// stretches.
TEST_F(PlainWriterTest, ChannelsDoNotDependOnHowTheRecordsAreSplit) {
  // A separate, single-pass version of the derivative for comparison: the neighbours' difference
  // is not halved, the ends use one neighbour, and a single value gives 0. The subtraction comes
  // before the rounding.
  auto central = [](const std::vector<double>& v) {
    std::vector<std::int32_t> d;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double diff = v.size() < 2        ? 0.0
                          : k == 0            ? v[1] - v[0]
                          : k + 1 == v.size() ? v[k] - v[k - 1]
                                              : v[k + 1] - v[k - 1];
      d.push_back(static_cast<std::int32_t>(std::lround(diff)));
    }
    return d;
  };
  // Small counts make stretch edges fall close to the ends of the records. The second loop
  // variable is a position counted from 1: 0 means that no record lacks "ch2", the others drop it
  // just past the middle or at the last record.
  for (std::size_t n = 1; n <= 13; ++n)
    for (const std::size_t missing_v2 : {std::size_t{0}, n / 2 + 1, n}) {
      SCOPED_TRACE("records " + std::to_string(n) + ", V2 missing at " +
                   std::to_string(missing_v2));
      // All combinations share one directory, so files from the previous round have to go first,
      // or the checks for absent files would see them.
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      // Sized up front and assigned in place: growing a vector of records trips a false
      // uninitialised-member warning in the compiler's variant relocation.
      std::vector<DecodedEvent> records(n + (n + 2) / 3 + (n + 2) / 4);
      // The size counts n "ads" records, one motion record for every k divisible by 3, and one
      // marker for every k that leaves 1 when divided by 4. For n = 6 that is 6 + 2 + 2 = 10.
      std::size_t at = 0;
      std::vector<double> raw;
      std::vector<std::int32_t> ecg, v2;
      for (std::size_t k = 0; k < n; ++k) {
        // The quarter steps make the order of subtraction and rounding visible. Around k = 4 the
        // neighbours are 8.75 and 11.25: their difference 2.5 rounds to 3, while rounding them
        // first would give 11 - 9 = 2.
        const double z = static_cast<double>((k * k * 7) % 11) + 0.25 * static_cast<double>(k);
        raw.push_back(z);
        adapter_core::ValueMap values{{"ch4", static_cast<double>(k)}, {"v_source_raw", z}};
        if (k + 1 != missing_v2) values.emplace("ch2", static_cast<double>(2 * k));
        ecg.push_back(static_cast<std::int32_t>(k));
        v2.push_back(static_cast<std::int32_t>(2 * k));
        records[at++] = sample("ads", 10 + k, values);
        if (k % 3 == 0) records[at++] = sample("motion", 10 + k, {{"MXR", 1.0 * k}});
        if (k % 4 == 1)
          records[at++] =
              Marker{std::nullopt, "", "m", "x", static_cast<std::uint32_t>(10 + k), {}};
      }
      // A wrong count would leave default records at the end or write past it, so the fill
      // position must match the size computed above.
      ASSERT_EQ(at, records.size());
      const auto result = write(records);
      const auto& out = output(result);
      EXPECT_EQ(read_be(live() / "ECG.bin"), ecg);
      EXPECT_EQ(read_be(live() / "DZDT.bin"), central(raw));
      // A family's channel is as long as that family's record count, and "ads" records lying
      // between the motion ones do not break it.
      EXPECT_EQ(read_be(live() / "MXR.bin").size(), (n + 2) / 3);
      // A single record without "ch2" removes the whole V2ecg channel, and V3ecg with it, instead
      // of leaving a gap that would shift samples against their ticks.
      const bool v2_everywhere = missing_v2 == 0;
      EXPECT_EQ(fs::exists(live() / "V2ecg.bin"), v2_everywhere);
      EXPECT_EQ(fs::exists(live() / "V3ecg.bin"), v2_everywhere);
      if (v2_everywhere) {
        EXPECT_EQ(read_be(live() / "V2ecg.bin"), v2);
        std::vector<std::int32_t> v3;
        for (std::size_t k = 0; k < n; ++k) v3.push_back(ecg[k] - v2[k]);
        EXPECT_EQ(read_be(live() / "V3ecg.bin"), v3);
      }
      EXPECT_EQ(json::parse(text(live() / "events.json")).value().as_array().size(), (n + 2) / 4);
      // V3ecg is named whenever some record has "ch2", and written only when all have it.
      const bool v2_somewhere = v2_everywhere || n > 1;
      // With n = 1 and "ch2" missing at position 1, no record has it, so V3ecg is not even named;
      // from two records on, at least one still has it.
      const std::vector<std::string> derived = v2_somewhere
                                                   ? std::vector<std::string>{"V3ecg", "DZ", "DZDT"}
                                                   : std::vector<std::string>{"DZ", "DZDT"};
      EXPECT_EQ(out.derived_channel_names, derived);
      EXPECT_EQ(out.missing_expected_channel_families,
                std::vector<std::string>{"motion:missing accel axes"});
    }
}

TEST_F(PlainWriterTest, NoSampleRecordsTouchesNothing) {
  // Markers and clock anchors alone do not start a bundle, so not even the staging directory is
  // created.
  const std::vector<DecodedEvent> records{Marker{}, ClockAnchor{}};
  const auto r = write(records);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<pipeline::NothingWritten>(*r));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Here sample records exist and the staging directory is made, but nothing becomes live. An
// unknown family leaves staging empty even though its value names are known ones; battery and
// motion data are staged, yet do not make a bundle by themselves.
TEST_F(PlainWriterTest, NothingWrittenCases) {
  struct Case {
    const char* name;
    std::vector<DecodedEvent> records;
    std::vector<std::string> staged;
  };
  const std::vector<Case> cases{
      {"unknown family", {sample("wrist_pair", 1, {{"ch4", 1}, {"eda_raw", 2}})}, {}},
      {"battery and motion only",
       {sample("battery", 5, {{"BAT", 4}}), sample("motion", 6, {{"MXR", 1}})},
       {"BAT.bin", "MXR.bin", "TicksB.bin", "TicksM.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed between cases so that the listing shows what this write staged; the iterator below
    // needs the directory to exist again, even if empty.
    fs::remove_all(staging());
    const auto r = write(c.records);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<pipeline::NothingWritten>(*r));
    std::vector<std::string> staged;
    for (const auto& e : fs::directory_iterator(staging()))
      staged.push_back(e.path().filename().string());
    // Directory iteration has no guaranteed order, so the names are sorted before they are
    // compared.
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(staged, c.staged);
    EXPECT_FALSE(fs::exists(live()));
  }
}

TEST_F(PlainWriterTest, EcgAndZ0Bundle) {
  const std::vector<DecodedEvent> records{
      Metadata{"", "file_header", json::parse(R"({"S/N":"SN1","App version":7})").value(), {}},
      sample("ads", 100, {{"ch4", 1.5}, {"ch3", 7}}, 1'700'000'000'000'000),
      Marker{std::nullopt, "", "m", "label one", 101, {}},
      sample("ads", 104, {{"ch4", -1.5}, {"ch3", 8}}),
      ClockAnchor{"", 104, 1'700'000'000'004'000, {}},
  };
  const auto result = write(records);
  const auto& out = output(result);
  EXPECT_EQ(out.pelxon_open_dir, live());
  EXPECT_EQ(out.channel_names, (std::vector<std::string>{"Z0", "ECG"}));
  // Derived names are listed on the strength of their source, whether or not a file follows: DZ
  // and DZDT are named here, but neither appears among the artifacts. DZDT is not written because
  // its derivative reads v_source_raw and these records carry ch3.
  EXPECT_EQ(out.derived_channel_names, (std::vector<std::string>{"DZ", "DZDT"}));
  EXPECT_EQ(out.artifacts,
            (std::vector<std::string>{"ECG.bin", "TicksA.bin", "Z0.bin", "channels.json",
                                      "events.json", "header.json", "others.json", "settings.json",
                                      "starts.json", "statics.json", "summaries.json"}));
  EXPECT_EQ(out.tick_file_count, 1u);
  EXPECT_TRUE(out.missing_expected_legacy_artifacts.empty());
  // 1.5 and -1.5 both round away from zero.
  EXPECT_EQ(read_be(live() / "ECG.bin"), (std::vector<std::int32_t>{2, -2}));
  EXPECT_EQ(read_be(live() / "TicksA.bin"), (std::vector<std::int32_t>{100, 104}));
  EXPECT_FALSE(fs::exists(live() / "DZ.bin"));
  const auto header = json::parse(text(live() / "header.json")).value();
  EXPECT_EQ(header.find("dwSerialNumber")->as_string(), "SN1");
  // "App version" is the number 7 and not a string, so the default text stands; "S/N" is a string
  // and is used.
  EXPECT_EQ(header.find("dwSoftwareVersion7")->as_string(), "tzor_hybrid");
  EXPECT_EQ(header.find("szSubjectID")->as_string(), "REC0042");
  // The two derived names without files are not counted; Z0 and ECG are.
  EXPECT_EQ(header.find("nChannels")->as_unsigned(), 2u);
  const auto events = json::parse(text(live() / "events.json")).value();
  ASSERT_EQ(events.as_array().size(), 1u);
  EXPECT_EQ(events.as_array()[0].find("szMessage")->as_string(), "label one");
  // The marker carries a tick but no time of its own. Tick 100 is tied to 22:13:20 UTC and tick
  // 104 to 4000 microseconds later, so tick 101 also falls in hour 22.
  EXPECT_EQ(events.as_array()[0].find("tStamp")->find("hour")->as_unsigned(), 22u);
  const auto summaries = json::parse(text(live() / "summaries.json")).value();
  EXPECT_EQ(summaries.as_array()[0].find("dwClockTick_ms")->as_unsigned(), 104u);
  EXPECT_EQ(out.cache_state.validated_channel_count, 2u);
  EXPECT_EQ(out.cache_state.parity_status, "raw_parity_ready");
  // The state returned to the caller must equal the one stored on disk, read back through the
  // normal reader.
  EXPECT_EQ(format_kvd::read_cache_state(out.cache_state_path), out.cache_state);
}

TEST_F(PlainWriterTest, TickRulesAndAStrayTickName) {
  // MXR names TicksM but comes on an "ads" record: TicksM counts, has no file, and the bundle
  // still validates.
  const std::vector<DecodedEvent> records{
      sample("ads", 100, {{"eda_raw", 1}, {"MXR", 2}}),
      sample("ads", 104, {{"eda_raw", 1}, {"MXR", 2}}),
      sample("pressure", 90, {{"P_sc", 1}}),
      sample("pressure", 5'000'000'000ULL, {{"P_sc", 1}}),
  };
  const auto result = write(records);
  const auto& out = output(result);
  // TicksA and TicksD have files, and TicksM is counted because MXR names it; the next line shows
  // that the count is not a count of files.
  EXPECT_EQ(out.tick_file_count, 3u);
  EXPECT_FALSE(fs::exists(live() / "TicksM.bin"));
  // Tick files hold signed 32-bit values, so the tick 5,000,000,000 is clamped to INT_MAX and does
  // not wrap.
  EXPECT_EQ(read_be(live() / "TicksD.bin"), (std::vector<std::int32_t>{90, INT_MAX}));
  // MXR is left out, as its tick family has no records here to give it a time base.
  EXPECT_EQ(out.channel_names, (std::vector<std::string>{"P_sc", "SCL"}));
  EXPECT_EQ(out.missing_expected_channel_families,
            std::vector<std::string>{"pressure:not materialized"});
  const auto starts = json::parse(text(live() / "starts.json")).value();
  // The start is the smallest tick over all families, not the first record's: 90 comes from a
  // pressure record listed after the "ads" ones at 100 and 104.
  EXPECT_EQ(starts.as_array()[0].find("dwClockTick_ms")->as_unsigned(), 90u);
  const auto summaries = json::parse(text(live() / "summaries.json")).value();
  // The last tick in the summary is the clamped one, in agreement with TicksD.bin.
  EXPECT_EQ(summaries.as_array()[0].find("dwClockTick_ms")->as_unsigned(),
            static_cast<std::uint64_t>(INT_MAX));
}

}  // namespace
}  // namespace tzor::api::bundle
