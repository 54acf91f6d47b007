#pragma once
// Little-endian reads at fixed offsets; callers have checked the length first.

#include <cstdint>
#include <span>
#include <string>

namespace tzor::ops_protocol::detail {

inline std::uint8_t u8(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at];
}
inline std::int8_t i8(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int8_t>(b[at]);
}
inline std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::int16_t i16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(u16(b, at));
}
inline std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(u32(b, at));
}
inline bool magic(std::span<const std::uint8_t> b, char c0, char c1) {
  return b.size() >= 2 && b[0] == static_cast<std::uint8_t>(c0) &&
         b[1] == static_cast<std::uint8_t>(c1);
}

}  // namespace tzor::ops_protocol::detail
