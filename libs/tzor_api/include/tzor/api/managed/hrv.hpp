#pragma once
// Heart-rate figures of the authoritative beats: mean interval and rate, SDNN, RMSSD, and the LF
// and HF powers of the smoothness-priors detrended Welch spectrum of the 4 Hz interval series.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tzor/api/managed/analysis_steps.hpp"

namespace tzor::api::managed {

inline constexpr std::size_t kHrvSegment = 230;  // 57.5 s at 4 Hz

// Every field absent unless the lead is plausible; each field needs what its figure needs.
ManagedHrvSummary build_managed_hrv_summary(std::span<const ManagedEcgBeat> beats,
                                            bool lead_plausible);

// The detrending D·x = x − H⁻¹x of one segment, H = I + 500²·D₂ᵀD₂. The dense form multiplies by
// the shared operator D (none when H would be singular); the banded form solves the
// pentadiagonal H directly and is what the summary uses.
std::optional<std::array<double, kHrvSegment>> detrend_dense(
    std::span<const double, kHrvSegment> x);
std::array<double, kHrvSegment> detrend_banded(std::span<const double, kHrvSegment> x);

// The steps of the spectrum, for tests and the benchmark.
struct IntervalSeries {
  std::vector<double> times_us;  // -inf marks a series start
  std::vector<double> intervals_s;
};
IntervalSeries interval_series(std::span<const ManagedEcgBeat> beats);
// The accepted (time, interval) knots after the 3.5 SD editing.
IntervalSeries edited_knots(const IntervalSeries& series);
// Natural cubic spline through the knots at t0 + k·250 ms, k < count.
std::vector<double> resample_4hz(const IntervalSeries& knots, double t0_us, std::size_t count);
// Welch segment starts over N resampled values.
std::vector<std::size_t> welch_segment_starts(std::size_t n);

}  // namespace tzor::api::managed
