#pragma once
// The aggregate score over the devices and the plausibility rules of summary packets.

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "tzor/ops_protocol/frames.hpp"
#include "tzor/ops_runtime/config.hpp"
#include "tzor/ops_runtime/state.hpp"

namespace tzor::ops_runtime {

// One computation at t: the mean score of the counted devices, smoothed, appended to the
// history. A device counts when acquiring, not stale, (u64)(t - last_seen) <= active_age_ms
// (so one seen after t does not count) and its quality passes the gate.
void compute_score(const RuntimeConfig& config, std::int64_t t,
                   std::span<const DeviceState> devices, ScoreState& score);
void compute_score(const RuntimeConfig& config, std::int64_t t,
                   const std::map<std::uint16_t, DeviceState>& devices, ScoreState& score);
// The two halves of compute_score, for a caller that already visits every device: whether d
// counts at t, then one step from the count and the sum of the counted devices' scores.
bool counts_toward_score(const RuntimeConfig& config, std::int64_t t,
                         const DeviceState& d) noexcept;
void advance_score(const RuntimeConfig& config, std::int64_t t, std::uint64_t counted,
                   std::uint64_t score_sum, ScoreState& score);

// Codes of the rules the packet breaks, in the fixed rule order.
std::vector<std::string_view> quality_violations(const ops_protocol::DevicePacket& packet);

}  // namespace tzor::ops_runtime
