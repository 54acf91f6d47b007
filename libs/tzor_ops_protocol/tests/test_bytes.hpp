/*
 * Builds test datagrams byte by byte: a Build starts from a filled buffer or an existing datagram,
 * chained setters overwrite fields at given offsets, and a conversion hands the bytes over.
 * Setters never grow the buffer; writing past its end throws std::out_of_range.
 */
#pragma once
// Datagram builders for the frame tests.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace tzor::ops_protocol::testing {

using Datagram = std::vector<std::uint8_t>;

// n bytes where byte i holds (first + i) mod 256, so every offset reads a distinct value.
inline Datagram pattern(std::size_t n, std::uint8_t first = 0x10) {
  Datagram d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(first + i);
  return d;
}

struct Build {
  Datagram d;
  explicit Build(std::size_t n, std::uint8_t fill = 0) : d(n, fill) {}
  explicit Build(Datagram base) : d(std::move(base)) {}
  Build& text(std::size_t at, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) d.at(at + i) = static_cast<std::uint8_t>(s[i]);
    return *this;
  }
  Build& u8(std::size_t at, std::uint8_t v) {
    d.at(at) = v;
    return *this;
  }
  Build& u16(std::size_t at, std::uint16_t v) {
    // Low byte first: 0x0102 is stored as 02 01.
    d.at(at) = static_cast<std::uint8_t>(v);
    d.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
    return *this;
  }
  Build& u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
  Build& bytes(std::size_t at, std::initializer_list<int> v) {
    // Keeps the low eight bits, so both 0xFD and -3 store 0xFD.
    for (int b : v) d.at(at++) = static_cast<std::uint8_t>(b);
    return *this;
  }
  // Copies, so the bytes outlive a temporary Build.
  operator Datagram() const { return d; }
  // Only a view into `d`: the Build must outlive it.
  operator std::span<const std::uint8_t>() const { return d; }
};

}  // namespace tzor::ops_protocol::testing
