#pragma once
// The channel form of a core session: one signed 32-bit list per named channel and one tick
// list per family, filled record by record.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/adapter_core/core_payload.hpp"
#include "tzor/adapter_core/decode.hpp"
#include "tzor/json/value.hpp"

namespace tzor::adapter_core {

// Frame positions (0..6 inside a 28-byte ADS frame; larger ones lie outside it).
struct AdsChannelMap {
  std::optional<std::uint64_t> Z0;
  std::optional<std::uint64_t> V2ecg;
  std::optional<std::uint64_t> ECG;
  std::optional<std::uint64_t> Visrc;
  std::optional<std::uint64_t> SCL;
  friend bool operator==(const AdsChannelMap&, const AdsChannelMap&) = default;
};

struct MarkerRecord {
  std::string label;
  std::uint32_t tick = 0;
  friend bool operator==(const MarkerRecord&, const MarkerRecord&) = default;
};

struct AnchorPoint {
  std::uint64_t tick = 0;
  std::int64_t time_us = 0;
  friend bool operator==(const AnchorPoint&, const AnchorPoint&) = default;
};

using Series = std::vector<std::int32_t>;

struct CoreDecodeState {
  std::optional<json::Object> file_header;
  std::optional<AdsChannelMap> ads_channel_map;
  Series TicksA, TicksB, TicksD, TicksG, TicksM;
  Series ECG, V2ecg, Z0, SCL, Visrc;
  Series BAT;
  Series P_sc, T_sc;
  Series magX, magY, magZ;
  Series MXR, MYR, MZR, GyroX, GyroY, GyroZ, MotAux;
  std::vector<MarkerRecord> marker_records;
  std::vector<AnchorPoint> clock_anchors;
  std::uint64_t sample_count = 0;
  std::uint64_t marker_count = 0;
  bool ads_seen = false, battery_seen = false, pressure_seen = false, magneto_seen = false,
       motion_seen = false;
  bool magneto_enabled = true, motion_enabled = true;
};

struct NamedSeries {
  std::string_view name;
  const Series* values;
};
// All 23 lists by name: the five tick lists, then the channels in family order.
std::array<NamedSeries, 23> named_series(const CoreDecodeState& s);

std::optional<AdsChannelMap> parse_ads_channel_map(const json::Value& ads_info);
// frame: the 28-byte payload of an unflagged 'A' record, read as seven signed 32-bit values.
// Inline: it runs once per ADS record, the bulk of a session.
[[gnu::always_inline]] inline void push_mapped_channel_values(std::span<const std::uint8_t> frame,
                                                              CoreDecodeState& s) {
  const AdsFrame f{frame};
  auto w = [&](std::size_t k) { return f.word(k); };
  std::int32_t ecg, v2, z0, visrc, scl;
  if (!s.ads_channel_map) {
    ecg = w(5);
    v2 = w(3);
    z0 = visrc = scl = w(4);
  } else {
    const AdsChannelMap& m = *s.ads_channel_map;
    auto at = [&](const std::optional<std::uint64_t>& p) -> std::optional<std::int32_t> {
      if (p && *p <= 6) return w(static_cast<std::size_t>(*p));
      return std::nullopt;
    };
    ecg = at(m.ECG).value_or(0);
    v2 = at(m.V2ecg).value_or(0);
    z0 = at(m.Z0).value_or(0);
    visrc = at(m.Visrc).value_or(z0);
    scl = at(m.SCL).value_or(visrc);
  }
  s.ECG.push_back(ecg);
  s.V2ecg.push_back(v2);
  s.Z0.push_back(z0);
  s.SCL.push_back(scl);
  s.Visrc.push_back(visrc);
}
void reserve_channel_capacity(CoreDecodeState& s, std::size_t n);

}  // namespace tzor::adapter_core
