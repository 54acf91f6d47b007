/*
 * Keeps a smoothed score over the devices that currently count, with a bounded history of points,
 * and lists the out-of-range fields of a packet. Both compute_score overloads feed one shared
 * loop, which filters and sums the devices and hands the totals to advance_score.
 */
#include "tzor/ops_runtime/score.hpp"

#include <algorithm>
#include <cmath>

namespace tzor::ops_runtime {

namespace {

template <class Each>
void compute(const RuntimeConfig& c, std::int64_t t, Each&& for_each_device, ScoreState& score) {
  std::uint64_t n = 0;
  std::uint64_t sum = 0;
  for_each_device([&](const DeviceState& d) {
    if (counts_toward_score(c, t, d)) {
      ++n;
      sum += d.score;
    }
  });
  advance_score(c, t, n, sum, score);
}

}  // namespace

bool counts_toward_score(const RuntimeConfig& c, std::int64_t t, const DeviceState& d) noexcept {
  // Unsigned on purpose: a device seen after t wraps to a huge age and is not counted.
  const std::uint64_t age =
      static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(d.last_seen_ms);
  // The age limit is inclusive. The debug switch waives only the quality minimum; a stale, idle or
  // too old device is still left out.
  return d.acquiring && !d.stale && age <= c.active_age_ms &&
         (c.debug_ignore_quality_gate || d.quality >= c.min_quality);
}

void advance_score(const RuntimeConfig& c, std::int64_t t, std::uint64_t counted,
                   std::uint64_t score_sum, ScoreState& score) {
  // With no counted device the mean is 0, so an existing score sinks towards 0 over successive
  // calls.
  const double mean =
      counted == 0 ? 0.0 : static_cast<double>(score_sum) / static_cast<double>(counted);
  double next = mean;
  // A last_updated_ms of 0 means there is no earlier score, so the first mean is taken unsmoothed.
  if (score.last_updated_ms != 0) {
    // The weight is per call and ignores the time elapsed. With score_tau 10, a is about 0.095, so
    // a score of 50 and a mean of 80 give about 52.9. The floor of 0.1 keeps the divisor above
    // zero.
    const double a = 1.0 - std::exp(-1.0 / std::max(c.score_tau, 0.1));
    next = mean * a + (1.0 - a) * score.current;
  }
  score.current = next;
  score.active_devices = counted;
  score.last_updated_ms = t;
  score.points.push_back(ScorePoint{t, next});
  while (score.points.size() > c.score_max_points) score.points.pop_front();
}

void compute_score(const RuntimeConfig& config, std::int64_t t,
                   std::span<const DeviceState> devices, ScoreState& score) {
  // for_each copies f, but f holds references to the counters, so the sums still reach compute.
  compute(
      config, t, [&](auto&& f) { std::for_each(devices.begin(), devices.end(), f); }, score);
}

void compute_score(const RuntimeConfig& config, std::int64_t t,
                   const std::map<std::uint16_t, DeviceState>& devices, ScoreState& score) {
  compute(
      config, t,
      [&](auto&& f) {
        for (const auto& kv : devices) f(kv.second);
      },
      score);
}

void RuntimeState::recompute_score(std::int64_t t) {
  // Without devices the score drops to 0 at once and the history is emptied, with no gradual
  // decay.
  if (devices.empty()) {
    score.current = 0.0;
    score.active_devices = 0;
    score.last_updated_ms = t;
    score.points.clear();
    return;
  }
  compute_score(config, t, devices, score);
}

std::vector<std::string_view> quality_violations(const ops_protocol::DevicePacket& p) {
  std::vector<std::string_view> out;
  // An absent field is never a violation.
  const auto above = [](const auto& opt, unsigned limit) { return opt && *opt > limit; };
  if (p.protocol_version >= 2 && above(p.hr_bpm, 240)) out.push_back("hr_out_of_range");
  if (above(p.hr_confidence, 100)) out.push_back("hr_conf_out_of_range");
  if (above(p.contact_quality, 100)) out.push_back("contact_q_out_of_range");
  if (above(p.anomaly_pct, 100)) out.push_back("anomaly_pct_out_of_range");
  if (p.score > 100) out.push_back("score_out_of_range");
  if (p.quality > 100) out.push_back("quality_out_of_range");
  if (p.motion > 100) out.push_back("motion_out_of_range");
  // 255 is let through, while 101 to 254 are reported.
  if (p.battery > 100 && p.battery != 255) out.push_back("battery_out_of_range");
  // Each of these may be 0 on its own; only all three together are reported.
  if (p.score == 0 && p.quality == 0 && p.motion == 0) out.push_back("zeroed_metrics");
  return out;
}

}  // namespace tzor::ops_runtime
