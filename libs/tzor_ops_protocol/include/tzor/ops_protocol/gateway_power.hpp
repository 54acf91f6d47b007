#pragma once
// What the studio and the gateways share about the power-off datagram on the power port.
#include <cstddef>
#include <cstdint>

namespace tzor::ops_protocol {

inline constexpr std::uint16_t kGatewayPowerPort = 14600;
inline constexpr std::size_t kPowerOffDatagramSize = 25;
// Bytes 21-24 hold the first four bytes of HMAC-SHA256(key, prefix byte + the 25 bytes with
// those four zero). The prefix byte is agreed with the gateways and never sent.
inline constexpr std::uint8_t kPowerOffMacPrefix = 0x50;
inline constexpr std::size_t kPowerOffTagOffset = 21;

}  // namespace tzor::ops_protocol
