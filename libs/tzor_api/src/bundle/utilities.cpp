/*
 * Supplies the shared pieces of bundle work: stage timing, calendar objects, JSON reading, staging
 * folder setup and the choice of a session time. Time selection prefers tick anchors and falls
 * back to timestamps parsed from names, with a plausibility range deciding which result is
 * accepted. Calendar conversion works on whole days since 1970 plus the seconds within the day,
 * with no time zone offset.
 */
#include "tzor/api/bundle/utilities.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "tzor/api/decode/calendar.hpp"
#include "tzor/api/pipeline/text_file.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/json/read.hpp"

namespace tzor::api::bundle {

std::uint64_t push_stage_timing(std::vector<RawParityTimingEntry>& timings, std::string_view stage,
                                std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Whole milliseconds are kept, so 1.9 ms counts as 1, and a start later than now counts as 0
  // instead of wrapping to a huge unsigned value.
  const std::uint64_t value = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  timings.push_back(RawParityTimingEntry{std::string(stage), value});
  return value;
}

// The fields follow the C tm convention: years from 1900, months from 0, Sunday as weekday 0. For
// 86400000000 the day count is 1, giving year 70, mon 0, mday 2 and wday 5, a Friday.
json::Value tstamp_date_object(std::int64_t unix_us) {
  // Times before 1970 collapse to the epoch, which keeps the divisions and remainders below
  // non-negative.
  std::int64_t secs = unix_us > 0 ? unix_us / 1000000 : 0;
  const std::int64_t days = secs / 86400;
  const std::int64_t sod = secs % 86400;
  const decode::CivilDate date = decode::civil_from_days(days);
  json::Object o;
  o["year"] = json::Value(date.year - 1900);
  o["mon"] = json::Value(static_cast<std::int64_t>(date.month) - 1);
  o["mday"] = json::Value(static_cast<std::int64_t>(date.day));
  o["hour"] = json::Value(sod / 3600);
  o["min"] = json::Value(sod / 60 % 60);
  o["sec"] = json::Value(sod % 60);
  o["isdst"] = json::Value(0);
  // Day 0 was a Thursday, weekday 4, hence the offset.
  o["wday"] = json::Value((days + 4) % 7);
  return json::Value(std::move(o));
}

std::expected<json::Value, WorkerError> read_json_value(const std::filesystem::path& path) {
  auto text = pipeline::read_utf8_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(from_parse_error(ctx::parsing(path), value.error()));
  return std::move(*value);
}

// Yields a value just for integers that fit in int64_t. A missing field, another kind of value or
// a larger unsigned number gives nullopt.
std::optional<std::int64_t> json_clock_tick_ms(const json::Value& value) {
  const json::Value* tick = value.find("dwClockTick_ms");
  if (!tick) return std::nullopt;
  if (tick->kind() == json::Kind::Negative) return tick->as_negative();
  if (tick->kind() == json::Kind::Unsigned && tick->as_unsigned() <= 9223372036854775807ULL)
    return static_cast<std::int64_t>(tick->as_unsigned());
  return std::nullopt;
}

std::expected<void, WorkerError> recreate_staging_dir(const std::filesystem::path& folder) {
  struct ::stat st {};
  // lstat looks at the entry itself, so a link with no target is still found and cleared. If lstat
  // fails, creation is attempted anyway and reports its own error.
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

namespace {

// Empty text reads as 0 and overflow is not checked. The caller fixes the lengths first and passes
// two or four characters, so the value stays at or below 9999.
std::optional<int> digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool plausible(std::int64_t us) {
  return us >= kPlausibleFromUs && us <= kPlausibleToUs;
}

}  // namespace

std::optional<std::int64_t> parse_filename_timestamp_us(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t cut = name.find('_', at);
    parts.push_back(name.substr(at, cut == std::string_view::npos ? cut : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  // The date and time are the third and fourth parts, and a further underscore must follow the
  // time, though the fifth part may be empty. "a_b_20240229_134501_c" has five parts and gives
  // 1709214301000000; without "_c" it has four and is refused.
  if (parts.size() < 5 || parts[2].size() != 8 || parts[3].size() != 6) return std::nullopt;
  const auto year = digits(parts[2].substr(0, 4)), month = digits(parts[2].substr(4, 2)),
             day = digits(parts[2].substr(6, 2)), hour = digits(parts[3].substr(0, 2)),
             minute = digits(parts[3].substr(2, 2)), second = digits(parts[3].substr(4, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  const auto m = static_cast<unsigned>(*month), d = static_cast<unsigned>(*day);
  // A real day: the date must survive the round trip through the day count.
  const std::int64_t days = decode::days_from_civil(*year, m, d);
  const decode::CivilDate back = decode::civil_from_days(days);
  if (back.year != *year || back.month != m || back.day != d) return std::nullopt;
  return (days * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000000LL;
}

// The first plausible time wins. A plausible candidate, from the anchors or else the base start,
// is returned as it is; otherwise a start is taken from the file stem, then the session name, then
// the base start, and the tick distance is added to it.
std::int64_t resolve_session_tick_time_us(std::span<const decode::AnchorPoint> anchors,
                                          std::int32_t first_tick, std::int32_t wanted_tick,
                                          std::int64_t base_start_us,
                                          const std::filesystem::path& source_path,
                                          std::string_view session_name) {
  std::int64_t candidate = base_start_us;
  if (!anchors.empty())
    candidate =
        decode::tick_to_unix_us(static_cast<std::uint64_t>(std::max(wanted_tick, 0)), anchors)
            .value_or(base_start_us);
  if (plausible(candidate)) return candidate;
  std::optional<std::int64_t> fallback;
  const std::string file = source_path.filename().string();
  if (!file.empty() && file != "..") {
    const std::size_t dot = file.rfind('.');
    // A leading dot is part of the name, not the start of an extension.
    const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    if (base::is_valid_utf8(stem)) fallback = parse_filename_timestamp_us(stem);
  }
  if (!fallback) fallback = parse_filename_timestamp_us(session_name);
  const std::int64_t chosen = fallback.value_or(base_start_us);
  // With no plausible start to count from, the implausible candidate goes back unchanged.
  if (!plausible(chosen)) return candidate;
  // Unsigned subtraction avoids signed overflow and survives a counter wrap: from 2147483647 to
  // -2147483648 is 1 tick. A tick counts as a millisecond, so 5000 to 6500 adds 1500000
  // microseconds, and a negative distance adds nothing.
  const auto ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(wanted_tick) -
                                               static_cast<std::uint32_t>(first_tick));
  return chosen + static_cast<std::int64_t>(std::max(ticks, 0)) * 1000;
}

}  // namespace tzor::api::bundle
