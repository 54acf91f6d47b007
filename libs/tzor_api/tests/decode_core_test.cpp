/*
 * Feeds hand-built record streams through the streaming core decode and compares the channel
 * lists, warnings, quality events and framing counts it leaves behind. The decode helper cuts a
 * stream into pieces and pushes them through one framer, with one context gathering the results,
 * so the same stream can be checked whole and split. Repair of damaged ADS ticks is a separate
 * step, called after the decode. A last test drives random streams and checks only the relations
 * between lists and counters.
 */
#include "tzor/api/decode/decode_core.hpp"

#include <gtest/gtest.h>

#include <random>

#include "../../tzor_adapter_core/tests/event_text.hpp"
#include "core_stream.hpp"
#include "tzor/json/write.hpp"

using namespace tzor;
using namespace tzor::api;
using namespace tzor::api::decode;
using namespace cstest;

namespace {

struct Decoded {
  CoreDecodeState state;
  QualityAccumulator qc;
  std::vector<std::string> warnings;
  std::uint64_t packets = 0;
  FramerStats stats;
};

// The cuts are offsets into the stream in ascending order, and the end of the stream is added as
// the last one. A repeated offset, or a cut at 0, gives an empty piece, which the decode has to
// accept.
Decoded decode(const Bytes& stream, std::vector<std::size_t> cuts = {}, bool motion = true,
               bool magneto = true) {
  Decoded d;
  d.state.motion_enabled = motion;
  d.state.magneto_enabled = magneto;
  d.qc.source = "S1";
  CoreStreamFramer f;
  // The context works on the fields of d, so the results of all pieces gather there and d has to
  // outlive it.
  CoreDecodeContext ctx{d.packets, d.state, d.qc, d.warnings};
  std::size_t prev = 0;
  cuts.push_back(stream.size());
  for (auto c : cuts) {
    // Each piece is copied into an allocation of its own size, so that AddressSanitizer can notice
    // a read past its end. A view into the whole stream would hide it.
    const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(prev),
                      stream.begin() + static_cast<std::ptrdiff_t>(c));
    f.push_and_decode(chunk, ctx);
    prev = c;
  }
  // finish uses up the framer, so it comes after the last piece.
  d.stats = std::move(f).finish();
  return d;
}

std::vector<std::string> qc_events(const QualityAccumulator& qc) {
  std::vector<std::string> out;
  for (const auto& e : qc.events) out.push_back(evtest::render(e));
  return out;
}

