#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api_server/http.hpp"
#include "tzor/base/async_wait.hpp"

namespace tzor::ops_runtime::api {

// A text sent to many streams, held once.
using SharedText = std::shared_ptr<const std::string>;

// The sending side of an upgraded WebSocket connection (text frames, each flushed), and what
// its reading side has seen of the peer.
class TextFrameSink {
 public:
  virtual ~TextFrameSink() = default;
  // False once the connection is gone.
  virtual boost::asio::awaitable<bool> send(SharedText text) = 0;
  // `f` runs once the peer has gone (its close frame, the end of its stream, an error or its
  // silence past the ping), at once when it already has; on the connection's strand.
  virtual void on_gone(std::function<void()> f) = 0;
};

// The status snapshot texts the streams of one listener share: each is built and written once,
// and held by the streams still sending it and, the newest only, here; so a stream costs its
// connection and not a snapshot of its own, and the memory returns as the streams end.
class StatusSnapshots {
 public:
  struct Owed {
    SharedText text;
    bool current = false;  // built after the texts the stream has seen
  };
  // A text built after `published` texts had been sent on the event stream channel, and at most
  // a second old: the one another stream has just built or is building, else a new one. With
  // `recent`, any text of the last snapshot window will do (a stream's first, which then owes a
  // current one at the end of its window): streams that connect together then share one.
  boost::asio::awaitable<Owed> text_for(const AppState& state, std::uint64_t published,
                                        bool recent);

 private:
  struct Built {
    SharedText text;
    std::uint64_t published = 0;  // texts sent on the channel when the build began
    std::chrono::steady_clock::time_point finished{};
  };
  std::optional<Owed> usable_locked(std::uint64_t published, bool recent,
                                    std::chrono::steady_clock::time_point now) const;

  std::mutex m_;
  Built latest_;
  bool building_ = false;
  std::vector<base::Wakeup> waiting_;
};

// The push-only connection tasks of /v1/stream and /v1/recording/stream; each ends when a send
// fails, its channel closes or the peer has gone.
boost::asio::awaitable<void> stream_socket_task(TextFrameSink& ws, AppState state);
boost::asio::awaitable<void> recording_stream_socket_task(TextFrameSink& ws, AppState state);

// Stream connection tasks now running (both kinds, all listeners).
std::size_t active_stream_tasks();

// Compact {"devices":[...],"kind":"recording.status","ts_ms":...}.
boost::asio::awaitable<std::string> build_recording_status_snapshot(const AppState& state);

// The handshake checks shared by both stream routes; nullopt when the upgrade may go ahead.
std::optional<Response> websocket_handshake_refusal(const Request& req);

}  // namespace tzor::ops_runtime::api
