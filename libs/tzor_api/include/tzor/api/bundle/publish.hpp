#pragma once
// Publishing a staged bundle over the live one, keeping what the worker does not own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/file_ops.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/format_kvd/cache_state.hpp"

namespace tzor::api::export_bundle {

// Microseconds since the epoch; 0 before it.
using MicrosClock = std::function<std::int64_t()>;
std::int64_t system_micros_now();

// A free name beside the folder: name.suffix, then name.suffix.T, then name.suffix.T.1 …
// name.suffix.T.1000, then name.suffix.T2 untested.
std::filesystem::path sibling_path(const std::filesystem::path& folder, std::string_view suffix,
                                   FileOps& ops = system_file_ops(),
                                   const MicrosClock& now_us = system_micros_now);

// The 54 names owned when no previous state lists any.
std::vector<std::string> default_owned_artifacts();

// The folder the bundle now lies in: the live one, or the fallback beside it when the live
// bundle is locked (renaming it fails with EACCES or EPERM).
std::expected<std::filesystem::path, WorkerError> publish_bundle(
    const std::filesystem::path& live, const std::filesystem::path& staging,
    const std::optional<format_kvd::HybridPelxonCacheState>& previous,
    FileOps& ops = system_file_ops(), const MicrosClock& now_us = system_micros_now);

}  // namespace tzor::api::export_bundle
