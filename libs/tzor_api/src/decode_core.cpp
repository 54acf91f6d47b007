/*
 * Turns core packets, given whole or as raw stream chunks, into the channel series, clock anchors,
 * markers and metadata of a CoreDecodeState. The entry points wrap the caller's state and quality
 * accumulator in a short-lived ChannelSink, which holds only references, and the decoding ones let
 * the shared adapter_core decoder drive it. CoreStreamFramer keeps its framing state in c_ between
 * pushes, while decoded results gather in the context passed to it.
 */
#include "tzor/api/decode_core.hpp"

#include <algorithm>
#include <limits>

#include "tzor/adapter_core/core_payload.hpp"

namespace tzor::api {

using adapter_core::AdsFrame;
using adapter_core::CoreFamily;
using adapter_core::Series;

bool is_core_only_tag(std::uint8_t tag) {
  return tag == 'A' || tag == 'B' || tag == 'G' || tag == 'M';
}

namespace {

// The channel road: values into the channel lists, ticks into the quality accumulator. The ADS
// frame gives the mapped channels only. Inlined into the streaming scan loop below.
struct ChannelSink {
  CoreDecodeState& s;
  QualityAccumulator& qc;

  // The series holds 32-bit ticks, so a larger tick is stored clamped while the accumulator gets
  // it whole: 2147483648 is stored as 2147483647. sample_count rises for a tick of any family, so
  // it is no per-channel count.
  [[gnu::always_inline]] void push_tick(Series& ticks, std::uint64_t tick) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    ticks.push_back(static_cast<std::int32_t>(std::min(tick, kMax)));
    ++s.sample_count;
    qc.tick(tick);
  }

  // Notes the family as seen even when its values are not wanted. Only magnetometer and motion can
  // answer false, each by its own enable flag.
  [[gnu::always_inline]] bool take(CoreFamily f) {
    switch (f) {
      case CoreFamily::ads:
        s.ads_seen = true;
        return true;
      case CoreFamily::battery:
        s.battery_seen = true;
        return true;
      case CoreFamily::pressure:
        s.pressure_seen = true;
        return true;
      case CoreFamily::magnetometer:
        s.magneto_seen = true;
        return s.magneto_enabled;
      case CoreFamily::motion:
        break;
    }
    s.motion_seen = true;
    return s.motion_enabled;
  }

  [[gnu::always_inline]] void ads(AdsFrame f) {
    push_tick(s.TicksA, f.tick());
    adapter_core::push_mapped_channel_values(f.bytes, s);
  }
  void battery(std::uint32_t tick, std::int32_t v) {
    push_tick(s.TicksB, tick);
    s.BAT.push_back(v);
  }
  void pressure(std::uint32_t tick, std::int32_t p, std::int32_t t) {
    push_tick(s.TicksD, tick);
    s.P_sc.push_back(p);
    s.T_sc.push_back(t);
  }
  // Any family but the magnetometer is stored as motion. ch[k] has no bounds check, so N may be at
  // most 3 for the magnetometer and 7 for motion, and the pointers must stand in the order of
  // r.values.
  template <std::size_t N>
  void short_frame(CoreFamily f, const adapter_core::ShortFrame<N>& r) {
    const bool magneto = f == CoreFamily::magnetometer;
    push_tick(magneto ? s.TicksG : s.TicksM, r.tick);
    Series* const mag[] = {&s.magX, &s.magY, &s.magZ};
    Series* const motion[] = {&s.MXR, &s.MYR, &s.MZR, &s.GyroX, &s.GyroY, &s.GyroZ, &s.MotAux};
    Series* const* ch = magneto ? mag : motion;
    for (std::size_t k = 0; k < N; ++k) ch[k]->push_back(r.values[k]);
  }
  void anchor(std::uint32_t tick, std::int64_t time_us) {
    s.clock_anchors.push_back({tick, time_us});
  }
  void marker(std::uint32_t tick, std::string label) {
    s.marker_records.push_back({std::move(label), tick});
    ++s.marker_count;
    qc.marker();
  }
  void ads_info(json::Value&& v) { s.ads_channel_map = adapter_core::parse_ads_channel_map(v); }
  // A value that is not an object leaves the earlier header in place.
  void file_header(json::Value&& v) {
    if (v.is_object()) s.file_header = std::move(v.as_object());
  }
};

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

void record_tick(CoreDecodeState& s, QualityAccumulator& qc, TickFamily family,
                 std::uint64_t tick) {
  ChannelSink{s, qc}.push_tick(tick_series(s, family), tick);
}

void decode_core_record(const PacketView& r, CoreDecodeState& s, QualityAccumulator& qc,
                        std::vector<std::string>& warnings) {
  ChannelSink sink{s, qc};
  adapter_core::decode_core_tags(r, sink, warnings);
}

void decode_core_record(const format_kvd::FramedPacket& p, CoreDecodeState& s,
                        QualityAccumulator& qc, std::vector<std::string>& warnings) {
  ChannelSink sink{s, qc};
  adapter_core::decode_core_tags(p, sink, warnings);
}

void CoreStreamFramer::push_and_decode(std::span<const std::uint8_t> chunk,
                                       CoreDecodeContext& ctx) {
  // An empty chunk still reaches the framer while bytes are buffered.
  if (chunk.empty() && c_.buffer.empty()) return;
  ChannelSink sink{ctx.state, ctx.qc};
  format_kvd::framer_push(
      c_, chunk,
      [](std::span<const std::uint8_t> b, std::size_t i) {
        return format_kvd::probe_packet(b, i, format_kvd::DeviceFamily::core);
      },
      [&](const PacketView& v) {
        // Packets with a failed CRC are counted too, but the core-only flag needs a good CRC,
        // since a damaged tag byte could match one of the four letters. The flag pointer may be
        // null, and the flag is never lowered here.
        ++ctx.packet_count;
        if (ctx.core_tag_seen && v.crc_ok && is_core_only_tag(v.tag)) *ctx.core_tag_seen = true;
        adapter_core::decode_core_payload(v, sink, ctx.warnings);
      });
}

}  // namespace tzor::api
