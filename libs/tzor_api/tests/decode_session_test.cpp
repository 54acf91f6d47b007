/*
 * Runs whole sessions from files on disk through the two decoding roads and compares everything
 * they report. decode_session_sources gives core recordings in channel form and answers FallBack
 * for wrist ones, while decode_session_file and decode_session_files give a list of records for
 * both families. The tests vary the family hint, the cuts between files, the sidecar and whether
 * records are kept, and mostly expect the same result each time. The wall-clock tests at the end
 * cover the step that turns ticks into times by means of the anchors.
 */
#include "tzor/api/decode/decode_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "../../tzor_adapter_core/tests/event_text.hpp"
#include "core_stream.hpp"
#include "temp_dir.hpp"
#include "tzor/base/hash.hpp"
#include "tzor/json/write.hpp"

using namespace tzor;
using namespace tzor::api;
using namespace tzor::api::decode;
using namespace cstest;
namespace fs = std::filesystem;

namespace {

// The progress variable belongs to the whole process, so the fixture clears it before each test
// and puts the caller's value back afterwards. TearDown also runs after a failed ASSERT, so a test
// that set the variable and returned early does not pass it on to the next.
class SessionDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("TZOR_VERBOSE_PROGRESS")) old_env_ = v;
    ::unsetenv("TZOR_VERBOSE_PROGRESS");
  }
  void TearDown() override {
    if (old_env_)
      ::setenv("TZOR_VERBOSE_PROGRESS", old_env_->c_str(), 1);
    else
      ::unsetenv("TZOR_VERBOSE_PROGRESS");
  }
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is handed out. Empty input still creates the file.
  fs::path write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir_ / name;
  }
  fs::path write_text(const std::string& name, std::string_view text) {
    return write(name, Bytes(text.begin(), text.end()));
  }
  tzor::api::testing::TempDir tmp_{"kvd_session"};
  const fs::path dir_ = tmp_.path();
  // A copy, because the text returned by getenv need not survive the unsetenv that follows. Empty
  // means that the variable was not set, which TearDown restores as unset and not as an empty
  // string.
  std::optional<std::string> old_env_;
};

// The progress lines with the elapsed times blanked.
std::vector<std::string> progress_lines(const std::string& err, const fs::path& dir) {
  std::vector<std::string> out;
  std::istringstream in(err);
  std::string line;
  const std::regex elapsed(" elapsed_ms=[0-9]+");
  while (std::getline(in, line)) {
    line = std::regex_replace(line, elapsed, " elapsed_ms=N");
    for (auto at = line.find(dir.string()); at != std::string::npos; at = line.find(dir.string()))
      line.replace(at, dir.string().size(), "DIR");
    out.push_back(line);
  }
  return out;
}

// Twelve records in 320 bytes: two of text, one anchor, eight samples and one marker. The last
// battery record starts at 308 and has a bad checksum, yet it is still decoded. Its first four
// bytes give tick 0x04030201, which is 67305985, and its value takes the spoiled checksum as top
// byte: 0x14070605, which is 336004613.
Bytes core_recording() {
  return cat(
      {text_record('H', R"({"SUBJECT_ID":"P03"})"),
       text_record('A',
                   R"({"calc":[{"name":"ECG","formula":"ch4"},{"name":"SCL","formula":"ch1"}]})",
                   true),
       anchor(1000, 1714554000000000), ads(1000, 1, 2, 3, 4), ads(1001, 5, 6, 7, 8),
       battery(1001, 4150), marker(1002, "MK:1:baseline"), short_family('G', 1002, {1, 2, 3}),
       short_family('M', 1003, {1, 2, 3, 4, 5, 6, 7}), pressure(1003, 101325, 3100),
       ads(1004, 9, 10, 11, 12), kvdtest::encode({'B', {1, 2, 3, 4, 5, 6, 7}, false, 0, true})});
}

