#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "api_server/http.hpp"

namespace tzor::ops_runtime::api {

// The sending side of an upgraded WebSocket connection (text frames, each flushed).
class TextFrameSink {
 public:
  virtual ~TextFrameSink() = default;
  // False once the connection is gone.
  virtual boost::asio::awaitable<bool> send(std::string text) = 0;
};

// The push-only connection tasks of /v1/stream and /v1/recording/stream.
boost::asio::awaitable<void> stream_socket_task(TextFrameSink& ws, AppState state);
boost::asio::awaitable<void> recording_stream_socket_task(TextFrameSink& ws, AppState state);

// Stream connection tasks now running (both kinds, all listeners).
std::size_t active_stream_tasks();

// Compact {"devices":[...],"kind":"recording.status","ts_ms":...}.
boost::asio::awaitable<std::string> build_recording_status_snapshot(const AppState& state);

// The handshake checks shared by both stream routes; nullopt when the upgrade may go ahead.
std::optional<Response> websocket_handshake_refusal(const Request& req);

}  // namespace tzor::ops_runtime::api