TEST(CoreStreamDecode, ChannelsWarningsAndQuality) {
  struct Case {
    const char* name;
    Bytes stream;
    bool motion;
    const char* channels;
    std::vector<std::string> warnings;
    std::vector<std::string> qc;
  };
  // Without a map, ECG is ch4, V2ecg is ch2, and Z0, SCL and Visrc are all ch3. Tick order is
  // judged across families: battery tick 9 after ADS tick 10 is a regression. Offsets in warnings
  // count from the start of the stream. An ADS record takes 4 bytes of framing, 27 of body and 1
  // of checksum, so the record after it starts at 32.
  const Case cases[] = {
      {"ADS default map, battery tick below it",
       cat({ads(10, 10, 20, 30, 40), battery(9, 3700)}),
       true,
       "TicksA=[10] TicksB=[9] ECG=[40] V2ecg=[20] Z0=[30] SCL=[30] Visrc=[30] BAT=[3700] "
       "samples=2 markers=0 seen=AB",
       {},
       {"QcEvent tick_regression tick=9 'tick 9 < previous 10' S1"}},
      {"tick beyond i32 is clamped in the list only",
       cat({ads(4294967295u, 1, 2, 3, 4), pressure(5, 101325, 3100)}),
       true,
       "TicksA=[2147483647] TicksD=[5] ECG=[4] V2ecg=[2] Z0=[3] SCL=[3] Visrc=[3] P_sc=[101325] "
       "T_sc=[3100] samples=2 markers=0 seen=AD",
       {},
       {"QcEvent tick_regression tick=5 'tick 5 < previous 4294967295' S1"}},
      {"motion disabled: seen only, even with a wrong size",
       cat({short_family('M', 1, {1, 2, 3, 4, 5, 6, 7}), kvdtest::encode({'M', {1, 2}})}),
       false,
       "samples=0 markers=0 seen=M",
       {},
       {}},
      {"motion and magnetometer frames",
       cat({short_family('M', 1, {1, -2, 3, 4, 5, 6, 7}), short_family('G', 2, {7, 8, -9, 10})}),
       true,
       "TicksG=[2] TicksM=[1] magX=[7] magY=[8] magZ=[-9] MXR=[1] MYR=[-2] MZR=[3] GyroX=[4] "
       "GyroY=[5] GyroZ=[6] MotAux=[7] samples=2 markers=0 seen=GM",
       {},
       {}},
      {"pressure of 11 bytes",
       kvdtest::encode({'D', Bytes(10, 0)}),
       true,
       "samples=0 markers=0 seen=D",
       {"unexpected pressure payload size 11 at offset 0"},
       {}},
      {"short motion record",
       cat({ads(1, 0, 0, 0, 0), short_family('M', 2, {1, 2, 3, 4, 5, 6})}),
       true,
       "TicksA=[1] ECG=[0] V2ecg=[0] Z0=[0] SCL=[0] Visrc=[0] samples=1 markers=0 seen=AM",
       {"short-family payload at offset 32 leaves 6 usable values after trimming dummies, "
        "expected 7"},
       {}},
      {"flagged samples do nothing",
       cat({kvdtest::encode({'B', Bytes(7, 0), true}), kvdtest::encode({'D', Bytes(11, 0), true}),
            short_family('G', 1, {1, 2, 3}, true),
            short_family('M', 1, {1, 2, 3, 4, 5, 6, 7}, true)}),
       true,
       "samples=0 markers=0 seen=",
       {},
       {}},
      {"markers, anchors with a bad checksum, other tags",
       cat({marker(5, " MK:1:baseline "), anchor(6, 1714554000000000, true),
            kvdtest::encode({'I', {1, 2}}), kvdtest::encode({'E', {1, 2, 3}}),
            kvdtest::encode({'C', Bytes(10, 0)})}),
       true,
       "marker(5,'MK:1:baseline') anchor(6,1714554000000000) samples=0 markers=1 seen=",
       {"crc mismatch at offset 25"},
       {}},
      // The last field overlaps the checksum byte: the checksum is its top byte.
      {"battery value read with the checksum as its top byte",
       battery(1, 3700, 0x12),
       true,
       "TicksB=[1] BAT=[301993588] samples=1 markers=0 seen=B",
       {},
       {}},
      {"negative last fields",
       cat({ads(1, 0, 0, 0, 0, -7), pressure(2, -1, -250)}),
       true,
       "TicksA=[1] TicksD=[2] ECG=[0] V2ecg=[0] Z0=[0] SCL=[0] Visrc=[0] P_sc=[-1] T_sc=[-250] "
       "samples=2 markers=0 seen=AD",
       {},
       {}},
  };
  for (const auto& c : cases) {
    Decoded d = decode(c.stream, {}, c.motion);
    EXPECT_EQ(render(d.state), c.channels) << c.name;
    EXPECT_EQ(d.warnings, c.warnings) << c.name;
    EXPECT_EQ(qc_events(d.qc), c.qc) << c.name;
    // Records that are only seen, ignored or of a wrong size add to neither count.
    EXPECT_EQ(d.qc.counters.records_ok, d.state.sample_count) << c.name;
  }
}

