/*
 * Gives the decoder tests their two ends: builders that turn numbers and text into payload bytes
 * and framed packets, and renderers that turn decoded events into one-line strings. Payloads come
 * from words, shorts or text, are wrapped by pkt, go through a decoder and return through
 * render_all for comparison.
 */
#pragma once
// Test-side one-line renderings of decoded records, so tables can state them exactly.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tzor/adapter_core/decode.hpp"
#include "tzor/json/write.hpp"

namespace evtest {

using namespace tzor::adapter_core;

// An absent value prints as "-", so a table can tell it from a real 0.
inline std::string opt_i(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "-";
}
inline std::string opt_u(const std::optional<std::uint64_t>& v) {
  return v ? std::to_string(*v) : "-";
}

// The visitor needs an overload for each type the event can hold, or std::visit won't compile.
inline std::string render(const DecodedEvent& e) {
  struct V {
    // The source is not printed, so a test that cares must read the field itself. Values follow
    // the map's key order, which puts upper case before lower: BAT comes before battery_raw. The
    // triple braces print one literal pair around the values.
    std::string operator()(const Sample& s) const {
      std::string vals;
      for (auto& [k, v] : s.values) vals += fmt::format("{}{}={}", vals.empty() ? "" : ",", k, v);
      return fmt::format("Sample {} {} tick={} hw={} seq={} crc_error={} t={} {{{}}}",
                         tzor::format_kvd::device_family_name(s.device_family), s.family, s.tick,
                         s.header_word ? std::to_string(*s.header_word) : "-",
                         s.seq ? std::to_string(*s.seq) : "-", s.crc_error, opt_i(s.time_us), vals);
    }
    std::string operator()(const Marker& m) const {
      return fmt::format("Marker {} {} tick={} label='{}' t={}",
                         tzor::format_kvd::device_family_name(m.device_family), m.name, m.tick,
                         m.label, opt_i(m.time_us));
    }
    std::string operator()(const Metadata& m) const {
      return fmt::format("Metadata {} {} {}", tzor::format_kvd::device_family_name(m.device_family),
                         m.name, tzor::json::to_string(m.value));
    }
    std::string operator()(const ClockAnchor& a) const {
      return fmt::format("ClockAnchor {} tick={} time_us={}",
                         tzor::format_kvd::device_family_name(a.device_family), a.tick, a.time_us);
    }
    std::string operator()(const QcEvent& q) const {
      return fmt::format("QcEvent {} tick={} '{}' {}", validation_reason_word(q.reason),
                         opt_u(q.tick), q.message, q.source);
    }
  };
  return std::visit(V{}, e);
}

inline std::vector<std::string> render_all(const std::vector<DecodedEvent>& es) {
  std::vector<std::string> out;
  for (auto& e : es) out.push_back(render(e));
  return out;
}

// A framed record built directly: payload bytes already include the trailing checksum byte.
inline FramedPacket pkt(std::uint8_t tag, std::vector<std::uint8_t> payload, bool flag = false,
                        std::uint64_t offset = 0, bool crc_ok = true,
                        DeviceFamily framing = DeviceFamily::core) {
  FramedPacket p;
  p.framing = framing;
  // Must be read before the payload is moved on the next line, since the size of a moved-from
  // vector can't be relied on.
  p.length = payload.size() + 4;
  p.payload = std::move(payload);
  p.offset = offset;
  p.flag = flag;
  // Taken as given; no checksum is computed from the bytes, so a bad one is simulated by passing
  // false.
  p.crc_ok = crc_ok;
  p.tag = tag;
  return p;
}

// Shifts put the low byte first whatever the host's byte order: 0xABCD becomes CD AB 00 00.
inline void le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
inline void le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Four bytes per word and nothing after them, so 7 words make exactly 28 bytes.
inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
  std::vector<std::uint8_t> b;
  for (auto w : ws) le32(b, w);
  return b;
}
// Copies by the view's length, so embedded NULs survive, but a bare literal would be cut at its
// first NUL. Callers therefore pass a std::string with an explicit size. JSON payloads turn the
// tick off to start at byte 0.
inline std::vector<std::uint8_t> text(std::uint32_t tick, std::string_view t,
                                      bool with_tick = true) {
  std::vector<std::uint8_t> b;
  if (with_tick) le32(b, tick);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}
// Short-family payload: tick then the 16-bit values.
inline std::vector<std::uint8_t> shorts(std::uint32_t tick, std::initializer_list<int> vs) {
  std::vector<std::uint8_t> b;
  le32(b, tick);
  // The cast keeps the low 16 bits, so -1 and 0xFFFF give the same two bytes.
  for (int v : vs) le16(b, static_cast<std::uint16_t>(v));
  return b;
}

}  // namespace evtest
