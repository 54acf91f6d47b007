/*
 * Pins how bytes become records, first one record at a time and then as a stream. The
 * single-record tests read the same bytes as wrist, as core and with automatic choice, where a
 * complete wrist reading can compete with a core one. The stream tests push pieces into a
 * PacketFramer, collect the packets, and then consume the framer with finish to get its counters.
 * With a fixed framing the result must not depend on where the stream is cut; in automatic mode it
 * may.
 */
#include "tzor/format_kvd/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tzor/format_kvd/testing/kvd_records.hpp"

using namespace tzor::format_kvd;
using kvdtest::encode;
using kvdtest::Rec;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Flattens success and failure into one line, so a table row can state either outcome as a string
// and a mismatch prints every field at once.
std::string describe(const std::expected<PacketView, KvdFormatError>& r) {
  if (!r) return r.error().message();
  return "tag=" + std::to_string(r->tag) + " len=" + std::to_string(r->length) +
         " flag=" + std::to_string(r->flag) + " crc=" + std::to_string(r->crc_ok) +
         " cf=" + std::to_string(r->core_field) + " payload=" + std::to_string(r->payload.size()) +
         " next=" + std::to_string(r->next_offset);
}

// One input with the expected description under each of the two framings, both read from pos.
struct ParseCase {
  const char* name;
  Bytes bytes;
  std::size_t pos;
  std::string wrist;
  std::string core;
};

