#pragma once
// A textbook peak-trough breath counter, written here and sharing nothing with the product: a
// 9-point running median, a zero-phase fourth-order Butterworth band-pass 0.1–0.8 Hz (two
// biquads by the bilinear transform, run forward and backward over 3 s of odd reflection),
// decimation to 10 Hz and the advanced-counting rule on the extremes.

#include <cstdint>
#include <span>
#include <vector>

namespace bench {

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The two sections of the band-pass f1–f2 Hz at fs Hz.
std::vector<Biquad> butterworth_band_pass(double f1, double f2, double fs);

std::vector<double> running_median9(std::span<const double> x);
std::vector<double> zero_phase(std::span<const double> x, std::span<const Biquad> sections,
                               std::size_t pad);

// Breath onsets as indices of `x` (the minimum before each counted maximum).
std::vector<std::size_t> advanced_count(std::span<const double> x);

struct CounterTimes {
  double median_s = 0, band_pass_s = 0, count_s = 0;
};

// Onsets as sample indices of the full-rate input `ohm` at 1000 Hz.
std::vector<std::size_t> count_breaths(std::span<const double> ohm, CounterTimes* times = nullptr);

}  // namespace bench
