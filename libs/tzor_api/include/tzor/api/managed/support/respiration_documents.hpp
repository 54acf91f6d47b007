#pragma once
// The four respiration documents of a managed bundle and the records they share with the parity
// report, the cycle file and the cut-off trace. Every record writes its keys in declared order,
// absent values and non-finite numbers as null; the three records a parity report embeds are
// also read back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/worker_error.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::api::managed::support {

// The value that marks a cycle without beat windows in both change counts.
inline constexpr std::int32_t kNoBeatWindows = -2147483647 - 1;

struct ManagedRespirationCycle {
  double inspStart = 0, expStart = 0, expEnd = 0;
  std::int32_t shortchangeCount = kNoBeatWindows;
  double lowValue = 0, highValue = 0;
  bool expEndSet = false;
  std::optional<std::vector<double>> shortestIbi, longestIbi;
  std::int32_t longchangeCount = kNoBeatWindows;
  bool irregularRR = false, isClippingDZ = false;
  double realHighvalue = 0, realLowvalue = 0;
  std::optional<double> RRSuspicion;
  std::optional<bool> isFirstInSeries;
  static const json::Doc<ManagedRespirationCycle>& json_doc();
  friend bool operator==(const ManagedRespirationCycle&, const ManagedRespirationCycle&) = default;
};

// expEndSet and neither irregularRR nor isClippingDZ.
bool is_accepted_cycle(const ManagedRespirationCycle& c);

struct ManagedRespirationTransitionEntry {
  std::string event;
  double tick_time_us = 0, filtered_value = 0, raw_value = 0, matched_dz = 0, avg_dz = 0,
         avg_dz_var = 0, min_value = 0, max_value = 0;
  std::int64_t min_pos = 0, max_pos = 0;
  bool ins_found = false, pending_cycle_exists = false, published_cycle_exists = false;
  std::optional<std::uint64_t> published_cycle_index;
  std::uint64_t reduced_index = 0;
  static const json::Doc<ManagedRespirationTransitionEntry>& json_doc();
  friend bool operator==(const ManagedRespirationTransitionEntry&,
                         const ManagedRespirationTransitionEntry&) = default;
};

struct ManagedRespirationTransitionEventCount {
  std::string event;
  std::uint64_t count = 0;
  static const json::Doc<ManagedRespirationTransitionEventCount>& json_doc();
  friend bool operator==(const ManagedRespirationTransitionEventCount&,
                         const ManagedRespirationTransitionEventCount&) = default;
};

struct ManagedRespirationTransitionSummary {
  std::uint64_t total_transitions = 0;
  std::vector<ManagedRespirationTransitionEventCount> event_counts;
  std::optional<std::uint64_t> first_reduced_index, last_reduced_index;
  std::optional<double> first_tick_time_us, last_tick_time_us;
  std::uint64_t pending_replacement_count = 0, publish_count = 0, close_previous_count = 0;
  static const json::Doc<ManagedRespirationTransitionSummary>& json_doc();
  friend bool operator==(const ManagedRespirationTransitionSummary&,
                         const ManagedRespirationTransitionSummary&) = default;
};

// The running summary with its event counts replaced by those of `listed`, sorted by event text.
ManagedRespirationTransitionSummary summary_recounted(
    const ManagedRespirationTransitionSummary& running,
    std::span<const ManagedRespirationTransitionEntry> listed);

struct ManagedRespirationDebugCycleSample {
  double insp_start = 0, exp_start = 0, exp_end = 0;
  bool exp_end_set = false, has_managed_beat_windows = false, irregular_rr = false,
       is_clipping_dz = false;
  std::optional<double> respiration_rate_bpm, rsa_msec, rsa0_msec, tidal_volume_mohm,
      tidal_volume_raw;
  static const json::Doc<ManagedRespirationDebugCycleSample>& json_doc();
  friend bool operator==(const ManagedRespirationDebugCycleSample&,
                         const ManagedRespirationDebugCycleSample&) = default;
};

ManagedRespirationDebugCycleSample debug_cycle_sample(const ManagedRespirationCycle& c);

// Both beat windows hold two values and the shortest interval does not come after the longest.
bool is_rsa_windowed(const ManagedRespirationCycle& c);

