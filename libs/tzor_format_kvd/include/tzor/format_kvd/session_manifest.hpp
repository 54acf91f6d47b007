#pragma once
// The session manifest: hybrid_manifest.json in each session folder, and the document that
// hybrid-session-manifest prints. One serializer writes both.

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

inline constexpr std::string_view kPipelineVersion = "v1_hybrid_results_v5";
inline constexpr std::string_view kWorkerVersion = "v1";
inline constexpr std::string_view kManifestFileName = "hybrid_manifest.json";

struct ProvenanceRecord {
  std::string stage;
  std::string status;
  std::uint64_t at_unix_s = 0;
  std::optional<std::string> detail;

  static const json::Doc<ProvenanceRecord>& json_doc();
  static std::expected<ProvenanceRecord, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const ProvenanceRecord&, const ProvenanceRecord&) = default;
};

struct HybridSessionManifest {
  std::string session_id;
  std::string source_raw_path;
  std::vector<std::string> resolved_source_paths;
  bool merge_used = false;
  std::optional<std::uint64_t> source_raw_size_bytes;
  std::optional<std::uint64_t> source_raw_modified_unix_s;
  std::string source_raw_sha256;
  std::optional<std::string> sidecar_path;
  std::optional<std::uint64_t> sidecar_size_bytes;
  std::optional<std::uint64_t> sidecar_modified_unix_s;
  std::optional<std::string> sidecar_sha256;
  std::string pipeline_version;
  HybridProcessingMode processing_mode = HybridProcessingMode::research_bundle;
  std::vector<std::string> completed_stages;
  bool pelxon_open_ready = false;
  bool canonical_store_ready = false;
  std::vector<std::string> feature_profiles_ready;
  std::map<std::string, std::string> artifacts;
  std::optional<std::string> qc_summary_path;
  std::vector<std::string> feature_profiles;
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
  std::string cache_status;
  std::uint64_t created_at_unix_s = 0;
  std::uint64_t updated_at_unix_s = 0;
  std::vector<ProvenanceRecord> provenance;
  // The size of every file the run left for a cache hit to serve, by the path text a hit checks
  // (the manifest itself excepted); left out of manifests written before sizes were kept.
  std::optional<std::map<std::string, std::uint64_t>> artifact_size_bytes;

  static const json::Doc<HybridSessionManifest>& json_doc();
  // Pretty, no final line feed: the stored file's text exactly.
  std::string serialize() const;
  static std::expected<HybridSessionManifest, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const HybridSessionManifest&, const HybridSessionManifest&) = default;
};

}  // namespace tzor::format_kvd
