/*
 * Checks the core decoder by building framed packets in memory, decoding them and comparing
 * rendered records and warnings with exact expected text. The first test decodes one packet per
 * table row, so a row's result can't depend on another row. The second decodes a list of mixed
 * framings, first through decode_core_packets with a progress callback, then through
 * decode_packet_batch, which appends to vectors and a counter owned by the caller.
 */
#include <gtest/gtest.h>

#include "event_text.hpp"

using namespace evtest;

namespace {

struct Case {
  const char* name;
  FramedPacket packet;
  // Compared whole and in order, so an empty list asserts that nothing was decoded; an empty
  // warnings list likewise asserts that the packet was dropped silently.
  std::vector<std::string> records;
  std::vector<std::string> warnings;
};

void run(const Case& c, bool core) {
  const std::vector<FramedPacket> list{c.packet};
  DecodeBatch b =
      core ? decode_core_packets("session", list) : decode_wrist_packets("session", list);
  EXPECT_EQ(render_all(b.records), c.records) << c.name;
  EXPECT_EQ(b.warnings, c.warnings) << c.name;
}

// Wrong sizes are not treated alike. ADS, battery, pressure and motion payloads of a bad size give
// a warning with the packet's offset, while a short anchor or marker, invalid header JSON and tag
// E give neither record nor warning. The flag also matters per tag: it turns 'A' into JSON
// metadata, makes 'B', 'D' and 'M' ignored before their size is looked at, and changes nothing for
// 'C' and 'H'.
TEST(CorePayloads, RecordsAndWarningsPerTag) {
  // Values are signed, so 0xFFFFFFFE prints as -2, and one input word can appear under several
  // keys: 30 in ch3 is also eda_raw, ref_raw and v_source_raw. Motion needs seven values after one
  // trailing value is trimmed: 20 bytes are a 4-byte tick and 8 values, leaving 7, while 18 bytes
  // hold 7 and leave 6, which is refused. JSON text ends at the NUL; without one the last byte
  // joins it, so "{}" followed by 0x7D becomes "{}}" and fails to parse.
  const Case cases[] = {
      {"ADS 28 bytes",
       pkt('A', words({7, 0xABCD, 10, 20, 30, 40, 50})),
       {"Sample core ads tick=7 hw=43981 seq=- crc_error=false t=- {ch1=10,ch2=20,ch3=30,ch4=40,"
        "ch5=50,ecg_alt_raw=20,ecg_primary_raw=40,eda_raw=30,ref_raw=30,v_source_raw=30}"},
       {}},
      {"ADS negative last field",
       pkt('A', words({7, 0, 1, 2, 3, 4, 0xFFFFFFFE})),
       {"Sample core ads tick=7 hw=0 seq=- crc_error=false t=- {ch1=1,ch2=2,ch3=3,ch4=4,ch5=-2,"
        "ecg_alt_raw=2,ecg_primary_raw=4,eda_raw=3,ref_raw=3,v_source_raw=3}"},
       {}},
      {"ADS 27 bytes",
       pkt('A', std::vector<std::uint8_t>(27, 1), false, 96),
       {},
       {"unexpected ADS payload size 27 at offset 96"}},
      {"ads_info",
       pkt('A', text(0, std::string("{\"calc\":[]}\0\x55", 13), false), true),
       {"Metadata core ads_info {\"calc\":[]}"},
       {}},
      {"battery",
       pkt('B', words({1000, 0xFFFFFFFF})),
       {"Sample core battery tick=1000 hw=- seq=- crc_error=false t=- {BAT=-1,battery_raw=-1}"},
       {}},
      {"battery 9 bytes",
       pkt('B', std::vector<std::uint8_t>(9, 0), false, 5),
       {},
       {"unexpected BAT payload size 9 at offset 5"}},
      {"flagged battery ignored", pkt('B', std::vector<std::uint8_t>(3, 0), true), {}, {}},
      {"pressure",
       pkt('D', words({40, 101325, 3100})),
       {"Sample core pressure tick=40 hw=- seq=- crc_error=false t=- {P_sc=101325,T_sc=3100}"},
       {}},
      {"pressure 11 bytes",
       pkt('D', std::vector<std::uint8_t>(11, 0), false, 12),
       {},
       {"unexpected pressure payload size 11 at offset 12"}},
      {"flagged pressure ignored", pkt('D', words({40, 1, 2}), true), {}, {}},
      {"anchor 12 bytes",
       [] {
         // A 4-byte tick and an 8-byte time make 12 bytes, the least an anchor may have.
         auto b = words({1000});
         le64(b, 1714554000000000ull);
         return pkt('C', b);
       }(),
       {"ClockAnchor core tick=1000 time_us=1714554000000000"},
       {}},
      {"anchor 13 bytes, flag not looked at",
       [] {
         // The time is signed, so the cast -3 must come back as -3. The extra byte makes 13 in
         // all, showing that trailing bytes are tolerated where 11 bytes are dropped.
         auto b = words({5});
         le64(b, static_cast<std::uint64_t>(-3));
         b.push_back(9);
         return pkt('C', b, true);
       }(),
       {"ClockAnchor core tick=5 time_us=-3"},
       {}},
      {"anchor 11 bytes", pkt('C', std::vector<std::uint8_t>(11, 0)), {}, {}},
      {"magnetometer, 5 values",
       pkt('G', shorts(20, {1, -2, 0xFFFF, 77, 88})),
       {"Sample core magneto tick=20 hw=- seq=- crc_error=false t=- {magX=1,magY=-2,magZ=-1,"
        "mag_x=1,mag_y=-2,mag_z=-1}"},
       {}},
      {"motion 20 bytes",
       pkt('M', shorts(30, {1, 2, 3, 4, 5, 6, 7, 0})),
       {"Sample core motion tick=30 hw=- seq=- crc_error=false t=- {GyroX=4,GyroY=5,GyroZ=6,MXR=1,"
        "MYR=2,MZR=3,accel_x=1,accel_y=2,accel_z=3,gyro_x=4,gyro_y=5,gyro_z=6,motion_aux_raw=7}"},
       {}},
      {"motion 18 bytes",
       pkt('M', shorts(30, {1, 2, 3, 4, 5, 6, 7}), false, 64),
       {},
       {"short-family payload at offset 64 leaves 6 usable values after trimming dummies, "
        "expected 7"}},
      {"motion 16 bytes",
       pkt('M', shorts(30, {1, 2, 3, 4, 5, 6}), false, 64),
       {},
       {"short-family payload at offset 64 exposes 6 values, expected at least 7"}},
      {"motion 21 bytes",
       pkt('M', std::vector<std::uint8_t>(21, 0), false, 64),
       {},
       {"misaligned short-family payload size 21 at offset 64"}},
      {"motion 3 bytes",
       pkt('M', std::vector<std::uint8_t>(3, 0), false, 64),
       {},
       {"unexpected short-family payload size 3 at offset 64"}},
      {"flagged motion ignored", pkt('M', std::vector<std::uint8_t>(3, 0), true), {}, {}},
      {"file header {}",
       pkt('H', text(0, std::string("{}\0\x21", 4), false)),
       {"Metadata core file_header {}"},
       {}},
      {"file header array, flagged",
       pkt('H', text(0, std::string("[1]\0\x21", 5), false), true),
       {"Metadata core file_header [1]"},
       {}},
      {"file header invalid JSON", pkt('H', text(0, "{\"a\":", false)), {}, {}},
      {"file header without NUL: the checksum byte joins the text",
       pkt('H', text(0, "{}\x7D", false)),
       {},
       {}},
      {"marker",
       pkt('I', text(77, std::string(" MK:1:baseline \0\x33", 17))),
       {"Marker core device tick=77 label='MK:1:baseline' t=-"},
       {}},
      {"marker 4 bytes", pkt('I', words({9})), {"Marker core device tick=9 label='' t=-"}, {}},
      {"marker 3 bytes", pkt('I', {1, 2, 3}), {}, {}},
      {"tag E", pkt('E', words({1, 2})), {}, {}},
      {"bad checksum warns first, then decodes",
       pkt('B', words({3, 4}), false, 200, false),
       {"Sample core battery tick=3 hw=- seq=- crc_error=true t=- {BAT=4,battery_raw=4}"},
       {"crc mismatch at offset 200"}},
      {"bad checksum on a wrong size",
       pkt('D', {1}, false, 8, false),
       {},
       {"crc mismatch at offset 8", "unexpected pressure payload size 1 at offset 8"}},
  };
  for (const auto& c : cases) run(c, true);
}

TEST(CorePayloads, WristFramedRecordsAreSkippedAndCountsAdd) {
  // One good core record, one wrist record with a bad checksum and one core record of a wrong
  // size. The core pass must skip the second before its checksum is looked at, so no crc warning
  // appears from that pass.
  std::vector<FramedPacket> list{
      pkt('B', words({1, 2})),
      pkt('B', words({1, 2}), false, 0, false, DeviceFamily::wrist),
      pkt('A', std::vector<std::uint8_t>(3, 0), false, 44),
  };
  std::vector<std::size_t> calls;
  // Packs both callback arguments into one number: 23 means 2 done out of 3. The skipped wrist
  // record and the one that only warns are counted too, so progress reaches the full 3.
  DecodeBatch b = decode_core_packets(
      "src", list, [&](std::size_t i, std::size_t n) { calls.push_back(i * 10 + n); });
  EXPECT_EQ(b.records.size(), 1u);
  EXPECT_EQ(std::get<Sample>(b.records[0]).source, "src");
  EXPECT_EQ(b.warnings, std::vector<std::string>{"unexpected ADS payload size 3 at offset 44"});
  EXPECT_EQ(calls, (std::vector<std::size_t>{13, 23, 33}));

  std::vector<DecodedEvent> records;
  // Starting with an entry and a non-zero counter shows that the batch call appends and adds
  // instead of resetting. The counter follows decoded records, not packets or warnings: it goes
  // from 5 to 6 for the single battery record.
  std::vector<std::string> warnings{"earlier"};
  std::uint64_t counter = 5;
  decode_packet_batch(true, list, records, warnings, counter);
  decode_packet_batch(false, list, records, warnings, counter);
  // The wrist pass finds only a wrist 'B' record, which that family ignores.
  EXPECT_EQ(counter, 6u);
  EXPECT_EQ(
      render_all(records),
      (std::vector<std::string>{
          "Sample core battery tick=1 hw=- seq=- crc_error=false t=- {BAT=2,battery_raw=2}"}));
  // The batch call takes no source name and its samples carry "session". The rendered text leaves
  // the source out, so it is checked here.
  EXPECT_EQ(std::get<Sample>(records[0]).source, "session");
  // The checksum warning comes before the dispatch, so even an ignored tag gives it.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"earlier", "unexpected ADS payload size 3 at offset 44",
                                      "crc mismatch at offset 0"}));
}

}  // namespace
