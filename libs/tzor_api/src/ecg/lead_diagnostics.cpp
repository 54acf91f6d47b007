/*
 * Condenses the beats of one ECG lead into rhythm and amplitude figures, a quality score and a
 * list of reasons against using it. Peak times are in microseconds and duration in seconds. A
 * figure that cannot be computed stays unset, and the score and the reasons further down each
 * decide what an unset figure means, so the figures must be filled in first.
 */
#include "tzor/api/ecg/lead_diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "tzor/json/write.hpp"

namespace tzor::api::ecg {

namespace {

// Takes its own copy, so sorting leaves the caller's order alone.
std::optional<double> median_of(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

// Uses the larger of the raw and filtered heights, or the other one when one is NaN. Zero and
// infinite heights count as no height and stay out of the median and the variation.
std::optional<double> peak_height(const ManagedEcgBeat& b) {
  const double r = std::fabs(b.RPeakHeight), f = std::fabs(b.RPeakHeightF);
  double h;
  if (std::isnan(r))
    h = f;
  else if (std::isnan(f))
    h = r;
  else
    h = std::max(r, f);
  if (h == 0 || !std::isfinite(h)) return std::nullopt;
  return h;
}

}  // namespace

std::string fixed_decimals(double value, int decimals) {
  // The largest double has 309 digits before the point, so with sign and point the buffer leaves
  // 89 places for decimals.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

ManagedBeatLeadDiagnostics ecg_lead_diagnostics(std::string_view lead_name,
                                                std::span<const ManagedEcgBeat> beats,
                                                double duration) {
  ManagedBeatLeadDiagnostics d;
  d.lead_name = std::string(lead_name);
  d.beat_count = beats.size();
  // The fixed 1001 that finish_beats gives to out-of-range intervals counts here as well.
  for (const ManagedEcgBeat& b : beats)
    if (b.IBISuspicion && *b.IBISuspicion > 500) ++d.suspicious_count;
  if (d.beat_count > 0)
    d.suspicious_ratio =
        static_cast<double>(d.suspicious_count) / static_cast<double>(d.beat_count);

  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    const double diff = beats[i].RPeakTime - beats[i - 1].RPeakTime;
    // Repeated or backward times yield no interval, so there may be fewer intervals than beats
    // minus one.
    if (diff <= 0) continue;
    const double ms = diff / 1000;
    intervals.push_back(ms);
    // Both limits are exclusive: an interval of exactly 2400 ms or 250 ms is no gap.
    if (ms > 2400) ++d.long_gap_count;
    if (ms < 250) ++d.short_gap_count;
  }
  if (!intervals.empty()) {
    d.median_rr_ms = median_of(intervals);
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) /
                        static_cast<double>(intervals.size());
    d.average_ibi_ms = mean;
    if (mean > 0) d.average_hr_bpm = 60000 / mean;
  }
  // A NaN duration fails the first comparison; density and coverage then stay unset.
  const bool usable_duration = duration > 0 && std::isfinite(duration);
  if (usable_duration) {
    d.beat_density_bpm = static_cast<double>(d.beat_count) * 60 / duration;
    if (d.beat_count >= 2)
      d.coverage_ratio = (beats.back().RPeakTime - beats.front().RPeakTime) / 1000000 / duration;
  }
  std::vector<double> heights;
  for (const ManagedEcgBeat& b : beats)
    if (auto h = peak_height(b)) heights.push_back(*h);
  if (!heights.empty()) d.median_peak_height = median_of(heights);
  if (heights.size() >= 2) {
    double sum = 0, squares = 0;
    for (double h : heights) {
      sum += h;
      squares += h * h;
    }
    const double count = static_cast<double>(heights.size());
    const double m = sum / count;
    if (m > 0 && std::isfinite(m))
      d.peak_height_cv = std::sqrt(std::max(squares / count - m * m, 0.0)) / m;
  }
  // Starts from 100 and subtracts penalties. A suspicious ratio of 0.1, 95 bpm, two gaps, coverage
  // 0.9 and variation 0.25 cost 3.5 + 5 + 5 + 2 + 2, leaving 82.5. Unset figures cost a fixed 25
  // for density, 20 for coverage and 12 for variation. The result has no lower bound and can turn
  // negative.
  if (d.beat_count >= 2) {
    const double density_term =
        d.beat_density_bpm ? 0.25 * std::fabs(*d.beat_density_bpm - 75) : 25.0;
    const double c = d.coverage_ratio.value_or(0.0);
    const double cv_term = d.peak_height_cv ? 8 * *d.peak_height_cv : 12.0;
    d.score = 100 - 35 * d.suspicious_ratio.value_or(0.0) - density_term -
              2.5 * static_cast<double>(d.long_gap_count + d.short_gap_count) -
              20 * (1 - std::min(1.0, std::max(0.0, c))) - cv_term;
  }

