#pragma once
// The documents the central log store writes to its diagnostics file: the start-up banner at
// every store start and the health snapshot of the health thread.
#include <filesystem>
#include <string>
#include <vector>

#include <tzor/json/value.hpp>

namespace tzor::studio {

// Replaces the values of the sensitive options by "<redacted>", one entry per argument.
std::vector<std::string> sanitise_args(const std::vector<std::string>& args);

// Never fails: a failed lookup becomes its "<... error: ...>" text inside the document.
json::Value diagnostics_startup_banner(const std::filesystem::path& log_root);
// Memory and handle figures of the process with the current store's counters.
json::Value diagnostics_health_snapshot();

// The process's arguments as the system recorded them (/proc/self/cmdline).
std::vector<std::string> process_args();

}  // namespace tzor::studio
