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

namespace tzor::api::bundle {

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

// A staged bundle may hold at most this many bytes per byte of its recording, plus a fixed part
// (documents, analyses, the grid's one longest gap). A clean five-minute core recording makes
// about 2 bytes per byte with the ADS at 1 ms and 6 at 4 ms; a bundle far beyond that was laid
// from ticks the recording cannot have, and is not published.
inline constexpr std::uint64_t kStagedBytesPerRecordingByte = 32;
inline constexpr std::uint64_t kStagedFixedBytes = std::uint64_t{64} << 20;
// Refuses a staging folder whose files weigh more than that: "staged pelxon bundle {folder}
// holds {n} bytes, more than its recording of {m} bytes can make; not published".
std::expected<void, WorkerError> check_staged_size(const std::filesystem::path& staging,
                                                   std::uint64_t recording_bytes);

// The folder the bundle now lies in: the live one, or the fallback beside it when the live
// bundle is locked (renaming it fails with EACCES or EPERM).
std::expected<std::filesystem::path, WorkerError> publish_bundle(
    const std::filesystem::path& live, const std::filesystem::path& staging,
    const std::optional<format_kvd::HybridPelxonCacheState>& previous,
    FileOps& ops = system_file_ops(), const MicrosClock& now_us = system_micros_now);

}  // namespace tzor::api::bundle