// What one cycle gives each averaged respiration metric: absent when the cycle is not of the
// metric's class or its value is dropped, so every mean is the mean of the present values.
struct CycleMetricValues {
  std::optional<double> mean_cycle_rate_bpm, tidal_volume_mohm, tidal_volume_raw, rsa_msec,
      rsa0_msec, rsa_added_msec, rsa0_added_msec, inspiration_ms, expiration_ms, insp_exp_ratio,
      shortest_ibi_ms, longest_ibi_ms;
};
CycleMetricValues cycle_metric_values(const ManagedRespirationCycle& c);

// The sum and count of the present values of one metric over the cycles, in cycle order.
struct MetricSum {
  double total = 0;
  std::uint64_t count = 0;
  std::optional<double> mean() const;
};
MetricSum metric_sum(std::span<const ManagedRespirationCycle> cycles,
                     std::optional<double> CycleMetricValues::*metric);

// The samples of the first `limit` cycles (all when fewer).
std::vector<ManagedRespirationDebugCycleSample> first_cycle_samples(
    std::span<const ManagedRespirationCycle> cycles, std::size_t limit = 50);

struct ManagedRespirationMetrics {
  std::string source = "native_primary";
  std::uint64_t cycle_count = 0, accepted_cycle_count = 0, rejected_cycle_count = 0;
  // Each member initialised, so a test's designated initializer may name only the present ones.
  std::optional<double> average_respiration_rate_bpm{}, cycle_density_respiration_rate_bpm{},
      mean_cycle_respiration_rate_bpm{}, average_tidal_volume_mohm{}, average_tidal_volume_raw{},
      average_rsa_msec{}, average_rsa0_msec{}, average_rsa_added_msec{}, average_rsa0_added_msec{},
      percent_rejected{}, percent_artifact_free{}, inspiration_duration_ms{},
      expiration_duration_ms{}, insp_exp_ratio{}, shortest_ibi_ms{}, longest_ibi_ms{};
  std::vector<std::string> validation_warnings{};
  static const json::Doc<ManagedRespirationMetrics>& json_doc();
  friend bool operator==(const ManagedRespirationMetrics&,
                         const ManagedRespirationMetrics&) = default;
};

struct ManagedRespirationDebug {
  std::string source = "native_primary_debug";
  std::uint64_t dz_sample_count = 0, tick_count = 0, cycle_count = 0, accepted_cycle_count = 0,
                rejected_cycle_count = 0, exp_end_set_count = 0, managed_beat_windows_count = 0,
                renderable_rr_count = 0, renderable_rsa_count = 0;
  std::optional<double> min_cycle_duration_ms, max_cycle_duration_ms, average_respiration_rate_bpm,
      average_rsa_msec, average_rsa0_msec, average_tidal_volume_mohm, average_tidal_volume_raw;
  std::optional<std::string> support_source_channel;
  std::optional<double> support_sample_time_us;
  std::optional<std::uint64_t> support_decimation;
  std::optional<std::int32_t> support_candidate_min, support_candidate_max, support_candidate_q1,
      support_candidate_q3, support_candidate_median;
  std::vector<std::int32_t> support_candidate_first_values, support_detector_filtered_first_values,
      support_reduced_raw_first_values;
  std::vector<ManagedRespirationTransitionEntry> detector_transitions;
  ManagedRespirationTransitionSummary detector_transition_summary;
  std::vector<ManagedRespirationDebugCycleSample> first_cycles;
  std::vector<std::string> validation_warnings{};
  static const json::Doc<ManagedRespirationDebug>& json_doc();
  friend bool operator==(const ManagedRespirationDebug&, const ManagedRespirationDebug&) = default;
};

struct ManagedRespirationDetectorTrace {
  std::string source = "native_primary_candidate";
  ManagedRespirationTransitionSummary detector_transition_summary;
  std::vector<ManagedRespirationTransitionEntry> transitions;
  static const json::Doc<ManagedRespirationDetectorTrace>& json_doc();
  friend bool operator==(const ManagedRespirationDetectorTrace&,
                         const ManagedRespirationDetectorTrace&) = default;
};

