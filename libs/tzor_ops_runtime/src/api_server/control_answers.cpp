#include "api_server/control_answers.hpp"

namespace tzor::ops_runtime::api {

using json::Value;

std::uint16_t participant_error_status(ParticipantErrc code) noexcept {
  switch (code) {
    case ParticipantErrc::invalid:
      return 400;
    case ParticipantErrc::not_found:
      return 404;
    case ParticipantErrc::conflict:
      return 409;
    case ParticipantErrc::failed:
      return 500;
    case ParticipantErrc::not_built:
      return 501;
  }
  return 500;
}

ApiError to_api_error(const ParticipantError& error) {
  return ApiError{participant_error_status(error.code), error.message, error.reason};
}

json::Value control_error_value(std::string_view command, std::optional<std::uint16_t> device_id,
                                std::string_view source, const std::optional<json::Value>& client,
                                std::string_view code, std::string_view message,
                                ExtraMembers extra) {
  Value entry = Value::object();
  entry["code"] = code;
  entry["message"] = message;
  if (device_id) entry["device_id"] = static_cast<unsigned>(*device_id);
  for (auto& [name, v] : extra) entry[name] = std::move(v);

  Value b = Value::object();
  b["client"] = client ? *client : Value();
  b["command"] = command;
  b["debug"] = Value::array();
  b["device_id"] = device_id ? Value(static_cast<unsigned>(*device_id)) : Value();
  b["errors"] = Value(json::Array{entry});
  b["ok"] = false;
  b["source"] = source;
  b["state"] = nullptr;
  b["warnings"] = Value(json::Array{std::move(entry)});
  return b;
}

Response control_error_body(std::uint16_t status, std::string_view command,
                            std::optional<std::uint16_t> device_id, std::string_view source,
                            const std::optional<json::Value>& client, std::string_view code,
                            std::string_view message, ExtraMembers extra) {
  return json_response(status, control_error_value(command, device_id, source, client, code,
                                                   message, std::move(extra)));
}

}  // namespace tzor::ops_runtime::api
