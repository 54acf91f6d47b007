#include "tzor/api/decode_core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "tzor/adapter_core/decode.hpp"
#include "tzor/format_kvd/text.hpp"

namespace tzor::api {

using adapter_core::read_i16;
using adapter_core::read_i32;
using adapter_core::read_i64;
using adapter_core::read_u32;
using adapter_core::Series;

bool is_core_only_tag(std::uint8_t tag) {
  return tag == 'A' || tag == 'B' || tag == 'G' || tag == 'M';
}

namespace {

// The per-record work, inlined into the streaming scan loop below.
[[gnu::always_inline]] inline void push_tick(CoreDecodeState& s, QcState& qc, Series& ticks,
                                             std::uint64_t tick) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  ticks.push_back(static_cast<std::int32_t>(std::min(tick, kMax)));
  ++s.sample_count;
  ++qc.counters.records_ok;
  if (qc.last_tick && tick < *qc.last_tick) [[unlikely]] {
    qc.reasons.add(ValidationReason::tick_regression);
    ++qc.counters.records_bad;
    qc.events.push_back({tick, qc.source, fmt::format("tick {} < previous {}", tick, *qc.last_tick),
                         ValidationReason::tick_regression});
  }
  qc.last_tick = tick;
}

Series& tick_series(CoreDecodeState& s, TickFamily family) {
  switch (family) {
    case TickFamily::ads:
      return s.TicksA;
    case TickFamily::battery:
      return s.TicksB;
    case TickFamily::pressure:
      return s.TicksD;
    case TickFamily::magnetometer:
      return s.TicksG;
    case TickFamily::motion:
      break;
  }
  return s.TicksM;
}

}  // namespace

void record_tick(CoreDecodeState& s, QcState& qc, TickFamily family, std::uint64_t tick) {
  push_tick(s, qc, tick_series(s, family), tick);
}

namespace {

void short_family(const PacketView& r, bool magneto, CoreDecodeState& s, QcState& qc,
                  std::vector<std::string>& warnings) {
  if (magneto) {
    s.magneto_seen = true;
    if (!s.magneto_enabled) return;
  } else {
    s.motion_seen = true;
    if (!s.motion_enabled) return;
  }
  const std::size_t c = magneto ? 3 : 7;
  if (auto w = adapter_core::short_family_size_warning(r.payload.size(), c, r.offset)) {
    warnings.push_back(std::move(*w));
    return;
  }
  const auto b = r.payload;
  push_tick(s, qc, magneto ? s.TicksG : s.TicksM, read_u32(b, 0));
  if (magneto) {
    Series* ch[] = {&s.magX, &s.magY, &s.magZ};
    for (std::size_t k = 0; k < 3; ++k) ch[k]->push_back(read_i16(b, 4 + 2 * k));
  } else {
    Series* ch[] = {&s.MXR, &s.MYR, &s.MZR, &s.GyroX, &s.GyroY, &s.GyroZ, &s.MotAux};
    for (std::size_t k = 0; k < 7; ++k) ch[k]->push_back(read_i16(b, 4 + 2 * k));
  }
}

// b: the 28-byte payload of an unflagged 'A' record.
[[gnu::always_inline]] inline void decode_ads(std::span<const std::uint8_t> b, CoreDecodeState& s,
                                              QcState& qc) {
  s.ads_seen = true;
  push_tick(s, qc, s.TicksA, read_u32(b, 0));
  adapter_core::push_mapped_channel_values(b, s);
}

void decode_one(const PacketView& r, CoreDecodeState& s, QcState& qc,
                std::vector<std::string>& warnings) {
  if (!r.crc_ok) [[unlikely]]
    warnings.push_back(fmt::format("crc mismatch at offset {}", r.offset));
  const auto b = r.payload;
  switch (r.tag) {
    case 'A':
      if (r.flag) {
        if (auto v = format_kvd::parse_json_cstr(b))
          s.ads_channel_map = adapter_core::parse_ads_channel_map(*v);
        return;
      }
      if (b.size() != 28) {
        s.ads_seen = true;
        warnings.push_back(
            fmt::format("unexpected ADS payload size {} at offset {}", b.size(), r.offset));
        return;
      }
      decode_ads(b, s, qc);
      return;
    case 'B':
      if (r.flag) return;
      s.battery_seen = true;
      if (b.size() != 8) {
        warnings.push_back(
            fmt::format("unexpected BAT payload size {} at offset {}", b.size(), r.offset));
        return;
      }
      push_tick(s, qc, s.TicksB, read_u32(b, 0));
      s.BAT.push_back(read_i32(b, 4));
      return;
    case 'C':
      if (b.size() >= 12) s.clock_anchors.push_back({read_u32(b, 0), read_i64(b, 4)});
      return;
    case 'D':
      if (r.flag) return;
      s.pressure_seen = true;
      if (b.size() != 12) {
        warnings.push_back(
            fmt::format("unexpected pressure payload size {} at offset {}", b.size(), r.offset));
        return;
      }
      push_tick(s, qc, s.TicksD, read_u32(b, 0));
      s.P_sc.push_back(read_i32(b, 4));
      s.T_sc.push_back(read_i32(b, 8));
      return;
    case 'G':
    case 'M':
      if (!r.flag) short_family(r, r.tag == 'G', s, qc, warnings);
      return;
    case 'H':
      if (auto v = format_kvd::parse_json_cstr(b); v && v->is_object())
        s.file_header = std::move(v->as_object());
      return;
    case 'I':
      if (b.size() < 4) return;
      s.marker_records.push_back(
          {format_kvd::cstr_payload_to_string(b.subspan(4)), read_u32(b, 0)});
      ++s.marker_count;
      ++qc.counters.markers;
      return;
    default:
      return;
  }
}

}  // namespace

void decode_core_record(const PacketView& r, CoreDecodeState& s, QcState& qc,
                        std::vector<std::string>& warnings) {
  decode_one(r, s, qc, warnings);
}

void decode_core_record(const format_kvd::FramedPacket& p, CoreDecodeState& s, QcState& qc,
                        std::vector<std::string>& warnings) {
  PacketView v;
  v.framing = p.framing;
  v.payload = p.payload;
  v.offset = p.offset;
  v.length = p.length;
  v.flag = p.flag;
  v.crc_ok = p.crc_ok;
  v.tag = p.tag;
  v.core_field = p.core_field;
  v.next_offset = p.offset + p.length;
  decode_core_record(v, s, qc, warnings);
}

void CoreStreamFramer::push_and_decode(std::span<const std::uint8_t> chunk,
                                       CoreDecodeContext& ctx) {
  if (chunk.empty() && c_.buffer.empty()) return;
  format_kvd::framer_push(
      c_, chunk,
      [](std::span<const std::uint8_t> b, std::size_t i) {
        return format_kvd::probe_packet(b, i, format_kvd::DeviceFamily::core);
      },
      [&](const PacketView& v) {
        ++ctx.packet_count;
        if (ctx.core_tag_seen && v.crc_ok && is_core_only_tag(v.tag)) *ctx.core_tag_seen = true;
        // Clean ADS records are most of a session: decoded here, inside the scan loop.
        if (v.tag == 'A' && !v.flag && v.crc_ok && v.payload.size() == 28) [[likely]]
          decode_ads(v.payload, ctx.state, ctx.qc);
        else
          decode_one(v, ctx.state, ctx.qc, ctx.warnings);
      });
}

}  // namespace tzor::api
