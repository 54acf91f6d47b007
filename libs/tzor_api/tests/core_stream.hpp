/*
 * Builds encoded core records from plain field values and turns a decode state back into one line
 * of text, so that a test can state its input and expected result briefly. The record builders lay
 * out the body bytes and hand them to kvdtest::encode, and cat joins the results into one stream.
 * A builder whose last field overlaps the checksum stores that field's three low bytes and asks
 * for the fourth through want_crc.
 */
#pragma once
// Test-side helpers: core record streams and a compact rendering of the channel form.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "tzor/adapter_core/channels.hpp"
#include "tzor/format_kvd/testing/kvd_records.hpp"

namespace cstest {

using Bytes = std::vector<std::uint8_t>;
using kvdtest::Rec;

inline Bytes body32(std::initializer_list<std::uint32_t> ws) {
  Bytes b;
  for (auto w : ws) kvdtest::put_u32(b, w);
  return b;
}

// Payload fields with the last byte standing for the checksum: the record carries body bytes and
// the encoder appends the checksum, so a field overlapping it is given one byte short.
inline std::uint8_t top(std::int64_t v) {
  // This is the top byte of a value that fits in 24 signed bits: -7 is F9 FF FF FF with the low
  // byte first, and 3700 is 74 0E 00 00. Outside -8388608 to 8388607 the value would not read back
  // as given.
  return v < 0 ? 0xFF : 0x00;
}

inline Bytes ads(std::uint32_t tick, std::int32_t ch1, std::int32_t ch2, std::int32_t ch3,
                 std::int32_t ch4, std::int32_t ch5 = 0) {
  // Unsigned, so that the shifts below take the two's complement bytes. Six words and these three
  // bytes make a body of 27, or 28 with the checksum.
  const auto ch5_low3 = static_cast<std::uint32_t>(ch5);
  Bytes b = body32({tick, 0, static_cast<std::uint32_t>(ch1), static_cast<std::uint32_t>(ch2),
                    static_cast<std::uint32_t>(ch3), static_cast<std::uint32_t>(ch4)});
  for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(ch5_low3 >> (8 * k)));
  Rec r{'A', b};
  r.want_crc = top(ch5);
  return kvdtest::encode(r);
}
inline Bytes battery(std::uint32_t tick, std::int32_t value,
                     std::optional<std::uint8_t> crc = std::nullopt) {
  Bytes b = body32({tick});
  for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  Rec r{'B', b};
  // An explicit checksum takes the place of the sign byte and so changes the value that is read:
  // 3700 with 0x12 becomes 0x12000E74, which is 301993588.
  r.want_crc = crc ? *crc : top(value);
  return kvdtest::encode(r);
}
inline Bytes pressure(std::uint32_t tick, std::int32_t p, std::int32_t t) {
  Bytes b = body32({tick, static_cast<std::uint32_t>(p)});
  for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(t >> (8 * k)));
  Rec r{'D', b};
  r.want_crc = top(t);
  return kvdtest::encode(r);
}
inline Bytes anchor(std::uint32_t tick, std::int64_t time_us, bool bad_crc = false) {
  // Tick and time fill twelve whole bytes and leave the checksum on its own, so bad_crc can spoil
  // it without changing the time.
  Bytes b = body32({tick});
  kvdtest::put_u64(b, static_cast<std::uint64_t>(time_us));
  return kvdtest::encode({'C', b, false, 0, bad_crc});
}
inline Bytes text_record(std::uint8_t tag, std::string_view text, bool flag = false) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return kvdtest::encode({tag, b, flag});
}
inline Bytes marker(std::uint32_t tick, std::string_view label) {
  Bytes b = body32({tick});
  b.insert(b.end(), label.begin(), label.end());
  b.push_back(0);
  return kvdtest::encode({'I', b});
}
inline Bytes short_family(std::uint8_t tag, std::uint32_t tick, std::vector<std::int16_t> values,
                          bool flag = false) {
  Bytes b = body32({tick});
  for (auto v : values) kvdtest::put_u16(b, static_cast<std::uint16_t>(v));
  b.push_back(0);  // dummy low byte; the checksum is the dummy's high byte
  return kvdtest::encode({tag, b, flag});
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) kvdtest::append(out, p);
  return out;
}

inline std::string render(const tzor::adapter_core::CoreDecodeState& s) {
  std::string out;
  // Empty series are left out, so a name absent from an expected string means that nothing was
  // stored for it. The seen letters at the end are independent of that: a family can be seen
  // without giving a sample.
  for (const auto& n : tzor::adapter_core::named_series(s))
    if (!n.values->empty()) out += fmt::format("{}={} ", n.name, *n.values);
  for (const auto& m : s.marker_records) out += fmt::format("marker({},'{}') ", m.tick, m.label);
  for (const auto& a : s.clock_anchors) out += fmt::format("anchor({},{}) ", a.tick, a.time_us);
  out += fmt::format("samples={} markers={} seen={}{}{}{}{}", s.sample_count, s.marker_count,
                     s.ads_seen ? "A" : "", s.battery_seen ? "B" : "", s.pressure_seen ? "D" : "",
                     s.magneto_seen ? "G" : "", s.motion_seen ? "M" : "");
  return out;
}

}  // namespace cstest
