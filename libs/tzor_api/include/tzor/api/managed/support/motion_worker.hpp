#pragma once
// The motion support worker: the derived motion files of the staging folder (filtered axes, AV,
// MAD, steps, METs, motility intensity, altitude) and the motion summary the Results read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tzor/api/managed/support/support_workers.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::managed::support {

// Raw × slope + constant per sample.
std::vector<double> physical_values(const decode::BundleChannel& channel);

// The lower median of the first 64 positive tick steps of the channel's tick file, in µs; 1000
// without a tick array; the channel's dwDivider without a positive step.
std::uint64_t motion_sample_interval_us(const decode::DecodedSession& session,
                                        const decode::BundleChannel& x_axis);

// Nearest count of (v − constant) / slope, halves away, saturating; 0 for a value that is not
// finite, and for every value when the slope is 0 or not a number.
std::int32_t back_to_raw(double v, double slope, double constant);

std::expected<MotionSupportSummary, WorkerError> motion_support(
    const std::filesystem::path& staging, const decode::DecodedSession& session,
    const ChannelMap& channels, std::vector<std::string>& written);

// motion_support with the stage timing "managed.support.motion_support".
std::expected<MotionSupportOutput, WorkerError> motion_support_worker(
    const std::filesystem::path& staging, const decode::DecodedSession& session,
    const ChannelMap& channels);

}  // namespace tzor::api::managed::support
