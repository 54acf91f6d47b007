#pragma once
// The channel form of a core session: one signed 32-bit list per named channel and one tick
// list per family, filled record by record.

#include <algorithm>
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
  // Positions in TicksA of the samples whose record failed its checksum, ascending: their ticks
  // cannot be trusted to place the grid, so the decode gives them the ticks their neighbours
  // expect once the stream has ended.
  std::vector<std::size_t> damaged_ads_ticks;
};

struct NamedSeries {
  std::string_view name;
  const Series* values;
};
// All 23 lists by name: the five tick lists, then the channels in family order.
std::array<NamedSeries, 23> named_series(const CoreDecodeState& s);

std::optional<AdsChannelMap> parse_ads_channel_map(const json::Value& ads_info);
// Where each mapped channel comes from, the map's rules resolved once: a frame word 0..6, or
// kZeroWord for a channel the map leaves without one.
struct AdsSources {
  static constexpr std::uint8_t kZeroWord = 7;
  std::uint8_t ecg = 5, v2ecg = 3, z0 = 4, visrc = 4, scl = 4;  // no map: the defaults
};
AdsSources resolve_ads_sources(const std::optional<AdsChannelMap>& map);

// frame: the 28-byte payload of an unflagged 'A' record, read as seven signed 32-bit values;
// the mapped channels in the order ECG, V2ecg, Z0, SCL, Visrc. Inline: it runs once per ADS
// record, the bulk of a session.
[[gnu::always_inline]] inline std::array<std::int32_t, 5> ads_channel_values(
    std::span<const std::uint8_t> frame, const AdsSources& from) {
  // Straight from the frame, the zero word by a mask: no copy of the frame to read back.
  auto w = [&](std::uint8_t k) {
    const std::int32_t v = read_i32(frame, 4 * std::size_t{std::min<std::uint8_t>(k, 6)});
    return k < AdsSources::kZeroWord ? v : 0;
  };
  return {w(from.ecg), w(from.v2ecg), w(from.z0), w(from.scl), w(from.visrc)};
}
[[gnu::always_inline]] inline void push_ads_channels(std::span<const std::uint8_t> frame,
                                                     const AdsSources& from, CoreDecodeState& s) {
  const auto v = ads_channel_values(frame, from);
  s.ECG.push_back(v[0]);
  s.V2ecg.push_back(v[1]);
  s.Z0.push_back(v[2]);
  s.SCL.push_back(v[3]);
  s.Visrc.push_back(v[4]);
}
// The same with the map of `s` resolved on every call.
void push_mapped_channel_values(std::span<const std::uint8_t> frame, CoreDecodeState& s);
void reserve_channel_capacity(CoreDecodeState& s, std::size_t n);

}  // namespace tzor::adapter_core
