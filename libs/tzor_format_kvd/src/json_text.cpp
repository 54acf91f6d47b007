/*
 * Parses text into a JSON value and reduces a parse error to its message string.
 */
#include "tzor/format_kvd/json_text.hpp"

#include "tzor/json/read.hpp"

namespace tzor::format_kvd {

std::expected<json::Value, std::string> parse_json_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

}  // namespace tzor::format_kvd
