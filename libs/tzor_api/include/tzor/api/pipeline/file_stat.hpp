#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tzor/api/worker_error.hpp"

namespace tzor::api::pipeline {

struct FileStat {
  std::string path;            // display form
  std::uint64_t size = 0;      // bytes
  std::uint64_t modified = 0;  // whole Unix seconds; 0 before 1970
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// Follows links; a failure is "reading {path}" over the system error.
std::expected<FileStat, WorkerError> read_file_stat(const std::filesystem::path& path);

}  // namespace tzor::api::pipeline
