#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_server/store_access.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"

namespace tzor::ops_runtime::api {

// Stores the event, adds its timeline entry and publishes its "session.event" message.
boost::asio::awaitable<std::expected<std::int64_t, StoreFailure>> record_api_session_event(
    const AppState& st, std::string_view kind, std::string_view label, std::string_view source,
    std::optional<std::int64_t> device_id, json::Value value);

}  // namespace tzor::ops_runtime::api
