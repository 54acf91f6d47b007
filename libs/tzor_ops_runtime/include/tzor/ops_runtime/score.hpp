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

// Codes of the rules the packet breaks, in the fixed rule order.
std::vector<std::string_view> quality_violations(const ops_protocol::DevicePacket& packet);

}  // namespace tzor::ops_runtime
