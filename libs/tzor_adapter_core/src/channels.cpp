/*
 * Turns the channel formulas of a recording's ADS description into frame positions and feeds
 * frames into a decode state's series. A description goes through parse_ads_channel_map into
 * optional positions, and resolve_ads_sources replaces the empty ones by fallbacks.
 * push_mapped_channel_values does that second step again on each call, from the map held in the
 * state, so the state needs its map before the first frame is pushed.
 */
#include "tzor/adapter_core/channels.hpp"

#include <charconv>

#include "tzor/adapter_core/decode.hpp"

namespace tzor::adapter_core {

// The pointers lead into `s`, so the result must not outlive it.
std::array<NamedSeries, 23> named_series(const CoreDecodeState& s) {
  return {
      {{"TicksA", &s.TicksA}, {"TicksB", &s.TicksB}, {"TicksD", &s.TicksD}, {"TicksG", &s.TicksG},
       {"TicksM", &s.TicksM}, {"ECG", &s.ECG},       {"V2ecg", &s.V2ecg},   {"Z0", &s.Z0},
       {"SCL", &s.SCL},       {"Visrc", &s.Visrc},   {"BAT", &s.BAT},       {"P_sc", &s.P_sc},
       {"T_sc", &s.T_sc},     {"magX", &s.magX},     {"magY", &s.magY},     {"magZ", &s.magZ},
       {"MXR", &s.MXR},       {"MYR", &s.MYR},       {"MZR", &s.MZR},       {"GyroX", &s.GyroX},
       {"GyroY", &s.GyroY},   {"GyroZ", &s.GyroZ},   {"MotAux", &s.MotAux}}};
}

namespace {

// "chN" -> frame position N + 1: the first "ch", then the digits right after it.
std::optional<std::uint64_t> formula_position(std::string_view formula) {
  const auto at = formula.find("ch");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = formula.substr(at + 2);
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(rest.data(), rest.data() + n, v);
  // Too many digits for 64 bits show up in ec. The largest value is refused too, since v + 1 would
  // wrap to 0.
  if (r.ec != std::errc{} || v == UINT64_MAX) return std::nullopt;
  return v + 1;
}

}  // namespace

// An element that is no object or has no string name voids the whole map; an absent or unreadable
// formula only leaves that one position empty.
std::optional<AdsChannelMap> parse_ads_channel_map(const json::Value& ads_info) {
  const json::Value* calc = ads_info.find("calc");
  if (!calc || !calc->is_array()) return std::nullopt;
  AdsChannelMap m;
  for (const json::Value& el : calc->as_array()) {
    if (!el.is_object()) return std::nullopt;
    const json::Value* name = el.find("name");
    if (!name || !name->is_string()) return std::nullopt;
    const json::Value* formula = el.find("formula");
    const auto pos =
        formula_position(formula && formula->is_string() ? std::string_view(formula->as_string())
                                                         : std::string_view());
    const std::string& n = name->as_string();
    if (n == "Z0" || n == "Vicg") {
      m.Z0 = pos;
    } else if (n == "ECG" || n == "Vecg") {
      m.ECG = pos;
    } else if (n == "V2ecg") {
      m.V2ecg = pos;
    } else if (n == "Visrc") {
      // SCL follows Visrc unless an SCL element comes later in the array.
      m.Visrc = pos;
      m.SCL = pos;
    } else if (n == "SCL") {
      m.SCL = pos;
    }
  }
  return m;
}

AdsSources resolve_ads_sources(const std::optional<AdsChannelMap>& map) {
  AdsSources from;
  if (!map) return from;
  auto at = [](const std::optional<std::uint64_t>& p) -> std::optional<std::uint8_t> {
    // Position 6 is the last one taken: "ch5" gives 6 and is kept, "ch6" gives 7 and counts as
    // absent.
    if (p && *p <= 6) return static_cast<std::uint8_t>(*p);
    return std::nullopt;
  };
  from.ecg = at(map->ECG).value_or(AdsSources::kZeroWord);
  from.v2ecg = at(map->V2ecg).value_or(AdsSources::kZeroWord);
  from.z0 = at(map->Z0).value_or(AdsSources::kZeroWord);
  // The order matters, as each fallback is a source already resolved. With only Z0 mapped, to
  // "ch2", z0, visrc and scl all read position 3.
  from.visrc = at(map->Visrc).value_or(from.z0);
  from.scl = at(map->SCL).value_or(from.visrc);
  return from;
}

void push_mapped_channel_values(std::span<const std::uint8_t> frame, CoreDecodeState& s) {
  push_ads_channels(frame, resolve_ads_sources(s.ads_channel_map), s);
}

void reserve_channel_capacity(CoreDecodeState& s, std::size_t n) {
  for (Series* v : {&s.TicksA, &s.ECG, &s.V2ecg, &s.Z0, &s.SCL, &s.Visrc})
    v->reserve(v->size() + n);
  // The other series get an eighth of the room: n = 8000 adds 1000 places to each, n below 8 adds
  // none.
  const std::size_t m = n / 8;
  for (Series* v :
       {&s.TicksB, &s.TicksD, &s.TicksG, &s.TicksM, &s.BAT, &s.P_sc, &s.T_sc, &s.magX, &s.magY,
        &s.magZ, &s.MXR, &s.MYR, &s.MZR, &s.GyroX, &s.GyroY, &s.GyroZ, &s.MotAux})
    v->reserve(v->size() + m);
}

}  // namespace tzor::adapter_core
