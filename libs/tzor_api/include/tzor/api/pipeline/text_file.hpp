#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "tzor/api/worker_error.hpp"

namespace tzor::api::pipeline {

// The whole file as UTF-8 text; "reading {path}" over the system error, or over
// "stream did not contain valid UTF-8".
std::expected<std::string, WorkerError> read_utf8_file(const std::filesystem::path& path);

}  // namespace tzor::api::pipeline
