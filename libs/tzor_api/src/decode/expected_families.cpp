/*
 * Reports which channel families occur among the samples without the channels expected of them.
 * The overload taking samples turns them into two lookups, one for families and one for value
 * names, and the overload taking lookups applies the rules. Messages come out in the fixed order
 * of the checks, and a family that does not occur gives no message.
 */
#include "tzor/api/decode/expected_families.hpp"

#include <initializer_list>
#include <set>
#include <string_view>

namespace tzor::api::decode {

std::vector<std::string> missing_expected_channel_families(
    std::span<const adapter_core::Sample* const> samples) {
  // These views point into the samples, which must stay alive until the call returns.
  std::set<std::string_view> families;
  for (const auto* s : samples) families.insert(s->family);
  return missing_expected_channel_families(
      [&](std::string_view family) { return families.contains(family); },
      [&](std::string_view name) {
        for (const auto* s : samples)
          if (s->values.find(name) != s->values.end()) return true;
        return false;
      });
}

std::vector<std::string> missing_expected_channel_families(
    const std::function<bool(std::string_view family)>& has_family,
    const std::function<bool(std::string_view name)>& has_value) {
  const auto& present = has_value;
  auto either = [&](std::string_view a, std::string_view b) { return present(a) || present(b); };
  std::vector<std::string> out;
  auto check = [&](std::string_view family, auto requirement, const char* message) {
    if (has_family(family) && !requirement()) out.emplace_back(message);
  };
  check(
      "battery", [&] { return either("BAT", "battery_raw"); }, "battery:not materialized");
  // Both channels must be present here, while battery is satisfied by either of its names.
  check(
      "pressure", [&] { return present("P_sc") && present("T_sc"); }, "pressure:not materialized");
  check(
      "magneto",
      [&] { return either("magX", "mag_x") && either("magY", "mag_y") && either("magZ", "mag_z"); },
      "magneto:missing axes");
  check(
      "motion",
      [&] {
        return either("MXR", "accel_x") && either("MYR", "accel_y") && either("MZR", "accel_z");
      },
      "motion:missing accel axes");
  return out;
}

}  // namespace tzor::api::decode
