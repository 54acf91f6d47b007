#pragma once
// A small synthetic lead for the ECG tests: R waves as narrow Gaussians with a T wave, a slow
// baseline and some noise, at known peak times, on a 1 ms grid.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tzor::api::ecg::testing {

struct SyntheticLead {
  std::vector<std::int32_t> raw, ticks;
  std::vector<double> peak_ticks;  // ms
};

inline SyntheticLead synthetic_lead(std::int32_t first_tick, double seconds,
                                    const std::vector<double>& rr_ms, double amplitude = 20000,
                                    unsigned seed = 1) {
  SyntheticLead s;
  const std::size_t n = static_cast<std::size_t>(seconds * 1000);
  std::vector<double> x(n, 0.0);
  double t = 400;
  for (std::size_t b = 0; t < static_cast<double>(n) - 50; ++b) {
    s.peak_ticks.push_back(first_tick + t);
    const auto c = static_cast<std::ptrdiff_t>(t);
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, c - 60);
         k < std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n), c + 400); ++k) {
      const double d = static_cast<double>(k) - t;
      x[static_cast<std::size_t>(k)] += amplitude * std::exp(-d * d / (2 * 8.0 * 8.0)) +
                                        0.25 * amplitude * std::exp(-(d - 250) * (d - 250) / 3200);
    }
    t += rr_ms[b % rr_ms.size()];
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 150);
  for (std::size_t k = 0; k < n; ++k) {
    const double baseline = 3000 * std::sin(2 * 3.141592653589793 * 0.15 * k / 1000.0);
    s.raw.push_back(static_cast<std::int32_t>(x[k] + baseline + noise(rng)));
    s.ticks.push_back(first_tick + static_cast<std::int32_t>(k));
  }
  return s;
}

}  // namespace tzor::api::ecg::testing
