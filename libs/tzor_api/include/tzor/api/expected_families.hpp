#pragma once

#include <span>
#include <string>
#include <vector>

#include "tzor/adapter_core/decoded_event.hpp"

namespace tzor::api {

// Families among the samples whose channels did not materialise, in the order battery,
// pressure, magneto, motion: "battery:not materialized", "pressure:not materialized",
// "magneto:missing axes", "motion:missing accel axes".
std::vector<std::string> missing_expected_channel_families(
    std::span<const adapter_core::Sample* const> samples);

}  // namespace tzor::api
