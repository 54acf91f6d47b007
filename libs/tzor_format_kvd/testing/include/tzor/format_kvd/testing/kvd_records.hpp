#pragma once
// Test-side record builder: header, body, XOR checksum.

#include <cstdint>
#include <optional>
#include <vector>

namespace kvdtest {

struct Rec {
  std::uint8_t tag = 'E';
  std::vector<std::uint8_t> body;  // bytes 4..length-2
  bool flag = false;
  std::uint8_t core_field = 0;
  bool bad_crc = false;
  std::uint8_t byte3 = 0;
  // When set, byte 3 is chosen so that the checksum takes this value (the top byte of a last
  // field that overlaps the checksum).
  std::optional<std::uint8_t> want_crc = std::nullopt;
};

inline std::vector<std::uint8_t> encode(const Rec& r) {
  const std::size_t len = 4 + r.body.size() + 1;
  const std::uint16_t word = static_cast<std::uint16_t>(
      (len & 0x0FFF) | (static_cast<unsigned>(r.core_field & 7) << 12) | (r.flag ? 0x8000u : 0u));
  std::vector<std::uint8_t> b{r.tag, static_cast<std::uint8_t>(word & 0xFF),
                              static_cast<std::uint8_t>(word >> 8), r.byte3};
  b.insert(b.end(), r.body.begin(), r.body.end());
  std::uint8_t x = 0;
  for (auto c : b) x ^= c;
  if (r.want_crc) {
    b[3] = static_cast<std::uint8_t>(b[3] ^ x ^ *r.want_crc);
    x = *r.want_crc;
  }
  b.push_back(r.bad_crc ? static_cast<std::uint8_t>(x ^ 0x5A) : x);
  return b;
}

// A wrist record whose length needs the 15-bit field.
inline std::vector<std::uint8_t> encode_wrist(std::uint8_t tag, std::size_t len, bool flag) {
  std::vector<std::uint8_t> b(len, 0x20);
  const std::uint16_t word = static_cast<std::uint16_t>((len & 0x7FFF) | (flag ? 0x8000u : 0u));
  b[0] = tag;
  b[1] = static_cast<std::uint8_t>(word & 0xFF);
  b[2] = static_cast<std::uint8_t>(word >> 8);
  b[3] = 0;
  std::uint8_t x = 0;
  for (std::size_t k = 0; k + 1 < len; ++k) x ^= b[k];
  b[len - 1] = x;
  return b;
}

inline void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
inline void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
inline void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace kvdtest