TEST(CoreStreamDecode, FileHeaderAndAdsMapRecords) {
  // The flag is what makes an 'A' record carry map text instead of a sample.
  const Bytes map_ecg_ch2 = text_record('A', R"({"calc":[{"name":"ECG","formula":"ch2"}]})", true);
  struct Case {
    const char* name;
    Bytes stream;
    const char* header;
    const char* values;
  };
  // A map that names only ECG does not leave the other channels at their defaults. They get 0, so
  // the five lists stay equally long: after ch2 is mapped to ECG, the frame 10, 20, 30, 40 adds 20
  // to ECG and 0 to the rest.
  const Case cases[] = {
      {"second header object replaces the first, an array is ignored",
       cat({text_record('H', R"({"a":1})"), text_record('H', R"({"b":2})"), text_record('H', "[1]"),
            ads(1, 10, 20, 30, 40)}),
       R"({"b":2})", "ECG=[40] V2ecg=[20] Z0=[30] SCL=[30] Visrc=[30]"},
      {"map applies to later frames",
       cat({ads(1, 10, 20, 30, 40), map_ecg_ch2, ads(2, 10, 20, 30, 40)}), "none",
       "ECG=[40, 20] V2ecg=[20, 0] Z0=[30, 0] SCL=[30, 0] Visrc=[30, 0]"},
      {"text that is not JSON leaves the map",
       cat({map_ecg_ch2, text_record('A', "not json", true), ads(2, 10, 20, 30, 40)}), "none",
       "ECG=[20] V2ecg=[0] Z0=[0] SCL=[0] Visrc=[0]"},
      {"JSON without calc clears the map",
       cat({map_ecg_ch2, text_record('A', R"({"x":1})", true), ads(2, 10, 20, 30, 40)}), "none",
       "ECG=[40] V2ecg=[20] Z0=[30] SCL=[30] Visrc=[30]"},
  };
  for (const auto& c : cases) {
    Decoded d = decode(c.stream);
    EXPECT_EQ(d.state.file_header ? json::to_string(json::Value(*d.state.file_header)) : "none",
              c.header)
        << c.name;
    EXPECT_EQ(fmt::format("ECG={} V2ecg={} Z0={} SCL={} Visrc={}", d.state.ECG, d.state.V2ecg,
                          d.state.Z0, d.state.SCL, d.state.Visrc),
              c.values)
        << c.name;
  }
}

TEST(CoreStreamDecode, SplitsAnywhereGiveTheSameDecode) {
  // The six records end at 17, 49, 63, 74, 91 and 107, with two stray bytes from 49 to 50. The
  // last three bytes announce a payload of 40 that never comes.
  const Bytes s =
      cat({text_record('H', R"({"S/N":"x"})"), ads(1, 1, 2, 3, 4), Bytes{0x80, 0x81}, battery(2, 5),
           marker(3, "m"), anchor(4, 5), short_family('G', 5, {1, 2, 3}), Bytes{'A', 40, 0}});
  const Decoded whole = decode(s);
  // The two stray bytes are skipped, and together with the cut-off tail they make three invalid.
  // The end offset stays at 107, behind the last complete record.
  EXPECT_EQ(whole.stats, (FramerStats{6, 0, 3, 2, 107}));
  EXPECT_EQ(whole.packets, 6u);
  // Both ends are included, so the first or the second piece is empty once. The other cuts fall at
  // each byte of framing, body and checksum.
  for (std::size_t a = 0; a <= s.size(); ++a) {
    const Decoded split = decode(s, {a});
    ASSERT_EQ(render(split.state), render(whole.state)) << a;
    ASSERT_EQ(split.stats, whole.stats) << a;
    ASSERT_EQ(split.warnings, whole.warnings) << a;
  }
}

