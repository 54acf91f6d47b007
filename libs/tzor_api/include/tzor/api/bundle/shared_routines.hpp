#pragma once
// Small routines the analyses and bundle writers share with the pipeline driver.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/device_family.hpp"

namespace tzor::api::bundle {

struct BiquadCoefficients {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // a0 is 1
};

// Direct form I: ((b0·x[n] + b1·x[n−1]) + b2·x[n−2]) − a1·y[n−1] − a2·y[n−2].
std::vector<double> biquad_filter(const std::vector<double>& x, const BiquadCoefficients& c);

// Copies a file, or a folder with everything in it. A link is recreated as a link with the same
// target and never followed, so a link to a home folder or to an ancestor copies as one entry.
std::expected<void, WorkerError> copy_dir_recursive(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// Stable, by bytes.
void sort_strings(std::vector<std::string>& texts);

// Appends the named catalogue channel with the values (flagged); absent or empty values, or a
// name the catalogue does not know, leave the list as it was.
void push_direct_channel(std::vector<decode::BundleChannel>& channels, std::string_view name,
                         std::optional<std::vector<std::int32_t>> values);

// "Wrist" or "Core".
std::string_view device_family_text(format_kvd::DeviceFamily f);

}  // namespace tzor::api::bundle
