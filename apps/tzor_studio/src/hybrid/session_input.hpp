#pragma once
// Turns a recording file, a session folder or any folder above session folders (a memory card,
// an export folder) into recording sessions. Everything is read from the file system per call.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hybrid/worker_documents.hpp"

namespace tzor::studio::hybrid {

struct RecordingNameParts {
  std::string date_token;
  std::string time_token;
  std::string base_label;
  std::optional<std::uint32_t> part_number;
  std::size_t date_token_index = 0;
  bool has_part_token = false;
  friend bool operator==(const RecordingNameParts&, const RecordingNameParts&) = default;
};

// A path's bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

std::optional<RecordingNameParts> parse_recording_name(const std::filesystem::path& p);
// A regular file (links followed), no hidden component, extension "kvd" in any case.
bool is_recording_file(const std::filesystem::path& p);
// Session candidates below `root`, sorted by label; "failed reading <folder>: <text>" ends it.
std::expected<std::vector<SessionInputCandidate>, std::string> scan_session_folder(
    const std::filesystem::path& root);
// The body of hybrid_resolve_session_input.
std::expected<SessionInputResolution, std::string> resolve_session_input(
    const std::string& input_path);

}  // namespace tzor::studio::hybrid
