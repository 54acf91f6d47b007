#pragma once
// JSON text columns: compact writing, lenient reading.

#include <optional>
#include <string>
#include <string_view>

#include "tzor/json/read.hpp"
#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_store::detail {

// One document, white space around it allowed, arrays and objects at most 127 deep.
inline std::optional<json::Value> parse_column(std::string_view text) {
  json::ParseOptions options;
  options.max_depth = 127;
  auto v = json::parse(text, options);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace tzor::ops_store::detail
