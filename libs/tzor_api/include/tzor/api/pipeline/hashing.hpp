#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tzor/api/worker_error.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::pipeline {

// SHA-256 over the files back to back, lower-case hex. "reading {}" when a file cannot be
// opened; a read failing in mid-file is returned bare.
std::expected<std::string, WorkerError> sha256_files_hex(
    const std::vector<std::filesystem::path>& paths);
std::expected<std::string, WorkerError> sha256_file_hex(const std::filesystem::path& path);

// The stage "sidecar_hash" around sha256_file_hex.
std::expected<std::string, WorkerError> run_sidecar_hash_stage(
    const json::Value& start_detail, const std::filesystem::path& sidecar_path);

}  // namespace tzor::api::pipeline
