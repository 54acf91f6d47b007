#include "tzor/api/decode/decode_core.hpp"

#include <algorithm>
#include <limits>

#include "tzor/adapter_core/core_payload.hpp"
#include "tzor/format_kvd/framer_scan.hpp"

namespace tzor::api::decode {

using adapter_core::AdsFrame;
using adapter_core::CoreFamily;
using adapter_core::Series;

bool is_core_only_tag(std::uint8_t tag) {
  return tag == 'A' || tag == 'B' || tag == 'G' || tag == 'M';
}

namespace {

// ADS records, most of a session, give six values each: they are gathered here and appended to
// their lists a run at a time, a plain store each instead of six growing lists' checks per
// record. The count is 16-bit so that no store of a value or a counter can alias it.
struct AdsBatch {
  static constexpr std::uint16_t kSize = 512;
  std::uint16_t n = 0;
  std::int32_t ticks[kSize], ecg[kSize], v2ecg[kSize], z0[kSize], scl[kSize], visrc[kSize];
};

// The channel road: values into the channel lists, ticks into the quality accumulator. The ADS
// frame gives the mapped channels only. Inlined into the streaming scan loop below. Callers
// append what the sink still holds with flush() once they are done with it.
struct ChannelSink {
  CoreDecodeState& s;
  QualityAccumulator& qc;
  // The channel map resolved: taken from the state, renewed when an ADS info record sets it.
  adapter_core::AdsSources from;
  AdsBatch batch;
  bool crc_ok = true;  // the current record's

  ChannelSink(CoreDecodeState& state, QualityAccumulator& quality)
      : s(state), qc(quality), from(adapter_core::resolve_ads_sources(state.ads_channel_map)) {}

  static std::int32_t tick_value(std::uint64_t tick) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::min(tick, kMax));
  }

  [[gnu::always_inline]] void push_tick(Series& ticks, std::uint64_t tick) {
    ticks.push_back(tick_value(tick));
    ++s.sample_count;
    qc.tick(tick);
  }

  void flush() {
    const std::size_t n = batch.n;
    auto append = [n](Series& to, const std::int32_t* from) {
      to.insert(to.end(), from, from + n);
    };
    append(s.TicksA, batch.ticks);
    append(s.ECG, batch.ecg);
    append(s.V2ecg, batch.v2ecg);
    append(s.Z0, batch.z0);
    append(s.SCL, batch.scl);
    append(s.Visrc, batch.visrc);
    batch.n = 0;
  }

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
    const std::uint32_t tick = f.tick();
    const auto v = adapter_core::ads_channel_values(f.bytes, from);
    const std::size_t k = batch.n;
    if (!crc_ok) [[unlikely]]
      s.damaged_ads_ticks.push_back(s.TicksA.size() + k);
    batch.ticks[k] = tick_value(tick);
    batch.ecg[k] = v[0];
    batch.v2ecg[k] = v[1];
    batch.z0[k] = v[2];
    batch.scl[k] = v[3];
    batch.visrc[k] = v[4];
    ++s.sample_count;
    qc.tick(tick);
    if (++batch.n == AdsBatch::kSize) [[unlikely]]
      flush();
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
  // N tells the family: three magnetometer channels, seven motion channels.
  template <std::size_t N>
  [[gnu::always_inline]] void short_frame(CoreFamily, const adapter_core::ShortFrame<N>& r) {
    static_assert(N == adapter_core::kMagnetometerChannels || N == adapter_core::kMotionChannels);
    if constexpr (N == adapter_core::kMagnetometerChannels) {
      push_tick(s.TicksG, r.tick);
      s.magX.push_back(r.values[0]);
      s.magY.push_back(r.values[1]);
      s.magZ.push_back(r.values[2]);
    } else {
      push_tick(s.TicksM, r.tick);
      s.MXR.push_back(r.values[0]);
      s.MYR.push_back(r.values[1]);
      s.MZR.push_back(r.values[2]);
      s.GyroX.push_back(r.values[3]);
      s.GyroY.push_back(r.values[4]);
      s.GyroZ.push_back(r.values[5]);
      s.MotAux.push_back(r.values[6]);
    }
  }
  void anchor(std::uint32_t tick, std::int64_t time_us) {
    s.clock_anchors.push_back({tick, time_us});
  }
  void marker(std::uint32_t tick, std::string label) {
    s.marker_records.push_back({std::move(label), tick});
    ++s.marker_count;
    qc.marker();
  }
  void ads_info(json::Value&& v) {
    s.ads_channel_map = adapter_core::parse_ads_channel_map(v);
    from = adapter_core::resolve_ads_sources(s.ads_channel_map);
  }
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
  sink.crc_ok = r.crc_ok;
  adapter_core::decode_core_tags(r, sink, warnings);
  sink.flush();
}

