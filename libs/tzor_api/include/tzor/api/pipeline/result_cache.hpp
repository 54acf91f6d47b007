#pragma once
// The result cache of a preprocess run: whether a session's stored manifest and bundle can
// answer the request, and the result read back from the manifest.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tzor/api/pipeline/file_stat.hpp"
#include "tzor/api/pipeline/preprocess.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/cache_state.hpp"
#include "tzor/format_kvd/preprocess_result.hpp"
#include "tzor/format_kvd/session_manifest.hpp"

namespace tzor::api::pipeline {

struct CacheMiss {
  std::optional<format_kvd::HybridSessionManifest> stored;
};
using CacheAnswer = std::variant<format_kvd::HybridPreprocessResult, CacheMiss>;

std::expected<CacheAnswer, WorkerError> cache_lookup(const PreprocessRequest& request);
bool bundle_is_complete(const std::optional<std::string>& folder);
bool cache_state_is_ready(const format_kvd::HybridPelxonCacheState& state);
// Also false, with a warning naming the first difference, when a file the manifest's artifacts,
// its cache state's owned artifacts or its legacy artifacts list is not (or no longer) a regular
// file of the size recorded for it, or the bundle folder is no folder.
bool stored_artifacts_usable(const format_kvd::HybridSessionManifest& m, bool emit,
                             format_kvd::HybridProcessingMode mode,
                             const std::vector<std::string>& profiles);
// The sizes stored_artifacts_usable checks, read from the files as they now lie: for the
// manifest's artifact_size_bytes, once everything it lists is written.
std::map<std::string, std::uint64_t> recorded_artifact_sizes(
    const format_kvd::HybridSessionManifest& m);
format_kvd::HybridPreprocessResult result_from_manifest(const format_kvd::HybridSessionManifest& m,
                                                        const std::filesystem::path& manifest_path);
format_kvd::HybridSessionManifest refresh_manifest_sources(
    format_kvd::HybridSessionManifest m, const FileStat& source_stat,
    const std::optional<FileStat>& sidecar_stat);

}  // namespace tzor::api::pipeline
