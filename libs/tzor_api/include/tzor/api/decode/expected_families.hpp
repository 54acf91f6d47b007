#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"

namespace tzor::api::decode {

// Families among the samples whose channels did not materialise, in the order battery,
// pressure, magneto, motion: "battery:not materialized", "pressure:not materialized",
// "magneto:missing axes", "motion:missing accel axes".
std::vector<std::string> missing_expected_channel_families(
    std::span<const adapter_core::Sample* const> samples);

// The same from what the samples hold: whether any sample has `family`, whether any sample
// carries the value `name`. For callers that already walked the samples once.
std::vector<std::string> missing_expected_channel_families(
    const std::function<bool(std::string_view family)>& has_family,
    const std::function<bool(std::string_view name)>& has_value);

}  // namespace tzor::api::decode
