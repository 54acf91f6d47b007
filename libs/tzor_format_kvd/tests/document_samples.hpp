/*
 * Supplies fixed records and a golden-file comparison to the tests that include it. The manifest
 * sample embeds the cache state sample, so an edit to the latter reaches both. The values are
 * chosen to strain a JSON writer: escapes, non-ASCII bytes, absent optionals, empty lists and the
 * largest u64. Everything is inline so that several test sources can include the header without
 * clashing definitions.
 */
#pragma once
// Records filled in every member with distinct values, and the golden-file check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tzor/format_kvd/cache_state.hpp"
#include "tzor/format_kvd/preprocess_result.hpp"
#include "tzor/format_kvd/session_manifest.hpp"

namespace tzor::format_kvd::testing {

// On a mismatch the actual text is written beside the golden file as "<name>.actual".
inline void expect_golden(const std::string& actual, const std::string& name) {
  // TZOR_GOLDEN_DIR must be defined by the build as a string naming the directory of the golden
  // files.
  const std::filesystem::path golden = std::filesystem::path(TZOR_GOLDEN_DIR) / name;
  std::ifstream in(golden, std::ios::binary);
  // A file that cannot be opened reads as an empty text, so a new golden name fails with its
  // .actual file written, ready to be looked over and renamed. The extra parentheses keep this
  // from being parsed as a function declaration.
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (actual != want) {
    std::ofstream(golden.string() + ".actual", std::ios::binary) << actual;
    // Non-fatal, so the calling test goes on and can report further differences in the same run.
    ADD_FAILURE() << "golden " << name << " differs; actual written beside it";
  }
}

// Golden files, round trips and an error column in the cache state tests depend on these exact
// values, so a change here has to be carried through to them.
inline HybridPelxonCacheState sample_cache_state() {
  HybridPelxonCacheState s;
  s.session_id = "S01";
  // Two 64-character halves joined by a colon, 129 characters in all.
  s.cache_identity = std::string(64, 'a') + ":" + std::string(64, 'b');
  s.cache_version = "v1_hybrid_results_v5";
  s.processing_mode = HybridProcessingMode::legacy_parity;
  s.parity_status = "legacy_parity_ready";
  s.tzor_owned_artifacts = {"ECG.bin", "header.json", "tzor_hybrid_cache_state.json"};
  s.generated_pelxon_channels = {"ECG", "SCL"};
  s.generated_derived_channels = {"FILTECG"};
  s.handoff_status = "incomplete";
  s.handoff_error = "managed parity artifacts incomplete: beats, eda";
  s.validated_channel_count = 0;
  s.validated_tick_file_count = 3;
  s.results_display_ready = true;
  s.beats_results_plausible = true;
  s.scl_provenance = "true_scl";
  // Mixes a quote, a newline, a control character and multi-byte UTF-8 to exercise escaping. The
  // literal is split before the final e because a hex escape takes in every hex digit that
  // follows, so \x9Fe would be read as one oversized escape.
  s.scl_validation_reason =
      "quote \" line\n unit\x1f gr\xC3\xB6\xC3\x9F"
      "e";
  s.selected_ecg_lead = "ECG";
  s.beat_detector_version = "managed_ecg_multilead_v1";
  s.java_fallback_active = true;
  s.managed_respiration_source = "missing";
  s.respiration_authority = std::nullopt;
  s.legacy_parity_missing_domains = {"motion_labels", "respiration"};
  s.managed_results_metric_coverage = {"sdnn", "rmssd"};
  s.managed_results_metric_gaps = {"label_metrics"};
  s.legacy_enrichment_status = "legacy_enrichment_required";
  // The names are given out of alphabetical order, and 18446744073709551615 is 2^64 - 1, which a
  // double cannot hold exactly, so a detour through floating point would show.
  s.legacy_enrichment_timings_ms = {{"b_step", 2}, {"a_step", 18446744073709551615ull}};
  s.validation_warnings = {"w1"};
  s.validation_errors = {};
  // The two domains leave different texts absent: this one its fifth argument, the next one its
  // first.
  s.beats_domain = owned_text_record("native_worker", true, false, "ready", std::nullopt, 1700);
  s.respiration_domain = owned_text_record(std::nullopt, false, true, "not_scheduled",
                                           domain_reason::kRespirationJavaFallback, 1700);
  s.completion.core_ecg = true;
  s.completion.load_changeables = true;
  s.created_at_unix_s = 1600;
  s.updated_at_unix_s = 1700;
  return s;
}

inline HybridSessionManifest sample_manifest() {
  HybridSessionManifest m;
  m.session_id = "S01";
  // The backslashes must be escaped again when the path is written as JSON.
  m.source_raw_path = "C:\\rec\\S01.kvd";
  m.resolved_source_paths = {"C:\\rec\\S01.kvd"};
  m.source_raw_size_bytes = 1234;
  m.source_raw_modified_unix_s = 1500;
  m.source_raw_sha256 = std::string(64, 'a');
  m.pipeline_version = std::string(kPipelineVersion);
  m.processing_mode = HybridProcessingMode::legacy_parity;
  m.completed_stages = {"decode", "qc", "legacy_parity", "pelxon_open_bundle"};
  m.artifacts = {{"summary.json", "/st/S01/summary.json"},
                 {"hybrid_manifest.json", "/st/S01/hybrid_manifest.json"}};
  m.qc_summary_path = "/st/S01/summary.json";
  m.feature_profiles = {};
  m.pelxon_open_dir = "/st/S01/pelxon_open";
  m.pelxon_cache_state_path = "/st/S01/pelxon_open/tzor_hybrid_cache_state.json";
  // Session id, mode, channel lists and both times repeat the values of the embedded state, so the
  // two records describe the same session.
  m.pelxon_cache_state = sample_cache_state();
  m.generated_pelxon_channels = {"ECG", "SCL"};
  m.generated_derived_channels = {"FILTECG"};
  m.pelxon_bundle_channel_count = 2;
  m.pelxon_bundle_tick_file_count = 3;
  m.legacy_artifact_count = 0;
  m.missing_expected_channel_families = {"battery:not materialized"};
  m.raw_parity_elapsed_ms = 41;
  m.legacy_parity_elapsed_ms = 42;
  m.cache_status = "miss";
  m.created_at_unix_s = 1600;
  m.updated_at_unix_s = 1700;
  // The last entry covers a zero time together with an absent detail.
  m.provenance = {{"decode", "completed", 1650, "samples=10 markers=2 qc=1"},
                  {"legacy_parity", "completed", 1699, "/st/S01/pelxon_open"},
                  {"x", "completed", 0, std::nullopt}};
  // The summary path comes before a path that sorts ahead of it, and the second size is the
  // largest u64.
  m.artifact_size_bytes = {
      {{"/st/S01/summary.json", 429}, {"/st/S01/pelxon_open/ECG.bin", 18446744073709551615u}}};
  return m;
}

}  // namespace tzor::format_kvd::testing
