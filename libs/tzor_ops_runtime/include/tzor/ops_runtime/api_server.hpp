#pragma once
// The studio's HTTP and WebSocket API: one listener per `serve_api` call, each with its own
// `AppState` (answer cache, scope) and the shared runtime state, store file and channels.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tzor/base/broadcast.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_protocol/gateway_command.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/gateway_link.hpp"
#include "tzor/ops_runtime/state.hpp"

namespace tzor::base {
class EventSink;
}

namespace tzor::ops_runtime::participants {

struct ParticipantOperations;  // participants/operations.hpp

}  // namespace tzor::ops_runtime::participants

namespace tzor::ops_runtime::api {

struct ControlServices;  // api_server_services.hpp
struct DeviceListCache;  // api_server/device_list.hpp
class StatusSnapshots;   // api_server/streams.hpp

// Error value of route handlers and the store helpers they call.
struct ApiError {
  std::uint16_t status = 500;
  std::string message;
  std::string code;  // snake_case; empty where a route answers its message only

  ApiError() = default;
  ApiError(std::uint16_t s, std::string m, std::string c = {})
      : status(s), message(std::move(m)), code(std::move(c)) {}
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// Per-listener memory of the answers of idempotent requests (30 s, at most 256 entries).
class IdempotencyCache {
 public:
  static constexpr std::size_t kCapacity = 256;
  std::optional<json::Value> lookup(std::string_view key, std::int64_t now_ms) const;
  void remember(std::string key, json::Value response, std::int64_t expires_at_ms,
                std::int64_t now_ms);
  std::size_t size() const;

 private:
  struct Entry {
    json::Value response;
    std::int64_t expires_at_ms;
  };
  mutable std::shared_mutex m_;
  std::map<std::string, Entry, std::less<>> entries_;
};

using TextBroadcast = base::Broadcast<std::string>;

// The web pages, besides the studio's own, whose requests the API serves: the setting
// TZOR_API_ALLOWED_ORIGINS, origins separated by commas ("*" serves every page, as an open API).
struct AllowedOrigins {
  bool any = false;
  std::vector<std::string> listed;  // lower case, without a trailing "/"
  friend bool operator==(const AllowedOrigins&, const AllowedOrigins&) = default;
};
AllowedOrigins allowed_origins_from_text(std::string_view text);
// Read from the process environment (unset: none listed).
AllowedOrigins allowed_origins_from_env();
// The pages packed into the program, for a start that finds no web UI folder: the bytes of a
// packed file by its key ("/index.html"), none when the program packs no such file.
using PackedPages = std::function<std::optional<std::string>(std::string_view key)>;

struct AppState {
  std::shared_ptr<base::EventSink> app_handle;  // absent: headless, no back-end events
  std::filesystem::path store_path;
  SharedRuntimeState runtime;
  std::shared_ptr<TextBroadcast> event_tx;      // room for 1024 texts per receiver
  std::shared_ptr<TextBroadcast> recording_tx;  // room for 64 texts per receiver
  std::shared_ptr<IdempotencyCache> idempotency;
  std::shared_ptr<ActivityLogger> activity_logger;
  // The wearer, stage-command, note and questionnaire operations the control routes call;
  // tests replace them in their fixture's state.
  std::shared_ptr<const participants::ParticipantOperations> participant_operations;
  // Where the recording and time commands' datagrams leave; tests fail chosen sends.
  std::shared_ptr<DatagramSender> datagram_sender;
  // Where the gateway command lines go (the start-up reads them from the environment).
  GatewaySendSettings gateway_send;
  // The control snapshot, the recording status entries and the roster read the reads and
  // streams answer with; tests replace them.
  std::shared_ptr<const ControlServices> control_services;
  // Where the walk up to the web UI's folder starts: the running program unless set (tests
  // point it at a folder of their own, so the tree they run in does not leak in).
  std::optional<std::filesystem::path> spa_executable;
  // Served when no web UI folder is found; none: such a start serves no page.
  PackedPages packed_pages;
  // The listener's last device list, answered again while its devices are unchanged.
  std::shared_ptr<DeviceListCache> device_list;
  // The status snapshot texts its streams share.
  std::shared_ptr<StatusSnapshots> status_snapshots;
  // The pages besides the studio's own that may use the API (the start-up reads the setting).
  AllowedOrigins allowed_origins;
  bool external = false;

