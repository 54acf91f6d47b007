#pragma once
// The numeric building blocks of the motion files: zero-phase biquad passes, the tabled 1 Hz
// high-pass, a linear resampler to 30 Hz and two chunk reducers. Each returns a new sequence and
// never fails; parameters it cannot use give the input back unchanged, or nothing, as stated.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tzor/api/bundle/shared_routines.hpp"

namespace tzor::api::managed::support {

// Forward over the reversed lead-in x[t-1] … x[0] then x, the first t outputs dropped; then the
// reverse pass from rest. t is clamped to n - 1.
std::vector<double> zero_phase_biquad(std::span<const double> x,
                                      const bundle::BiquadCoefficients& c, std::uint64_t lead_in);

// Second-order 20 Hz low-pass, forward and backward; unchanged at fs <= 40 Hz or interval 0.
std::vector<double> lowpass_20hz_zero_phase(std::span<const double> x, std::uint64_t interval_us);
bundle::BiquadCoefficients lowpass_20hz_coefficients(double fs);

// Band-pass from 0.25 Hz to `upper`, forward and backward; unchanged unless 0.25 < upper < fs/2.
std::vector<double> bandpass_zero_phase(std::span<const double> x, double fs, double upper);
bundle::BiquadCoefficients bandpass_coefficients(double fs, double upper);

// b0 = b4, b1 = b3, b2, then a1 … a4.
struct Highpass4Coefficients {
  double b0, b1, b2, a1, a2, a3, a4;
};
// The table row for exactly 1000, 2000, 4000, 10000 or 100000 µs.
std::optional<Highpass4Coefficients> highpass_1hz_coefficients(std::uint64_t interval_us);
// One forward pass primed with x[0]; unchanged at an interval without a table row.
std::vector<double> highpass_1hz_butterworth4(std::span<const double> x, std::uint64_t interval_us);

// Linear interpolation on a 30 Hz grid from the first sample; empty for fs not finite above 0.
std::vector<double> resample_to_30hz(std::span<const double> x, double fs);
// m = floor((n - 1) / fs * 30) + 1, the count resample_to_30hz gives (n >= 2).
double resampled_30hz_count(std::size_t n, double fs);

// One mean (of the values, or of their magnitudes) per chunk; the last chunk may be shorter.
std::vector<double> chunk_means(std::span<const double> x, std::uint64_t size);
std::vector<double> chunk_mean_abs(std::span<const double> x, std::uint64_t size);

// max(1, round(count_per_second_us / interval)), halves away, saturating: samples per chunk of
// `span_us` at the interval.
std::uint64_t samples_per_span(double span_us, std::uint64_t interval_us);

}  // namespace tzor::api::managed::support