  const std::string name(lead_name);
  auto& reasons = d.rejection_reasons;
  if (d.beat_count < 2)
    reasons.push_back("ECG lead " + name +
                      " does not contain enough beats to render managed Results.");
  // The negated range test also rejects NaN, which a plain comparison with each limit would let
  // through.
  if (d.beat_density_bpm && !(*d.beat_density_bpm >= 25 && *d.beat_density_bpm <= 220))
    reasons.push_back("ECG lead " + name + " has implausible beat density (" +
                      fixed_decimals(*d.beat_density_bpm, 2) + " bpm).");
  if (d.median_rr_ms && !(*d.median_rr_ms >= 250 && *d.median_rr_ms <= 2400))
    reasons.push_back("ECG lead " + name + " has implausible median RR (" +
                      fixed_decimals(*d.median_rr_ms, 2) + " ms).");
  // The ratio is unset without beats, so the count must be tested first; an empty lead is reported
  // with 0 percent.
  if (d.beat_count == 0 || *d.suspicious_ratio > 0.35)
    reasons.push_back("ECG lead " + name + " has too many suspicious beats (" +
                      fixed_decimals(d.beat_count == 0 ? 0.0 : 100 * *d.suspicious_ratio, 0) +
                      "%).");
  // The share is taken over the intervals kept above, not over the beats: 4 long gaps among 20
  // intervals are 0.2 and add this reason.
  if (!intervals.empty() &&
      static_cast<double>(d.long_gap_count) / static_cast<double>(intervals.size()) > 0.15)
    reasons.push_back("ECG lead " + name + " contains excessive long RR gaps.");
  // Unset coverage is a reason too, so a lead without a usable duration never counts as plausible.
  if (!d.coverage_ratio || *d.coverage_ratio < 0.65)
    reasons.push_back("ECG lead " + name + " does not cover enough of the session timeline.");
  // The two flags differ: two beats are enough to render, while a single reason makes the results
  // implausible.
  d.renderable = d.beat_count >= 2;
  d.results_plausible = reasons.empty();
  return d;
}

const json::Doc<ManagedBeatLeadDiagnostics>& ManagedBeatLeadDiagnostics::json_doc() {
  using T = ManagedBeatLeadDiagnostics;
  using json::field;
  static const json::Doc<T> d(
      "ManagedBeatLeadDiagnostics",
      {field<&T::lead_name>("lead_name"), field<&T::beat_count>("beat_count"),
       field<&T::suspicious_count>("suspicious_count"),
       field<&T::suspicious_ratio>("suspicious_ratio"), field<&T::long_gap_count>("long_gap_count"),
       field<&T::short_gap_count>("short_gap_count"), field<&T::median_rr_ms>("median_rr_ms"),
       field<&T::average_ibi_ms>("average_ibi_ms"), field<&T::average_hr_bpm>("average_hr_bpm"),
       field<&T::beat_density_bpm>("beat_density_bpm"), field<&T::coverage_ratio>("coverage_ratio"),
       field<&T::median_peak_height>("median_peak_height"),
       field<&T::peak_height_cv>("peak_height_cv"), field<&T::renderable>("renderable"),
       field<&T::results_plausible>("results_plausible"), field<&T::score>("score"),
       field<&T::rejection_reasons>("rejection_reasons")});
  return d;
}

void ManagedBeatLeadDiagnostics::append_json(std::string& out) const {
  out += json::write(*this);
}

}  // namespace tzor::api::ecg
