#pragma once
// Motion measures of the accelerometer axes and the pressure channel: MAD per 6-second epoch,
// steps on the acceleration magnitude, METs per epoch and altitude relative to the first
// pressure sample. Pure functions, except the two writers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/worker_error.hpp"

namespace tzor::api::managed::support {

inline constexpr double kGravity = 9.80665;

struct StepSetEntry {
  double impactValue = 0.0;  // never measured: always 0.0
  double Time = 0.0;         // µs
  friend bool operator==(const StepSetEntry&, const StepSetEntry&) = default;
};

// A raw channel with the slope and constant that make its physical values.
struct ScaledRaw {
  std::span<const std::int32_t> raw;
  double slope = 1.0, constant = 0.0;
};

// Milli-g per 6-second epoch; as many epochs as the shortest axis has.
std::vector<double> mad_xyz_per_epoch(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> z, std::uint64_t interval_us);
std::vector<double> mad_magnitude_per_epoch(std::span<const double> x, std::span<const double> y,
                                            std::span<const double> z, std::uint64_t interval_us);

// Local maxima of the magnitude above mean + max(0.3 SD, 0.001), one per spacing (1.125 s, or
// 1.675 s above 6000 candidates per minute). Times from the ticks where they reach, else
// interval × index.
std::vector<StepSetEntry> detect_steps(std::span<const double> x, std::span<const double> y,
                                       std::span<const double> z,
                                       const std::optional<ScaledRaw>& vector_magnitude,
                                       std::optional<std::span<const std::int32_t>> ticks,
                                       std::uint64_t interval_us);

struct StepImpact {
  bool any = false;
  double mean = 0.0;
};
StepImpact average_step_impact(std::span<const StepSetEntry> steps);

// No METs series is made past this many 30 Hz samples (48 hours): a corrupt interval would
// otherwise ask for an unbounded allocation.
inline constexpr std::uint64_t kMaxMetsResampledCount = 5'184'000;
// The 30 Hz sample count mets_per_epoch would need for n samples at the interval exceeds the cap.
bool mets_resampling_exceeds_cap(std::size_t n, std::uint64_t interval_us);

// One METs value per 6-second epoch of activity counts; empty without a whole epoch of samples.
std::vector<double> mets_per_epoch(std::span<const double> x, std::span<const double> y,
                                   std::span<const double> z, std::uint64_t interval_us);

// Metres relative to the first sample, 12.2 pressure units per metre.
std::vector<double> altitude_from_pressure(std::span<const double> p);

// One compact array, numbers in shortest round-trip form with ".0" when whole, null when not
// finite; creates or truncates the file; appends the name on success, else "writing {path}".
std::expected<void, WorkerError> write_mads_json(const std::filesystem::path& folder,
                                                 std::string_view name,
                                                 std::span<const double> values,
                                                 std::vector<std::string>& written);
// StepSet.json: [{"impactValue":…,"Time":…},…].
std::expected<void, WorkerError> write_stepset_json(const std::filesystem::path& folder,
                                                    std::span<const StepSetEntry> steps,
                                                    std::vector<std::string>& written);

}  // namespace tzor::api::managed::support
