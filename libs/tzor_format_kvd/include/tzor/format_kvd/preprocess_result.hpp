/*
 * Declares plain value records for one session's run and for a batch run, where the batch result
 * owns a list of per-session entries. The two top-level records each convert to and from JSON text
 * themselves, while an entry has only a field table and travels inside its batch. Both a session
 * result and an entry can carry the cache state from which the two free functions at the end
 * derive their verdict words.
 */
#pragma once
// The documents hybrid-preprocess and hybrid-batch-run print on standard output.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/format_kvd/cache_state.hpp"
#include "tzor/format_kvd/processing_mode.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::format_kvd {

// The std::optional members keep "no value" apart from zero, so an unset legacy_artifact_count is
// not a count of 0. The defaulted equality compares the elapsed times too, so two runs with the
// same outputs but different timings are unequal.
struct HybridPreprocessResult {
  std::string session_id;
  std::string session_dir;
  std::string manifest_path;
  std::string cache_status;
  std::string worker_version;
  // An absent key reads as research_bundle.
  HybridProcessingMode processing_mode = HybridProcessingMode::research_bundle;
  std::vector<std::string> stages_completed;
  std::map<std::string, std::string> artifacts;
  std::vector<std::string> resolved_source_paths;
  bool merge_used = false;
  std::optional<std::string> pelxon_open_dir;
  std::optional<std::string> pelxon_cache_state_path;
  std::optional<HybridPelxonCacheState> pelxon_cache_state;
  std::vector<std::string> generated_pelxon_channels;
  std::vector<std::string> generated_derived_channels;
  std::vector<std::string> generated_legacy_artifacts;
  std::optional<std::uint32_t> pelxon_bundle_channel_count;
  std::optional<std::uint32_t> pelxon_bundle_tick_file_count;
  std::optional<std::uint32_t> legacy_artifact_count;
  std::vector<std::string> missing_expected_channel_families;
  std::vector<std::string> missing_expected_legacy_artifacts;
  std::optional<std::uint64_t> session_resolution_elapsed_ms;
  std::optional<std::uint64_t> raw_parity_elapsed_ms;
  std::optional<std::uint64_t> legacy_parity_elapsed_ms;
  std::optional<std::uint64_t> research_bundle_elapsed_ms;

  static const json::Doc<HybridPreprocessResult>& json_doc();
  std::string serialize() const;  // pretty, no final line feed
  // Gives either a whole record or the read error, never a partly filled record.
  static std::expected<HybridPreprocessResult, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const HybridPreprocessResult&, const HybridPreprocessResult&) = default;
};

struct HybridBatchRunEntry {
  std::string session_path;
  std::optional<std::string> session_id;
  std::string status;
  std::optional<std::string> cache_status;
  std::optional<std::string> manifest_path;
  std::optional<std::string> tzodatai_path;
  // Starts as false, so an entry that was never filled in looks the same as one whose file is
  // absent.
  bool tzodatai_exists = false;
  std::optional<std::uint64_t> tzodatai_size_bytes;
  std::optional<std::string> pelxon_open_dir;
  std::optional<std::string> handoff_status;
  std::optional<std::string> legacy_enrichment_status;
  std::optional<std::string> worker_version;
  // Unset by default, unlike the mode of HybridPreprocessResult, so a fresh entry claims no mode.
  std::optional<HybridProcessingMode> processing_mode;
  std::optional<std::uint64_t> total_elapsed_ms;
  std::optional<std::uint64_t> raw_parity_elapsed_ms;
  std::map<std::string, std::uint64_t> stage_durations_ms;
  // Has three states. Testing the optional itself asks whether a value is present, not whether it
  // is true.
  std::optional<bool> results_display_ready;
  std::optional<std::string> selected_ecg_lead;
  std::optional<std::string> results_trust_class;
  std::optional<std::string> operator_status;
  std::optional<std::string> failure_classification;
  std::optional<std::string> parity_status;
  std::optional<bool> results_oracle_validated;
  std::optional<HybridPelxonCacheState> pelxon_cache_state;
  std::vector<std::string> warnings;
  std::optional<std::string> error;

  static const json::Doc<HybridBatchRunEntry>& json_doc();
  friend bool operator==(const HybridBatchRunEntry&, const HybridBatchRunEntry&) = default;
};

// The counters are stored beside the list and not computed from it, so code that adds an entry
// must also update them.
struct HybridBatchRunResult {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::vector<HybridBatchRunEntry> results;

  static const json::Doc<HybridBatchRunResult>& json_doc();
  std::string serialize() const;  // pretty, no final line feed
  static std::expected<HybridBatchRunResult, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const HybridBatchRunResult&, const HybridBatchRunResult&) = default;
};

// The verdict on a session's results, the first rule that applies.
std::string_view results_trust_class(const HybridPelxonCacheState& s);
// "openable", "openable_with_enrichment" or "failed"; the beats domain is not consulted.
std::string_view operator_status(const HybridPelxonCacheState& s);

}  // namespace tzor::format_kvd
