#pragma once
// Headerless big-endian sample files: "{name}.bin" of signed 32-bit counts and ".dbin" of
// IEEE-754 doubles written bit for bit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/worker_error.hpp"

namespace tzor::api::bundle_io {

// Creates or truncates; every failure, a missing folder included, is "writing {path}".
std::expected<void, WorkerError> write_i32_be_file(const std::filesystem::path& path,
                                                   std::span<const std::int32_t> samples);
std::expected<void, WorkerError> write_f64_be_file(const std::filesystem::path& path,
                                                   std::span<const double> values);

// A hard link, or a copy when linking fails for any reason; only the copy's failure counts
// ("copying {src} -> {dst}").
std::expected<void, WorkerError> link_or_copy_file(const std::filesystem::path& src,
                                                   const std::filesystem::path& dst);

std::vector<std::string> bin_file_names(std::span<const std::string_view> names);

}  // namespace tzor::api::bundle_io
