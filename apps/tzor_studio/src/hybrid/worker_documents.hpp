#pragma once
// The records the desktop's worker host hands the web UI: progress events and their per-run
// snapshot, and the recording sessions found for an input path. Each writer keeps the member
// order the UI reads, with nulls written.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/json/value.hpp>

namespace tzor::studio::hybrid {

struct WorkerProgressEvent {
  std::optional<std::string> run_id;
  std::string raw_line;
  std::optional<std::string> stage;
  std::optional<std::string> status;
  std::optional<std::uint64_t> elapsed_ms;
  std::uint64_t total_elapsed_ms = 0;
  json::Value detail;  // null when absent
  bool is_terminal = false;
  friend bool operator==(const WorkerProgressEvent&, const WorkerProgressEvent&) = default;
};

struct WorkerProgressSnapshot {
  std::string run_id;
  std::deque<WorkerProgressEvent> events;  // the newest kMaxProgressEvents, oldest first
  std::optional<WorkerProgressEvent> current_event;
  bool finished = false;
  std::optional<bool> success;
  std::optional<std::string> error;
  std::uint64_t updated_at_unix_ms = 0;
};

inline constexpr std::size_t kMaxProgressEvents = 200;

struct SessionInputCandidate {
  std::string label;
  std::string session_path;
  std::vector<std::string> source_paths;
  bool merge_used = false;
  std::string source_directory;
  friend bool operator==(const SessionInputCandidate&, const SessionInputCandidate&) = default;
};

struct SessionInputResolution {
  std::string input_path;
  std::vector<SessionInputCandidate> candidates;
};

struct RemovableDriveSummary {
  std::string id;
  std::string label;
  std::string mount_point;
  std::string state;  // "ready" or "watch"
  std::uint64_t file_count = 0;
  std::uint64_t total_size_bytes = 0;
  std::optional<std::uint64_t> latest_modified_unix_s;
};

struct RemovableDriveCandidate {
  std::string id;
  std::string label;
  std::string session_path;
  std::vector<std::string> source_paths;
  std::string source_directory;
  std::string mount_point;
  bool merge_used = false;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> modified_unix_s;
  std::string route_label;
  std::string confidence;
  std::uint64_t estimated_processing_ms = 0;
};

struct RemovableDriveScan {
  std::uint64_t scanned_at_unix_ms = 0;
  std::vector<RemovableDriveSummary> drives;
  std::vector<RemovableDriveCandidate> files;
};

// Compact JSON in the UI's member order.
std::string write_json(const WorkerProgressEvent& e);
std::string write_json(const WorkerProgressSnapshot& s);
std::string write_json(const SessionInputCandidate& c);
std::string write_json(const SessionInputResolution& r);
std::string write_json(const RemovableDriveScan& s);

// Reads one line of the worker's standard error (without its line end). Never fails: a line
// that is not a progress line keeps only rawLine and totalElapsedMs.
WorkerProgressEvent parse_progress_line(std::string_view line, std::uint64_t total_elapsed_ms);

}  // namespace tzor::studio::hybrid
