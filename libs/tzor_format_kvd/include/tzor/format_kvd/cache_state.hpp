#pragma once
// The open-bundle cache state: stored compact as tzor_hybrid_cache_state.json in the bundle
// folder and nested pretty in the printed documents and the session manifest. The value rules
// the cache-state builder applies live here too, so that they exist once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/format_kvd/processing_mode.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::format_kvd {

inline constexpr std::uint32_t kCacheSchemaVersion = 7;
inline constexpr std::string_view kHybridCacheMode = "tzor_managed_pelxon_cache";
inline constexpr std::string_view kCacheStateFileName = "tzor_hybrid_cache_state.json";

struct HybridManagedDomainState {
  std::optional<std::string> authority;
  bool ready = false;
  bool background_enrichment_required = false;
  std::optional<std::string> background_state;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> last_transition_unix_s;

  static const json::Doc<HybridManagedDomainState>& json_doc();
  friend bool operator==(const HybridManagedDomainState&,
                         const HybridManagedDomainState&) = default;
};

// The domain-state constructor the cache-state builder uses; a blank reason is stored as given.
HybridManagedDomainState owned_text_record(std::optional<std::string_view> authority, bool ready,
                                           bool background_enrichment_required,
                                           std::optional<std::string_view> background_state,
                                           std::optional<std::string_view> reason,
                                           std::uint64_t last_transition_unix_s);

// "not_scheduled" exactly when enrichment is required, else "ready" or "failed".
std::string_view domain_background_state(bool ready, bool background_enrichment_required);

// The sentences of the domain states.
namespace domain_reason {
inline constexpr std::string_view kBeatsIncomplete = "Managed beat artifacts are incomplete.";
inline constexpr std::string_view kRespirationJavaFallback =
    "Java fallback still owns respiration/RSA enrichment for this bundle.";
inline constexpr std::string_view kRespirationCandidate =
    "Native respiration remains a dual-run candidate and is not yet authoritative.";
inline constexpr std::string_view kIcgNeedsEnrichment =
    "ICG signal-part parity still requires PELXON enrichment.";
inline constexpr std::string_view kIcgIncomplete = "ICG signal-part snapshots are incomplete.";
inline constexpr std::string_view kResultsSnapshot =
    "Results rows are visible, but legacy-complete metrics still require enrichment.";
inline constexpr std::string_view kResultsNotMaterialized =
    "Results artifacts are not materialized yet.";
inline constexpr std::string_view kMotionLabels =
    "Motion labels still require Java-side enrichment.";
inline constexpr std::string_view kMotionDerivedChannels =
    "Derived motion support channels are still incomplete.";
inline constexpr std::string_view kMotionIncomplete = "Motion support artifacts are incomplete.";
}  // namespace domain_reason

struct HybridPelxonCacheCompletion {
  bool ui_ready = false;
  bool background_complete = false;
  bool core_materialized = false;
  bool core_tabs_ready = false;
  bool optional_analyses_complete = false;
  bool beats_ready = false;
  bool respiration_ready = false;
  bool eda_ready = false;
  bool label_state_ready = false;
  bool results_ready = false;
  bool core_ecg = false;
  bool core_icg_respiration = false;
  bool core_scl_pressure = false;
  bool filtered_ecg = false;
  bool filtered_v2 = false;
  bool filtered_v3 = false;
  bool filtered_scl = false;
  bool filtered_pressure = false;
  bool filtered_motion = false;
  bool dz = false;
  bool dzdt = false;
  bool filtered_dzdt = false;
  bool average_motility = false;
  bool motion_analysis = false;
  bool load_changeables = false;

  static const json::Doc<HybridPelxonCacheCompletion>& json_doc();
  friend bool operator==(const HybridPelxonCacheCompletion&,
                         const HybridPelxonCacheCompletion&) = default;
};

// What the managed analyses hand the builder; a bundle written without them has none.
struct ManagedCompletionOutcome {
  std::size_t primary_lead_beat_count = 0;
  bool managed_respiration_primary = false;
  bool respiration_results_plausible = false;
  std::size_t results_row_count = 0;
  std::size_t icg_part_count = 0;
  std::size_t ecg_part_count = 0;
};

