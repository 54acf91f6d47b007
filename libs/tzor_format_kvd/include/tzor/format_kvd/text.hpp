#pragma once
// Text helpers of the recording payloads: lossy UTF-8 over bytes and the NUL-terminated
// payload texts of markers and JSON metadata (other Unicode helpers are in tzor/base/unicode.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::format_kvd {

// Decodes bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// Bytes before the first NUL (all when none), lossy UTF-8, trimmed.
std::string cstr_payload_to_string(std::span<const std::uint8_t> bytes);
// The same text parsed as one JSON document of any type; nothing when it is not JSON.
std::optional<json::Value> parse_json_cstr(std::span<const std::uint8_t> bytes);

}  // namespace tzor::format_kvd
