/*
 * Gives decoded events a wall-clock time from the clock anchors found among them. The anchors are
 * gathered and sorted by tick, then each sample or marker without a time gets one, interpolated
 * between its neighbouring anchors or extended from the nearest end.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "tzor/api/decode/decode_session.hpp"

namespace tzor::api::decode {

using adapter_core::ClockAnchor;
using adapter_core::Marker;
using adapter_core::Sample;

std::vector<AnchorPoint> collect_clock_anchors(const std::vector<DecodedEvent>& events) {
  std::vector<AnchorPoint> out;
  for (const auto& e : events)
    if (const auto* a = std::get_if<ClockAnchor>(&e)) out.push_back({a->tick, a->time_us});
  // Stable, so anchors on the same tick keep their order in the recording.
  std::stable_sort(out.begin(), out.end(),
                   [](const AnchorPoint& a, const AnchorPoint& b) { return a.tick < b.tick; });
  return out;
}

namespace {

std::int64_t linear(std::uint64_t t, const AnchorPoint& a) {
  // Wrapping signed 64-bit arithmetic, done on the unsigned bit patterns.
  const std::uint64_t d = t - a.tick;
  // One tick counts as 1000 us. With an anchor at tick 1000 and 5000000 us, tick 1500 gives
  // 5500000, and tick 900 wraps round to the right 4900000.
  return static_cast<std::int64_t>(d * 1000u + static_cast<std::uint64_t>(a.time_us));
}

std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  // Casting a double outside the 64-bit range is undefined; -2^63 itself still fits.
  if (v >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

// The anchors must be sorted by tick. Between 1000 at 5000000 us and 2000 at 6100000 us, tick 1500
// gives 5550000.
std::optional<std::int64_t> tick_to_unix_us(std::uint64_t t, std::span<const AnchorPoint> a) {
  if (a.empty()) return std::nullopt;
  if (a.size() == 1 || t <= a[0].tick) return linear(t, a[0]);
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i].tick <= t && t <= a[i + 1].tick) {
      if (a[i].tick == a[i + 1].tick) return a[i].time_us;
      const double ratio =
          static_cast<double>(t - a[i].tick) / static_cast<double>(a[i + 1].tick - a[i].tick);
      const auto dt = static_cast<std::int64_t>(static_cast<std::uint64_t>(a[i + 1].time_us) -
                                                static_cast<std::uint64_t>(a[i].time_us));
      const double v = static_cast<double>(a[i].time_us) + ratio * static_cast<double>(dt);
      return saturate(std::round(v));
    }
  }
  return linear(t, a.back());
}

void attach_wall_clock(std::vector<DecodedEvent>& events) {
  const std::vector<AnchorPoint> anchors = collect_clock_anchors(events);
  // Without anchors every event stays as it was.
  if (anchors.empty()) return;
  for (auto& e : events) {
    if (auto* s = std::get_if<Sample>(&e)) {
      if (!s->time_us) s->time_us = tick_to_unix_us(s->tick, anchors);
    } else if (auto* m = std::get_if<Marker>(&e)) {
      if (!m->time_us) m->time_us = tick_to_unix_us(m->tick, anchors);
    }
  }
}

}  // namespace tzor::api::decode