// The map is taken once per piece and renewed by each ADS info record: a map record and the
// frames after it read the same however the pieces fall.
TEST(CoreStreamDecode, AdsMapHoldsAcrossPieces) {
  const Bytes s = cat({ads(1, 10, 20, 30, 40),
                       text_record('A', R"({"calc":[{"name":"Visrc","formula":"ch2"}]})", true),
                       ads(2, 11, 21, 31, 41), ads(3, 12, 22, 32, 42),
                       text_record('A', R"({"x":1})", true), ads(4, 13, 23, 33, 43)});
  // A map that names only Visrc also fills SCL, here with 21 and 22 from ch2, while ECG, V2ecg and
  // Z0 drop to 0. The map without calc brings the defaults back for the fourth frame.
  const char* want =
      "ECG=[40, 0, 0, 43] V2ecg=[20, 0, 0, 23] Z0=[30, 0, 0, 33] SCL=[30, 21, 22, 33] "
      "Visrc=[30, 21, 22, 33]";
  auto values = [](const Decoded& d) {
    return fmt::format("ECG={} V2ecg={} Z0={} SCL={} Visrc={}", d.state.ECG, d.state.V2ecg,
                       d.state.Z0, d.state.SCL, d.state.Visrc);
  };
  EXPECT_EQ(values(decode(s)), want);
  for (std::size_t a = 0; a <= s.size(); ++a) ASSERT_EQ(values(decode(s, {a})), want) << a;
}

// An ADS record with one bit of its tick flipped fails its checksum.
Bytes damaged_ads(std::uint32_t tick, std::uint32_t flip) {
  // The tick starts at byte 4, behind the framing. The checksum is left as it was encoded, which
  // is why the record fails.
  Bytes b = ads(tick, 1, 2, 3, 4);
  for (int k = 0; k < 4; ++k)
    b[4 + static_cast<std::size_t>(k)] ^= static_cast<std::uint8_t>(flip >> (8 * k));
  return b;
}

// Regression: a record that failed its checksum placed the grid with whatever its tick had
// become, and a flipped high bit made the grid fill a jump of hours.
TEST(CoreStreamDecode, ADamagedAdsRecordTakesTheTickItsNeighboursExpect) {
  // Flipping bit 27 turns tick 102 into 102 + 134217728 = 134217830, the previous tick named in
  // the quality event below.
  const Bytes s = cat({ads(100, 1, 2, 3, 4), ads(101, 1, 2, 3, 4), damaged_ads(102, 1u << 27),
                       ads(103, 1, 2, 3, 4)});
  Decoded d = decode(s);
  EXPECT_EQ(d.stats.crc_errors, 1u);
  // The list holds positions in TicksA, not ticks. The decode only notes them, and the stored
  // ticks stay as read until the settling step runs.
  EXPECT_EQ(d.state.damaged_ads_ticks, (std::vector<std::size_t>{2}));
  settle_damaged_ads_ticks(d.state);
  EXPECT_EQ(d.state.TicksA, (std::vector<std::int32_t>{100, 101, 102, 103}));
  EXPECT_TRUE(d.state.damaged_ads_ticks.empty());
  EXPECT_EQ(d.state.ECG, (std::vector<std::int32_t>{4, 4, 4, 4}));  // its values stay
  // The quality report keeps the tick as it was read.
  EXPECT_EQ(qc_events(d.qc),
            (std::vector<std::string>{
                "QcEvent tick_regression tick=103 'tick 103 < previous 134217830' S1"}));
}

