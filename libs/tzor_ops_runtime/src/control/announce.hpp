#pragma once
// What every applied control change shares: its announcement on the status channel and to the
// web UI, the refusal body of a control command, and the stored row of a device's participant
// state.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_server/http.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/types.hpp"
#include "tzor/ops_store/participants.hpp"

namespace tzor::ops_runtime::api {

using ExtraMembers = std::vector<std::pair<std::string, json::Value>>;

// {client, command, device_id, kind: "ingress.control", request_id, source, ts_ms, value}.
json::Value control_event_document(std::string_view command, std::optional<std::uint16_t> device_id,
                                   std::string_view source,
                                   const std::optional<json::Value>& client, json::Value value,
                                   const std::optional<std::string>& request_id);

// In order: the control event on the status channel; with the UI, ingress/control-command and
// ingress/control-state; the control status snapshot on the status channel; the device's
// recording status (every device's without a device id). Never fails; the caller holds no lock
// of the runtime state.
boost::asio::awaitable<void> publish_control_event(const AppState& state, std::string command,
                                                   std::optional<std::uint16_t> device_id,
                                                   std::string source,
                                                   std::optional<json::Value> client,
                                                   json::Value value,
                                                   std::optional<std::string> request_id);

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

// The stored row of one device's participant state; the wearer columns only when asked for and
// a wearer is assigned (absent columns keep their stored values).
ops_store::ParticipantRowPatch participant_row_from_control_state(
    const IngressParticipantState& state, bool include_wearer);

}  // namespace tzor::ops_runtime::api
