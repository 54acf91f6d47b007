#pragma once
// Small services of the bundle writers and analyses: stage timings, legacy date objects, JSON
// reads, the staging folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/timing_report.hpp"
#include "tzor/api/worker_error.hpp"
#include "tzor/json/value.hpp"

namespace tzor::api::bundle {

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

// Plausible session times: 2000-01-01 to 2100-01-01 UTC, both inclusive.
inline constexpr std::int64_t kPlausibleFromUs = 946'684'800'000'000;
inline constexpr std::int64_t kPlausibleToUs = 4'102'444'800'000'000;

// "A_B_20240131_120000_C": parts split at every '_' (empty ones kept), at least five, the third
// of 8 and the fourth of 6 ASCII digits forming a real UTC date and time.
std::optional<std::int64_t> parse_filename_timestamp_us(std::string_view name);

// The Unix time of wanted_tick through the anchors (the base start without anchors); when that
// is implausible, a timestamp from the source file's stem, the session name or the base start,
// advanced by the ticks from first_tick, when that one is plausible; else the anchored value.
std::int64_t resolve_session_tick_time_us(std::span<const decode::AnchorPoint> anchors,
                                          std::int32_t first_tick, std::int32_t wanted_tick,
                                          std::int64_t base_start_us,
                                          const std::filesystem::path& source_path,
                                          std::string_view session_name);

}  // namespace tzor::api::bundle
