/*
 * Turns raw values into the strings a report prints. The two cuts step through the text with
 * sequence_length and return views into the caller's buffer, which must outlive them, while the
 * formatters and label functions return new strings. No state is kept between calls.
 */
#include "phase_report/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tzor/base/calendar.hpp"
#include "tzor/base/text.hpp"

namespace tzor::ops_runtime::phase_report {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when none starts there.
std::size_t sequence_length(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF start no sequence. Callers turn 0 into a step of one
    // byte, so they still advance.
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

}  // namespace

std::string_view cut_utf8_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t len = std::max<std::size_t>(sequence_length(text, end), 1);
    // With "a€" and a limit of 3, 'a' fits, the three-byte sign would end at 4, and the result is
    // "a".
    if (end + len > max_bytes) break;
    end += len;
  }
  return text.substr(0, end);
}

std::string_view cut_code_points(std::string_view text, std::size_t max_chars) noexcept {
  std::size_t end = 0;
  for (std::size_t n = 0; n < max_chars && end < text.size(); ++n)
    end += std::max<std::size_t>(sequence_length(text, end), 1);
  return text.substr(0, end);
}

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double needs 309 integer digits.
  char buf[400];
  // Sign, 309 digits and point leave room for 89 decimals at any magnitude; decimals must stay
  // within that, as the error code is not read.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

namespace {

// The width is a minimum. v must not be negative, because the zeros would precede its minus sign.
void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int pad = width - static_cast<int>(r.ptr - buf); pad > 0; --pad) out += '0';
  out.append(buf, r.ptr);
}

}  // namespace

std::string format_generated_at(std::int64_t ms) {
  constexpr std::int64_t kFirstMs = -62'135'596'800'000;  // 0001-01-01 00:00:00 UTC
  constexpr std::int64_t kLastMs = 253'402'300'799'999;   // 9999-12-31 23:59:59.999 UTC
  if (ms < kFirstMs || ms > kLastMs) return "unknown time";
  std::int64_t secs = ms / 1000;
  // Integer division truncates towards zero, so times before 1970 need a step down here and again
  // for days. For -1 ms, secs is -1, rem becomes 86399 and days -1, giving 1969-12-31 23:59.
  if (ms % 1000 < 0) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const auto [y, m, d] = base::civil_from_days(days);
  std::string out;
  out.reserve(24);
  append_padded(out, y, 4);
  out += '-';
  append_padded(out, m, 2);
  out += '-';
  append_padded(out, d, 2);
  out += ' ';
  append_padded(out, rem / 3600, 2);
  out += ':';
  append_padded(out, rem % 3600 / 60, 2);
  out += " UTC";
  return out;
}

std::string stage_label(std::string_view stage) {
  std::string out(stage);
  for (char& c : out)
    if (c == '_') c = ' ';
  if (!out.empty()) out[0] = base::upper_ascii(out[0]);
  return out;
}

std::string axis_label(std::string_view stage) {
  // Underscores are kept here, unlike in stage_label: "a_bc" gives "A_B".
  return base::upper_ascii(cut_code_points(stage, 3));
}

}  // namespace tzor::ops_runtime::phase_report
