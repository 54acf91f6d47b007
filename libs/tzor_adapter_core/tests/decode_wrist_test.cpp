/*
 * Checks the wrist decoder with packets framed as wrist, comparing rendered records and warnings
 * with exact text. One table covers single packets; a second test mixes framings in one list to
 * show that core packets are passed over and the rest keep their order.
 */
#include <gtest/gtest.h>

#include "event_text.hpp"

using namespace evtest;

namespace {

// Same arguments as pkt but with the framing fixed to wrist; with pkt's default framing the wrist
// decoder would skip the packet and the row would see no output.
FramedPacket wpkt(std::uint8_t tag, std::vector<std::uint8_t> payload, bool flag = false,
                  std::uint64_t offset = 0, bool crc_ok = true) {
  return pkt(tag, std::move(payload), flag, offset, crc_ok, DeviceFamily::wrist);
}

TEST(WristPayloads, RecordsAndWarningsPerTag) {
  struct Case {
    const char* name;
    FramedPacket packet;
    std::vector<std::string> records;
    std::vector<std::string> warnings;
  };
  // Negative ticks and sequence numbers come out as 0, so -5 prints tick=0 and 0xFFFFFFFF prints
  // seq=0, unlike the "-" of a 12-byte pair, which has no sequence word. Pairs are accepted at 12
  // or 20 bytes only; 16 lies between them and still warns. The flag selects JSON for 'D', and 'H'
  // is decoded only when flagged.
  const Case cases[] = {
      {"pair 12 bytes, negative tick",
       wpkt('D', words({static_cast<std::uint32_t>(-5), 300, 220})),
       {"Sample wrist wrist_pair tick=0 hw=- seq=- crc_error=false t=- {eda_raw=300,ref_raw=220,"
        "sig_raw=300}"},
       {}},
      {"pair 20 bytes, seq -1",
       wpkt('D', words({31, 1, 2, 0xFFFFFFFF, 0})),
       {"Sample wrist wrist_pair tick=31 hw=- seq=0 crc_error=false t=- {eda_raw=1,ref_raw=2,"
        "sig_raw=1}"},
       {}},
      {"pair 20 bytes",
       wpkt('D', words({31, 1, 2, 9, 0})),
       {"Sample wrist wrist_pair tick=31 hw=- seq=9 crc_error=false t=- {eda_raw=1,ref_raw=2,"
        "sig_raw=1}"},
       {}},
      {"pair 16 bytes",
       wpkt('D', words({1, 2, 3, 4}), false, 48),
       {},
       {"unexpected wrist D payload size 16 at offset 48"}},
      {"bootstrap_d array",
       wpkt('D', text(0, std::string("[1,\"a\"]\0\x01", 9), false), true),
       {"Metadata wrist bootstrap_d [1,\"a\"]"},
       {}},
      {"bootstrap_d not JSON", wpkt('D', text(0, "nope", false), true), {}, {}},
      {"bootstrap_h",
       wpkt('H', text(0, std::string("{\"bootstrap\":\"h\"}\0\x01", 19), false), true),
       {"Metadata wrist bootstrap_h {\"bootstrap\":\"h\"}"},
       {}},
      {"unflagged H with JSON", wpkt('H', text(0, std::string("{}\0\x01", 4), false)), {}, {}},
      {"anchor, negative tick",
       [] {
         // The tick is clamped to 0 but the anchor is kept, with its time unchanged.
         auto b = words({static_cast<std::uint32_t>(-1)});
         le64(b, 1714554000000000ull);
         return wpkt('C', b);
       }(),
       {"ClockAnchor wrist tick=0 time_us=1714554000000000"},
       {}},
      {"anchor 11 bytes", wpkt('C', std::vector<std::uint8_t>(11, 0)), {}, {}},
      {"marker negative tick",
       wpkt('I', text(static_cast<std::uint32_t>(-9), std::string("MK:2\0", 5))),
       {"Marker wrist device tick=0 label='MK:2' t=-"},
       {}},
      {"marker 3 bytes", wpkt('I', {1, 2, 3}), {}, {}},
      {"core-only tag", wpkt('A', words({1, 2, 3, 4, 5, 6, 7})), {}, {}},
      {"bad checksum",
       wpkt('D', words({1, 2, 3}), false, 16, false),
       {"Sample wrist wrist_pair tick=1 hw=- seq=- crc_error=true t=- {eda_raw=2,ref_raw=3,"
        "sig_raw=2}"},
       {"crc mismatch at offset 16"}},
  };
  for (const auto& c : cases) {
    const std::vector<FramedPacket> list{c.packet};
    DecodeBatch b = decode_wrist_packets("session", list);
    EXPECT_EQ(render_all(b.records), c.records) << c.name;
    EXPECT_EQ(b.warnings, c.warnings) << c.name;
  }
}

TEST(WristPayloads, MixedFramingsGiveOnlyWristRecords) {
  // The core 'D' packet has the same 12 bytes as the wrist one, so only its framing can keep it
  // out of the result.
  const std::vector<FramedPacket> list{wpkt('D', words({1, 2, 3})), pkt('D', words({1, 2, 3})),
                                       wpkt('I', words({4}))};
  DecodeBatch b = decode_wrist_packets("session", list);
  EXPECT_EQ(render_all(b.records),
            (std::vector<std::string>{
                "Sample wrist wrist_pair tick=1 hw=- seq=- crc_error=false t=- {eda_raw=2,"
                "ref_raw=3,sig_raw=2}",
                "Marker wrist device tick=4 label='' t=-"}));
}

}  // namespace