TEST(CoreStreamDecode, DamagedTicksAreSettledFromTheirTrustedNeighbours) {
  using T = std::vector<std::int32_t>;
  struct Case {
    const char* name;
    T ticks;
    std::vector<std::size_t> damaged;
    T want;
  };
  // Between trusted neighbours the gap is shared evenly: 104 to 116 over three steps gives 108 and
  // 112. With trusted ticks on one side only, the spacing of the nearest two is carried on, so 10,
  // 12 leads to 14, and 10, 12 leads back to 8 and 6. A result below 0 becomes 0.
  const Case cases[] = {
      {"one between two that agree", {100, 101, 9, 103}, {2}, {100, 101, 102, 103}},
      {"a run shared out at 4 ms", {100, 104, -5, 7, 116}, {2, 3}, {100, 104, 108, 112, 116}},
      {"neighbours that disagree: on from the one before",
       {100, 101, 9, 900000, 900001},
       {2},
       {100, 101, 102, 900000, 900001}},
      {"at the start: back from the one after", {7, 0, 10, 12}, {0, 1}, {6, 8, 10, 12}},
      {"at the end: on from the one before", {10, 12, 3}, {2}, {10, 12, 14}},
      {"a lone sample keeps its tick", {5}, {0}, {5}},
      {"never below 0", {0, 1, 0}, {0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreDecodeState s;
    s.TicksA = c.ticks;
    s.damaged_ads_ticks = c.damaged;
    settle_damaged_ads_ticks(s);
    EXPECT_EQ(s.TicksA, c.want);
    EXPECT_TRUE(s.damaged_ads_ticks.empty());
  }
}

// Bounded random record streams through the streaming decode (run under AddressSanitizer):
// no crash, no read past a chunk, and the channel form stays consistent.
TEST(CoreStreamDecodeFuzz, RandomStreamsKeepListsAligned) {
  // The fixed seed repeats the same sequence of draws on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 36);
  const std::uint8_t tags[] = {'A', 'B', 'C', 'D', 'G', 'H', 'I', 'M', 'E'};
  for (int round = 0; round < 40; ++round) {
    Bytes s;
    while (s.size() < 20000) {
      // About one step in thirteen adds a stray byte instead of a record, so that the framer has
      // to find the next record again.
      if (byte(rng) < 20) {
        s.push_back(static_cast<std::uint8_t>(byte(rng)));
        continue;
      }
      Rec r;
      // The 9 is the length of tags and has to change with it.
      r.tag = tags[static_cast<std::size_t>(byte(rng)) % 9];
      // A random length would seldom be right for ADS, so about half of the 'A' records get the
      // proper body of 27 bytes. The others test the handling of wrong sizes.
      r.body.resize(r.tag == 'A' && byte(rng) < 128 ? 27 : static_cast<std::size_t>(len(rng)));
      for (auto& b : r.body) b = static_cast<std::uint8_t>(byte(rng));
      r.flag = byte(rng) < 30;
      r.bad_crc = byte(rng) < 20;
      kvdtest::append(s, kvdtest::encode(r));
    }
    std::vector<std::size_t> cuts;
    // Steps run from 1 to 1786 bytes, so some pieces are smaller than a record and others hold
    // many. The first cut is at 0 and gives an empty piece.
    for (std::size_t at = 0; at < s.size(); at += static_cast<std::size_t>(1 + byte(rng) * 7))
      cuts.push_back(at);
    Decoded d = decode(s, cuts, byte(rng) < 128, byte(rng) < 128);
    const auto& st = d.state;
    // One tick is stored with one value in each series of its family. Comparing the tick list with
    // a series of the same family shows a sample that was stored only in part.
    ASSERT_EQ(st.TicksA.size(), st.ECG.size());
    ASSERT_EQ(st.TicksA.size(), st.Visrc.size());
    ASSERT_EQ(st.TicksB.size(), st.BAT.size());
    ASSERT_EQ(st.TicksD.size(), st.T_sc.size());
    ASSERT_EQ(st.TicksG.size(), st.magZ.size());
    ASSERT_EQ(st.TicksM.size(), st.MotAux.size());
    ASSERT_EQ(st.sample_count, st.TicksA.size() + st.TicksB.size() + st.TicksD.size() +
                                   st.TicksG.size() + st.TicksM.size());
    ASSERT_EQ(d.qc.counters.records_ok, st.sample_count);
    ASSERT_EQ(d.qc.counters.markers, st.marker_records.size());
    ASSERT_EQ(d.packets, d.stats.packets);
    // On this road each quality event stands for one bad record.
    ASSERT_EQ(d.qc.counters.records_bad, d.qc.events.size());
  }
}

}  // namespace
