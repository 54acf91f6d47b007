#pragma once
// Recording sessions on the removable drives, rated for the web UI. Never fails: a failure
// inside the scan only leaves something out.
#include <filesystem>
#include <vector>

#include "hybrid/worker_documents.hpp"

namespace tzor::studio::hybrid {

// Expected preprocessing time of a session of n files and s bytes, in milliseconds.
std::uint64_t estimated_processing_ms(std::size_t n, std::uint64_t s);

RemovableDriveScan scan_removable_drives(std::vector<std::filesystem::path> roots);

}  // namespace tzor::studio::hybrid
