#pragma once
// Headerless big-endian sample files: "{name}.bin" of signed 32-bit counts and ".dbin" of
// IEEE-754 doubles written bit for bit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/worker_error.hpp"

namespace tzor::api::bundle {

// Creates or truncates; every failure, a missing folder included, is "writing {path}".
std::expected<void, WorkerError> write_i32_be_file(const std::filesystem::path& path,
                                                   std::span<const std::int32_t> samples);
// The same file for samples made block by block: `fill(first, out)` sets out[k] to sample
// first + k, for blocks in ascending order, so no whole sequence is held for writing.
using SampleBlockFill = std::function<void(std::size_t first, std::span<std::int32_t> out)>;
std::expected<void, WorkerError> write_i32_be_file_from(const std::filesystem::path& path,
                                                        std::size_t count,
                                                        const SampleBlockFill& fill);
std::expected<void, WorkerError> write_f64_be_file(const std::filesystem::path& path,
                                                   std::span<const double> values);
// The same file for values made block by block, as write_i32_be_file_from makes its samples.
using ValueBlockFill = std::function<void(std::size_t first, std::span<double> out)>;
std::expected<void, WorkerError> write_f64_be_file_from(const std::filesystem::path& path,
                                                        std::size_t count,
                                                        const ValueBlockFill& fill);

// A hard link, or a copy when linking fails for any reason; only the copy's failure counts
// ("copying {src} -> {dst}").
std::expected<void, WorkerError> link_or_copy_file(const std::filesystem::path& src,
                                                   const std::filesystem::path& dst);

std::vector<std::string> bin_file_names(std::span<const std::string_view> names);

}  // namespace tzor::api::bundle