TEST(SingleRecordParse, WristAndCoreReadings) {
  // A record is the tag, a two-byte length, the payload and a checksum, so 4 is the smallest valid
  // length. The encoder adds one payload byte to the body: a body of 3 gives length 8 and payload
  // 4. Incomplete means that more bytes could still help, Invalid that they could not. For 'A', 2,
  // 0x10 the core length is 2 and invalid, while the wrist length is 4096 + 2 and merely
  // incomplete.
  const ParseCase cases[] = {
      {"length 4, checksum is byte 3",
       {'E', 4, 0, 'E' ^ 4},
       0,
       "tag=69 len=4 flag=0 crc=1 cf=0 payload=0 next=4",
       "tag=69 len=4 flag=0 crc=1 cf=0 payload=0 next=4"},
      {"bad checksum still a record", encode({'B', {1, 2, 3}, false, 0, true}), 0,
       "tag=66 len=8 flag=0 crc=0 cf=0 payload=4 next=8",
       "tag=66 len=8 flag=0 crc=0 cf=0 payload=4 next=8"},
      {"flag bit", encode({'A', {9, 9}, true}), 0,
       "tag=65 len=7 flag=1 crc=1 cf=0 payload=3 next=7",
       "tag=65 len=7 flag=1 crc=1 cf=0 payload=3 next=7"},
      {"offset inside the bytes", Bytes{0, 0, 'E', 4, 0, 'E' ^ 4}, 2,
       "tag=69 len=4 flag=0 crc=1 cf=0 payload=0 next=6",
       "tag=69 len=4 flag=0 crc=1 cf=0 payload=0 next=6"},
      {"non-ascii tag",
       {0x80, 4, 0, 0x84},
       0,
       "invalid packet at offset 0: non-ascii wrist tag",
       "invalid packet at offset 0: non-ascii dev_id"},
      {"length 0",
       {'A', 0, 0, 0, 0},
       0,
       "invalid packet at offset 0: invalid wrist size 0",
       "invalid packet at offset 0: invalid core size 0"},
      {"length 3",
       {'A', 3, 0, 0},
       0,
       "invalid packet at offset 0: invalid wrist size 3",
       "invalid packet at offset 0: invalid core size 3"},
      {"fewer than 4 bytes",
       {'A', 8, 0},
       0,
       "incomplete packet at offset 0",
       "incomplete packet at offset 0"},
      {"length past the end",
       {'A', 8, 0, 0, 1},
       0,
       "incomplete packet at offset 0",
       "incomplete packet at offset 0"},
      // core_field 1 adds 4096 to the wrist length.
      {"core_field bits", encode({'C', {1, 2, 3, 4}, false, 1}), 0, "incomplete packet at offset 0",
       "tag=67 len=9 flag=0 crc=1 cf=1 payload=5 next=9"},
      {"length 2 with core_field 1",
       {'A', 2, 0x10, 0},
       0,
       "incomplete packet at offset 0",
       "invalid packet at offset 0: invalid core size 2"},
      {"position past the end",
       {'E', 4, 0, 'E' ^ 4},
       9,
       "incomplete packet at offset 9",
       "incomplete packet at offset 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_wrist_packet(c.bytes, c.pos)), c.wrist) << c.name;
    EXPECT_EQ(describe(parse_core_packet(c.bytes, c.pos)), c.core) << c.name;
  }
}

TEST(SingleRecordParse, AutomaticSelection) {
  struct Case {
    Bytes bytes;
    std::string expected;  // framing word or error text
  };
  const Case cases[] = {
      {encode({'C', {1, 2, 3}}), "wrist"},
      {encode({'H', {1}}), "wrist"},
      {encode({'I', {1, 2}}), "wrist"},
      {encode({'A', {1}}), "core"},
      {encode({'B', {1}}), "core"},
      {encode({'D', {1}}), "core"},
      {encode({'G', {1}}), "core"},
      {encode({'M', {1}}), "core"},
      {encode({'E', {1}}), "core"},
      {encode({'C', {1, 2, 3}, false, 2}), "core"},
      {{'A', 2, 0x10, 0}, "incomplete packet at offset 0"},
      {{0x80, 9, 0, 0}, "invalid packet at offset 0: non-ascii wrist tag"},
      {{'A', 1, 0, 0}, "invalid packet at offset 0: invalid wrist size 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_packet_at(c.bytes, 0, std::nullopt);
    const std::string got =
        r ? std::string(device_family_name(r->packet.framing)) : r.error().message();
    EXPECT_EQ(got, c.expected);
    if (r) {
      // Each of these inputs is exactly one record, so parsing must end at the end of the bytes.
      EXPECT_EQ(r->next_offset, c.bytes.size());
      EXPECT_EQ(r->packet.payload.size(), c.bytes.size() - 4);
    }
  }
  // A 'C' record with core_field bits whose wrist length also fits is read as wrist.
  Bytes both = encode({'C', {1, 2, 3}, false, 1});
  // The record is 8 bytes long as core. Zero padding up to 4096 + 8 makes the wrist length fit
  // exactly, and the checksum plays no part in the choice.
  both.resize(4096 + 8, 0);
  auto r = parse_packet_at(both, 0, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packet.framing, DeviceFamily::wrist);
  EXPECT_EQ(r->packet.length, 4096u + 8u);
}

TEST(KvdFormatError, DisplayAndDebugForms) {
  struct Case {
    KvdFormatError e;
    std::string display, debug;
  };
  // The offset appears for the two packet errors only, and the detail is not shown for Incomplete.
  // The debug form puts the detail in quotes.
  const Case cases[] = {
      {{KvdErrc::Incomplete, 12, ""},
       "incomplete packet at offset 12",
       "Incomplete { offset: 12 }"},
      {{KvdErrc::Invalid, 3, "invalid core size 2"},
       "invalid packet at offset 3: invalid core size 2",
       "Invalid { offset: 3, detail: \"invalid core size 2\" }"},
      {{KvdErrc::SidecarRead, 0, "x: No such file or directory"},
       "sidecar read failed: x: No such file or directory",
       "SidecarRead(\"x: No such file or directory\")"},
      {{KvdErrc::SidecarDecode, 0, "bad"}, "sidecar decode failed: bad", "SidecarDecode(\"bad\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

// What one framer run produced, kept together so that runs with different cuts can be compared.
struct Framed {
  std::vector<FramedPacket> packets;
  FramerStats stats;
};

// Feeds the stream up to each cut, then the remainder, and finishes. Cuts are end positions in the
// stream, not piece lengths.
Framed frame_in_pieces(const Bytes& stream, std::optional<DeviceFamily> mode,
                       const std::vector<std::size_t>& cuts, bool resync = true) {
  PacketFramer f(mode, resync);
  Framed out;
  std::size_t prev = 0;
  auto feed = [&](std::size_t end) {
    // Keeps a cut that lies past the end, or before the previous one, from producing an invalid
    // subspan; such a cut becomes an empty or shortened push.
    end = std::clamp(end, prev, stream.size());
    auto got = f.push(std::span(stream).subspan(prev, end - prev));
    out.packets.insert(out.packets.end(), got.begin(), got.end());
    prev = end;
  };
  for (auto c : cuts) feed(c);
  feed(stream.size());
  out.stats = std::move(f).finish();
  return out;
}

// The record lengths are 8, 32, 12, 5 and 16, with two garbage bytes after the second record. That
// puts the starts at 0, 8, 42, 54 and 59 and the end of the last record at 75, followed by 3 tail
// bytes. The garbage has its top bit set, so it can never be taken for a tag. Other tests check
// these numbers literally.
Bytes mixed_stream() {
  Bytes s;
  kvdtest::append(s, encode({'H', {'{', '}', 0}}));
  kvdtest::append(s, encode({'A', Bytes(27, 7)}));
  s.push_back(0x80);  // one garbage byte
  s.push_back(0xFF);  // and another
  kvdtest::append(s, encode({'B', {1, 2, 3, 4, 5, 6, 7}, false, 0, true}));
  kvdtest::append(s, encode({'E', {}}));
  kvdtest::append(s, encode({'D', Bytes(11, 1), true}));
  s.insert(s.end(), {'A', 40, 0});  // three trailing bytes of an unfinished record
  return s;
}

TEST(PacketFramer, StreamCountersAndOffsets) {
  const Bytes s = mixed_stream();
  const Framed all = frame_in_pieces(s, DeviceFamily::core, {});
  ASSERT_EQ(all.packets.size(), 5u);
  const std::uint64_t offsets[] = {0, 8, 42, 54, 59};
  const std::uint8_t tags[] = {'H', 'A', 'B', 'E', 'D'};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(all.packets[k].offset, offsets[k]);
    EXPECT_EQ(all.packets[k].tag, tags[k]);
  }
  // The damaged checksum does not cost the record its place in the output; it is delivered and
  // counted.
  EXPECT_FALSE(all.packets[2].crc_ok);
  EXPECT_EQ(all.packets[2].payload.size(), 8u);
  EXPECT_TRUE(all.packets[4].flag);
  // invalid: two garbage bytes plus the unfinished tail at finish.
  EXPECT_EQ(all.stats, (FramerStats{5, 1, 3, 2, 75}));
}

TEST(PacketFramer, EverySplitGivesTheSameResultWithAFixedMode) {
  const Bytes s = mixed_stream();
  for (auto mode : {DeviceFamily::core, DeviceFamily::wrist}) {
    const Framed whole = frame_in_pieces(s, mode, {});
    for (std::size_t a = 0; a <= s.size(); ++a) {
      // Starting b at a includes an empty middle push, and a of 0 an empty first one. Cuts through
      // the header, payload, garbage and tail all come up this way.
      for (std::size_t b = a; b <= s.size(); b += 7) {
        const Framed split = frame_in_pieces(s, mode, {a, b});
        ASSERT_EQ(split.packets, whole.packets) << a << "," << b;
        ASSERT_EQ(split.stats, whole.stats) << a << "," << b;
      }
    }
  }
}

TEST(PacketFramer, LargeChunksAndLongWristRecordsAcrossChunkEdges) {
  // Records longer than the join window and a stream cut inside them, both at chunk edges
  // that fall early and late in the record.
  Bytes s;
  for (int k = 0; k < 6; ++k) {
    kvdtest::append(s, kvdtest::encode_wrist('D', 20000 + 2500 * k, false));
    kvdtest::append(s, encode({'I', {1, 2, 3, 4, 'x', 0}}));
  }
  const Framed whole = frame_in_pieces(s, DeviceFamily::wrist, {});
  ASSERT_EQ(whole.packets.size(), 12u);
  EXPECT_EQ(whole.stats.invalid, 0u);
  // Cuts at 1 and 3 leave less than a full header, 4 leaves just the smallest record size, and
  // those near 20000 fall around the end of the first long record. The next two cuts make a piece
  // of 65536 bytes and then one of 4; any that lie past the end are clamped.
  for (std::size_t cut : {1ul, 3ul, 4ul, 19999ul, 20000ul, 20010ul, 70000ul, 100000ul}) {
    const Framed split = frame_in_pieces(s, DeviceFamily::wrist, {cut, cut + 65536, cut + 65540});
    EXPECT_EQ(split.packets, whole.packets) << cut;
    EXPECT_EQ(split.stats, whole.stats) << cut;
  }
}

// The last 4 bytes are invalid as core but only incomplete as wrist, which needs 4098 bytes. The
// framer has to keep them buffered, not skip them, and finish then counts the whole tail as one
// invalid with nothing skipped.
TEST(PacketFramer, AutomaticModeWaitsOnAnIncompleteWristReading) {
  PacketFramer f(std::nullopt, true);
  Bytes s = encode({'A', {1}});
  s.insert(s.end(), {'A', 2, 0x10, 0});
  auto got = f.push(s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(f.buffered(), 4u);
  EXPECT_EQ(std::move(f).finish(), (FramerStats{1, 0, 1, 0, 6}));
}

// This dependence on arrival is why the tests that compare cuts use fixed framings.
TEST(PacketFramer, AutomaticModeSplitDecidesTheFramingOfAFlaggedCoreFieldRecord) {
  // core_field 1 makes the wrist length 4096 + 9: with only 9 bytes buffered the core reading
  // wins; with the full wrist length present the wrist reading does.
  Bytes rec = encode({'C', {1, 2, 3, 4}, false, 1});
  Bytes s = rec;
  s.resize(4096 + 9, 0x20);
  {
    PacketFramer f(std::nullopt, true);
    auto got = f.push(std::span(s).first(9));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].framing, DeviceFamily::core);
  }
  {
    PacketFramer f(std::nullopt, true);
    auto got = f.push(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].framing, DeviceFamily::wrist);
    EXPECT_EQ(got[0].length, 4096u + 9u);
  }
}

// The first record ends at 7, where 0x80 stops the push. The bytes after it are dropped, including
// the valid B record, and base_offset stays at 7.
TEST(PacketFramer, WithoutResyncAnInvalidPositionEndsThePush) {
  Bytes s = encode({'A', {1, 2}});
  s.push_back(0x80);
  kvdtest::append(s, encode({'B', {3}}));
  PacketFramer f(DeviceFamily::core, false);
  auto got = f.push(s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(f.base_offset(), 7u);
  EXPECT_EQ(f.buffered(), 0u);
  // The framer stays usable, and the dropped bytes do not count towards offsets: this 6-byte
  // record starts at 7 and ends at 13.
  auto later = f.push(encode({'B', {3}}));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].offset, 7u);
  EXPECT_EQ(std::move(f).finish(), (FramerStats{2, 0, 1, 0, 13}));
}

TEST(PacketFramer, TrailingBytesAndEmptyStream) {
  Bytes s = encode({'E', {}});
  s.insert(s.end(), {1, 2, 3});
  // Three bytes are too few for a header, so they wait until finish and count as one invalid, not
  // three. An empty stream leaves every counter at its initial value.
  EXPECT_EQ(frame_in_pieces(s, DeviceFamily::core, {}).stats, (FramerStats{1, 0, 1, 0, 5}));
  EXPECT_EQ(frame_in_pieces({}, std::nullopt, {}).stats, (FramerStats{}));
}

}  // namespace
