/*
 * Holds independent helpers for stage timing, date fields, JSON input and folder setup. They share
 * no state and need no order of calls. Those that touch the file system report failure as a
 * WorkerError, while the clock tick lookup answers a missing or unusable value with an empty
 * optional.
 */
#include "tzor/api/bundle_io/utilities.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "tzor/api/bundle_io/calendar.hpp"
#include "tzor/api/bundle_io/text_file.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::bundle_io {

std::uint64_t push_stage_timing(std::vector<RawParityTimingEntry>& timings, std::string_view stage,
                                std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::uint64_t value = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  timings.push_back(RawParityTimingEntry{std::string(stage), value});
  return value;
}

json::Value tstamp_date_object(std::int64_t unix_us) {
  // Zero and negative times become the epoch, which keeps the divisions and remainders below from
  // going negative.
  std::int64_t secs = unix_us > 0 ? unix_us / 1000000 : 0;
  const std::int64_t days = secs / 86400;
  // For 90061 seconds, days is 1 and sod is 3661, giving 01:01:01.
  const std::int64_t sod = secs % 86400;
  const CivilDate date = civil_from_days(days);
  json::Object o;
  // Fields count as in C's struct tm: years from 1900, months from 0.
  o["year"] = json::Value(date.year - 1900);
  o["mon"] = json::Value(static_cast<std::int64_t>(date.month) - 1);
  o["mday"] = json::Value(static_cast<std::int64_t>(date.day));
  o["hour"] = json::Value(sod / 3600);
  o["min"] = json::Value(sod / 60 % 60);
  o["sec"] = json::Value(sod % 60);
  o["isdst"] = json::Value(0);
  // Day 0, 1 January 1970, was a Thursday, 4 when Sunday is 0; day 3 gives 7 % 7 = 0, a Sunday.
  o["wday"] = json::Value((days + 4) % 7);
  return json::Value(std::move(o));
}

std::expected<json::Value, WorkerError> read_json_value(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(from_parse_error(ctx::parsing(path), value.error()));
  return std::move(*value);
}

std::optional<std::int64_t> json_clock_tick_ms(const json::Value& value) {
  const json::Value* tick = value.find("dwClockTick_ms");
  if (!tick) return std::nullopt;
  if (tick->kind() == json::Kind::Negative) return tick->as_negative();
  // Larger values do not fit the signed result and yield nullopt instead of wrapping.
  if (tick->kind() == json::Kind::Unsigned && tick->as_unsigned() <= 9223372036854775807ULL)
    return static_cast<std::int64_t>(tick->as_unsigned());
  return std::nullopt;
}

std::expected<void, WorkerError> recreate_staging_dir(const std::filesystem::path& folder) {
  struct ::stat st {};
  // lstat does not follow links, so a dangling link is found and removed too.
  if (::lstat(folder.c_str(), &st) == 0) {
    std::error_code ec;
    // remove_all removes a symbolic link itself, not what it points to.
    std::filesystem::remove_all(folder, ec);
    if (ec) return std::unexpected(WorkerError::os(ctx::removing_stale_staging_dir(folder), ec));
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(WorkerError::os(ctx::creating(folder), ec));
  return {};
}

}  // namespace tzor::api::bundle_io
