// The speed test's request line and its stream datagrams, read as the gateway writes them.
#include "tzor/ops_protocol/gateway_speed_test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tzor::ops_protocol {
namespace {

// The second stream number, 4294967295, is the largest that 32 unsigned bits hold, so a signed
// conversion would show up as a minus sign.
TEST(GatewaySpeedTest, RequestLineCarriesItsNumbersInDecimal) {
  EXPECT_EQ(speed_test_stream_line(0, 900, 1472), "GWSPEED2 STREAM 0 900 1472");
  EXPECT_EQ(speed_test_stream_line(4294967295u, 2000, 128), "GWSPEED2 STREAM 4294967295 2000 128");
}

// A stream datagram of `size` bytes (at least 32) with the given head and end counts.
std::vector<std::uint8_t> packet(std::uint8_t kind, std::uint64_t stream, std::size_t size = 32,
                                 std::uint32_t packets = 0, std::uint32_t ms = 0,
                                 std::uint32_t bytes = 0) {
  // The filler is not zero, so a read at a wrong offset gives a wrong number instead of a zero
  // that might pass.
  std::vector<std::uint8_t> b(size, 0xEE);
  b[0] = 'G', b[1] = 'W', b[2] = 'S', b[3] = '2', b[4] = kind, b[5] = 0x20;
  // Numbers go in low byte first: 1200 is 0x04B0 and is stored as B0 04 00 00. The value is 64
  // bits wide because the stream id needs shifts up to 56.
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(8, stream, 8);
  put(16, packets, 4);
  put(20, ms, 4);
  put(24, bytes, 4);
  return b;
}

TEST(GatewaySpeedTest, StreamDatagramsAreReadAtTheirOffsets) {
  using K = SpeedTestPacketKind;
  // Both helpers take the packet by value and return the changed copy, so each refused case is a
  // valid packet with one thing wrong.
  auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.resize(n);
    return b;
  };
  // The data packet carries 5, 6 and 7 but must read as zeros, since counts belong to the end
  // packet alone. The 40-byte end packet shows that 32 is a minimum, not an exact size.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<SpeedTestPacket> read;
  } cases[] = {
      {"data packet: its counts are not read", packet(1, 77, 1472, 5, 6, 7),
       SpeedTestPacket{K::Data, 77, 0, 0, 0}},
      {"end packet", packet(2, 77, 32, 1200, 901, 1766400),
       SpeedTestPacket{K::End, 77, 1200, 901, 1766400}},
      {"the stream id is 64 bits", packet(1, 0x0123456789ABCDEFull),
       SpeedTestPacket{K::Data, 0x0123456789ABCDEFull, 0, 0, 0}},
      {"end counts at their widest", packet(2, 1, 40, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u),
       SpeedTestPacket{K::End, 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u}},
      {"31 bytes", cut(packet(1, 77), 31), std::nullopt},
      {"empty", {}, std::nullopt},
      {"another magic", with(packet(1, 77), 3, '1'), std::nullopt},
      {"no blank at offset 5", with(packet(2, 77), 5, 0x21), std::nullopt},
      {"another kind", packet(3, 77), std::nullopt},
      {"kind 0", packet(0, 77), std::nullopt},
  };
  // Refusal is an empty optional, so it cannot be mistaken for a packet whose counts are zero.
  for (const auto& c : cases) EXPECT_EQ(read_speed_test_packet(c.bytes), c.read) << c.what;
}

}  // namespace
}  // namespace tzor::ops_protocol
