#pragma once
// One recording session through the worker: the request, then the run (result cache, decode,
// summary, hashing, the open-bundle stage, the manifest) and the .tzodatai archive. The cache
// and the archive have headers of their own (result_cache.hpp, tzodatai_export.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tzor/api/pipeline/file_stat.hpp"
#include "tzor/api/pipeline/session_folder.hpp"
#include "tzor/api/pipeline/state.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/format_kvd/preprocess_result.hpp"
#include "tzor/format_kvd/session_manifest.hpp"

namespace tzor::api::pipeline {

inline constexpr std::string_view kFullWorkerRefusal =
    "parquet/store workflows require the full worker; use the tzor_hybrid_workbench_cli sidecar";
inline constexpr std::string_view kNoCoreChannelsRefusal =
    "no PELXON-compatible ECG/Z0/SCL channels available for open-bundle export; verify the device "
    "family hint or use research_bundle/full for non-core recordings";
inline constexpr std::string_view kNoPlainChannelsRefusal =
    "no PELXON-compatible ECG/Z0 channels available for open-bundle export; verify the device "
    "family hint or use research_bundle/full for non-core recordings";

struct PreprocessRequest {
  format_kvd::HybridPreprocessInput input;
  std::string session_id;
  std::vector<std::string> source_paths;
  std::optional<std::string> sidecar_path;
  std::vector<std::string> feature_profiles;
  std::filesystem::path manifest_path;
  SessionPaths session_paths;
  FileStat source_stat;  // path = session_data_path, size = total, modified = latest
  std::optional<FileStat> sidecar_stat;
  bool force = false;
  bool emit_pelxon_open_bundle = false;
  format_kvd::HybridProcessingMode processing_mode{};
  bool merge_used = false;
  bool open_bundle_needed = false;
  bool research_or_full = false;
  bool legacy_or_full = false;
  BundleFilesFeed* archive = nullptr;  // the archive written beside the bundle, when there is one
};

// Trimmed, blanks dropped, the first of equal profiles kept.
std::vector<std::string> clean_feature_profiles(const std::vector<std::string>& profiles);

// Steps before the first progress line: store root, session folder, file facts.
std::expected<PreprocessRequest, WorkerError> prepare_preprocess_request(
    const PipelineState& state, format_kvd::HybridPreprocessInput input);

std::expected<format_kvd::HybridPreprocessResult, WorkerError> run_preprocess(
    const PipelineState& state, const PreprocessRequest& request);

// The whole subcommand: preparation, the "hybrid_preprocess" stage, then the archive export.
std::expected<format_kvd::HybridPreprocessResult, WorkerError> run_hybrid_preprocess(
    const PipelineState& state, format_kvd::HybridPreprocessInput input);

}  // namespace tzor::api::pipeline
