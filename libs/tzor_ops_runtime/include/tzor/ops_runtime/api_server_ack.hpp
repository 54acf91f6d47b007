#pragma once
// Acknowledgement bodies, caller identity and request ids shared by the API's handlers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/json/value.hpp"

namespace tzor::ops_runtime::api {

struct ClientIdentityFields {
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_role;
  std::optional<std::string> client_platform;
};

struct ClientIdentity {
  std::string source;                 // at most 40 printable ASCII characters
  std::optional<json::Value> client;  // {client_id, client_name, client_platform, client_role}
};

ClientIdentity resolve_client_identity(const std::optional<ClientIdentityFields>& client,
                                       const std::optional<std::string>& source,
                                       std::string_view default_label);

json::Value attach_client_identity(json::Value payload, const std::optional<json::Value>& client);

// The text, or null when there is none.
json::Value text_or_null(const std::optional<std::string>& text);

// The trimmed first x-request-id value; none when absent, unreadable or blank.
std::optional<std::string> request_id_from_values(const std::vector<std::string_view>& values);

// The note text of a note command: the body's text as given, else the value's text member,
// else "note".
std::string note_text_or_default(std::optional<std::string> text,
                                 const std::optional<json::Value>& value);

// The nineteen control command names, in their fixed order.
json::Value supported_commands_json();

// What the recording dispatch learns from the gateway about its command.
struct GatewayCommandStatus {
  std::optional<std::uint32_t> request_id;
  std::optional<std::string> phase;
  std::optional<std::string> status;
  std::optional<std::string> result;
};

// Merges a "gateway_core_command_status" document; members absent or of another type change
// nothing, and "message" stands in for "result" only when there is no "result" member at all.
void parse_recording_outcome(GatewayCommandStatus& status, const json::Value& doc);

json::Value control_ack_body(std::string_view command, std::uint16_t device_id,
                             std::string_view source, const std::optional<json::Value>& client,
                             std::vector<json::Value> debug, std::vector<json::Value> warnings,
                             std::vector<json::Value> errors, json::Value state,
                             const std::optional<std::string>& request_id);
json::Value control_ack_body_simple(std::string_view command, std::string_view source,
                                    const std::optional<json::Value>& client,
                                    std::vector<json::Value> debug, json::Value state,
                                    const std::optional<std::string>& request_id);

}  // namespace tzor::ops_runtime::api
