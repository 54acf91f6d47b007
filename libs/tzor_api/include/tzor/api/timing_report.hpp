/*
 * Holds named stage durations in milliseconds, gives both records a JSON mapping through
 * `json_doc`, reads a report back from text, and writes one into a bundle folder. The writer also
 * extends the caller's artifact list, so the list names the report only once the file has been
 * written.
 */
#pragma once
// "raw_parity_timing.json": the stage timings of one managed bundle export.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/worker_error.hpp"
#include "tzor/json/typed.hpp"

namespace tzor::api {

inline constexpr std::string_view kTimingReportFileName = "raw_parity_timing.json";

struct RawParityTimingEntry {
  std::string stage;
  std::uint64_t elapsed_ms = 0;
  static const json::Doc<RawParityTimingEntry>& json_doc();
  friend bool operator==(const RawParityTimingEntry&, const RawParityTimingEntry&) = default;
};

struct RawParityTimingReport {
  std::string session_id;
  std::uint64_t sample_count = 0;
  std::vector<RawParityTimingEntry> stages;
  // A plain stored number: nothing in this type ties it to the sum over `stages`, so whoever fills
  // the report sets both.
  std::uint64_t total_elapsed_ms = 0;
  static const json::Doc<RawParityTimingReport>& json_doc();
  // Gives the bare JSON error without a path; `from_read_error` can turn it into a WorkerError
  // under a context that names the file.
  static std::expected<RawParityTimingReport, json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const RawParityTimingReport&, const RawParityTimingReport&) = default;
};

// Compact, in one piece; on success the file's name is appended to `artifacts`.
std::expected<void, WorkerError> write_raw_parity_timing_json(const std::filesystem::path& folder,
                                                              const RawParityTimingReport& report,
                                                              std::vector<std::string>& artifacts);

}  // namespace tzor::api