void decode_core_record(const format_kvd::FramedPacket& p, CoreDecodeState& s,
                        QualityAccumulator& qc, std::vector<std::string>& warnings) {
  ChannelSink sink{s, qc};
  sink.crc_ok = p.crc_ok;
  adapter_core::decode_core_tags(p, sink, warnings);
  sink.flush();
}

void settle_damaged_ads_ticks(CoreDecodeState& s) {
  Series& t = s.TicksA;
  const std::vector<std::size_t>& bad = s.damaged_ads_ticks;
  const std::size_t n = t.size();
  // A trusted step next to a run: the tick interval there, or 1 ms when it is not a plain one.
  auto step_at = [&](std::size_t from) -> std::int64_t {
    if (from + 1 >= n) return 1;
    const std::int64_t d = static_cast<std::int64_t>(t[from + 1]) - t[from];
    return d >= 1 && d <= 1000 ? d : 1;
  };
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
  };
  for (std::size_t i = 0; i < bad.size();) {
    // One run of damaged samples [first, end), with the trusted samples around it.
    const std::size_t first = bad[i];
    std::size_t end = first + 1;
    for (++i; i < bad.size() && bad[i] == end; ++i) ++end;
    if (first >= n) break;
    end = std::min(end, n);
    const bool before = first > 0, after = end < n;
    for (std::size_t k = first; k < end; ++k) {
      std::int64_t v = t[k];
      if (before && after) {
        const std::int64_t a = t[first - 1], b = t[end];
        const auto span = static_cast<std::int64_t>(end - first + 1);
        const auto at = static_cast<std::int64_t>(k - first + 1);
        // Neighbours that agree share the run out between them; otherwise the run goes on from
        // the sample before it.
        v = b >= a && b - a <= span * 1000 ? a + (b - a) * at / span
                                           : a + at * (first >= 2 ? step_at(first - 2) : 1);
      } else if (before) {
        v = static_cast<std::int64_t>(t[first - 1]) +
            static_cast<std::int64_t>(k - first + 1) * (first >= 2 ? step_at(first - 2) : 1);
      } else if (after) {
        v = static_cast<std::int64_t>(t[end]) - static_cast<std::int64_t>(end - k) * step_at(end);
      }
      t[k] = clamp(v);
    }
  }
  s.damaged_ads_ticks.clear();
}

void CoreStreamFramer::push_and_decode(std::span<const std::uint8_t> chunk,
                                       CoreDecodeContext& ctx) {
  if (chunk.empty() && c_.buffer.empty()) return;
  ChannelSink sink{ctx.state, ctx.qc};
  // Every record framed is counted by the framer too: the count is added once, after.
  const std::uint64_t framed_before = c_.packets;
  format_kvd::framer_push(
      c_, chunk,
      [](std::span<const std::uint8_t> b, std::size_t i) {
        return format_kvd::probe_packet(b, i, format_kvd::DeviceFamily::core);
      },
      [&](const PacketView& v) {
        if (ctx.core_tag_seen && v.crc_ok && is_core_only_tag(v.tag)) *ctx.core_tag_seen = true;
        sink.crc_ok = v.crc_ok;
        adapter_core::decode_core_payload(v, sink, ctx.warnings);
      });
  sink.flush();
  ctx.packet_count += c_.packets - framed_before;
}

}  // namespace tzor::api::decode