struct CompletionInputs {
  const std::vector<std::string>& generated_pelxon_channels;
  const std::vector<std::string>& tzor_owned_artifacts;
  std::optional<ManagedCompletionOutcome> managed;
  // The previous state's flags, only when its cache identity and version equal the new ones.
  std::optional<HybridPelxonCacheCompletion> previous;
};

HybridPelxonCacheCompletion compute_completion(const CompletionInputs& in);

struct HybridPelxonCacheState {
  std::uint32_t schema_version = kCacheSchemaVersion;
  std::string hybrid_mode{kHybridCacheMode};
  std::string session_id;
  std::string cache_identity;
  std::string cache_version;
  HybridProcessingMode processing_mode = HybridProcessingMode::research_bundle;
  std::optional<std::string> parity_status;
  std::vector<std::string> tzor_owned_artifacts;
  std::vector<std::string> generated_pelxon_channels;
  std::vector<std::string> generated_derived_channels;
  std::optional<std::string> handoff_status;
  std::optional<std::string> handoff_error;
  std::optional<std::uint32_t> validated_channel_count;
  std::optional<std::uint32_t> validated_tick_file_count;
  bool results_plausible = false;
  bool results_oracle_validated = false;
  bool results_display_ready = false;
  bool results_legacy_complete = false;
  bool results_research_valid = false;
  bool beats_results_plausible = false;
  bool respiration_results_plausible = false;
  bool scl_results_plausible = false;
  std::optional<std::string> scl_provenance;
  bool scl_research_valid = false;
  std::optional<std::string> scl_validation_reason;
  std::optional<std::string> selected_ecg_lead;
  std::optional<std::string> beat_detector_version;
  bool managed_respiration_candidate_available = false;
  bool managed_respiration_parity_approved = false;
  bool managed_respiration_primary = false;
  bool managed_respiration_metrics_ready = false;
  bool managed_respiration_metric_trace_ready = false;
  bool managed_results_rows_ready = false;
  bool java_fallback_active = false;
  std::optional<std::string> managed_respiration_source;
  std::optional<std::string> respiration_authority;
  std::vector<std::string> legacy_parity_missing_domains;
  std::vector<std::string> managed_results_metric_coverage;
  std::vector<std::string> managed_results_metric_gaps;
  std::optional<std::string> legacy_enrichment_status;
  std::map<std::string, std::uint64_t> legacy_enrichment_timings_ms;
  std::vector<std::string> validation_warnings;
  std::vector<std::string> validation_errors;
  HybridManagedDomainState beats_domain;
  HybridManagedDomainState respiration_domain;
  HybridManagedDomainState icg_domain;
  HybridManagedDomainState results_domain;
  HybridManagedDomainState motion_domain;
  HybridPelxonCacheCompletion completion;
  std::uint64_t created_at_unix_s = 0;
  std::uint64_t updated_at_unix_s = 0;

  static const json::Doc<HybridPelxonCacheState>& json_doc();
  // The stored file: no white space at all, no final line feed.
  std::string serialize_compact() const;
  // Pretty, as a whole document; nested copies are written by the enclosing document's writer.
  std::string serialize() const;
  // The whole text of one state: white space around it only.
  static std::expected<HybridPelxonCacheState, json::ReadError> deserialize(std::string_view text);

  friend bool operator==(const HybridPelxonCacheState&, const HybridPelxonCacheState&) = default;
};

// The stored state of a bundle, or none when the file is missing, unreadable or does not read:
// callers cannot tell these apart, and nothing is reported.
std::optional<HybridPelxonCacheState> read_cache_state(const std::filesystem::path& path);

// A handed-off bundle: `handoff_status` exactly "ready" and `handoff_error` absent or blank.
bool cache_state_handoff_ready(const HybridPelxonCacheState& s);

// File names of channels: ".dbin" names stay, the three filtered double channels get ".dbin",
// every other name ".bin" (case-sensitive).
std::vector<std::string> channel_bin_file_names(const std::vector<std::string>& channels);

// Sorted by bytes, without repeats, always holding the cache state file's own name.
std::vector<std::string> normalize_owned_artifacts(std::vector<std::string> names);

// "managed parity artifacts incomplete: " and the missing parts joined by ", ".
std::string handoff_error_text(const std::vector<std::string>& missing_parts);

std::string_view legacy_enrichment_status(bool results_legacy_complete,
                                          std::string_view handoff_status,
                                          bool results_display_ready);

}  // namespace tzor::format_kvd