// Everything but the source hash goes into one string, so a single comparison covers channels,
// validation, framing counts, warnings, quality events and header.
std::string summary(const DecodedSession& d) {
  return render(d.channels) + " | " + json::to_string(d.validation.to_value()) + " | " +
         fmt::format("{} {} {} {} {} | ", d.parser_stats.packets, d.parser_stats.crc_errors,
                     d.parser_stats.invalid, d.parser_stats.skipped_bytes,
                     d.parser_stats.end_offset) +
         fmt::format("{}", d.warnings) + " | " +
         fmt::format("{}", evtest::render_all(d.qc_events)) + " | " +
         (d.channels.file_header ? json::to_string(json::Value(*d.channels.file_header)) : "none");
}

// Regression: decided by framing counts, an unhinted core session could take its records for
// wrist ones and lose anchors, markers and header; with and without the hint it must be the same.
TEST_F(SessionDecode, CoreSessionWithAndWithoutHint) {
  const Bytes rec = core_recording();
  const fs::path file = write("S01.kvd", rec);
  const fs::path sidecar = write_text("S01.json", R"({"final":true})");
  const char* expected =
      "TicksA=[1000, 1001, 1004] TicksB=[1001, 67305985] TicksD=[1003] TicksG=[1002] "
      "TicksM=[1003] ECG=[4, 8, 12] V2ecg=[0, 0, 0] Z0=[0, 0, 0] SCL=[1, 5, 9] Visrc=[0, 0, 0] "
      "BAT=[4150, 336004613] "
      "P_sc=[101325] T_sc=[3100] magX=[1] magY=[2] magZ=[3] MXR=[1] MYR=[2] MZR=[3] GyroX=[4] "
      "GyroY=[5] GyroZ=[6] MotAux=[7] marker(1002,'MK:1:baseline') anchor(1000,1714554000000000) "
      "samples=8 markers=1 seen=ABDGM | "
      R"({"counters":{"crc_errors":1,"gaps_detected":0,"markers":1,"records_bad":0,"records_ok":8},"pass":false,"reasons":["crc_errors"]})"
      " | 12 1 0 0 320 | [\"crc mismatch at offset 308\"] | [] | {\"SUBJECT_ID\":\"P03\"}";
  // The second round passes no hint, so the decode has to find the family from the records
  // themselves.
  for (auto hint : {std::optional{DeviceFamily::core}, std::optional<DeviceFamily>{}}) {
    auto r = decode_session_sources("S01", {file}, file.string(), sidecar, hint, true);
    ASSERT_TRUE(r);
    // A null pointer here means that the result holds FallBack, the other outcome that is not an
    // error.
    auto* d = std::get_if<DecodedSession>(&*r);
    ASSERT_NE(d, nullptr) << "fell back";
    EXPECT_EQ(summary(*d), expected);
    // The hash is taken over the raw file bytes, including the record that failed its checksum.
    EXPECT_EQ(d->source_sha256, base::sha256_hex(std::string_view(
                                    reinterpret_cast<const char*>(rec.data()), rec.size())));
    EXPECT_EQ(d->sample_count, 8u);
    EXPECT_EQ(d->marker_count, 1u);
  }
  // Magnetometer off: seen, not decoded.
  auto r = decode_session_sources("S01", {file}, file.string(), sidecar, DeviceFamily::core, false);
  ASSERT_TRUE(r);
  // The family flag is still set with the magnetometer off, so a report can tell data that was not
  // asked for from data that was not there.
  const auto& d = std::get<DecodedSession>(*r);
  EXPECT_TRUE(d.channels.magneto_seen);
  EXPECT_TRUE(d.channels.TicksG.empty());
  EXPECT_TRUE(d.channels.magX.empty());
}

