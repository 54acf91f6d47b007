#pragma once
// The marker storage audit: the "MK:" device records of a recording file against the markers the
// device acknowledged, recorded as a session event.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"

namespace tzor::studio {

struct RecordingMarkers {
  std::uint64_t records = 0;        // complete core records framed
  std::vector<std::string> actual;  // "MK:" device record texts, in file order
};

// Frames the file in pieces of `piece_bytes` (records are at most 4095 bytes, so a piece never
// needs to hold more than one record beyond the current one): the lists are those of a whole
// read. Failure: "read {path}: {error}".
std::expected<RecordingMarkers, std::string> read_recording_markers(
    const std::filesystem::path& path, std::size_t piece_bytes = 1 << 20);

struct MarkerComparison {
  std::optional<std::uint64_t> first_mismatch_index;
  std::vector<std::string> duplicate_actual_markers;  // once each, in byte order
  bool ok = false;
};
MarkerComparison compare_marker_sequences(const std::vector<std::string>& expected,
                                          const std::vector<std::string>& actual);

void register_audit_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
