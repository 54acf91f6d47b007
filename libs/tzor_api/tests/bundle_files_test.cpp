/*
 * Checks the helpers that write a bundle's sample files, build its event and date JSON, prepare
 * staging folders and work out session times. Sample files are compared byte by byte, because
 * readers depend on the exact layout, and JSON objects mostly as text or by field. Tests that
 * touch the disk each use their own temporary folder, so they share no state and can run in any
 * order. Times are microseconds since 1970 in UTC, while clock ticks are milliseconds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>

#include "temp_dir.hpp"
#include "tzor/api/bundle/event_entries.hpp"
#include "tzor/api/bundle/sample_files.hpp"
#include "tzor/api/bundle/utilities.hpp"
#include "tzor/api/decode/calendar.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::bundle {
namespace {

namespace fs = std::filesystem;

using tzor::api::testing::TempDir;

// A file that cannot be opened reads as an empty string, so a check that expects no bytes should
// look at the file itself, as the fs::file_size check below does.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable has to be unsigned: a signed byte of 0x80 or more would shift to a negative
  // index. For example, 0xF0 gives index 15, then 0, so "F0".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(BundleFilesTest, IntegerFileIsBigEndianWithoutHeader) {
  TempDir dir;
  const fs::path p = dir.path() / "ECG.bin";
  const std::vector<std::int32_t> v{-1, 1, INT_MIN, 0x01020304};
  ASSERT_TRUE(write_i32_be_file(p, v));
  EXPECT_EQ(hex(file_bytes(p)), "FF FF FF FF 00 00 00 01 80 00 00 00 01 02 03 04");
  // Over a longer file only the new length remains; an empty series gives an empty file.
  ASSERT_TRUE(write_i32_be_file(p, std::vector<std::int32_t>{}));
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST(BundleFilesTest, DoubleFileKeepsBitPatterns) {
  TempDir dir;
  const fs::path p = dir.path() / "X.dbin";
  // A NaN with payload bits 0x123 shows that the value is written bit for bit and not replaced by
  // a standard NaN. The check compares bytes because a NaN never equals itself.
  const double nan = std::bit_cast<double>(0x7FF8000000000123ULL);
  const std::vector<double> v{1.0, nan, -std::numeric_limits<double>::infinity()};
  ASSERT_TRUE(write_f64_be_file(p, v));
  EXPECT_EQ(hex(file_bytes(p)),
            "3F F0 00 00 00 00 00 00 7F F8 00 00 00 00 01 23 FF F0 00 00 00 00 00 00");
}

TEST(BundleFilesTest, ChunkBoundariesKeepEveryElement) {
  TempDir dir;
  // Both sizes go one element past 64 KiB: 16385 * 4 = 65540 bytes and 8193 * 8 = 65544. An
  // element lost or repeated at that boundary would change the file size or the values read back.
  std::vector<std::int32_t> ints(16385);
  for (std::size_t k = 0; k < ints.size(); ++k) ints[k] = static_cast<std::int32_t>(k * 7919);
  std::vector<double> dbl(8193);
  for (std::size_t k = 0; k < dbl.size(); ++k) dbl[k] = static_cast<double>(k) * 0.5;
  ASSERT_TRUE(write_i32_be_file(dir.path() / "a.bin", ints));
  ASSERT_TRUE(write_f64_be_file(dir.path() / "a.dbin", dbl));
  const std::string a = file_bytes(dir.path() / "a.bin");
  const std::string b = file_bytes(dir.path() / "a.dbin");
  ASSERT_EQ(a.size(), 65540u);
  ASSERT_EQ(b.size(), 65544u);
  // Rebuilds element k from its four bytes, highest first. Going through unsigned char stops bytes
  // of 0x80 and above from being sign-extended into the upper bits.
  auto be32 = [&](std::size_t k) {
    std::uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x = x << 8 | static_cast<unsigned char>(a[4 * k + i]);
    return static_cast<std::int32_t>(x);
  };
  auto be64 = [&](std::size_t k) {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = x << 8 | static_cast<unsigned char>(b[8 * k + i]);
    return std::bit_cast<double>(x);
  };
  // The indexes are the first element, the last one inside the first 64 KiB and the first one
  // after it; for integers, element 16383 fills bytes 65532 to 65535.
  for (std::size_t k : {0u, 16383u, 16384u}) EXPECT_EQ(be32(k), ints[k]) << k;
  for (std::size_t k : {0u, 8191u, 8192u}) EXPECT_EQ(be64(k), dbl[k]) << k;
}

TEST(BundleFilesTest, WriteFailuresNameThePath) {
  TempDir dir;
  // The parent folder is never created, and the writers do not create it themselves, so opening
  // the file fails.
  const fs::path p = dir.path() / "missing" / "ECG.bin";
  auto r = write_i32_be_file(p, std::vector<std::int32_t>{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "writing " + p.string());
  EXPECT_EQ(r.error().causes, (std::vector<std::string>{"No such file or directory (os error 2)"}));
  auto d = write_f64_be_file(p, std::vector<double>{1.0});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "writing " + p.string());
}

TEST(BundleFilesTest, LinkOrCopyOverwritesAndReportsOnlyTheCopy) {
  TempDir dir;
  const fs::path src = dir.path() / "Z0.bin", dst = dir.path() / "DZ.bin";
  ASSERT_TRUE(write_i32_be_file(src, std::vector<std::int32_t>{5}));
  // The target already exists and is longer than the source. A plain hard link fails on an
  // existing name, so the helper has to replace the file and leave 4 bytes, not 12.
  ASSERT_TRUE(write_i32_be_file(dst, std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_TRUE(link_or_copy_file(src, dst));
  EXPECT_EQ(file_bytes(dst), file_bytes(src));
  const fs::path none = dir.path() / "none.bin";
  // When linking and copying both fail, the caller sees just the copy error, which names both
  // paths.
  auto r = link_or_copy_file(none, dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "copying " + none.string() + " -> " + dst.string());
  const std::string_view names[] = {"ECG", "MXR"};
  EXPECT_EQ(bin_file_names(names), (std::vector<std::string>{"ECG.bin", "MXR.bin"}));
}

TEST(BundleFilesTest, DateObjects) {
  struct Case {
    const char* name;
    std::int64_t us;
    const char* want;
  };
  // Fields count as in C's struct tm: months from 0, years from 1900 and weekdays from Sunday = 0.
  // Zero and negative times both give the epoch. The largest value gives year 292347, which is
  // 294247 in the calendar, so the year must not be squeezed into four digits.
  const Case cases[] = {
      {"epoch for zero", 0,
       R"({"hour":0,"isdst":0,"mday":1,"min":0,"mon":0,"sec":0,"wday":4,"year":70})"},
      {"epoch for negative", -5,
       R"({"hour":0,"isdst":0,"mday":1,"min":0,"mon":0,"sec":0,"wday":4,"year":70})"},
      {"sub-second dropped", 1706702400750000,
       R"({"hour":12,"isdst":0,"mday":31,"min":0,"mon":0,"sec":0,"wday":3,"year":124})"},
      {"leap day", 951782400000000 + 3723000000,
       R"({"hour":1,"isdst":0,"mday":29,"min":2,"mon":1,"sec":3,"wday":2,"year":100})"},
      {"largest value", std::numeric_limits<std::int64_t>::max(),
       R"({"hour":4,"isdst":0,"mday":10,"min":0,"mon":0,"sec":54,"wday":0,"year":292347})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_string(tstamp_date_object(c.us)), c.want) << c.name;
  // Day numbers count from 1970-01-01 and must survive the trip to a calendar date and back. The
  // list runs from 0000-03-01 through the leap day 2000-02-29 (11016) to 9999-12-31.
  for (std::int64_t d : {-719468LL, 0LL, 11016LL, 19753LL, 2932896LL}) {
    const decode::CivilDate c = decode::civil_from_days(d);
    EXPECT_EQ(decode::days_from_civil(c.year, c.month, c.day), d);
  }
}

TEST(BundleFilesTest, EventEntries) {
  // With no clock anchors and a base of 0 there is no real time to give, so the entries fall back
  // to the epoch date. An empty message is kept as an entry, not dropped.
  decode::DecodedSession s;
  std::vector<adapter_core::MarkerRecord> events{{"start", 0}, {"", 0}};
  auto entries = build_events_json(events, s, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(json::to_string(entries[0]),
            R"({"dwClockTick_ms":0,"lCode":0,"lType":0,"szMessage":"start","tStamp":{"hour":0,)"
            R"("isdst":0,"mday":1,"min":0,"mon":0,"sec":0,"wday":4,"year":70},"wTag":3})");
  EXPECT_EQ(entries[1].find("szMessage")->as_string(), "");

  s.channels.clock_anchors = {{1000, 1706702400000000}, {2000, 1706702401000000}};
  // Tick 1750 lies three quarters of the way between the anchors, 750000 microseconds after
  // 12:00:00. The fraction is cut off, so the second is 0; rounding would give 1.
  auto timed = build_events_json({{"m", 1750}}, s, 0);
  EXPECT_EQ(timed[0].find("tStamp")->find("sec")->as_unsigned(), 0u);
  EXPECT_EQ(timed[0].find("tStamp")->find("hour")->as_unsigned(), 12u);

  std::vector<adapter_core::DecodedEvent> records;
  // Only markers produce entries, so the sample is skipped and three records give two. The marker
  // without a time still gets one, dated at the epoch.
  records.push_back(adapter_core::Sample{});
  records.push_back(adapter_core::Marker{1706702400750000, "s", "device", "press", 42});
  records.push_back(adapter_core::Marker{std::nullopt, "s", "device", "other", 43});
  auto marked = build_events_json_from_markers(records, 0);
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].find("szMessage")->as_string(), "press");
  EXPECT_EQ(marked[0].find("dwClockTick_ms")->as_unsigned(), 42u);
  EXPECT_EQ(marked[0].find("tStamp")->find("mday")->as_unsigned(), 31u);
  EXPECT_EQ(marked[1].find("tStamp")->find("year")->as_unsigned(), 70u);
  EXPECT_TRUE(build_events_json_from_markers({adapter_core::Sample{}}, 0).empty());
}

TEST(BundleFilesTest, LabelSetEntriesRunByNumber) {
  const std::map<std::int32_t, std::string> set{{7, "a"}, {2, "b"}};
  // Entries follow the label number, not the name: 2 comes before 7 although "b" sorts after "a".
  EXPECT_EQ(label_set_entries(set), (std::vector<LabelSetEntry>{{"b", 2, 0}, {"a", 7, 0}}));
  EXPECT_TRUE(label_set_entries({}).empty());
}

TEST(BundleFilesTest, JsonReadsAndClockTicks) {
  TempDir dir;
  const fs::path good = dir.path() / "a.json", bad = dir.path() / "b.json",
                 latin = dir.path() / "c.json";
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before it is read.
  std::ofstream(good) << R"({"dwClockTick_ms": 12})";
  std::ofstream(bad) << "{";
  // A lone 0xFF byte is never valid UTF-8. That counts as a failure to read, with the same message
  // as a missing file, while broken JSON in valid text is a failure to parse.
  std::ofstream(latin) << "\"\xFF\"";
  auto v = read_json_value(good);
  ASSERT_TRUE(v);
  EXPECT_EQ(json_clock_tick_ms(*v), 12);
  auto e = read_json_value(bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "parsing " + bad.string());
  auto u = read_json_value(latin);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "reading " + latin.string());
  auto m = read_json_value(dir.path() / "none.json");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "reading " + (dir.path() / "none.json").string());

  // Only a JSON integer within the signed 64-bit range counts as a tick. 12.0 and "12" are refused
  // rather than converted, and 9223372036854775808 is one above the largest value. A missing key,
  // or a value that is not an object, gives nothing.
  const std::pair<const char*, std::optional<std::int64_t>> ticks[] = {
      {R"({"dwClockTick_ms":12})", 12},
      {R"({"dwClockTick_ms":-5})", -5},
      {R"({"dwClockTick_ms":12.0})", std::nullopt},
      {R"({"dwClockTick_ms":"12"})", std::nullopt},
      {R"({"dwClockTick_ms":9223372036854775808})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"([12])", std::nullopt},
  };
  for (const auto& [text, want] : ticks)
    EXPECT_EQ(json_clock_tick_ms(*json::parse(text)), want) << text;
}

TEST(BundleFilesTest, RecreateStagingDir) {
  TempDir dir;
  const fs::path staging = dir.path() / "a" / "b" / "staging";
  // The missing parents a and b are created as well. The second call below must empty a folder
  // that already holds a file.
  ASSERT_TRUE(recreate_staging_dir(staging));
  EXPECT_TRUE(fs::is_directory(staging));
  std::ofstream(staging / "old.bin") << "x";
  ASSERT_TRUE(recreate_staging_dir(staging));
  EXPECT_TRUE(fs::is_empty(staging));
  // A link at the path is removed, its target is left alone.
  const fs::path target = dir.path() / "target";
  fs::create_directories(target);
  std::ofstream(target / "keep") << "x";
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(target, link);
  // Clearing the folder through the link would delete target/keep. The link itself has to go, and
  // a real folder takes its place.
  ASSERT_TRUE(recreate_staging_dir(link));
  EXPECT_TRUE(fs::is_directory(link) && !fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "keep"));
  // A file in place of a parent cannot be created over.
  std::ofstream(dir.path() / "file") << "x";
  auto r = recreate_staging_dir(dir.path() / "file" / "s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "creating " + (dir.path() / "file" / "s").string());
}

TEST(BundleFilesTest, StageTimingTruncates) {
  std::vector<RawParityTimingEntry> t;
  // The start lies 1999.6 ms in the past, so whole milliseconds begin at 1999. The wide upper
  // bound leaves room for a slow machine but still catches a wrong unit, since the same span in
  // microseconds would be about 1999600.
  const auto start = std::chrono::steady_clock::now() - std::chrono::microseconds(1999600);
  const std::uint64_t ms = push_stage_timing(t, "managed.x", start);
  EXPECT_GE(ms, 1999u);
  EXPECT_LT(ms, 60000u);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].stage, "managed.x");
  EXPECT_EQ(t[0].elapsed_ms, ms);
}

TEST(BundleFilesTest, FilenameTimestamps) {
  // The date and time must be the third and fourth parts, with a further part after them, so a
  // name that ends at the time is refused. Parts may be empty, as the last case shows. Lengths
  // must be 8 and 6 digits, and the values must exist in the calendar: month 13, hour 24 and 29
  // February 2023 all fail.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"A_B_20240131_120000_C", 1706702400000000}, {"A_B_20240131_120000", std::nullopt},
      {"A_B_2024013_1200000_C", std::nullopt},     {"A_B_20241301_120000_C", std::nullopt},
      {"A_B_20230229_120000_C", std::nullopt},     {"A_B_20240229_235959_C", 1709251199000000},
      {"A_B_20240131_240000_C", std::nullopt},     {"A_B_2024-131_120000_C", std::nullopt},
      {"__20240131_120000_", 1706702400000000},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(parse_filename_timestamp_us(name), want) << name;
}

TEST(BundleFilesTest, ResolveSessionTickTime) {
  const std::int64_t t = 1706702400000000;
  // The anchors are 1000 ticks and 1000000 microseconds apart, so one tick is a millisecond, and
  // tick 1500 falls 500000 microseconds after t.
  const std::vector<decode::AnchorPoint> anchors{{1000, t}, {2000, t + 1000000}};
  const std::vector<decode::AnchorPoint> zero{{1000, 0}, {2000, 0}};
  struct Case {
    const char* name;
    std::vector<decode::AnchorPoint> anchors;
    std::int32_t first, wanted;
    std::int64_t base;
    const char* path;
    const char* session;
    std::int64_t want;
  };
  // The candidate comes from the anchors, or from the base when there are none, and is used if
  // plausible. Otherwise the file stem is tried, then the session name, adding the ticks since
  // first: (1100 - 100) * 1000 = 1000000 microseconds. If neither name holds a time, the candidate
  // comes back unchanged, which is why zero anchors give 0 and not the base of 5. Plausible times
  // start at 2000-01-01.
  const Case cases[] = {
      {"anchored", anchors, 0, 1500, 0, "x.kvd", "s", t + 500000},
      {"no anchors, plausible base, no tick added", {}, 0, 5000, t, "x.kvd", "s", t},
      {"implausible anchors, stem timestamp plus ticks", zero, 100, 1100, 0,
       "/d/A_B_20240131_120000_C.kvd", "s", t + 1000000},
      {"stem of four parts, session name next", zero, 100, 1100, 0, "/d/A_B_20240131_120000.kvd",
       "X_Y_20240131_120001_Z", t + 2000000},
      {"nothing plausible gives the candidate", zero, 100, 1100, 5, "/d/x.kvd", "s", 0},
      {"first day of 2000 is plausible", {}, 0, 10, 946684800000000, "x", "s", 946684800000000},
      {"a microsecond earlier is not", {}, 0, 10, 946684799999999, "x", "s", 946684799999999},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_session_tick_time_us(c.anchors, c.first, c.wanted, c.base, c.path, c.session),
              c.want)
        << c.name;
}

}  // namespace
}  // namespace tzor::api::bundle