// Regression: decided on the first read alone, an unhinted core session whose first file held only
// records of shared tags ('H') was taken for wrist and fell back, losing its channel form.
TEST_F(SessionDecode, RecordCutAtAFileBoundary) {
  const Bytes rec = core_recording();
  // The header record ends at 26 and the 'A' map record at 104, so the first file holds one
  // complete record and most of the map. The map can only be read once both files are joined.
  const std::size_t cut = 100;  // inside the first ADS record
  const fs::path a = write("p1.kvd", Bytes(rec.begin(), rec.begin() + cut));
  const fs::path b = write("p2.kvd", Bytes(rec.begin() + cut, rec.end()));
  const fs::path whole = write("all.kvd", rec);
  auto split = decode_session_sources("S", {a, b}, a.string(), std::nullopt, std::nullopt, true);
  auto one = decode_session_sources("S", {whole}, whole.string(), std::nullopt, std::nullopt, true);
  ASSERT_TRUE(split && one);
  EXPECT_EQ(summary(std::get<DecodedSession>(*split)), summary(std::get<DecodedSession>(*one)));
  // The hash runs on across the files, so it does not depend on where the recording was cut.
  EXPECT_EQ(std::get<DecodedSession>(*split).source_sha256,
            std::get<DecodedSession>(*one).source_sha256);
  // The record road holds the first file's records until the family is known.
  auto split_records = decode_session_files({a, b}, a.string(), std::nullopt, std::nullopt);
  auto one_records = decode_session_file(whole, std::nullopt, std::nullopt);
  ASSERT_TRUE(split_records && one_records);
  EXPECT_EQ(evtest::render_all(split_records->events), evtest::render_all(one_records->events));
  // This road also lists the header and the map: two text records, one anchor, eight samples and
  // one marker make twelve.
  EXPECT_EQ(split_records->events.size(), 12u);
  EXPECT_EQ(split_records->parser_stats, one_records->parser_stats);
}

// A recording many times the pieces in flight between the reader, the hasher and the decode, cut
// into files at odd places: every piece is hashed once and in order, and decoded as one stream.
TEST_F(SessionDecode, LongRecordingAcrossFilesReadAhead) {
  Bytes rec = core_recording();
  // ch1 carries the tick, and the map at the start sends ch1 to SCL. Nearly every sample therefore
  // has a value of its own, and a piece that is lost, repeated or out of order changes the
  // summary.
  for (std::uint32_t t = 2000; rec.size() < 10u * 1024u * 1024u; ++t) {
    const Bytes a = t % 1000 == 0 ? cat({ads(t, 1, 2, 3, 4), marker(t, "m")})
                                  : ads(t, static_cast<std::int32_t>(t), 2, 3, -4);
    rec.insert(rec.end(), a.begin(), a.end());
  }
  // The first file holds a single byte and the third only seven, less than one ADS record of 32,
  // so records have to be put together from very small pieces. The other cuts lie megabytes apart.
  const std::size_t cuts[] = {0, 1, 3u << 20, (3u << 20) + 7, (9u << 20) + 5, rec.size()};
  std::vector<fs::path> parts;
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k)
    parts.push_back(write("p" + std::to_string(k) + ".kvd",
                          Bytes(rec.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                                rec.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]))));
  const fs::path whole = write("all.kvd", rec);
  // Computed in one go over the bytes in memory, as an independent value for the hash built up
  // piece by piece.
  const std::string digest =
      base::sha256_hex(std::string_view(reinterpret_cast<const char*>(rec.data()), rec.size()));
  auto one =
      decode_session_sources("S", {whole}, whole.string(), std::nullopt, DeviceFamily::core, true);
  ASSERT_TRUE(one);
  const auto& d = std::get<DecodedSession>(*one);
  EXPECT_EQ(d.source_sha256, digest);
  // The decode consumed the recording to its last byte, so no tail was left over.
  EXPECT_EQ(d.parser_stats.end_offset, rec.size());
  // The split files are compared with the hinted decode of the single file, once with the hint and
  // once without.
  for (auto hint : {std::optional{DeviceFamily::core}, std::optional<DeviceFamily>{}}) {
    auto split = decode_session_sources("S", parts, parts[0].string(), std::nullopt, hint, true);
    ASSERT_TRUE(split);
    const auto* s = std::get_if<DecodedSession>(&*split);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source_sha256, digest);
    EXPECT_EQ(summary(*s), summary(d));
  }
}

