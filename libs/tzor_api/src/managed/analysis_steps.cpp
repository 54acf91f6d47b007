#include "tzor/api/managed/analysis_steps.hpp"

#include <algorithm>
#include <cmath>

#include "tzor/api/bundle/utilities.hpp"

namespace tzor::api::managed {

RespirationRecords empty_respiration_records(const RespirationRecordInputs& in) {
  static constexpr std::string_view kLowCount =
      "Respiration cycle count is low; managed respiration metrics may be unstable.";
  RespirationRecords r;
  r.metrics.validation_warnings = {std::string(kLowCount)};
  r.debug.dz_sample_count = in.dz_sample_count;
  r.debug.tick_count = in.dz_tick_count;
  // Copied after the metrics list is filled, so both records carry the same warning.
  r.debug.validation_warnings = r.metrics.validation_warnings;
  return r;
}

namespace {

// Present, finite and not negative; zero passes, while NaN and infinity don't.
bool valid_value(const std::optional<double>& v) {
  return v && std::isfinite(*v) && !(*v < 0);
}

// Tests both bounds with one unsigned comparison, ends included. A time one microsecond before
// kPlausibleFromUs gives -1, which becomes the largest 64-bit value and fails the test.
bool plausible_time(std::int64_t t) {
  return static_cast<std::uint64_t>(t - bundle::kPlausibleFromUs) <=
         static_cast<std::uint64_t>(bundle::kPlausibleToUs - bundle::kPlausibleFromUs);
}

}  // namespace

// Fills the record in two parts: first what the inputs really say about leads, counts, averages
// and times, then fixed values stating that nothing was judged. Optional figures that fail their
// check are left at the record's defaults instead of being copied.
ManagedResultsValidation stand_in_results_plausibility(const PlausibilityInputs& in) {
  ManagedResultsValidation s;
  for (const auto& c : in.candidates) {
    s.available_ecg_leads.push_back(c.lead_name);
    s.lead_diagnostics.push_back(c.diagnostics);
  }
  // With no selected lead this is false, so "ecg" ends up among the missing domains below.
  const bool lead_plausible = in.selected && in.selected->results_plausible;
  if (in.selected) {
    s.selected_ecg_lead = in.selected->lead_name;
    s.selected_ecg_score = in.selected->score;
  }
  s.beats_results_plausible = lead_plausible;
  s.beat_detector_version = std::string(kBeatDetectorVersion);
  s.beat_count = in.beat_count;
  s.respiration_count = in.cycle_count;
  s.average_ibi_ms = in.average_ibi_ms;
  s.average_hr_bpm = in.average_hr_bpm;
  s.average_respiration_rate_bpm = in.respiration.average_respiration_rate_bpm;
  s.scl_provenance = in.scl_provenance;
  if (valid_value(in.scl_mean)) s.average_scl_us = in.scl_mean;
  // NaN, infinity, zero and negative durations are left out.
  if (std::isfinite(in.duration_s) && in.duration_s > 0) s.session_duration_seconds = in.duration_s;
  s.start_utc_valid = plausible_time(in.start_us);
  s.end_utc_valid = plausible_time(in.end_us);
  s.expected_label_row_count = in.expected_label_rows;
  s.emitted_label_row_count = in.emitted_label_rows;
  // True when fewer label rows came out than were expected: 12 expected and 10 emitted sets it,
  // and "label_metrics" then joins both the metric gaps and the missing domains. With 12 of 12 it
  // stays in neither.
  s.label_metrics_required = in.expected_label_rows > in.emitted_label_rows;

  // No verdict is established: the checks that would judge the Results are not in this worker.
  s.java_fallback_active = true;
  s.managed_respiration_source = "missing";
  s.respiration_authority = "java_fallback";
  s.validation_errors = {std::string(kStandInPlausibilityError)};
  s.managed_results_metric_gaps = {"sdnn",
                                   "rmssd",
                                   "lf",
                                   "hf",
                                   "lf_hf",
                                   "pep",
                                   "lvet",
                                   "t_wave_amplitude",
                                   "stroke_volume",
                                   "minute_volume",
                                   "nsSCRs_per_minute"};
  if (s.label_metrics_required) s.managed_results_metric_gaps.emplace_back("label_metrics");

  // The list is sorted so its order doesn't depend on the order of the checks. With landmarks
  // computed, a plausible lead and no label rows lacking, it holds aggregate_metrics, respiration,
  // results_metrics.
  std::vector<std::string> missing;
  if (!in.landmarks.landmarks_computed) missing.emplace_back("icg_parts");
  if (s.label_metrics_required) missing.emplace_back("label_metrics");
  if (!lead_plausible) missing.emplace_back("ecg");
  missing.emplace_back("respiration");      // never primary without a judgement
  missing.emplace_back("results_metrics");  // the gaps above are never empty
  missing.emplace_back("aggregate_metrics");
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  s.legacy_parity_missing_domains = std::move(missing);
  return s;
}

// The two support workers return a successful but empty outcome, not an error, so a caller sees no
// failure from them. None of the lambdas captures anything, so the table can be copied and outlive
// this call.
ManagedAnalysisSteps stand_in_managed_analysis_steps() {
  ManagedAnalysisSteps s;
  s.icg_resp_support_worker = [](const support::SupportInputs&)
      -> std::expected<support::IcgRespSupportOutcome, WorkerError> {
    return support::IcgRespSupportOutcome{};
  };
  s.motion_support_worker = [](const support::SupportInputs&)
      -> std::expected<support::MotionSupportOutput, WorkerError> {
    return support::MotionSupportOutput{};
  };
  s.detect_respiration_cycles = [](const std::optional<support::ManagedRespirationCandidate>&,
                                   std::span<const ManagedEcgBeat>) {
    return ManagedRespirationDetection{};
  };
  s.respiration_records = empty_respiration_records;
  s.build_managed_hrv_summary = [](std::span<const ManagedEcgBeat>, bool) {
    return ManagedHrvSummary{};
  };
  s.beat_landmarks = [](const EnsembleInputs&) { return BeatEnsembles{}; };
  s.build_signal_parts = [](const std::optional<ManagedSignalPartArtifact>&,
                            std::span<const decode::ManagedPelxonLabel>) {
    return std::vector<ManagedSignalPartArtifact>{};
  };
  s.steps_per_minute = [](const support::MotionSupportSummary&, double) -> std::optional<double> {
    // No value rather than 0, which would read as a measured rate.
    return std::nullopt;
  };
  s.results_table = [](const ResultsTableInputs&) { return ResultsTable{}; };
  s.results_plausibility = stand_in_results_plausibility;
  return s;
}

}  // namespace tzor::api::managed
