/*
 * Serialises members in order into one byte vector, each as a 512-byte header, its data and zero
 * padding. octal formats the numbers and put_field copies them into the zeroed header, throwing
 * when text is wider than its field.
 */
#include "tar.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kvdsynth {

namespace {
void put_field(std::uint8_t* h, std::size_t at, std::size_t width, const std::string& s) {
  if (s.size() > width) throw std::length_error("tar field too long: " + s);
  std::memcpy(h + at, s.data(), s.size());
}
std::string octal(std::uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

std::vector<std::uint8_t> write_tar(const std::vector<TarMember>& members) {
  std::vector<std::uint8_t> out;
  for (const TarMember& m : members) {
    std::uint8_t h[512] = {};
    put_field(h, 0, 100, m.name);
    put_field(h, 100, 8, octal(0644, 7));
    put_field(h, 108, 8, octal(0, 7));
    put_field(h, 116, 8, octal(0, 7));
    put_field(h, 124, 12, m.plus_size ? "+" + octal(m.data.size(), 10) : octal(m.data.size(), 11));
    put_field(h, 136, 12, octal(1714554000, 11));
    h[156] = '0';
    put_field(h, 257, 6, std::string("ustar\0", 6));
    put_field(h, 263, 2, "00");
    put_field(h, 265, 32, "synth");
    put_field(h, 297, 32, "synth");
    // The checksum counts its own field as eight spaces, so every other field must be set before
    // the sum is taken.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (std::uint8_t b : h) sum += b;
    put_field(h, 148, 8, octal(sum, 6));
    h[154] = 0;
    h[155] = ' ';
    out.insert(out.end(), h, h + 512);
    out.insert(out.end(), m.data.begin(), m.data.end());
    // Rounds up to a whole block: 513 bytes become 1024, while 512 stay 512.
    out.resize((out.size() + 511) / 512 * 512, 0);
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

}  // namespace kvdsynth
