#pragma once
// Starts the outside PELXON viewer (a Java program) on a file, detached: the desktop neither
// waits for it nor keeps its id.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tzor::studio::hybrid {

struct PelxonLaunch {
  std::vector<std::string> argv;
  std::string working_dir;
};

// The command line and working folder, from the environment as it stands; the failure texts
// of the jar search and of a missing file.
std::expected<PelxonLaunch, std::string> prepare_pelxon_launch(
    const std::optional<std::string>& path, const std::filesystem::path& executable_dir);

// Prepares and starts it; "failed to launch PELXON from {jar}: {system text}" when the start
// fails.
std::expected<void, std::string> open_in_pelxon(const std::optional<std::string>& path,
                                                const std::filesystem::path& executable_dir);

}  // namespace tzor::studio::hybrid
