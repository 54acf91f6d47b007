#pragma once
// The refusals that come before a handler: bad path parameters and undecodable JSON bodies.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "api_server/body_reader.hpp"
#include "api_server/http.hpp"

namespace tzor::ops_runtime::api {

// "+"? digits, at most max; the segment is percent-decoded first. Refusals are 400 plain text.
std::expected<std::uint64_t, Response> parse_unsigned_path_param(const PathParams& params,
                                                                 std::string_view key,
                                                                 std::uint64_t max,
                                                                 std::string_view type_name);
std::expected<std::int64_t, Response> parse_i64_path_param(const PathParams& params,
                                                           std::string_view key);

// application/json or any application/...+json, parameters allowed.
bool is_json_content_type(const std::string* value);

// Content type, size and decoding, in that order; the plain-text refusal on failure.
std::expected<std::vector<FieldValue>, Response> extract_json_body(const Request& req,
                                                                   const DocumentSpec& spec);

// Field accessors over a decoded document.
std::optional<std::string> take_text(std::vector<FieldValue>& v, std::size_t i);
std::optional<std::int64_t> take_i64(const std::vector<FieldValue>& v, std::size_t i);
std::optional<std::uint64_t> take_u64(const std::vector<FieldValue>& v, std::size_t i);
std::optional<double> take_f64(const std::vector<FieldValue>& v, std::size_t i);
std::optional<bool> take_bool(const std::vector<FieldValue>& v, std::size_t i);
std::optional<json::Value> take_json(std::vector<FieldValue>& v, std::size_t i);
std::optional<ClientIdentityInput> take_client(std::vector<FieldValue>& v, std::size_t i);

}  // namespace tzor::ops_runtime::api
