#pragma once
// One recording session through the worker: request preparation, result cache, decode, summary,
// hashing, the open-bundle stage, the manifest and the .tzodatai archive.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tzor/api/pipeline/file_stat.hpp"
#include "tzor/api/pipeline/session_folder.hpp"
#include "tzor/api/pipeline/state.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/hybrid_inputs.hpp"
#include "tzor/format_kvd/preprocess_result.hpp"
#include "tzor/format_kvd/session_manifest.hpp"

namespace tzor::api {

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
  bundle_io::FileStat source_stat;  // path = session_data_path, size = total, modified = latest
  std::optional<bundle_io::FileStat> sidecar_stat;
  bool force = false;
  bool emit_pelxon_open_bundle = false;
  format_kvd::HybridProcessingMode processing_mode{};
  bool merge_used = false;
  bool open_bundle_needed = false;
  bool research_or_full = false;
  bool legacy_or_full = false;
};

// Trimmed, blanks dropped, the first of equal profiles kept.
std::vector<std::string> clean_feature_profiles(const std::vector<std::string>& profiles);

// Steps before the first progress line: store root, session folder, file facts.
std::expected<PreprocessRequest, WorkerError> prepare_preprocess_request(
    const PipelineState& state, format_kvd::HybridPreprocessInput input);

// ---- result cache ----
struct CacheMiss {
  std::optional<format_kvd::HybridSessionManifest> stored;
};
using CacheAnswer = std::variant<format_kvd::HybridPreprocessResult, CacheMiss>;

std::expected<CacheAnswer, WorkerError> cache_lookup(const PreprocessRequest& request);
bool bundle_is_complete(const std::optional<std::string>& folder);
bool cache_state_is_ready(const format_kvd::HybridPelxonCacheState& state);
bool stored_artifacts_usable(const format_kvd::HybridSessionManifest& m, bool emit,
                             format_kvd::HybridProcessingMode mode,
                             const std::vector<std::string>& profiles);
format_kvd::HybridPreprocessResult result_from_manifest(const format_kvd::HybridSessionManifest& m,
                                                        const std::filesystem::path& manifest_path);
format_kvd::HybridSessionManifest refresh_manifest_sources(
    format_kvd::HybridSessionManifest m, const bundle_io::FileStat& source_stat,
    const std::optional<bundle_io::FileStat>& sidecar_stat);

// ---- the run ----
std::expected<format_kvd::HybridPreprocessResult, WorkerError> run_preprocess(
    const PipelineState& state, const PreprocessRequest& request);

// The whole subcommand: preparation, the "hybrid_preprocess" stage, then the archive export.
std::expected<format_kvd::HybridPreprocessResult, WorkerError> run_hybrid_preprocess(
    const PipelineState& state, format_kvd::HybridPreprocessInput input);

// ---- the archive ----
struct BundleFile {
  std::filesystem::path source_path;
  std::string archive_name;
};

// The ZIP format's limits, made small by tests.
struct ZipLimits {
  std::uint64_t max_entry_size = 0xFFFFFFFEull;  // bytes of one entry
  std::uint64_t max_offset = 0xFFFFFFFEull;      // offset of a local header or the directory
  std::uint64_t max_entries = 65534;
  std::uint64_t max_name = 65535;
};

std::expected<void, WorkerError> collect_bundle_files(const std::filesystem::path& root,
                                                      const std::filesystem::path& folder,
                                                      std::vector<BundleFile>& files);
// Extension comp, icomp or dbin, ASCII case ignored.
bool has_comp_or_dbin_extension(std::string_view name);
std::expected<std::string, WorkerError> build_zip_block(const std::vector<BundleFile>& files,
                                                        const ZipLimits& limits = {});
std::expected<void, WorkerError> write_tzodatai_archive(const std::filesystem::path& archive,
                                                        std::string_view first_block,
                                                        std::string_view second_block,
                                                        FileOps& ops = system_file_ops());
// The name and folder of a session's archive (see run_hybrid_preprocess).
std::filesystem::path tzodatai_archive_path(
    const std::optional<format_kvd::HybridSessionManifest>& manifest,
    const format_kvd::HybridPreprocessResult& result);

// Stage "tzodatai_export" for a result that names an open-bundle folder.
std::expected<format_kvd::HybridPreprocessResult, WorkerError> export_tzodatai(
    format_kvd::HybridPreprocessResult result, const ZipLimits& limits = {},
    FileOps& ops = system_file_ops());

}  // namespace tzor::api
