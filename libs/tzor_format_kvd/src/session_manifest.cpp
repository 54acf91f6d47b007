/*
 * Holds the JSON field tables of the session manifest and of its provenance record, with the calls
 * that read and write them. Reading goes through `json::read`, which returns either the whole
 * struct or an error; writing goes through `json::write`. Both structs have an array form beside
 * the object form, so the order of the rows is part of the format, not only the key names.
 */
#include "tzor/format_kvd/session_manifest.hpp"

namespace tzor::format_kvd {

using json::field;

// All four fields are required, so none carries a mark. Moving a row would change which position
// of the array form belongs to which field.
const json::Doc<ProvenanceRecord>& ProvenanceRecord::json_doc() {
  using T = ProvenanceRecord;
  // The array form needs all four values, `detail` included.
  static const json::Doc<T> d("ProvenanceRecord", {
                                                      field<&T::stage>("stage"),
                                                      field<&T::status>("status"),
                                                      field<&T::at_unix_s>("at_unix_s"),
                                                      field<&T::detail>("detail"),
                                                  });
  return d;
}

// Reads a single record on its own; a whole manifest is read by
// `HybridSessionManifest::deserialize`.
std::expected<ProvenanceRecord, json::ReadError> ProvenanceRecord::deserialize(
    std::string_view text) {
  return json::read<ProvenanceRecord>(text);
}

// The fifteen keys from `pelxon_open_dir` to `research_bundle_elapsed_ms` have the same names,
// order and marks as in `HybridPreprocessResult`; a change to one table usually concerns the
// other. A new row in the middle shifts each later value of the array form, so an array written
// for the old order would no longer line up.
const json::Doc<HybridSessionManifest>& HybridSessionManifest::json_doc() {
  using T = HybridSessionManifest;
  // In the array form the eleven required values and the three optional paths without a
  // default (sidecar_path, sidecar_sha256, qc_summary_path) may not be left off.
  static const json::Doc<T> d(
      "HybridSessionManifest",
      {
          field<&T::session_id>("session_id"),
          field<&T::source_raw_path>("source_raw_path"),
          field<&T::resolved_source_paths>("resolved_source_paths").defaulted(),
          field<&T::merge_used>("merge_used").defaulted(),
          field<&T::source_raw_size_bytes>("source_raw_size_bytes").left_off(),
          field<&T::source_raw_modified_unix_s>("source_raw_modified_unix_s").left_off(),
          field<&T::source_raw_sha256>("source_raw_sha256"),
          field<&T::sidecar_path>("sidecar_path").left_off(false),
          field<&T::sidecar_size_bytes>("sidecar_size_bytes").left_off(),
          field<&T::sidecar_modified_unix_s>("sidecar_modified_unix_s").left_off(),
          field<&T::sidecar_sha256>("sidecar_sha256").left_off(false),
          field<&T::pipeline_version>("pipeline_version"),
          field<&T::processing_mode>("processing_mode").defaulted(),
          field<&T::completed_stages>("completed_stages"),
          field<&T::pelxon_open_ready>("pelxon_open_ready").defaulted(),
          field<&T::canonical_store_ready>("canonical_store_ready").defaulted(),
          field<&T::feature_profiles_ready>("feature_profiles_ready").defaulted(),
          field<&T::artifacts>("artifacts"),
          field<&T::qc_summary_path>("qc_summary_path").left_off(false),
          field<&T::feature_profiles>("feature_profiles"),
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
          field<&T::cache_status>("cache_status"),
          field<&T::created_at_unix_s>("created_at_unix_s"),
          field<&T::updated_at_unix_s>("updated_at_unix_s"),
          field<&T::provenance>("provenance"),
          field<&T::artifact_size_bytes>("artifact_size_bytes").left_off(),
      });
  // The table is a local static, created once and never copied, so callers may keep the reference
  // while the program runs.
  return d;
}

// Writes the object as it stands: nothing is checked or refreshed first, so the caller sets values
// such as `updated_at_unix_s` beforehand.
std::string HybridSessionManifest::serialize() const {
  return json::write(*this, true);
}

// On failure no partly filled manifest comes back, only the `ReadError`. The text is only viewed,
// so its buffer must stay alive during the call.
std::expected<HybridSessionManifest, json::ReadError> HybridSessionManifest::deserialize(
    std::string_view text) {
  return json::read<HybridSessionManifest>(text);
}

}  // namespace tzor::format_kvd
