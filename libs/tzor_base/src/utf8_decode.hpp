#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tzor::base::detail {

struct Decoded {
  char32_t cp;         // U+FFFD when !valid
  std::size_t length;  // bytes consumed: a whole scalar, or one maximal invalid subpart
  bool valid;
};

// Decodes the scalar at the start of `s` (non-empty).
inline Decoded decode_utf8(std::string_view s) noexcept {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = b(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {0xFFFD, i, false};
    const std::uint8_t bi = b(i);
    // Only the first continuation byte has a narrowed range.
    const std::uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (bi < l || bi > h) return {0xFFFD, i, false};
    cp = (cp << 6) | (bi & 0x3F);
  }
  return {cp, need + 1, true};
}

}  // namespace tzor::base::detail