// The first 200 kept transitions, with the running summary's event counts recounted over them.
ManagedRespirationDetectorTrace detector_trace(
    const ManagedRespirationTransitionSummary& running,
    std::span<const ManagedRespirationTransitionEntry> kept);

struct ManagedRespirationMetricTraceEntry {
  std::string metric_name, source_function, unit, aggregation_window;
  std::optional<double> value;
  std::uint64_t cycle_count = 0, accepted_cycle_count = 0;
  std::optional<double> numerator_total;
  std::optional<std::uint64_t> denominator_count;
  std::optional<std::string> exported_results_column;
  static const json::Doc<ManagedRespirationMetricTraceEntry>& json_doc();
  friend bool operator==(const ManagedRespirationMetricTraceEntry&,
                         const ManagedRespirationMetricTraceEntry&) = default;
};

struct ManagedRespirationMetricTrace {
  std::string source = "native_primary_candidate";
  std::string respiration_authority = "java_fallback";
  bool ready = false;
  std::vector<ManagedRespirationMetricTraceEntry> entries;
  static const json::Doc<ManagedRespirationMetricTrace>& json_doc();
  friend bool operator==(const ManagedRespirationMetricTrace&,
                         const ManagedRespirationMetricTrace&) = default;
};

// The ten traced metrics of the metrics record, in their fixed order; `fallback_filter` names
// the density window of a candidate from the fallback filter. Each averaged entry names the
// cycle class its mean is taken over, with the sum and number of the values that entered it.
ManagedRespirationMetricTrace respiration_metric_trace(
    const ManagedRespirationMetrics& m, bool fallback_filter,
    std::span<const ManagedRespirationCycle> cycles);

// One cut-off check of the respiration filter, and the summary and trace of all of them.
struct RespirationCutoffCheck {
  std::string direction;
  std::uint64_t sample_index = 0;
  double tick_time_us = 0, current_window_hr = 0, previous_window_hr = 0, hr_used = 0;
  bool current_window_has_artefact = false, previous_window_has_artefact = false,
       used_previous_window_fallback = false;
  std::uint8_t category_before = 0;
  std::optional<std::uint8_t> requested_category;
  std::uint8_t category_after = 0;
  double cutoff_high_hz = 0;
  bool category_changed = false;
  static const json::Doc<RespirationCutoffCheck>& json_doc();
  friend bool operator==(const RespirationCutoffCheck&, const RespirationCutoffCheck&) = default;
};

struct RespirationCutoffSummary {
  std::uint64_t total_checks = 0, forward_checks = 0, reverse_checks = 0, category_change_count = 0;
  std::optional<double> first_tick_time_us, last_tick_time_us;
  static const json::Doc<RespirationCutoffSummary>& json_doc();
  friend bool operator==(const RespirationCutoffSummary&,
                         const RespirationCutoffSummary&) = default;
};

struct RespirationCutoffTrace {
  std::string source;
  RespirationCutoffSummary summary;
  std::vector<RespirationCutoffCheck> entries;
  static const json::Doc<RespirationCutoffTrace>& json_doc();
  friend bool operator==(const RespirationCutoffTrace&, const RespirationCutoffTrace&) = default;
};

// The compact text of a record or list, then written whole; on success `name` is appended to
// `written`. A failed write is "writing {folder/name}" and appends nothing.
std::expected<void, WorkerError> write_named_document(const std::filesystem::path& folder,
                                                      std::string_view name, std::string_view bytes,
                                                      std::vector<std::string>& written);

std::expected<void, WorkerError> write_respiration_metrics_json(const std::filesystem::path& folder,
                                                                const ManagedRespirationMetrics& m,
                                                                std::vector<std::string>& written);
std::expected<void, WorkerError> write_respiration_debug_json(const std::filesystem::path& folder,
                                                              const ManagedRespirationDebug& d,
                                                              std::vector<std::string>& written);
std::expected<void, WorkerError> write_respiration_detector_trace_json(
    const std::filesystem::path& folder, const ManagedRespirationDetectorTrace& t,
    std::vector<std::string>& written);
std::expected<void, WorkerError> write_respiration_metric_trace_json(
    const std::filesystem::path& folder, const ManagedRespirationMetricTrace& t,
    std::vector<std::string>& written);

}  // namespace tzor::api::managed::support
