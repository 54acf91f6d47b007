#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tzor/json/value.hpp"

namespace tzor::format_kvd {

// One JSON document; the error is the reader's text ("... at line L column C").
std::expected<json::Value, std::string> parse_json_text(std::string_view text);

}  // namespace tzor::format_kvd
