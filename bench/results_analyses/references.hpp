#pragma once
// Textbook references for the results benchmark; they share no code with the product.

#include <cstdint>
#include <span>
#include <vector>

namespace bench {

struct Bands {
  double lf = 0, hf = 0;  // ms²
};
// Welch over the RR series: natural cubic spline at 4 Hz, 256-sample Hann segments with 50 %
// overlap, each linearly detrended, a radix-2 FFT, one-sided periodograms scaled by the window
// power and averaged, trapezoid band powers. beat_times_s ascending.
Bands welch_bands(std::span<const double> beat_times_s);

struct Landmarks {
  double q_onset_ms = 0, t_peak_ms = 0, t_end_ms = 0, b_ms = 0, c_ms = 0, x_ms = 0;
  double t_amplitude = 0;  // ensemble units
};
// The usual picks on plain means of the windows (k ↔ k·dt − 256 ms): C the maximum of −dZ/dt in
// 40–300 ms, B the last local minimum before C within C − 120 ms, X the minimum in C + 80 …
// C + 350 ms, Q onset where the ECG's slope before R first falls below 5 % of its largest, T the
// maximum in 120–420 ms, T end by the tangent method.
Landmarks pick_landmarks(std::span<const double> ecg, double ecg_dt_ms, std::span<const double> icg,
                         double icg_dt_ms);
// Plain mean of the windows [i − m, i + o] around each R index.
std::vector<double> plain_mean(std::span<const double> series, std::span<const std::size_t> r_index,
                               std::size_t m, std::size_t o);

// A threshold step counter: the axes' magnitude, a 3 Hz zero-phase second-order Butterworth
// low-pass, peaks above mean + 0.5 SD with a 0.3 s refractory period. Sample indexes.
std::vector<std::size_t> threshold_steps(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> z, double fs);

// Metres above the first sample by the barometric formula.
std::vector<double> barometric_altitude(std::span<const double> pressure_pa);

}  // namespace bench
