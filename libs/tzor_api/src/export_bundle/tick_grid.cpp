#include "tzor/api/export_bundle/tick_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "../log_bridge.hpp"

namespace tzor::api::export_bundle {

namespace {

std::uint32_t u32(std::int32_t v) {
  return static_cast<std::uint32_t>(v);
}
std::int32_t wrap(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::expected<std::vector<std::int32_t>, WorkerError> fill_tick_gaps(
    std::span<const std::int32_t> samples, std::span<const std::int32_t> ticks,
    bool require_consecutive, TickGapSkips* skips) {
  const std::size_t n = std::min(samples.size(), ticks.size());
  if (n == 0) return std::vector<std::int32_t>{};
  std::vector<std::int32_t> slots{samples[0]};
  // The last pair placed or averaged: every step is measured from it, so a tick that goes back
  // neither steps the grid backwards nor makes the next step invent values.
  std::size_t base = 0;
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const std::int32_t d = wrap(u32(ticks[j]) - u32(ticks[base]));
    if (d < 0) {
      if (skips) ++skips->back_steps;
      continue;
    }
    const std::size_t add = d == 0 ? 0 : static_cast<std::size_t>(d);
    if (slots.size() + add > kMaxGridSamples)
      return std::unexpected(WorkerError::plain(fmt::format(
          "TicksA gap from tick {} to tick {} at ADS record {} would take the grid past 48 hours "
          "({} samples)",
          ticks[base], ticks[j], j, kMaxGridSamples)));
    if (d == 0) {
      slots.back() = wrap(u32(samples[base]) + u32(samples[j])) / 2;
    } else if (d == 1) {
      slots.push_back(samples[j]);
    } else {
      const std::int32_t diff = wrap(u32(samples[j]) - u32(samples[base]));
      const auto step = static_cast<std::int32_t>(static_cast<std::int64_t>(diff) / d);
      std::uint32_t v = u32(samples[base]);
      for (std::int32_t k = 0; k < d; ++k) {
        v += u32(step);
        slots.push_back(wrap(v));
      }
    }
    base = j;
    if (require_consecutive && slots.size() > 1 &&
        u32(slots[slots.size() - 1]) - u32(slots[slots.size() - 2]) != 1u)
      break;
  }
  if (slots.size() == 1) return slots;
  return std::vector<std::int32_t>(slots.begin() + 1, slots.end());
}

std::expected<std::vector<std::int32_t>, WorkerError> build_ticks_a_grid(
    const DecodedSession& session, TickGapSkips* skips) {
  TickGapSkips local;
  auto grid = fill_tick_gaps(session.channels.TicksA, session.channels.TicksA, true, &local);
  if (!grid) return grid;
  if (local.back_steps != 0)
    detail::log_warning(
        fmt::format("TicksA grid: skipped {} samples stepping back", local.back_steps));
  if (skips) skips->back_steps += local.back_steps;
  return grid;
}

std::expected<std::vector<BundleChannel>, WorkerError> resample_ticks_a_channels(
    const std::vector<BundleChannel>& channels, const DecodedSession& session) {
  std::vector<BundleChannel> out;
  out.reserve(channels.size());
  for (const BundleChannel& c : channels) {
    BundleChannel copy = c;
    if (c.descriptor.tick_file == "TicksA" && !c.samples().empty()) {
      auto resampled = fill_tick_gaps(c.samples(), session.channels.TicksA, false);
      if (!resampled) return std::unexpected(std::move(resampled.error()));
      if (!resampled->empty()) copy.values = std::move(*resampled);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::expected<TickArrayMap, WorkerError> align_channels_to_ticks(
    const std::vector<BundleChannel>& channels, const DecodedSession& session,
    const std::vector<std::int32_t>* ticks_a_grid) {
  std::set<std::string_view> names;
  for (const BundleChannel& c : channels) names.insert(c.descriptor.tick_file);
  TickArrayMap map;
  for (std::string_view name : names) {
    std::vector<std::int32_t> ticks;
    if (name == "TicksA" && ticks_a_grid) {
      ticks = *ticks_a_grid;
    } else if (name == "TicksA") {
      // Unlogged: the caller that built the grid first has already warned about its skips.
      auto grid = fill_tick_gaps(session.channels.TicksA, session.channels.TicksA, true);
      if (!grid) return std::unexpected(std::move(grid.error()));
      ticks = std::move(*grid);
    } else if (auto v = tick_values_for(session, name)) {
      ticks.assign(v->begin(), v->end());
    } else {
      continue;
    }
    if (!ticks.empty()) map.emplace(std::string(name), std::move(ticks));
  }
  return map;
}

}  // namespace tzor::api::export_bundle

namespace tzor::api::export_bundle {

std::int32_t float_to_sample(double v) {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::vector<const adapter_core::Sample*> channels_on_tick_file(
    const std::vector<adapter_core::DecodedEvent>& records, std::string_view tick_file) {
  std::vector<const adapter_core::Sample*> out;
  if (tick_file.size() != 6) return out;
  for (const adapter_core::DecodedEvent& r : records) {
    const auto* s = std::get_if<adapter_core::Sample>(&r);
    if (!s) continue;
    const auto file = tick_file_for_source(s->family);
    if (file && *file == tick_file) out.push_back(s);
  }
  return out;
}

std::vector<std::int32_t> collect_channel_values(
    std::span<const adapter_core::Sample* const> records,
    std::span<const std::string_view> value_names) {
  std::vector<std::int32_t> out;
  out.reserve(records.size());
  for (const adapter_core::Sample* r : records) {
    for (std::string_view name : value_names) {
      const auto it = r->values.find(name);
      if (it == r->values.end()) continue;
      out.push_back(float_to_sample(it->second));
      break;
    }
  }
  return out;
}

std::vector<std::int32_t> accel_vector_magnitude(std::span<const std::int32_t> x,
                                                 std::span<const std::int32_t> y,
                                                 std::span<const std::int32_t> z) {
  const std::size_t n = std::min({x.size(), y.size(), z.size()});
  std::vector<std::int32_t> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double a = x[k], b = y[k], c = z[k];
    const double m = std::sqrt(a * a + b * b + c * c);
    out[k] = std::isfinite(m)
                 ? (m >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::round(m)))
                 : 0;
  }
  return out;
}

}  // namespace tzor::api::export_bundle
