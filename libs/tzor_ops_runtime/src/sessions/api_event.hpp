#pragma once
// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The session events of the API's routes and operations: stored with the device's participant,
// entered in the timeline as "{kind} '{label}' from {source}" ("external_event"), then sent as a
// "session.event" message on the listener's status channel.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/sessions.hpp"

namespace tzor::ops_runtime::sessions {

boost::asio::awaitable<std::expected<std::int64_t, SessionStoreError>> record_api_session_event(
    const api::AppState& st, std::string_view kind, std::string_view label, std::string_view source,
    std::optional<std::int64_t> device_id, json::Value value);

}  // namespace tzor::ops_runtime::sessions
