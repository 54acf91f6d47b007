/*
 * Compares encoded records with literal bytes, then checks the length word and the values read
 * back from clean records. A record here is a four-byte header, a payload and a closing XOR of the
 * bytes before it, unless a fault is set. In a clean record that XOR is also the top byte of the
 * last value, and byte 3 is chosen to make the two agree.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "record.hpp"

namespace kvdsynth {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Edits a copy and returns it; edit is a plain function pointer, so the lambdas passed in cannot
// capture.
Rec with(Rec r, void (*edit)(Rec&)) {
  edit(r);
  return r;
}

struct Case {
  const char* name;
  Rec rec;
  Bytes bytes;
};

TEST(RecordEncoder, WritesExactBytes) {
  // For battery(100, 3900) the raw XOR is 0x19, which a crc_xor of 0x5A turns into 0x43. flip_body
  // inverts payload byte 0, from 0x64 to 0x9B.
  const Case cases[] = {
      {"clean battery: byte 3 makes the checksum the value's top byte",
       battery(100, 3900),
       {0x42, 0x0C, 0x00, 0x19, 0x64, 0x00, 0x00, 0x00, 0x3C, 0x0F, 0x00, 0x00}},
      {"clean battery, negative value: checksum 0xFF",
       battery(100, -2),
       {0x42, 0x0C, 0x00, 0x2B, 0x64, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"raw battery: byte 3 zero, checksum is the plain XOR",
       with(battery(100, 3900), [](Rec& r) { r.clean = false; }),
       {0x42, 0x0C, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x3C, 0x0F, 0x00, 0x19}},
      {"checksum fault",
       with(battery(100, 3900), [](Rec& r) { r.clean = false, r.crc_xor = 0x5A; }),
       {0x42, 0x0C, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x3C, 0x0F, 0x00, 0x43}},
      {"payload byte fault keeps the old checksum",
       with(battery(100, 3900), [](Rec& r) { r.flip_body = 0; }),
       {0x42, 0x0C, 0x00, 0x19, 0x9B, 0x00, 0x00, 0x00, 0x3C, 0x0F, 0x00, 0x00}},
      {"flagged ads_info text with its NUL",
       text_record(Framing::Core, 'A', true, "{}"),
       {0x41, 0x08, 0x80, 0x00, 0x7B, 0x7D, 0x00, 0xCF}},
      {"core_field bits in byte 2",
       with(anchor(Framing::Core, 1, 2), [](Rec& r) { r.core_field = 5; }),
       {0x43, 0x11, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x01}},
      {"marker: tick, text, NUL, checksum",
       marker(Framing::Wrist, 3, "MK"),
       {0x49, 0x0C, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4D, 0x4B, 0x00, 0x40}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.rec), c.bytes) << c.name;
}

TEST(RecordEncoder, LengthWordPerFraming) {
  Rec wrist = text_record(Framing::Wrist, 'H', true, std::string(4100, 'a'));
  const Bytes w = encode(wrist);
  // 4 header bytes, 4100 of text, a NUL and the checksum make 4106, or 0x100A.
  ASSERT_EQ(w.size(), 4106u);
  EXPECT_EQ(w[1], 0x0A);
  EXPECT_EQ(w[2], 0x90);  // 15-bit length 0x100A, flag in bit 7
  Rec core = wrist;
  core.framing = Framing::Core;
  EXPECT_THROW(encode(core), std::length_error);  // 12-bit core lengths stop at 4095
}

// The last field overlaps the checksum; a clean record must read back the intended value.
TEST(RecordEncoder, CleanLastFieldReadsBack) {
  // The values around 2^23 catch a reader that sign-extends 24 bits instead of using the top byte:
  // 8388608 would come back negative.
  const std::int32_t values[] = {INT_MIN, -8388609, -8388608, -1, 0, 1, 8388607, 8388608, INT_MAX};
  for (std::int32_t v : values) {
    const Bytes b = encode(battery(7, v));
    // Offsets count from the payload, hence subspan(4); this value fills bytes 8 to 11, and byte
    // 11 is the checksum.
    EXPECT_EQ(get_i32(std::span(b).subspan(4), 4), v) << v;
    const std::int32_t ch[5] = {1, 2, 3, 4, v};
    const Bytes a = encode(ads(7, 0, ch));
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(get_i32(std::span(a).subspan(4), 24), v) << v;
    const Bytes p = encode(pressure(7, 101325, v));
    EXPECT_EQ(get_i32(std::span(p).subspan(4), 8), v) << v;
    const Bytes d = encode(wrist_pair16(7, 1, v));
    EXPECT_EQ(get_i32(std::span(d).subspan(4), 8), v) << v;
  }
}

}  // namespace
}  // namespace kvdsynth