TEST_F(SessionDecode, CoreRoadProgressLines) {
  const fs::path file = write("S01.kvd", core_recording());
  ::setenv("TZOR_VERBOSE_PROGRESS", "1", 1);
  ::testing::internal::CaptureStderr();
  auto r =
      decode_session_sources("S01", {file}, file.string(), std::nullopt, DeviceFamily::core, true);
  // Taken before the first assertion, so that the capture has ended by the time a failure is
  // printed.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  // Reading, parsing and decoding overlap, so all three start before the first one finishes. The
  // event count of 10 is eight samples, one marker and one anchor; the two text records are not in
  // it. Without a sidecar the quality stage adds one event, and the validation fails.
  EXPECT_EQ(
      progress_lines(err, dir_),
      (std::vector<std::string>{
          R"([tzor-progress] stage=file_read status=start detail={"file_size_bytes":320,"session_path":"DIR/S01.kvd"})",
          R"([tzor-progress] stage=packet_parse status=start detail={"session_path":"DIR/S01.kvd"})",
          R"([tzor-progress] stage=packet_decode status=start detail={"device_family":"core","session_path":"DIR/S01.kvd"})",
          R"([tzor-progress] stage=file_read status=finish detail={"bytes_read":320})",
          R"([tzor-progress] stage=packet_parse status=finish detail={"bytes_consumed":320,"crc_errors":1,"packet_count":12,"packets_ok":12,"parse_errors":0})",
          R"([tzor-progress] stage=packet_decode status=finish elapsed_ms=N detail={"event_count":10})",
          R"([tzor-progress] stage=qc status=start detail={"event_count":10,"sidecar_present":false})",
          R"([tzor-progress] stage=qc status=finish elapsed_ms=N detail={"qc_event_count":1,"validation_pass":false})",
      }));
}

TEST_F(SessionDecode, WristRecordingFallsBackAndDecodesAsRecords) {
  // A wrist pair shares tag 'D' with core pressure but is longer: four words and three zero bytes
  // give a body of 19, against 11 for pressure.
  auto pair = [](std::int32_t tick, std::int32_t sig, std::int32_t seq) {
    Bytes b = body32({static_cast<std::uint32_t>(tick), static_cast<std::uint32_t>(sig), 220,
                      static_cast<std::uint32_t>(seq)});
    b.insert(b.end(), {0, 0, 0});
    return kvdtest::encode({'D', b});
  };
  // Sequence 2 is left out, which gives the one gap expected below. Tick 1500 comes after the
  // anchor at 2000, but no regression is expected, since the pairs themselves still rise from
  // 1031.
  const Bytes rec =
      cat({text_record('D', R"({"device":"wrist"})", true), anchor(1000, 1714554000000000),
           pair(1000, 5, 0), pair(1031, 6, 1), marker(1040, "MK:2:stress"),
           anchor(2000, 1714554001000000), pair(1500, 7, 3), pair(2500, 8, 4)});
  const fs::path file = write("W7.kvd", rec);
  for (auto hint : {std::optional{DeviceFamily::wrist}, std::optional<DeviceFamily>{}}) {
    auto r = decode_session_sources("W7", {file}, file.string(), std::nullopt, hint, true);
    ASSERT_TRUE(r);
    // The channel form is for core sessions only. FallBack is a valid result, not an error, and
    // the caller then takes the record road as done below.
    EXPECT_TRUE(std::holds_alternative<FallBack>(*r));
    auto e = decode_session_file(file, std::nullopt, hint);
    ASSERT_TRUE(e);
    // Times come from both anchors, which lie 1000 ticks and one second apart, so a tick is worth
    // 1000 microseconds. Tick 1031 is 31000 after the first anchor. Tick 2500 lies beyond the
    // second one and continues at the same rate.
    EXPECT_EQ(evtest::render_all(e->events),
              (std::vector<std::string>{
                  R"(Metadata wrist bootstrap_d {"device":"wrist"})",
                  "ClockAnchor wrist tick=1000 time_us=1714554000000000",
                  "Sample wrist wrist_pair tick=1000 hw=- seq=0 crc_error=false t=1714554000000000 "
                  "{eda_raw=5,ref_raw=220,sig_raw=5}",
                  "Sample wrist wrist_pair tick=1031 hw=- seq=1 crc_error=false t=1714554000031000 "
                  "{eda_raw=6,ref_raw=220,sig_raw=6}",
                  "Marker wrist device tick=1040 label='MK:2:stress' t=1714554000040000",
                  "ClockAnchor wrist tick=2000 time_us=1714554001000000",
                  "Sample wrist wrist_pair tick=1500 hw=- seq=3 crc_error=false t=1714554000500000 "
                  "{eda_raw=7,ref_raw=220,sig_raw=7}",
                  "Sample wrist wrist_pair tick=2500 hw=- seq=4 crc_error=false t=1714554001500000 "
                  "{eda_raw=8,ref_raw=220,sig_raw=8}",
              }));
    EXPECT_EQ(
        json::to_string(e->validation.to_value()),
        R"({"counters":{"crc_errors":0,"gaps_detected":1,"markers":1,"records_bad":0,"records_ok":4},"pass":false,"reasons":["gaps_detected","missing_sidecar"]})");
    // The sidecar's event comes first, although the gap was met while the records were being
    // decoded. A gap lowers no record count: all four pairs remain in records_ok.
    EXPECT_EQ(evtest::render_all(e->qc_events),
              (std::vector<std::string>{
                  "QcEvent missing_sidecar tick=- 'sidecar was not provided' session",
                  "QcEvent gaps_detected tick=1500 'seq gap 1 -> 3' session"}));
  }
}

