#include "tzor/api/decode/channels.hpp"

#include <algorithm>

namespace tzor::api::export_bundle {

std::vector<double> positive_tick_deltas(std::span<const std::int32_t> ticks) {
  std::vector<double> out;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks[i]) -
                                             static_cast<std::uint32_t>(ticks[i - 1]));
    if (d > 0) out.push_back(static_cast<double>(d));
  }
  return out;
}

std::optional<double> median_tick_interval(std::span<const std::int32_t> ticks) {
  std::vector<double> d = positive_tick_deltas(ticks);
  if (d.empty()) return std::nullopt;
  const std::size_t mid = d.size() / 2;
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid), d.end());
  const double upper = d[mid];
  if (d.size() % 2 == 1) return upper;
  const double lower = *std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

std::optional<std::string_view> tick_file_for_source(std::string_view family) {
  if (family == "ads") return "TicksA";
  if (family == "motion") return "TicksM";
  if (family == "battery") return "TicksB";
  if (family == "magneto") return "TicksG";
  if (family == "pressure") return "TicksD";
  return std::nullopt;
}

std::optional<std::span<const std::int32_t>> tick_values_for(const DecodedSession& session,
                                                             std::string_view tick_file) {
  const auto& c = session.channels;
  if (tick_file == "TicksA") return std::span<const std::int32_t>(c.TicksA);
  if (tick_file == "TicksB") return std::span<const std::int32_t>(c.TicksB);
  if (tick_file == "TicksD") return std::span<const std::int32_t>(c.TicksD);
  if (tick_file == "TicksG") return std::span<const std::int32_t>(c.TicksG);
  if (tick_file == "TicksM") return std::span<const std::int32_t>(c.TicksM);
  return std::nullopt;
}

}  // namespace tzor::api::export_bundle
