#pragma once
// The control routes' answers that are not the operations' own: the refusal body of a control
// command, and the one mapping of a participant operation's error to its status (400 invalid,
// 404 not found, 409 conflict, 500 failed, 501 not built).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_server/http.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_participants.hpp"

namespace tzor::ops_runtime::api {

using ExtraMembers = std::vector<std::pair<std::string, json::Value>>;

// The refusal body: no request_id; `errors` and `warnings` each hold the one entry
// {code, message, device_id (when given), extra members in order}.
json::Value control_error_value(std::string_view command, std::optional<std::uint16_t> device_id,
                                std::string_view source, const std::optional<json::Value>& client,
                                std::string_view code, std::string_view message,
                                ExtraMembers extra);
Response control_error_body(std::uint16_t status, std::string_view command,
                            std::optional<std::uint16_t> device_id, std::string_view source,
                            const std::optional<json::Value>& client, std::string_view code,
                            std::string_view message, ExtraMembers extra = {});

}  // namespace tzor::ops_runtime::api