TEST_F(SessionDecode, CoreRecordingOnTheRecordRoad) {
  const fs::path file = write("S02.kvd", core_recording());
  for (auto hint : {std::optional{DeviceFamily::core}, std::optional<DeviceFamily>{}}) {
    auto e = decode_session_file(file, std::nullopt, hint);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->events.size(), 12u);
    // The fourth event is the first ADS sample, after header, map and anchor. Its tick equals the
    // anchor's, so it has exactly the anchor's time. The named values follow the default channels
    // 2, 3 and 4; the map in the recording, which gives ch1 to SCL, does not show in them.
    EXPECT_EQ(evtest::render(e->events[3]),
              "Sample core ads tick=1000 hw=0 seq=- crc_error=false t=1714554000000000 "
              "{ch1=1,ch2=2,ch3=3,ch4=4,ch5=0,ecg_alt_raw=2,ecg_primary_raw=4,eda_raw=3,ref_raw=3,"
              "v_source_raw=3}");
    EXPECT_EQ(e->warnings, std::vector<std::string>{"crc mismatch at offset 308"});
    EXPECT_EQ(e->parser_stats, (FramerStats{12, 1, 0, 0, 320}));
  }
}

// Checked as they are decoded and dropped, a session's records must give the very report, quality
// events (the sidecar's first), warnings, counters and progress lines of the walk over the kept
// list: with faults early and late, a sidecar that is not final, a wrist recording whose first
// records went through the core reading until the family was known, and a long recording cut
// into files so that records straddle both the checking steps and the files.
TEST_F(SessionDecode, CheckedOnlyRecordsGiveTheKeptRoadsReport) {
  // The signal value is fixed, since only ticks and sequence numbers matter to the checks.
  auto pair = [](std::int32_t tick, std::int32_t seq) {
    Bytes b = body32({static_cast<std::uint32_t>(tick), 5, 220, static_cast<std::uint32_t>(seq)});
    b.insert(b.end(), {0, 0, 0});
    return kvdtest::encode({'D', b});
  };
  // The pair at tick 1020 goes back behind 1031 and also skips sequence 2, so one record carries
  // two irregularities.
  const Bytes wrist = cat({text_record('D', R"({"device":"wrist"})", true),
                           anchor(1000, 1714554000000000), pair(1000, 0), pair(1031, 1),
                           marker(1040, "MK:2:stress"), pair(1020, 3), pair(2500, 4)});
  // Tick 900 is lower than all ticks before it, and the three bytes at the end are too few to form
  // a record. This puts faults at the very end of the recording.
  Bytes faulty = cat({core_recording(), ads(900, 1, 2, 3, 4), Bytes{0x55, 0x01, 0x02}});
  Bytes lengthy = core_recording();
  for (std::uint32_t t = 2000; lengthy.size() < 9u * 1024u * 1024u; ++t) {
    // Multiples of 997 step five ticks back and add a marker, and other multiples of 1500 give a
    // battery record with a bad checksum. Faults are thus spread over the whole recording and fall
    // at changing distances from the cuts.
    const Bytes a = t % 997 == 0    ? cat({ads(t - 5, 1, 2, 3, 4), marker(t, "m")})
                    : t % 1500 == 0 ? kvdtest::encode({'B', {1, 2, 3, 4, 5, 6, 7}, false, 0, true})
                                    : ads(t, static_cast<std::int32_t>(t), 2, 3, -4);
    lengthy.insert(lengthy.end(), a.begin(), a.end());
  }
  const fs::path not_final = write_text("side.json", R"({"final":false})");
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::optional<fs::path> sidecar;
    std::vector<std::optional<DeviceFamily>> hints;
  };
  std::vector<fs::path> parts;
  // None of the inner cuts lies on a round size: one is a byte short of 64 KiB, the other three
  // bytes past 8 MiB.
  const std::size_t cuts[] = {0, 65535, (8u << 20) + 3, lengthy.size()};
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k)
    parts.push_back(write("p" + std::to_string(k) + ".kvd",
                          Bytes(lengthy.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                                lengthy.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]))));
  // The empty entry in each list of hints runs the same files again with the family left open.
  const Case cases[] = {
      {"core with faults", {write("F.kvd", faulty)}, not_final, {DeviceFamily::core, {}}},
      {"wrist", {write("W.kvd", wrist)}, std::nullopt, {DeviceFamily::wrist, {}}},
      {"long core in three files", parts, not_final, {DeviceFamily::core, {}}},
  };
  ::setenv("TZOR_VERBOSE_PROGRESS", "1", 1);
  for (const Case& c : cases) {
    for (const auto& hint : c.hints) {
      const std::string name = std::string(c.name) + (hint ? " hinted" : " unhinted");
      // Both runs differ only in use, so a difference between their results comes from keeping or
      // dropping the records. The progress lines are returned with the result because they are
      // compared too.
      auto run = [&](RecordUse use) {
        ::testing::internal::CaptureStderr();
        auto r = decode_session_files(c.files, c.files[0].string(), c.sidecar, hint, use);
        return std::pair{std::move(r),
                         progress_lines(::testing::internal::GetCapturedStderr(), dir_)};
      };
      auto [kept, kept_lines] = run(RecordUse::keep);
      auto [checked, checked_lines] = run(RecordUse::check_only);
      ASSERT_TRUE(kept && checked) << name;
      // No record is handed back when they are only checked. The kept run must return some, or the
      // comparison would prove nothing.
      EXPECT_TRUE(checked->events.empty()) << name;
      EXPECT_FALSE(kept->events.empty()) << name;
      EXPECT_EQ(json::to_string(checked->validation.to_value()),
                json::to_string(kept->validation.to_value()))
          << name;
      EXPECT_EQ(evtest::render_all(checked->qc_events), evtest::render_all(kept->qc_events))
          << name;
      EXPECT_GE(kept->qc_events.size(), 2u) << name;  // a fault and the sidecar's event at least
      EXPECT_EQ(checked->warnings, kept->warnings) << name;
      EXPECT_EQ(checked->parser_stats, kept->parser_stats) << name;
      // The counts in these lines have to agree as well, although one run has no list left to
      // count.
      EXPECT_EQ(checked_lines, kept_lines) << name;
    }
  }
  ::unsetenv("TZOR_VERBOSE_PROGRESS");
}

