#pragma once
// What a staged bundle must hold, and the check that it does before it is published.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tzor/api/worker_error.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::bundle {

struct ExpectedArtifactsOptions {
  // A managed bundle without primary beats writes no "beats.json".
  bool primary_beats = true;
  // Its motion worker writes "StepSet.json" only after a step, and "Altitude.dbin" only with the
  // accelerometer axes beside the pressure.
  bool stepset = true;
  bool altitude = true;
};

// Sorted by bytes, without duplicates; the cache state is not among them.
std::vector<std::string> expected_bundle_artifacts(std::span<const std::string> channel_names,
                                                   std::span<const std::string> tick_names,
                                                   bool managed,
                                                   const ExpectedArtifactsOptions& options = {});

struct BundleValidationCounts {
  std::uint32_t validated_channel_count = 0;
  std::uint32_t validated_tick_file_count = 0;
  friend bool operator==(const BundleValidationCounts&, const BundleValidationCounts&) = default;
};

struct BundleValidationOptions {
  ExpectedArtifactsOptions expected;
  // Names left out of the presence check (support files not yet produced).
  std::vector<std::string> presence_exempt;
};

// Reads only; the first failed check is the error ("pelxon bundle validation failed; …").
std::expected<BundleValidationCounts, WorkerError> validate_bundle(
    const std::filesystem::path& staging, std::span<const std::string> channel_names,
    std::span<const std::string> tick_names, bool managed,
    const BundleValidationOptions& options = {});

// "mon" or "mday" not an i64 integer, or a negative "year".
bool tstamp_is_invalid(const json::Value& date);

}  // namespace tzor::api::bundle
