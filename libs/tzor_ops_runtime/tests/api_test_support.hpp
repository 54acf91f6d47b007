#pragma once
// A real API listener on 127.0.0.1 port 0 and Beast clients that talk to it as callers do.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api_server/spa.hpp"
#include "api_server/streams.hpp"
#include "tzor/base/event_sink.hpp"
#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// An activity logger that keeps the JSON form of each event it is given, in order.
class RecordingActivityLogger final : public ActivityLogger {
 public:
  void record(ActivityEvent event) override {
    std::lock_guard lk(m_);
    events_.push_back(json::to_string(event.serialize()));
  }
  std::vector<std::string> events() const {
    std::lock_guard lk(m_);
    return events_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> events_;
};

// The member at a dotted path ("state.note.text", "warnings.0.code"); null when absent.
inline const json::Value& at(const json::Value& v, std::string_view path) {
  static const json::Value null;
  const json::Value* cur = &v;
  while (!path.empty()) {
    auto dot = path.find('.');
    std::string_view step = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (cur->is_array()) {
      std::size_t i = std::stoul(std::string(step));
      if (i >= cur->as_array().size()) return null;
      cur = &cur->as_array()[i];
    } else {
      cur = cur->find(step);
      if (!cur) return null;
    }
  }
  return *cur;
}

inline void set_read_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Asio's blocking reads ignore SO_RCVTIMEO (they wait in poll without a limit), so a server
// that never answers would hang the test until ctest's limit. These reads run the read on
// the socket's own context for at most `limit`; on expiry the socket is closed and the read
// fails with a clear message instead.
template <class Start>
inline beast::error_code run_read_for(asio::io_context& io, tcp::socket& sock,
                                      std::chrono::milliseconds limit, Start start) {
  beast::error_code ec = asio::error::would_block;
  bool done = false;
  start([&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  io.restart();
  io.run_for(limit);
  if (!done) {
    beast::error_code ignored;
    sock.close(ignored);
    io.restart();
    io.run();
    return asio::error::timed_out;
  }
  return ec;
}

inline http::response<http::string_body> read_reply_for(asio::io_context& io, tcp::socket& sock,
                                                        beast::flat_buffer& buf,
                                                        std::chrono::milliseconds limit) {
  http::response<http::string_body> res;
  auto ec = run_read_for(io, sock, limit,
                         [&](auto handler) { http::async_read(sock, buf, res, handler); });
  if (ec == asio::error::timed_out)
    throw std::runtime_error("no reply within " + std::to_string(limit.count()) + " ms");
  if (ec) throw beast::system_error(ec);
  return res;
}

struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

class TempFolder {
 public:
  TempFolder() {
    static int n = 0;
    path_ = fs::temp_directory_path() /
            ("tzor_api_it_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ServerFixture {
  // Destroyed last: stream tasks parked on a channel are released into it, not into nothing.
  asio::io_context io_;

 public:
  explicit ServerFixture(bool external = false, RuntimeConfig config = {}) {
    config.spa_dist_path = "";
    store_ = folder_.path() / "tzor_studio_ops.sqlite";
    runtime = make_shared_runtime_state(config, store_.string());
    sink = std::make_shared<base::RecordingEventSink>();
    state =
        AppState::create(runtime, store_, TextBroadcast(1024), TextBroadcast(64), sink, external);
    // The web UI of the tree the tests run in stays out of reach.
    state.spa_executable = folder_.path() / "bin" / "studio";
  }
  ~ServerFixture() {
    stop();
    state = AppState{};
    runtime.reset();
  }

  // Starts serve_api on `bind`; returns the port, or 0 when the listener ended at once.
  std::uint16_t start(std::string bind = "127.0.0.1:0", ConnectionLimits limits = {}) {
    auto port = std::make_shared<std::promise<std::uint16_t>>();
    auto set = std::make_shared<std::once_flag>();
    ServeOptions opts;
    opts.limits = limits;
    opts.on_listening = [port, set](std::string, std::uint16_t p) {
      std::call_once(*set, [&] { port->set_value(p); });
    };
    auto fut = port->get_future();
    asio::co_spawn(io_, serve_api(state, bind, opts),
                   [this, port, set](std::exception_ptr, std::expected<void, ServeError> r) {
                     if (!r) {
                       std::lock_guard lk(m_);
                       serve_error = r.error();
                     }
                     std::call_once(*set, [&] { port->set_value(0); });
                   });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return 0;
    port_ = fut.get();
    return port_;
  }

  void stop() {
    if (!threads_.empty() && state.event_tx) {
      // Close both channels while the loop still runs so parked stream tasks end on their own;
      // releasing them during the loop's destruction would wake them under the channel's lock.
      std::promise<void> done;
      asio::post(io_, [&] {
        state.event_tx->reset();
        state.recording_tx->reset();
        done.set_value();
      });
      done.get_future().wait_for(std::chrono::seconds(5));
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (active_stream_tasks() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  std::uint16_t port() const { return port_; }
  const fs::path& store_path() const { return store_; }
  const fs::path& folder() const { return folder_.path(); }

  Reply request(std::string method, std::string target, std::string body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    set_read_timeout(sock.native_handle(), 10);
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    if (req.method() == http::verb::unknown) req.method_string(method);
    req.set(http::field::host, "127.0.0.1");
    for (auto& [k, v] : headers) req.insert(k, v);
    req.body() = std::move(body);
    if (!req.body().empty() || method == "POST") req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    auto res = read_reply_for(io, sock, buf, std::chrono::seconds(10));
    Reply r;
    r.status = res.result_int();
    for (const auto& f : res)
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = res.body();
    return r;
  }

  // The request-log records emitted so far, parsed.
  std::vector<json::Value> records() const {
    std::vector<json::Value> out;
    for (const auto& p : sink->payloads("ingress/request-log")) out.push_back(*json::parse(p));
    return out;
  }

  SharedRuntimeState runtime;
  std::shared_ptr<base::RecordingEventSink> sink;
  AppState state;
  std::optional<ServeError> serve_error;

 private:
  TempFolder folder_;
  fs::path store_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  std::mutex m_;
};

// What a raw client saw: every byte the server sent, and whether it closed the connection
// (an orderly close or a reset) before the time limit.
struct RawOutcome {
  std::string received;
  bool closed = false;
  std::chrono::milliseconds after{0};  // from the connect to the close
  // The first line of what was received ("HTTP/1.1 400 Bad Request").
  std::string status_line() const { return received.substr(0, received.find("\r\n")); }
};

// Sends `bytes` (in pieces of `piece` bytes, `pause` apart) on a fresh connection from `source`
// and reads until the server closes or `limit` passes. Sending stops quietly when the server
// has closed.
inline RawOutcome raw_exchange(std::uint16_t port, std::string_view bytes,
                               std::chrono::milliseconds limit = std::chrono::seconds(10),
                               std::size_t piece = 0,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                               const char* source = "127.0.0.1") {
  RawOutcome out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  auto start = std::chrono::steady_clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  bool can_send = true;
  auto next_send = start;
  auto end = start + limit;
  char buf[65536];
  while (std::chrono::steady_clock::now() < end) {
    auto now = std::chrono::steady_clock::now();
    bool want_send = can_send && sent < bytes.size() && now >= next_send;
    pollfd p{fd, static_cast<short>(POLLIN | (want_send ? POLLOUT : 0)), 0};
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    if (can_send && sent < bytes.size() && !want_send)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(next_send - now) +
                                std::chrono::milliseconds(1));
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(wait.count(), 0))) < 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        out.received.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        out.closed = true;
        break;
      }
    }
    if (want_send && (p.revents & POLLOUT)) {
      std::size_t len = piece ? std::min(piece, bytes.size() - sent) : bytes.size() - sent;
      auto n = ::send(fd, bytes.data() + sent, len, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        next_send = std::chrono::steady_clock::now() + pause;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        can_send = false;  // the server is gone; what it sent may still be read
      }
    }
  }
  out.after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ::close(fd);
  return out;
}

// A WebSocket client of the streams; reads time out after `seconds`.
class WsClient {
 public:
  WsClient(std::uint16_t port, std::string target, int seconds = 5)
      : ws_(io_), limit_(std::chrono::seconds(seconds)) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", target);
  }
  // A message, or nothing once the stream fails or stays quiet past the limit (the stream is
  // closed then: a later read gives nothing too).
  std::optional<std::string> read() {
    beast::flat_buffer buf;
    auto ec = run_read_for(io_, ws_.next_layer(), limit_,
                           [&](auto handler) { ws_.async_read(buf, handler); });
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  void close() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }
  // Sends a close frame and waits (bounded) for the server's; false when none came.
  bool close_handshake(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    auto ec = run_read_for(io_, ws_.next_layer(), limit, [&](auto handler) {
      ws_.async_close(beast::websocket::close_code::normal,
                      [h = std::move(handler)](beast::error_code e) mutable { h(e, 0); });
    });
    return !ec;
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
  std::chrono::milliseconds limit_;
};

// The descriptors this process has open.
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// A client connection from `source` that sends nothing (bounded by the caller's lifetime).
class IdleConnection {
 public:
  IdleConnection(std::uint16_t port, const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~IdleConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

 private:
  int fd_ = -1;
};

// The opening of a WebSocket stream as a browser sends it.
inline std::string stream_handshake(std::string_view target = "/v1/stream",
                                    std::string_view fields = "") {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         std::string(fields) + "\r\n";
}

// Waits (bounded) until pred holds.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// The stored participant rows read back as the live participant states, and the stored roster
// as the live one. Views a row does not hold are taken from the live side: the phase follows the
// stage, the study views are derived.
inline void expect_store_matches_live(const ops_store::Connection& conn,
                                      const SharedRuntimeState& runtime) {
  auto rows = ops_store::load_participants(conn);
  ASSERT_TRUE(rows.has_value());
  std::map<std::uint16_t, IngressParticipantState> stored;
  auto live = runtime->read()->ingress_control.participants;
  for (auto& r : *rows) {
    auto p = participant_state(r, 0);
    if (auto it = live.find(p.device_id); it != live.end()) {
      p.phase_status = it->second.phase_status;
      if (p.wearer && it->second.wearer) {
        p.wearer->study_info = it->second.wearer->study_info;
        p.wearer->effective_study_info = it->second.wearer->effective_study_info;
        p.wearer->study_info_readiness = it->second.wearer->study_info_readiness;
      }
    }
    stored[p.device_id] = std::move(p);
  }
  EXPECT_EQ(stored, live);
  auto records = ops_store::list_participant_records(conn);
  ASSERT_TRUE(records.has_value());
  std::map<std::string, Participant> roster;
  for (const auto& r : *records) roster[r.participant_id] = participant_from_record(r);
  EXPECT_EQ(roster, runtime->read()->roster);
}

}  // namespace tzor::ops_runtime::api::testing
