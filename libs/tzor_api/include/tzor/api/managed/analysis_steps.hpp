#pragma once
// The analyses the managed bundle calls through one table of steps, and the plain records that
// cross it. The bundle writer and the analyses driver call only these members; each later
// analysis replaces its member, and stand_in_managed_analysis_steps() answers, for every
// member, the exact empty form of its result so that no document claims a measurement that was
// not made.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tzor/api/bundle/cache_state_builder.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/decode/quillmark.hpp"
#include "tzor/api/decode/tick_grid.hpp"
#include "tzor/api/ecg/lead_workers.hpp"
#include "tzor/api/managed/results_documents.hpp"
#include "tzor/api/managed/support/respiration_documents.hpp"
#include "tzor/api/managed/support/support_workers.hpp"
#include "tzor/api/timing_report.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::managed {

using bundle::ManagedResultsValidation;
using bundle::SclProvenance;
using ecg::ChannelMap;
using ecg::EcgLeadCandidate;
using ecg::LeadMap;
using ecg::ManagedBeatLeadDiagnostics;
using ecg::ManagedEcgBeat;

// What the respiration cycle detector found; the empty detection has every list empty, every
// count 0 and every optional absent.
struct ManagedRespirationDetection {
  support::ManagedRespirationTransitionSummary summary;
  std::vector<support::ManagedRespirationCycle> cycles;
  std::vector<std::int32_t> first_filtered_values, first_raw_values;
  std::vector<support::ManagedRespirationTransitionEntry> transitions;  // at most 5000
};

struct ManagedHrvSummary {
  std::optional<double> average_ibi_ms, average_hr_bpm, sdnn_ms, rmssd_ms, lf_ms2, hf_ms2,
      lf_hf_ratio;
};

struct BeatLandmarks {
  std::optional<double> pep_ms, lvet_ms, t_wave_amplitude, stroke_volume, minute_volume;
  bool landmarks_computed = false;
};

// The respiration metrics and the debug record of one run.
struct RespirationRecordInputs {
  const ManagedRespirationDetection& detection;
  const std::optional<support::ManagedRespirationCandidate>& candidate;
  std::uint64_t dz_sample_count = 0, dz_tick_count = 0;
  double duration_s = 0;
};
struct RespirationRecords {
  support::ManagedRespirationMetrics metrics;
  support::ManagedRespirationDebug debug;
};

// What the ensembles read, and what they give: the landmarks with both averaged beats, each
// built once and handed on to the signal parts.
struct EnsembleInputs {
  const ChannelMap& channels;
  const LeadMap& leads;
  const decode::TickArrayMap& ticks;
  std::span<const ManagedEcgBeat> beats;
  const std::optional<ManagedBeatLeadDiagnostics>& selected;
  std::optional<double> average_ibi_ms, average_hr_bpm;  // the session's, as its summary has them
};
struct BeatEnsembles {
  BeatLandmarks landmarks;
  std::optional<ManagedSignalPartArtifact> icg, ecg;  // dZ/dt and ECG
};

// The session frame and everything the Results rows show.
struct SessionFrame {
  std::int32_t first_tick = 0, last_tick = 0;
  std::int64_t start_us = 0, end_us = 0;
  std::string start_date, start_time, end_date, end_time;
  double duration_s = 0;
  std::string subject_id;
  friend bool operator==(const SessionFrame&, const SessionFrame&) = default;
};

struct ResultsTableInputs {
  const SessionFrame& frame;
  std::span<const decode::ManagedPelxonLabel> labels;
  std::span<const std::string_view> titles;
  const ManagedHrvSummary& hrv;
  const support::ManagedRespirationMetrics& respiration;
  const BeatLandmarks& landmarks;
  const support::MotionSupportSummary& motion;
  std::optional<double> steps_per_minute;
  std::optional<double> scl_mean;
  bool scl_usable = false;
};
struct ResultsTable {
  std::vector<std::vector<std::string>> rows;  // the session row first, then one per label
  ManagedResultsRows document;
  std::optional<double> metabolic_equivalent;
};

struct PlausibilityInputs {
  bool parity_approval = false;
  double duration_s = 0;
  std::uint64_t beat_count = 0, cycle_count = 0;
  bool motility_expected = false;
  std::optional<double> mean_motility;
  bool step_metrics_expected = false;
  std::optional<double> mean_step_impact, steps_per_minute, metabolic_equivalent;
  const BeatLandmarks& landmarks;
  std::optional<double> average_ibi_ms, average_hr_bpm;
  const support::ManagedRespirationMetrics& respiration;
  std::optional<double> scl_mean;
  SclProvenance scl_provenance = SclProvenance::missing;
  std::int64_t start_us = 0, end_us = 0;
  std::optional<double> sdnn_ms, rmssd_ms, lf_ms2, hf_ms2, lf_hf_ratio;
  std::span<const EcgLeadCandidate> candidates;
  const std::optional<ManagedBeatLeadDiagnostics>& selected;
  std::uint64_t expected_label_rows = 0, emitted_label_rows = 0;
};

struct ManagedAnalysisSteps {
  // Support workers, on two threads of the bundle writer; `*_real` is false for a stand-in
  // that writes none of the worker's files, so validation does not ask for them.
  std::function<std::expected<support::IcgRespSupportOutcome, WorkerError>(
      const support::SupportInputs&)>
      icg_resp_support_worker;
  bool icg_resp_support_real = false;
  std::function<std::expected<support::MotionSupportOutput, WorkerError>(
      const support::SupportInputs&)>
      motion_support_worker;
  bool motion_support_real = false;

  std::function<ManagedRespirationDetection(
      const std::optional<support::ManagedRespirationCandidate>&, std::span<const ManagedEcgBeat>)>
      detect_respiration_cycles;
  std::function<RespirationRecords(const RespirationRecordInputs&)> respiration_records;
  std::function<ManagedHrvSummary(std::span<const ManagedEcgBeat>, bool lead_plausible)>
      build_managed_hrv_summary;
  std::function<BeatEnsembles(const EnsembleInputs&)> beat_landmarks;
  // One part per label (one without labels) of an ensemble, none without it.
  std::function<std::vector<ManagedSignalPartArtifact>(
      const std::optional<ManagedSignalPartArtifact>&, std::span<const decode::ManagedPelxonLabel>)>
      build_signal_parts;
  std::function<std::optional<double>(const support::MotionSupportSummary&, double duration_s)>
      steps_per_minute;
  std::function<ResultsTable(const ResultsTableInputs&)> results_table;
  std::function<ManagedResultsValidation(const PlausibilityInputs&)> results_plausibility;
};

ManagedAnalysisSteps stand_in_managed_analysis_steps();

// The stand-ins one by one, for tests that replace only some members.
RespirationRecords empty_respiration_records(const RespirationRecordInputs& in);
ManagedResultsValidation stand_in_results_plausibility(const PlausibilityInputs& in);

inline constexpr std::string_view kStandInPlausibilityError =
    "Managed Results plausibility is not available in this worker yet; the Results were not "
    "judged.";

}  // namespace tzor::api::managed
