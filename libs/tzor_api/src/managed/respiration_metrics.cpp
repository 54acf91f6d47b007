/*
 * Turns detected breathing cycles into session averages and a debug record. The metrics are
 * computed first, and the debug record then copies several of them and adds its own counts taken
 * straight from the cycles, along with the detector's transitions and the candidate's statistics.
 * Averages can be absent, and doubts about the data are passed on as warning texts rather than as
 * errors.
 */
#include "tzor/api/managed/respiration_metrics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tzor::api::managed {

using support::CycleMetricValues;

std::optional<double> cycle_density_rate_bpm(std::uint64_t n, double seconds) {
  // No cycles, or a length that is zero, negative or not finite, gives no rate instead of a zero.
  // As an example, 60 cycles in 240 seconds give 15 per minute.
  if (n == 0 || !std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
  return static_cast<double>(n) * 60.0 / seconds;
}

support::ManagedRespirationMetrics build_managed_respiration_metrics(
    std::span<const support::ManagedRespirationCycle> cycles, double session_seconds) {
  support::ManagedRespirationMetrics m;
  const std::uint64_t n = cycles.size();
  m.cycle_count = n;
  m.accepted_cycle_count = static_cast<std::uint64_t>(
      std::count_if(cycles.begin(), cycles.end(), support::is_accepted_cycle));
  // Both counts come from one test, so accepted and rejected cycles add up to the total.
  m.rejected_cycle_count = n - m.accepted_cycle_count;
  // This rate counts rejected cycles too and depends on the session length, unlike the mean over
  // single cycles below. The general average reported on the next line is this same value.
  m.cycle_density_respiration_rate_bpm = cycle_density_rate_bpm(n, session_seconds);
  m.average_respiration_rate_bpm = m.cycle_density_respiration_rate_bpm;
  // The member pointer selects which value of a cycle is averaged, so a new average needs only one
  // more line.
  auto mean = [&](std::optional<double> CycleMetricValues::*metric) {
    return support::metric_sum(cycles, metric).mean();
  };
  m.mean_cycle_respiration_rate_bpm = mean(&CycleMetricValues::mean_cycle_rate_bpm);
  m.average_tidal_volume_mohm = mean(&CycleMetricValues::tidal_volume_mohm);
  m.average_tidal_volume_raw = mean(&CycleMetricValues::tidal_volume_raw);
  m.average_rsa_msec = mean(&CycleMetricValues::rsa_msec);
  m.average_rsa0_msec = mean(&CycleMetricValues::rsa0_msec);
  m.average_rsa_added_msec = mean(&CycleMetricValues::rsa_added_msec);
  m.average_rsa0_added_msec = mean(&CycleMetricValues::rsa0_added_msec);
  if (n > 0) {
    // Despite the names these are fractions from 0 to 1: 3 rejected cycles out of 12 give 0.25.
    // Without cycles neither field is assigned.
    m.percent_rejected = static_cast<double>(m.rejected_cycle_count) / static_cast<double>(n);
    m.percent_artifact_free = static_cast<double>(m.accepted_cycle_count) / static_cast<double>(n);
  }
  m.inspiration_duration_ms = mean(&CycleMetricValues::inspiration_ms);
  m.expiration_duration_ms = mean(&CycleMetricValues::expiration_ms);
  m.insp_exp_ratio = mean(&CycleMetricValues::insp_exp_ratio);
  m.shortest_ibi_ms = mean(&CycleMetricValues::shortest_ibi_ms);
  m.longest_ibi_ms = mean(&CycleMetricValues::longest_ibi_ms);

  // A single rejected cycle triggers both this warning and the next, while an empty list triggers
  // only this one.
  if (n < 2) m.validation_warnings.emplace_back(kLowCycleCountWarning);
  if (n >= 1 && m.accepted_cycle_count == 0)
    m.validation_warnings.emplace_back(kAllCyclesRejectedWarning);
  // The two rates may differ by a fifth of the density rate, and by at least 0.2 for very slow
  // rates. At 15 per minute the margin is 3, so a mean of 18.5 is reported. If either rate is
  // absent there is no comparison.
  if (const auto c = m.cycle_density_respiration_rate_bpm, r = m.mean_cycle_respiration_rate_bpm;
      c && r && std::fabs(*c - *r) > std::max(*c, 1.0) * 0.2)
    m.validation_warnings.push_back(
        fmt::format("Cycle-density respiration rate ({:.2f} bpm) diverges from mean "
                    "accepted-cycle rate ({:.2f} bpm).",
                    *c, *r));
  return m;
}

support::ManagedRespirationDebug build_respiration_debug_record(
    const support::ManagedRespirationMetrics& m, const ManagedRespirationDetection& detection,
    const std::optional<support::ManagedRespirationCandidate>& candidate,
    std::uint64_t dz_sample_count, std::uint64_t dz_tick_count) {
  support::ManagedRespirationDebug d;
  d.dz_sample_count = dz_sample_count;
  d.tick_count = dz_tick_count;
  d.cycle_count = m.cycle_count;
  d.accepted_cycle_count = m.accepted_cycle_count;
  d.rejected_cycle_count = m.rejected_cycle_count;
  for (const auto& c : detection.cycles) {
    if (c.expEndSet) ++d.exp_end_set_count;
    // Both counts must differ from the marker value for the cycle to be counted as having beat
    // windows.
    if (c.shortchangeCount != support::kNoBeatWindows &&
        c.longchangeCount != support::kNoBeatWindows)
      ++d.managed_beat_windows_count;
    // Only a closed cycle with its end after its start has a rate to draw, so this count can be
    // lower than the count of closed cycles.
    if (c.expEndSet && c.inspStart < c.expEnd) ++d.renderable_rr_count;
    if (support::is_rsa_windowed(c)) ++d.renderable_rsa_count;
    if (c.expEndSet) {
      const double ms = (c.expEnd - c.inspStart) / 1000.0;
      // Durations that are zero, negative or not finite are kept out of the extremes, which stay
      // empty if no cycle qualifies.
      if (std::isfinite(ms) && ms > 0) {
        if (!d.min_cycle_duration_ms || ms < *d.min_cycle_duration_ms) d.min_cycle_duration_ms = ms;
        if (!d.max_cycle_duration_ms || ms > *d.max_cycle_duration_ms) d.max_cycle_duration_ms = ms;
      }
    }
  }
  // The source is the density rate, not the mean of the single cycles.
  d.average_respiration_rate_bpm = m.cycle_density_respiration_rate_bpm;
  d.average_rsa_msec = m.average_rsa_msec;
  d.average_rsa0_msec = m.average_rsa0_msec;
  d.average_tidal_volume_mohm = m.average_tidal_volume_mohm;
  d.average_tidal_volume_raw = m.average_tidal_volume_raw;
  if (candidate) {
    d.support_source_channel = candidate->channel_name;
    d.support_sample_time_us = candidate->sample_interval_us;
    d.support_decimation = candidate->decimation_factor;
    d.support_candidate_min = candidate->candidate_min;
    d.support_candidate_max = candidate->candidate_max;
    d.support_candidate_q1 = candidate->candidate_p25;
    d.support_candidate_q3 = candidate->candidate_p75;
    d.support_candidate_median = candidate->candidate_median;
    d.support_candidate_first_values = candidate->candidate_first_values;
    // The detector returns before filling its list when the signal is too short or too flat; the
    // candidate's own first values are shown then.
    d.support_reduced_raw_first_values = detection.first_raw_values.empty()
                                             ? candidate->decimated_raw_first_values
                                             : detection.first_raw_values;
  }
  d.support_detector_filtered_first_values = detection.first_filtered_values;
  d.detector_transitions = detection.transitions;
  d.detector_transition_summary = detection.summary;
  d.first_cycles = support::first_cycle_samples(detection.cycles);
  // The metric warnings come first and the candidate's warnings are appended after them.
  d.validation_warnings = m.validation_warnings;
  if (candidate)
    d.validation_warnings.insert(d.validation_warnings.end(), candidate->warnings.begin(),
                                 candidate->warnings.end());
  return d;
}

RespirationRecords respiration_records(const RespirationRecordInputs& in) {
  RespirationRecords r;
  // The metrics must exist before the debug record, which copies counts, averages and warnings
  // from them.
  r.metrics = build_managed_respiration_metrics(in.detection.cycles, in.duration_s);
  r.debug = build_respiration_debug_record(r.metrics, in.detection, in.candidate,
                                           in.dz_sample_count, in.dz_tick_count);
  return r;
}

}  // namespace tzor::api::managed
