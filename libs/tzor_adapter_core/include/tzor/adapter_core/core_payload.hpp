#pragma once
// The one reading of core record payloads. Each tag's size rule, fields and warning are here;
// a sink chooses where the values go: decoded records (the record road) or channel lists and
// the quality accumulator (the channel road). Inline: it runs once per record of a session.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tzor/adapter_core/decode.hpp"
#include "tzor/format_kvd/text.hpp"
#include "tzor/json/value.hpp"

namespace tzor::adapter_core {

// The core families that carry samples.
enum class CoreFamily : std::uint8_t { ads, battery, pressure, magnetometer, motion };

inline constexpr std::size_t kAdsPayload = 28;
inline constexpr std::size_t kBatteryPayload = 8;
inline constexpr std::size_t kPressurePayload = 12;
inline constexpr std::size_t kMagnetometerChannels = 3;
inline constexpr std::size_t kMotionChannels = 7;

// The 28-byte payload of an unflagged 'A' record: seven little-endian 32-bit words, the tick,
// the header word and five channels; the last channel's top byte is the record's checksum.
struct AdsFrame {
  std::span<const std::uint8_t> bytes;
  std::uint32_t tick() const { return read_u32(bytes, 0); }
  std::uint32_t header_word() const { return read_u32(bytes, 4); }
  // k in 0..6; channel n (1..5) is word n + 1.
  std::int32_t word(std::size_t k) const { return read_i32(bytes, 4 * k); }
};

template <std::size_t N>
struct ShortFrame {
  std::uint32_t tick = 0;
  std::array<std::int16_t, N> values{};
};

// "crc mismatch at offset {}", given before a record with a bad checksum is decoded.
std::string checksum_warning(std::uint64_t offset);
// "unexpected ADS|BAT|pressure payload size {} at offset {}".
std::string payload_size_warning(CoreFamily family, std::size_t size, std::uint64_t offset);

// Sink members, called in stream order:
//   bool take(CoreFamily)   an unflagged record of that family arrived, before its size is
//                           checked; false skips it unread (a family switched off)
//   void ads(AdsFrame), battery(tick, value), pressure(tick, p, t),
//   void short_frame(CoreFamily, const ShortFrame<N>&), anchor(tick, time_us),
//   void marker(tick, label), ads_info(json::Value&&), file_header(json::Value&&)
// Record: a framed core record (PacketView or FramedPacket).
template <class Record, class Sink>
void decode_core_tags(const Record& r, Sink& sink, std::vector<std::string>& warnings) {
  const std::span<const std::uint8_t> b(r.payload);
  if (!r.crc_ok) warnings.push_back(checksum_warning(r.offset));
  auto sized = [&](CoreFamily f, std::size_t want) {
    if (!sink.take(f)) return false;
    if (b.size() == want) return true;
    warnings.push_back(payload_size_warning(f, b.size(), r.offset));
    return false;
  };
  auto short_family = [&]<std::size_t N>(CoreFamily f, std::integral_constant<std::size_t, N>) {
    if (!sink.take(f)) return;
    // Tick, N values and the trailing dummy at least, in whole 16-bit words: no warning, so
    // the warning's texts are only built off this road.
    const bool plain = b.size() >= 4 && b.size() % 2 == 0 && (b.size() - 4) / 2 > N;
    if (!plain) {
      if (auto w = short_family_size_warning(b.size(), N, r.offset)) {
        warnings.push_back(std::move(*w));
        return;
      }
    }
    ShortFrame<N> s;
    s.tick = read_u32(b, 0);
    for (std::size_t k = 0; k < N; ++k) s.values[k] = read_i16(b, 4 + 2 * k);
    sink.short_frame(f, s);
  };
  switch (r.tag) {
    case 'A':
      if (r.flag) {
        if (auto v = format_kvd::parse_json_cstr(b)) sink.ads_info(std::move(*v));
      } else if (sized(CoreFamily::ads, kAdsPayload)) {
        sink.ads(AdsFrame{b});
      }
      return;
    case 'B':
      if (!r.flag && sized(CoreFamily::battery, kBatteryPayload))
        sink.battery(read_u32(b, 0), read_i32(b, 4));
      return;
    case 'C':
      // The flag is not looked at; anything past the time is ignored.
      if (b.size() >= 12) sink.anchor(read_u32(b, 0), read_i64(b, 4));
      return;
    case 'D':
      if (!r.flag && sized(CoreFamily::pressure, kPressurePayload))
        sink.pressure(read_u32(b, 0), read_i32(b, 4), read_i32(b, 8));
      return;
    case 'G':
      if (!r.flag)
        short_family(CoreFamily::magnetometer,
                     std::integral_constant<std::size_t, kMagnetometerChannels>{});
      return;
    case 'H':
      if (auto v = format_kvd::parse_json_cstr(b)) sink.file_header(std::move(*v));
      return;
    case 'I':
      if (b.size() >= 4)
        sink.marker(read_u32(b, 0), format_kvd::cstr_payload_to_string(b.subspan(4)));
      return;
    case 'M':
      if (!r.flag)
        short_family(CoreFamily::motion, std::integral_constant<std::size_t, kMotionChannels>{});
      return;
    default:
      return;
  }
}

// decode_core_tags with clean ADS records, most of a session, taken before the tag switch.
template <class Record, class Sink>
[[gnu::always_inline]] inline void decode_core_payload(const Record& r, Sink& sink,
                                                       std::vector<std::string>& warnings) {
  if (r.tag == 'A' && !r.flag && r.crc_ok && r.payload.size() == kAdsPayload) [[likely]] {
    if (sink.take(CoreFamily::ads)) sink.ads(AdsFrame{std::span<const std::uint8_t>(r.payload)});
    return;
  }
  decode_core_tags(r, sink, warnings);
}

}  // namespace tzor::adapter_core
