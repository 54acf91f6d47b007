/*
 * Builds the text line that describes a speed test stream and decodes the fixed-layout datagrams
 * of such a test.
 */
#include "tzor/ops_protocol/gateway_speed_test.hpp"

#include <cstring>

#include "bytes.hpp"

namespace tzor::ops_protocol {

std::string speed_test_stream_line(std::uint32_t stream_id, std::uint64_t duration_ms,
                                   std::uint64_t packet_size_bytes) {
  return "GWSPEED2 STREAM " + std::to_string(stream_id) + " " + std::to_string(duration_ms) + " " +
         std::to_string(packet_size_bytes);
}

std::optional<SpeedTestPacket> read_speed_test_packet(std::span<const std::uint8_t> datagram) {
  const auto& b = datagram;
  // The size test runs first, which keeps the fixed offsets read here and below inside the
  // datagram.
  if (b.size() < 32 || std::memcmp(b.data(), "GWS2", 4) != 0 || b[5] != 0x20) return std::nullopt;
  SpeedTestPacket p;
  // The 64-bit id is joined from two words, low half first.
  p.stream_id = static_cast<std::uint64_t>(detail::u32(b, 8)) |
                static_cast<std::uint64_t>(detail::u32(b, 12)) << 32;
  if (b[4] == static_cast<std::uint8_t>(SpeedTestPacketKind::Data)) {
    p.kind = SpeedTestPacketKind::Data;
  } else if (b[4] == static_cast<std::uint8_t>(SpeedTestPacketKind::End)) {
    p.kind = SpeedTestPacketKind::End;
    // These totals are read for End packets only.
    p.gateway_packets = detail::u32(b, 16);
    p.gateway_ms = detail::u32(b, 20);
    p.gateway_bytes = detail::u32(b, 24);
  } else {
    return std::nullopt;
  }
  return p;
}

}  // namespace tzor::ops_protocol
