#pragma once
// The gateway's link speed test: one request line to its command port starts a stream of "GWS2"
// datagrams back to the sending socket, data packets of the requested size for the requested
// time and then one end packet with the gateway's own counts (integers little-endian).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tzor::ops_protocol {

// "GWSPEED2 STREAM {stream_id} {duration_ms} {packet_size_bytes}", the numbers in decimal, no
// line ending.
std::string speed_test_stream_line(std::uint32_t stream_id, std::uint64_t duration_ms,
                                   std::uint64_t packet_size_bytes);

enum class SpeedTestPacketKind : std::uint8_t { Data = 1, End = 2 };

// One stream datagram: at least 32 bytes, "GWS2", the kind at offset 4, 0x20 at offset 5 and the
// stream id at offset 8. The counts are read from end packets only.
struct SpeedTestPacket {
  SpeedTestPacketKind kind{};
  std::uint64_t stream_id = 0;
  std::uint32_t gateway_packets = 0;
  std::uint32_t gateway_ms = 0;
  std::uint32_t gateway_bytes = 0;
  friend bool operator==(const SpeedTestPacket&, const SpeedTestPacket&) = default;
};

// None for a datagram that is no stream packet, or one of another kind than data or end.
std::optional<SpeedTestPacket> read_speed_test_packet(std::span<const std::uint8_t> datagram);

}  // namespace tzor::ops_protocol
