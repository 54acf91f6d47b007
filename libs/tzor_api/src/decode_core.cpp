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

void record_tick(CoreDecodeState& s, QcState& qc, TickFamily family, std::uint64_t tick) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  const auto clamped = static_cast<std::int32_t>(std::min(tick, kMax));
  switch (family) {
    case TickFamily::ads:
      s.TicksA.push_back(clamped);
      break;
    case TickFamily::battery:
      s.TicksB.push_back(clamped);
      break;
    case TickFamily::pressure:
      s.TicksD.push_back(clamped);
      break;
    case TickFamily::magnetometer:
      s.TicksG.push_back(clamped);
      break;
    case TickFamily::motion:
      s.TicksM.push_back(clamped);
      break;
  }
  ++s.sample_count;
  ++qc.counters.records_ok;
  if (qc.last_tick && tick < *qc.last_tick) {
    qc.reasons.add(ValidationReason::tick_regression);
    ++qc.counters.records_bad;
    qc.events.push_back({tick, qc.source, fmt::format("tick {} < previous {}", tick, *qc.last_tick),
                         ValidationReason::tick_regression});
  }
  qc.last_tick = tick;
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
  record_tick(s, qc, magneto ? TickFamily::magnetometer : TickFamily::motion, read_u32(b, 0));
  if (magneto) {
    Series* ch[] = {&s.magX, &s.magY, &s.magZ};
    for (std::size_t k = 0; k < 3; ++k) ch[k]->push_back(read_i16(b, 4 + 2 * k));
  } else {
    Series* ch[] = {&s.MXR, &s.MYR, &s.MZR, &s.GyroX, &s.GyroY, &s.GyroZ, &s.MotAux};
    for (std::size_t k = 0; k < 7; ++k) ch[k]->push_back(read_i16(b, 4 + 2 * k));
  }
}

}  // namespace

void decode_core_record(const PacketView& r, CoreDecodeState& s, QcState& qc,
                        std::vector<std::string>& warnings) {
  if (!r.crc_ok) warnings.push_back(fmt::format("crc mismatch at offset {}", r.offset));
  const auto b = r.payload;
  switch (r.tag) {
    case 'A':
      if (r.flag) {
        if (auto v = format_kvd::parse_json_cstr(b))
          s.ads_channel_map = adapter_core::parse_ads_channel_map(*v);
        return;
      }
      s.ads_seen = true;
      if (b.size() != 28) {
        warnings.push_back(
            fmt::format("unexpected ADS payload size {} at offset {}", b.size(), r.offset));
        return;
      }
      record_tick(s, qc, TickFamily::ads, read_u32(b, 0));
      adapter_core::push_mapped_channel_values(b, s);
      return;
    case 'B':
      if (r.flag) return;
      s.battery_seen = true;
      if (b.size() != 8) {
        warnings.push_back(
            fmt::format("unexpected BAT payload size {} at offset {}", b.size(), r.offset));
        return;
      }
      record_tick(s, qc, TickFamily::battery, read_u32(b, 0));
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
      record_tick(s, qc, TickFamily::pressure, read_u32(b, 0));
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
  format_kvd::detail::framer_push(
      c_, chunk,
      [](std::span<const std::uint8_t> b, std::size_t i) {
        return format_kvd::probe_packet(b, i, format_kvd::DeviceFamily::core);
      },
      [&](const PacketView& v) {
        ++ctx.packet_count;
        if (ctx.core_tag_seen && v.crc_ok && is_core_only_tag(v.tag)) *ctx.core_tag_seen = true;
        decode_core_record(v, ctx.state, ctx.qc, ctx.warnings);
      });
}

}  // namespace tzor::api