TEST_F(SessionDecode, EmptyAndGarbageSourcesDecodeEmpty) {
  const fs::path empty = write("e.kvd", {});
  // 0xC3 is not a tag that starts a record here, so the framer finds nothing in the whole file.
  const fs::path garbage = write("g.kvd", Bytes(1000, 0xC3));
  struct Case {
    std::vector<fs::path> sources;
    std::optional<DeviceFamily> hint;
    FramerStats stats;
  };
  // Of the 1000 bytes, 997 are skipped one by one. The last three are fewer than the four bytes of
  // framing and count once more as invalid, hence 998. The end offset stays 0, as no record was
  // completed.
  const Case cases[] = {{{}, std::nullopt, {}},
                        {{empty}, std::nullopt, {}},
                        {{empty, garbage}, std::nullopt, {0, 0, 998, 997, 0}},
                        {{garbage}, DeviceFamily::wrist, {0, 0, 998, 997, 0}}};
  for (const auto& c : cases) {
    auto r = decode_session_sources("S", c.sources, "S", std::nullopt, c.hint, true);
    ASSERT_TRUE(r);
    const auto* d = std::get_if<DecodedSession>(&*r);
    // With no record to show the family the result is an empty session and not FallBack, even when
    // the hint says wrist.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parser_stats, c.stats);
    EXPECT_EQ(d->sample_count, 0u);
    // Unreadable bytes add the reason parse_failure but leave records_bad at 0, because that
    // counter is for records. An empty source fails only for its missing sidecar.
    EXPECT_EQ(
        json::to_string(d->validation.to_value()),
        c.stats.invalid
            ? R"({"counters":{"crc_errors":0,"gaps_detected":0,"markers":0,"records_bad":0,"records_ok":0},"pass":false,"reasons":["parse_failure","missing_sidecar"]})"
            : R"({"counters":{"crc_errors":0,"gaps_detected":0,"markers":0,"records_bad":0,"records_ok":0},"pass":false,"reasons":["missing_sidecar"]})");
  }
}