  // Fresh caches, no-op activity logger, the built participant operations and control services,
  // the default gateway destinations.
  static AppState create(SharedRuntimeState runtime, std::filesystem::path store_path,
                         TextBroadcast event_tx, TextBroadcast recording_tx,
                         std::shared_ptr<base::EventSink> app_handle, bool external);
};

enum class ServeErrc {
  address_parse,  // the bind text is not an IP address and port
  bind,           // the listener could not be bound (after the loopback fallback, if any)
  local_address,  // the bound address could not be read
  serve,          // the accept loop failed
};

struct ServeError {
  ServeErrc code;
  std::string message;
};

// What one connection may take of the listener; tests shorten the deadlines.
struct ConnectionLimits {
  // From the accept, or a kept-alive connection's first new byte, to the end of the head.
  std::chrono::milliseconds head{30'000};
  // From the end of the head to the end of the body.
  std::chrono::milliseconds body{30'000};
  // Between an answer and the first byte of the next request.
  std::chrono::milliseconds idle{60'000};
  // A write that moves no byte (an upgraded stream's message included).
  std::chrono::milliseconds write_stall{30'000};
  // Open connections from one client address; the next ones get 503 and are closed. An upgraded
  // stream leaves this count for its own.
  std::size_t per_peer = 256;
  // Open streams from one client address; the next upgrade gets 503.
  std::size_t streams_per_peer = 64;
  // A stream whose peer sent nothing this long is pinged, and dropped when nothing came back
  // after as long again.
  std::chrono::milliseconds stream_ping{30'000};
  // Open connections of the process (both listeners), the last 32 of them kept for this
  // machine's own loopback addresses; the next ones get 503 and are closed. 0: the descriptor
  // limit less 1,024 (half the limit when that is 2,048 or less), so the store, the window and
  // the streams always find descriptors.
  std::size_t total = 0;
};

struct ServeOptions {
  // Called once the listener is bound, with its local address ("127.0.0.1:54321").
  std::function<void(std::string local_address, std::uint16_t port)> on_listening;
  // Connections are handed to these in turn (one event loop per thread scales like separate
  // worker processes); empty: the listener's own executor.
  std::vector<boost::asio::any_io_executor> connection_executors;
  ConnectionLimits limits;
};

// Runs one listener on the calling coroutine's executor until it fails; never returns otherwise.
boost::asio::awaitable<std::expected<void, ServeError>> serve_api(AppState state, std::string bind,
                                                                  ServeOptions options = {});

// Hourly deletion of recording idempotency rows older than 24 hours; never returns.
boost::asio::awaitable<void> recording_idempotency_cleanup_loop(std::filesystem::path store_path);
// One pass of that loop at the given wall-clock time (the loop sleeps an hour before each).
void recording_idempotency_cleanup_pass(const std::filesystem::path& store_path,
                                        std::int64_t now_ms);

// The id of a session event or marker: saturating now_ms * 1000 plus a hash of the texts mod 1000.
std::int64_t derive_event_id(std::int64_t now_ms, std::initializer_list<std::string_view> texts);

// Printable ASCII only, at most max_chars of it, then trimmed; the fallback when nothing is left.
std::string truncate_chars(std::string_view text, std::string_view fallback, std::size_t max_chars);

using ops_runtime::gateway_send_settings_from_env;
using ops_runtime::GatewaySendSettings;

// The device id (4th word) of a command line; 0 when it has none.
using ops_protocol::command_line_device_id;

}  // namespace tzor::ops_runtime::api
