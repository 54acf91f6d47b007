#pragma once
// The bundle's cache state: what the worker wrote, how far each domain has come, and whether the
// bundle can be handed over.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/bundle/validation.hpp"
#include "tzor/api/ecg/lead_diagnostics.hpp"
#include "tzor/api/timing_report.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/cache_state.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::api::bundle {

enum class SclProvenance : std::uint8_t { true_scl, proxy_scl, missing };

// "true_scl", "proxy_scl", "missing".
std::string_view scl_provenance_json(SclProvenance p);
const json::Words<SclProvenance>& json_words(SclProvenance);

// The judgement of a session's Results: "results_validation.json", members in written order.
struct ManagedResultsValidation {
  bool results_plausible = false, results_oracle_validated = false, results_display_ready = false,
       results_legacy_complete = false, results_research_valid = false;
  std::vector<std::string> validation_warnings;
  std::vector<std::string> validation_errors;
  std::optional<double> session_duration_seconds;
  std::uint64_t beat_count = 0, respiration_count = 0;
  std::optional<double> average_ibi_ms, average_hr_bpm, average_respiration_rate_bpm,
      average_scl_us;
  bool start_utc_valid = false, end_utc_valid = false;
  bool beats_results_plausible = false, respiration_results_plausible = false,
       scl_results_plausible = false;
  SclProvenance scl_provenance = SclProvenance::missing;
  bool scl_research_valid = false;
  std::string scl_validation_reason;
  std::optional<std::string> selected_ecg_lead;
  std::optional<double> selected_ecg_score;
  std::vector<std::string> available_ecg_leads;
  std::vector<ecg::ManagedBeatLeadDiagnostics> lead_diagnostics;
  std::string beat_detector_version;
  bool managed_respiration_candidate_available = false, managed_respiration_parity_approved = false,
       managed_respiration_primary = false, managed_respiration_metrics_ready = false,
       managed_respiration_metric_trace_ready = false, managed_results_rows_ready = false,
       java_fallback_active = false;
  std::string managed_respiration_source;
  std::string respiration_authority;
  std::uint64_t expected_label_row_count = 0, emitted_label_row_count = 0;
  bool label_metrics_required = false;
  std::vector<std::string> legacy_parity_missing_domains;
  std::vector<std::string> managed_results_metric_coverage;
  std::vector<std::string> managed_results_metric_gaps;
  static const json::Doc<ManagedResultsValidation>& json_doc();
  friend bool operator==(const ManagedResultsValidation&,
                         const ManagedResultsValidation&) = default;
};

struct ManagedArtifactsOutcome {
  ManagedResultsValidation results_validation;
  std::uint64_t results_row_count = 0;
  bool primary_beats_available = false;
  bool respiration_available = false;
  bool results_available = false;  // ICG parts, Results table and ECG parts all non-empty
  bool icg_parts_present = false;
  bool ecg_parts_present = false;
  std::vector<RawParityTimingEntry> stage_timings;
};

// Whole seconds since the epoch; 0 before it.
using SecondsClock = std::function<std::uint64_t()>;
std::uint64_t system_seconds_now();

struct CacheStateInputs {
  std::optional<format_kvd::HybridPelxonCacheState> previous;
  std::string session_id;
  std::string cache_identity;
  std::string cache_version;
  format_kvd::HybridProcessingMode processing_mode{};
  std::string parity_status;
  std::vector<std::string> channel_names;
  std::vector<std::string> derived_channel_names;
  std::vector<std::string> owned_files;
  std::optional<ManagedArtifactsOutcome> managed;
  BundleValidationCounts counts;
};

// The identity fields of a writer stage's inputs (the plain and the managed writer's input
// records carry the same ones).
template <class StageInputs>
CacheStateInputs cache_state_identity(const StageInputs& in) {
  CacheStateInputs out;
  out.session_id = std::string(in.session_id);
  out.cache_identity = std::string(in.cache_identity);
  out.cache_version = std::string(in.pipeline_version);
  out.processing_mode = in.processing_mode;
  out.parity_status = std::string(in.ready_label);
  return out;
}

// Never fails; reads the clock at most three times.
format_kvd::HybridPelxonCacheState build_managed_cache_state(
    const CacheStateInputs& in, const SecondsClock& now_s = system_seconds_now);

std::string cache_state_to_json(const format_kvd::HybridPelxonCacheState& state);

}  // namespace tzor::api::bundle
