#pragma once
// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// What every applied control change shares: its announcement on the status channel and to the
// web UI.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/types.hpp"

namespace tzor::ops_runtime::control {

// {client, command, device_id, kind: "ingress.control", request_id, source, ts_ms, value}.
json::Value control_event_document(std::string_view command, std::optional<std::uint16_t> device_id,
                                   std::string_view source,
                                   const std::optional<json::Value>& client, json::Value value,
                                   const std::optional<std::string>& request_id);

// In order: the control event on the status channel; with the UI, ingress/control-command and
// ingress/control-state; the control status snapshot on the status channel; the device's
// recording status (every device's without a device id). Never fails; the caller holds no lock
// of the runtime state.
boost::asio::awaitable<void> publish_control_event(const api::AppState& state, std::string command,
                                                   std::optional<std::uint16_t> device_id,
                                                   std::string source,
                                                   std::optional<json::Value> client,
                                                   json::Value value,
                                                   std::optional<std::string> request_id);

}  // namespace tzor::ops_runtime::control
