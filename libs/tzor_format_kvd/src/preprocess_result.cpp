/*
 * Holds the JSON field tables of three result structs and derives two status words from a cache
 * state. `deserialize` hands the text to `json::read` and `serialize` hands the object to
 * `json::write`; a batch entry has a table only, since it travels inside the batch result. In the
 * tables a field without a mark is a required one, while `defaulted` and `left_off` loosen that.
 * The two functions at the end are pure: they test flags in a fixed order, and the first match
 * decides.
 */
#include "tzor/format_kvd/preprocess_result.hpp"

namespace tzor::format_kvd {

using json::field;

const json::Doc<HybridPreprocessResult>& HybridPreprocessResult::json_doc() {
  using T = HybridPreprocessResult;
  // Built on the first call and shared from then on; initialization of a local static is
  // thread-safe, so the returned reference stays good for concurrent callers.
  static const json::Doc<T> d(
      "HybridPreprocessResult",
      {
          field<&T::session_id>("session_id"),
          field<&T::session_dir>("session_dir"),
          field<&T::manifest_path>("manifest_path"),
          field<&T::cache_status>("cache_status"),
          field<&T::worker_version>("worker_version").defaulted(),
          field<&T::processing_mode>("processing_mode").defaulted(),
          field<&T::stages_completed>("stages_completed"),
          field<&T::artifacts>("artifacts"),
          field<&T::resolved_source_paths>("resolved_source_paths").defaulted(),
          field<&T::merge_used>("merge_used").defaulted(),
          field<&T::pelxon_open_dir>("pelxon_open_dir").left_off(),
          field<&T::pelxon_cache_state_path>("pelxon_cache_state_path").left_off(),
          field<&T::pelxon_cache_state>("pelxon_cache_state").left_off(),
          field<&T::generated_pelxon_channels>("generated_pelxon_channels").defaulted(),
          field<&T::generated_derived_channels>("generated_derived_channels").defaulted(),
          field<&T::generated_legacy_artifacts>("generated_legacy_artifacts").defaulted(),
          field<&T::pelxon_bundle_channel_count>("pelxon_bundle_channel_count").left_off(),
          field<&T::pelxon_bundle_tick_file_count>("pelxon_bundle_tick_file_count").left_off(),
          field<&T::legacy_artifact_count>("legacy_artifact_count").left_off(),
          field<&T::missing_expected_channel_families>("missing_expected_channel_families")
              .defaulted(),
          field<&T::missing_expected_legacy_artifacts>("missing_expected_legacy_artifacts")
              .defaulted(),
          field<&T::session_resolution_elapsed_ms>("session_resolution_elapsed_ms").left_off(),
          field<&T::raw_parity_elapsed_ms>("raw_parity_elapsed_ms").left_off(),
          field<&T::legacy_parity_elapsed_ms>("legacy_parity_elapsed_ms").left_off(),
          field<&T::research_bundle_elapsed_ms>("research_bundle_elapsed_ms").left_off(),
      });
  return d;
}

std::string HybridPreprocessResult::serialize() const {
  return json::write(*this, true);
}

std::expected<HybridPreprocessResult, json::ReadError> HybridPreprocessResult::deserialize(
    std::string_view text) {
  return json::read<HybridPreprocessResult>(text);
}

const json::Doc<HybridBatchRunEntry>& HybridBatchRunEntry::json_doc() {
  using T = HybridBatchRunEntry;
  // `worker_version` and `processing_mode` are `left_off` here but `defaulted` in
  // `HybridPreprocessResult`, so the marks cannot be copied from one table to the other.
  static const json::Doc<T> d(
      "HybridBatchRunEntry",
      {
          field<&T::session_path>("session_path"),
          field<&T::session_id>("session_id"),
          field<&T::status>("status"),
          field<&T::cache_status>("cache_status"),
          field<&T::manifest_path>("manifest_path"),
          field<&T::tzodatai_path>("tzodatai_path").left_off(),
          field<&T::tzodatai_exists>("tzodatai_exists").defaulted(),
          field<&T::tzodatai_size_bytes>("tzodatai_size_bytes").left_off(),
          field<&T::pelxon_open_dir>("pelxon_open_dir").left_off(),
          field<&T::handoff_status>("handoff_status").left_off(),
          field<&T::legacy_enrichment_status>("legacy_enrichment_status").left_off(),
          field<&T::worker_version>("worker_version").left_off(),
          field<&T::processing_mode>("processing_mode").left_off(),
          field<&T::total_elapsed_ms>("total_elapsed_ms").left_off(),
          field<&T::raw_parity_elapsed_ms>("raw_parity_elapsed_ms").left_off(),
          field<&T::stage_durations_ms>("stage_durations_ms").defaulted(),
          field<&T::results_display_ready>("results_display_ready").left_off(),
          field<&T::selected_ecg_lead>("selected_ecg_lead").left_off(),
          field<&T::results_trust_class>("results_trust_class").left_off(),
          field<&T::operator_status>("operator_status").left_off(),
          field<&T::failure_classification>("failure_classification").left_off(),
          field<&T::parity_status>("parity_status").left_off(),
          field<&T::results_oracle_validated>("results_oracle_validated").left_off(),
          field<&T::pelxon_cache_state>("pelxon_cache_state").left_off(),
          field<&T::warnings>("warnings").defaulted(),
          field<&T::error>("error"),
      });
  return d;
}

const json::Doc<HybridBatchRunResult>& HybridBatchRunResult::json_doc() {
  using T = HybridBatchRunResult;
  // The counts are plain stored values: code that adds an entry to `results` has to update them
  // itself.
  static const json::Doc<T> d("HybridBatchRunResult",
                              {
                                  field<&T::total>("total").expected("usize"),
                                  field<&T::completed>("completed").expected("usize"),
                                  field<&T::failed>("failed").expected("usize"),
                                  field<&T::results>("results"),
                              });
  return d;
}

std::string HybridBatchRunResult::serialize() const {
  return json::write(*this, true);
}

std::expected<HybridBatchRunResult, json::ReadError> HybridBatchRunResult::deserialize(
    std::string_view text) {
  return json::read<HybridBatchRunResult>(text);
}

// Gives the strongest class the flags support, tested from strongest to weakest, so the order of
// the lines is part of the result. The words are string literals, so the view outlives `s`.
std::string_view results_trust_class(const HybridPelxonCacheState& s) {
  // Research validity wins alone: the display and legacy flags are not consulted.
  if (s.results_research_valid) return "research_valid";
  // This must come before the plain display test, which would otherwise also catch states whose
  // legacy part is incomplete. Display ready with legacy incomplete gives
  // "legacy_enrichment_required"; with legacy complete the next line answers.
  if (s.results_display_ready && !s.results_legacy_complete) return "legacy_enrichment_required";
  if (s.results_display_ready) return "display_ready_only";
  if (s.results_plausible) return "plausible_only";
  // Reached only when the results as a whole are not plausible; one plausible domain, beats or
  // respiration, is enough.
  if (s.beats_results_plausible || s.respiration_results_plausible) return "partial_domain_valid";
  return "invalid";
}

// Tells whether a session can be opened, and whether background work remains. It does not look at
// the trust flags, so a state can be "openable" here and still "invalid" in `results_trust_class`.
std::string_view operator_status(const HybridPelxonCacheState& s) {
  // Both conditions are needed, and any handoff word other than exactly "ready" counts as failed.
  // This goes first so that pending enrichment cannot hide a failure.
  if (s.handoff_status != "ready" || !s.completion.core_tabs_ready) return "failed";
  // One domain is enough: with only `icg_domain` asking for enrichment the answer is
  // "openable_with_enrichment".
  const bool enrichment = s.respiration_domain.background_enrichment_required ||
                          s.icg_domain.background_enrichment_required ||
                          s.results_domain.background_enrichment_required ||
                          s.motion_domain.background_enrichment_required;
  return enrichment ? "openable_with_enrichment" : "openable";
}

}  // namespace tzor::format_kvd