TEST_F(SessionDecode, ErrorsEndTheDecode) {
  const fs::path file = write("S.kvd", core_recording());
  // This is valid JSON but an array, so the file can be read and the failure comes from its form.
  const fs::path bad = write_text("bad.json", "[1]");
  ::setenv("TZOR_VERBOSE_PROGRESS", "on", 1);
  ::testing::internal::CaptureStderr();
  // The sidecar is looked at after the records are decoded, so a bad one still ends a session
  // whose data was fine.
  auto r = decode_session_sources("S", {file}, "S", bad, DeviceFamily::core, true);
  const auto lines = progress_lines(::testing::internal::GetCapturedStderr(), dir_);
  ::unsetenv("TZOR_VERBOSE_PROGRESS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, DecodeErrc::sidecar);
  EXPECT_EQ(r.error().chain(),
            "sidecar decode failed: invalid type: sequence, expected struct SessionSidecar");
  // The decode stages finished; the quality stage never started.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines.back().starts_with("[tzor-progress] stage=packet_decode status=finish"));

  // One missing file fails the whole decode, although the file before it is readable. The message
  // names the missing path and not the session.
  auto missing = decode_session_sources("S", {file, dir_ / "nope.kvd"}, "S", std::nullopt,
                                        DeviceFamily::core, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            "reading data file " + (dir_ / "nope.kvd").string() + ": No such file or directory");
  // A sidecar path that leads nowhere is an error, whereas passing no sidecar at all only gives a
  // quality event.
  auto side = decode_session_file(file, dir_ / "none.json", std::nullopt);
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error().chain(), "sidecar read failed: No such file or directory");
}

