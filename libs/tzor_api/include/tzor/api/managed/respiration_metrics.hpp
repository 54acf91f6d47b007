#pragma once
// The session's respiration metrics from its detected cycles, and the debug record that
// summarises the detector run, the candidate it ran on and the first 50 cycles.

#include <optional>
#include <span>
#include <string_view>

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

inline constexpr std::string_view kLowCycleCountWarning =
    "Respiration cycle count is low; managed respiration metrics may be unstable.";
inline constexpr std::string_view kAllCyclesRejectedWarning =
    "All managed respiration cycles were rejected by parity checks.";

// n × 60 / seconds with at least one cycle and a positive, finite duration.
std::optional<double> cycle_density_rate_bpm(std::uint64_t cycle_count, double session_seconds);

support::ManagedRespirationMetrics build_managed_respiration_metrics(
    std::span<const support::ManagedRespirationCycle> cycles, double session_seconds);

support::ManagedRespirationDebug build_respiration_debug_record(
    const support::ManagedRespirationMetrics& metrics, const ManagedRespirationDetection& detection,
    const std::optional<support::ManagedRespirationCandidate>& candidate,
    std::uint64_t dz_sample_count, std::uint64_t dz_tick_count);

// The seam member: both records of one run.
RespirationRecords respiration_records(const RespirationRecordInputs& in);

}  // namespace tzor::api::managed
