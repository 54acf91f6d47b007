#pragma once
// One ECG lead from raw counts to the filtered lead: running-median despiking, then a
// zero-phase 0.2–20 Hz band-pass (or, at rates without a designed row, moving averages).

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tzor::api::ecg {

// One designed row: section 1 (g, 2g, g) / (1, a1, a2), section 2 (1, -2, 1) / (1, A1, A2).
struct BandPassRow {
  std::int64_t rate_hz;
  double g, two_g, a1, a2, A1, A2;
};

// Order-2 Butterworth band-passes from 0.2 to 20 Hz at 1000, 2000, 4000 and 10000 Hz.
std::span<const BandPassRow> band_pass_rows();

// Physical value to count: NaN 0, clamped to 32 bits, truncated toward zero. Inline: the
// respiration filter calls it for every sample of both its passes.
inline std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Halves away from zero into a saturating i64; NaN gives 0.
std::int64_t round_i64(double v);
// Truncated into a saturating u64; NaN and values below 0 give 0.
std::uint64_t to_u64(double v);

// Replaces isolated outliers by the running median of nine samples; fewer than nine are copied.
std::vector<std::int32_t> despike_samples(std::span<const std::int32_t> raw, double slope,
                                          double constant);

// dt in milliseconds. The row is chosen by the rate round(1000 / dt) in hertz; any other rate
// takes the moving-average fallback on the raw samples.
std::vector<double> filter_ecg_lead(std::span<const std::int32_t> raw, double dt_ms, double slope,
                                    double constant);

}  // namespace tzor::api::ecg