TEST(WallClock, TickToUnixMicroseconds) {
  // An arbitrary large base time, close to those in the recordings, so that lost precision would
  // show in the microseconds.
  const std::int64_t T = 1714554000000000;
  using A = std::vector<AnchorPoint>;
  struct Case {
    A anchors;
    std::uint64_t tick;
    std::optional<std::int64_t> us;
  };
  // A single anchor assumes 1000 microseconds per tick in both directions: tick 400 is 600 before
  // 1000 and gives T - 600000. With two anchors their own slope is used, also before the first and
  // after the last. When two share a tick, the first one decides. Under drift, tick 3333 gives
  // 3333 * 1000.05 = 3333166.65, rounded to 3333167.
  const Case cases[] = {
      {{}, 5, std::nullopt},
      {{{1000, T}}, 400, T - 600000},
      {{{1000, T}}, 1400, T + 400000},
      {{{1000, T}, {2000, T + 1000000}}, 1500, T + 500000},
      {{{1000, T}, {2000, T + 1000000}}, 2500, T + 1500000},
      {{{1000, T}, {2000, T + 1000000}}, 999, T - 1000},
      {{{1000, T}, {1000, T + 7}, {2000, T + 1000000}}, 1000, T},
      // 50 ppm drift: 1.00005 us per tick-us, rounded half away from zero.
      {{{0, 0}, {10000, 10000500}}, 1, 1000},
      {{{0, 0}, {10000, 10000500}}, 3333, 3333167},
      {{{0, 0}, {2, 3}}, 1, 2},
      {{{0, 0}, {2, -3}}, 1, -2},
      {{{0, std::numeric_limits<std::int64_t>::max() - 10},
        {10, std::numeric_limits<std::int64_t>::max()}},
       5,
       std::numeric_limits<std::int64_t>::max()},
      // Beyond the last anchor of a pair list: linear from it.
      {{{0, 0}, {10, 10000}}, 20, 20000},
  };
  for (const auto& c : cases) EXPECT_EQ(tick_to_unix_us(c.tick, c.anchors), c.us) << c.tick;
}

TEST(SessionDecodeProgress, RatioAndTotalSize) {
  // A total of 0 counts as done, which avoids a division by zero for empty sources. The ratio is
  // not held at 1, so callers have to expect larger values.
  EXPECT_EQ(progress_ratio(0, 0), 1.0);
  EXPECT_EQ(progress_ratio(5, 0), 1.0);
  EXPECT_EQ(progress_ratio(1, 4), 0.25);
  EXPECT_EQ(progress_ratio(6, 4), 1.5);  // sources that grew after their size was taken
  EXPECT_EQ(total_file_size({}), 0u);
  // A file that cannot be read counts as 0 bytes. The size only serves the progress display here,
  // and the error is left to the read itself.
  EXPECT_EQ(total_file_size({"/nonexistent/a.kvd"}), 0u);
}

TEST(WallClock, AttachFillsOnlyMissingTimes) {
  using namespace tzor::adapter_core;
  std::vector<DecodedEvent> events;
  Sample s;
  s.tick = 1500;
  events.emplace_back(s);
  Marker m;
  m.tick = 1500;
  m.time_us = 42;
  events.emplace_back(m);
  // The anchors come after the events they date and in falling tick order, so the step has to
  // gather and order them before it sets a time.
  events.emplace_back(ClockAnchor{"session", 2000, 2000000, DeviceFamily::core});
  events.emplace_back(ClockAnchor{"session", 1000, 1000000, DeviceFamily::core});
  attach_wall_clock(events);
  // Tick 1500 lies halfway between 1000 and 2000, and its time halfway between the two anchor
  // times. The marker already had a time and keeps it.
  EXPECT_EQ(std::get<Sample>(events[0]).time_us, 1500000);
  EXPECT_EQ(std::get<Marker>(events[1]).time_us, 42);
  // s was copied into the first list, so it still has no time here. Without an anchor there is
  // nothing to reckon from, and the time stays empty instead of becoming 0.
  std::vector<DecodedEvent> none{s};
  attach_wall_clock(none);
  EXPECT_FALSE(std::get<Sample>(none[0]).time_us.has_value());
}

}  // namespace
