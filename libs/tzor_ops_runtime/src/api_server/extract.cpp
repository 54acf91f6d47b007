/*
 * Turns a named path segment into an unsigned or signed 64-bit number, or into a 400 response the
 * route can return unchanged. Both parsers look the segment up, percent-decode it, check that it
 * is valid UTF-8, strip one sign and then accumulate decimal digits with an overflow check before
 * each step. They share only the lookup and differ in the signs and limits they accept.
 */
#include "api_server/extract.hpp"

#include <limits>

#include "tzor/base/text.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::api {
namespace {

// The first match wins, and null means the key is absent. The pointer refers into params, so it is
// valid only as long as they are.
const std::string* find_param(const PathParams& params, std::string_view key) {
  for (const auto& [k, v] : params)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

std::expected<std::uint64_t, Response> parse_unsigned_path_param(const PathParams& params,
                                                                 std::string_view key,
                                                                 std::uint64_t max,
                                                                 std::string_view type_name) {
  const std::string* raw = find_param(params, key);
  // A missing parameter is treated as an empty segment, which the empty check below refuses with a
  // 400.
  std::string decoded =
      *base::percent_decode(raw ? *raw : std::string(), base::MalformedEscape::keep);
  // This comes before the other refusals because they quote the decoded text in their message.
  if (!base::is_valid_utf8(decoded))
    return std::unexpected(
        text_response(400, "Invalid URL: Invalid UTF-8 in `" + std::string(key) + "`"));
  auto refuse = [&] {
    return std::unexpected(text_response(
        400, "Invalid URL: Cannot parse `" + decoded + "` to a `" + std::string(type_name) + "`"));
  };
  // The sign is stripped from a view, so decoded stays whole for the refusal text.
  std::string_view t = decoded;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Without this check an empty segment or a lone "+" would skip the loop and pass as 0.
  if (t.empty()) return refuse();
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return refuse();
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= max without computing it, since the product could wrap. With max 255 and
    // v 25, digit 5 passes (250 / 10 = 25) and digit 6 is refused (249 / 10 = 24). max must be at
    // least 9, or max - d could itself wrap.
    if (v > (max - d) / 10) return refuse();
    v = v * 10 + d;
  }
  return v;
}

std::expected<std::int64_t, Response> parse_i64_path_param(const PathParams& params,
                                                           std::string_view key) {
  const std::string* raw = find_param(params, key);
  std::string decoded =
      *base::percent_decode(raw ? *raw : std::string(), base::MalformedEscape::keep);
  if (!base::is_valid_utf8(decoded))
    return std::unexpected(
        text_response(400, "Invalid URL: Invalid UTF-8 in `" + std::string(key) + "`"));
  auto refuse = [&] {
    return std::unexpected(
        text_response(400, "Invalid URL: Cannot parse `" + decoded + "` to a `i64`"));
  };
  std::string_view t = decoded;
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return refuse();
  std::uint64_t v = 0;
  // The magnitude is gathered unsigned because the negative range reaches one further:
  // 9223372036854775808 is accepted only after a minus sign.
  const std::uint64_t limit =
      neg ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
          : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : t) {
    if (c < '0' || c > '9') return refuse();
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return refuse();
    v = v * 10 + d;
  }
  // The smallest value is returned directly, because its magnitude has no positive int64
  // counterpart to negate.
  if (neg)
    return v == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

}  // namespace tzor::ops_runtime::api
