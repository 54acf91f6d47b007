#pragma once
// Small services of the bundle writers and analyses: stage timings, legacy date objects, JSON
// reads, the staging folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/timing_report.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::bundle_io {

// Appends {stage, whole milliseconds since start, truncated} and returns the milliseconds.
std::uint64_t push_stage_timing(std::vector<RawParityTimingEntry>& timings, std::string_view stage,
                                std::chrono::steady_clock::time_point start);

// The UTC calendar fields of a Unix time in microseconds as a legacy date object (keys sorted:
// hour, isdst, mday, min, mon, sec, wday, year); a time <= 0 gives the epoch's fields.
json::Value tstamp_date_object(std::int64_t unix_us);

// The file as UTF-8 ("reading {path}"), parsed as one JSON value ("parsing {path}").
std::expected<json::Value, WorkerError> read_json_value(const std::filesystem::path& path);

// An object's integer member "dwClockTick_ms" (no fraction or exponent) within i64; else none.
std::optional<std::int64_t> json_clock_tick_ms(const json::Value& value);

// Removes whatever is at the path (a link itself, never its target), then creates the folder
// with its parents: "removing stale staging dir {folder}", "creating {folder}".
std::expected<void, WorkerError> recreate_staging_dir(const std::filesystem::path& folder);

}  // namespace tzor::api::bundle_io
