#pragma once
// The respiration candidate of a core recording: the impedance channel despiked, then a
// zero-phase 0.05 Hz band-pass whose upper corner follows the heart rate once per second (at a
// 1 ms sample interval only), a fixed 0.1–0.4 Hz band-pass when that comes out flat, and one
// sample kept per 100 ms.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tzor/api/ecg/beat_detection.hpp"
#include "tzor/api/managed/support/support_workers.hpp"

namespace tzor::api::managed::support {

using ecg::ManagedEcgBeat;

inline constexpr std::string_view kLowDynamicRangeWarning =
    "Java-faithful managed FILTDZ candidate has very low dynamic range; parity should treat this "
    "session as a filter-generation failure.";

// One row of the primary band-pass: section 1 (b0, 2·b0, b0) / (1, a1, a2), section 2
// (1, −2, 1) / (1, A1, A2), at 1000 Hz from 0.05 Hz to `high_hz`.
struct CutoffRow {
  double high_hz, b0, a1, a2, A1, A2;
};
std::span<const CutoffRow, 4> cutoff_rows();

// One row of the fallback band-pass (0.1–0.4 Hz, fourth order): b = (b0, 0, −2·b0, 0, b0).
struct FallbackRow {
  std::int64_t interval_us;
  double b0;
  std::array<double, 4> a;
};
std::span<const FallbackRow, 7> fallback_rows();

struct ArtefactPeriod {
  double start_us = 0, end_us = 0;
  friend bool operator==(const ArtefactPeriod&, const ArtefactPeriod&) = default;
};

// The primary band-pass while it runs.
struct RespirationCutoffFilter {
  double sample_interval_us = 1000;
  double low_corner_hz = 0.05, high_corner_hz = 0.4;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // section 1
  double A1 = 0, A2 = 0;                          // section 2, numerator (1, −2, 1)
  double w1 = 0, w2 = 0, v1 = 0, v2 = 0;          // delay values of the two sections
  std::uint8_t category = 0;

  static RespirationCutoffFilter at(double sample_interval_us);  // category 0
  void take_row(const CutoffRow& r);
  double step(double in) {
    const double w = in - a1 * w1 - a2 * w2;
    const double mid = b0 * w + b1 * w1 + b2 * w2;
    w2 = w1;
    w1 = w;
    const double v = mid - A1 * v1 - A2 * v2;
    const double out = v - 2.0 * v1 + v2;
    v2 = v1;
    v1 = v;
    return out;
  }
};

// The upper middle positive tick difference in µs; none when no difference is positive.
std::optional<double> median_tick_interval_us(std::span<const std::int32_t> ticks);

std::vector<ArtefactPeriod> detect_artefact_periods(std::span<const ManagedEcgBeat> beats);

// Mean of 60e6 / interval over the beat pairs in [from_us, to_us), a pair ending at a first
// beat of a series left out.
std::optional<double> mean_heart_rate_in_window(std::span<const ManagedEcgBeat> beats,
                                                double from_us, double to_us);

// The category a heart rate asks for; none at exactly 100, 130 or 160 bpm or a non-finite rate.
std::optional<std::uint8_t> requested_cutoff_category(double hr_bpm);

// What the cut-off checks read besides the filter: the series' first and last running times
// and the beats and artefact periods, prepared once for searching.
class CutoffContext {
 public:
  CutoffContext(double t0_us, double t_end_us, std::span<const ManagedEcgBeat> beats,
                std::span<const ArtefactPeriod> periods);
  // The check at running time t: nothing (and no entry) off the once-per-second schedule.
  void update(RespirationCutoffFilter& f, double t, std::string_view direction,
              std::uint64_t sample_index, std::vector<RespirationCutoffCheck>& checks) const;
  // Whether a check runs at t.
  bool scheduled(double t) const { return t > lo_ && t < hi_ && scheduled_second(t); }

 private:
  bool scheduled_second(double t) const;
  std::optional<double> mean_rate(double from, double to) const;
  bool near(double lo, double hi) const;
  double lo_, hi_;
  std::int64_t second_;
  std::span<const ManagedEcgBeat> beats_;
  bool sorted_;
  std::vector<double> starts_, ends_;
};

// True with fewer than 8 values, or when the middle half spans less than 2 counts.
bool has_low_dynamic_range(std::span<const std::int32_t> values);

// The fallback band-pass, zero phase with its mirrored head, over physical values.
std::vector<double> fallback_band_pass(std::span<const double> s, const FallbackRow& row,
                                       double sample_interval_us);

// What the candidate's making works out before it reads a beat: the source channel, its time
// base and decimation step, the despiked samples and, at a 1 ms interval, the mirrored tail and
// the filter warmed up on the mirrored head. It lets the beat-free part run while the lead
// workers are still looking for the beats.
struct DzFilterStart {
  ManagedRespirationCandidate candidate;  // the fields that need no filtering, raw values too
  std::span<const std::int32_t> raw;      // the source channel's samples, borrowed
  double t0_us = 0, t_end_us = 0;
  std::vector<std::int32_t> x;  // despiked; empty below three samples
  std::vector<double> tail;
  RespirationCutoffFilter filter;
};

// None without "DZ", without the source's ticks, with no samples or with a count mismatch.
std::optional<DzFilterStart> start_dz_filter(const decode::TickArrayMap& ticks,
                                             const ecg::ChannelMap& channels);
// The beat-steered passes and everything after them; none when the start gave none.
std::optional<ManagedRespirationCandidate> finish_dz_filter(std::optional<DzFilterStart> start,
                                                            std::span<const ManagedEcgBeat> beats);

// finish_dz_filter(start_dz_filter(ticks, channels), beats).
std::optional<ManagedRespirationCandidate> filter_dz_java_faithful(
    const decode::TickArrayMap& ticks, const ecg::ChannelMap& channels,
    std::span<const ManagedEcgBeat> beats);

}  // namespace tzor::api::managed::support
