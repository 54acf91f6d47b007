#pragma once
// Opening the operations store for one request without blocking the network threads.

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_runtime::api {

// Opens the state's store on the blocking pool; 500 "db task failed: {e}" or "db open failed: {e}".
boost::asio::awaitable<std::expected<ops_store::Connection, ApiError>> open_ops_store(
    const AppState& state);

}  // namespace tzor::ops_runtime::api
