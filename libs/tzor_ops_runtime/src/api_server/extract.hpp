#pragma once
// The refusals that come before a handler: bad path parameters. Bodies are decoded with
// documents::decode_request (documents.hpp).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api_server/http.hpp"

namespace tzor::ops_runtime::api {

// "+"? digits, at most max; the segment is percent-decoded first. Refusals are 400 plain text.
std::expected<std::uint64_t, Response> parse_unsigned_path_param(const PathParams& params,
                                                                 std::string_view key,
                                                                 std::uint64_t max,
                                                                 std::string_view type_name);
std::expected<std::int64_t, Response> parse_i64_path_param(const PathParams& params,
                                                           std::string_view key);

}  // namespace tzor::ops_runtime::api
