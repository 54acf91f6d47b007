// Beast is compiled once for the whole library, here.
#include <boost/beast/src.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "api_server/host_check.hpp"
#include "api_server/origin_check.hpp"
#include "api_server/request_parser.hpp"
#include "api_server/router.hpp"
#include "api_server/store_access.hpp"
#include "api_server/streams.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (port.empty()) return std::nullopt;
  std::uint16_t p;
  auto r = std::from_chars(port.data(), port.data() + port.size(), p);
  if (r.ec != std::errc() || r.ptr != port.data() + port.size()) return std::nullopt;
  beast::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  if (addr.is_v4() != (text.front() != '[')) return std::nullopt;
  return tcp::endpoint(addr, p);
}

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.to_v6() == asio::ip::address_v6::loopback();
}

using Clock = std::chrono::steady_clock;

// A connection's one deadline. A single timer watches it and is moved only when the deadline
// comes earlier than the timer is set for; later deadlines are picked up when it fires, so a
// request usually costs no timer operation at all. Everything here runs on the connection's
// strand.
class Deadline {
 public:
  explicit Deadline(const asio::any_io_executor& ex) : timer_(ex) {
    timer_.expires_at(Clock::time_point::max());
  }
  // The socket closed when the deadline passes.
  void watch_socket(tcp::socket* sock) { sock_ = sock; }
  void after(Clock::duration d) {
    at_ = Clock::now() + d;
    if (at_ < armed_) {
      armed_ = at_;
      timer_.expires_at(at_);  // wakes watch(), which waits again for the new time
    }
  }
  void clear() { at_ = Clock::time_point::max(); }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

  static asio::awaitable<void> watch(std::shared_ptr<Deadline> self) {
    for (;;) {
      beast::error_code ec;
      co_await self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (self->stopped_) co_return;
      if (self->at_ <= Clock::now()) {
        if (self->sock_) self->sock_->close(ec);
        co_return;
      }
      self->armed_ = self->at_;
      self->timer_.expires_at(self->at_);
    }
  }

 private:
  asio::steady_timer timer_;
  tcp::socket* sock_ = nullptr;
  Clock::time_point at_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool stopped_ = false;
};

// Open connections per client address, shared by the listener's connection strands.
class PeerCounts {
 public:
  bool take(const asio::ip::address& a, std::size_t cap) {
    std::lock_guard lk(m_);
    auto& n = open_[a];
    if (n >= cap) {
      if (n == 0) open_.erase(a);
      return false;
    }
    ++n;
    return true;
  }
  void give_back(const asio::ip::address& a) {
    std::lock_guard lk(m_);
    auto it = open_.find(a);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
  }

 private:
  std::mutex m_;
  std::map<asio::ip::address, std::size_t> open_;
};

// Whether an address is this machine's own loopback one (127.0.0.1, ::1): what the window, the
// store's tools and the lab's scripts on this machine connect from.
bool own_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4() == asio::ip::address_v4::loopback();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, v6) == asio::ip::address_v4::loopback();
  return v6 == asio::ip::address_v6::loopback();
}

constexpr std::size_t kLoopbackReserve = 32;

// Open connections of the whole process: every one is a descriptor.
class OpenConnections {
 public:
  // Counted in when fewer than `cap` are open, and fewer than `cap` less the reserve for a peer
  // other than this machine's own loopback address.
  bool take(bool reserved, std::size_t cap) {
    const std::size_t keep = std::min(kLoopbackReserve, cap / 2);
    const std::size_t limit = reserved ? cap : cap - keep;
    auto n = open_.load(std::memory_order_relaxed);
    do {
      if (n >= limit) return false;
    } while (!open_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
    return true;
  }
  void give_back() { open_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> open_{0};
};

OpenConnections& open_connections() {
  static OpenConnections counts;
  return counts;
}

std::size_t connection_cap(const ConnectionLimits& limits) {
  if (limits.total != 0) return limits.total;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto n = static_cast<std::size_t>(lim.rlim_cur);
  return n > 2048 ? n - 1024 : n / 2;
}

struct Listener {
  Listener(AppState state, ConnectionLimits l, HostNames h)
      : origins(std::make_shared<OriginCheck>(h, state.allowed_origins)),
        router(std::move(state), origins),
        limits(l),
        hosts(std::move(h)) {}
  std::shared_ptr<OriginCheck> origins;
  Router router;
  ConnectionLimits limits;
  HostNames hosts;
  PeerCounts peers;    // connections that are not streams
  PeerCounts streams;  // upgraded streams
};

auto log_exception(std::string_view task) {
  return [task](std::exception_ptr e) { log_task_exception(task, e); };
}

using WsStream = websocket::stream<tcp::socket>;

class WsSink final : public TextFrameSink {
 public:
  WsSink(WsStream& ws, Deadline& deadline, Clock::duration stall)
      : ws_(ws), deadline_(deadline), stall_(stall) {}
  asio::awaitable<bool> send(SharedText text) override {
    if (gone_) co_return false;
    beast::error_code ec;
    ws_.text(true);
    deadline_.after(stall_);
    co_await ws_.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
    deadline_.clear();
    co_return !ec;
  }
  void on_gone(std::function<void()> f) override {
    if (gone_ && f)
      f();
    else
      gone_then_ = std::move(f);
  }
  void peer_gone() {
    gone_ = true;
    if (auto f = std::exchange(gone_then_, nullptr)) f();
  }

 private:
  WsStream& ws_;
  Deadline& deadline_;
  Clock::duration stall_;
  bool gone_ = false;
  std::function<void()> gone_then_;
};

// What a stream's peer may send: control frames, and messages of this size, which are dropped.
constexpr std::size_t kStreamMessageLimit = 64 * 1024;

// Reads the peer's side of a stream until it ends: a close frame (answered), the end of its
// stream, an error or its silence past the ping. Beast answers pings and sends the keep-alive
// ones while a read is pending; messages are dropped.
asio::awaitable<void> read_peer(WsStream& ws, WsSink& sink) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (!ec) {
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    buffer.consume(buffer.size());
  }
  sink.peer_gone();
  // A write still waiting on a peer that is gone ends with the socket.
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  ws.next_layer().close(ec);
}

asio::awaitable<void> push_then_close(WsStream& ws, WsSink& sink, UpgradeTo kind, AppState state) {
  if (kind == UpgradeTo::status_stream)
    co_await stream_socket_task(sink, std::move(state));
  else
    co_await recording_stream_socket_task(sink, std::move(state));
  beast::error_code ec;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  ws.next_layer().close(ec);
}

// The stream keeps its own rules once upgraded: no idle deadline, its writes bounded, and its
// peer read all along, so a peer that went away ends it at once.
asio::awaitable<void> run_upgraded(tcp::socket sock, const Request& req, UpgradeTo kind,
                                   AppState state, Deadline& deadline,
                                   const ConnectionLimits& limits) {
  http::request<http::empty_body> head(http::verb::get, req.target, req.http_version);
  for (const auto& [k, v] : req.headers) head.insert(k, v);
  WsStream ws(std::move(sock));
  deadline.watch_socket(&ws.next_layer());
  beast::error_code ec;
  deadline.after(limits.write_stall);
  co_await ws.async_accept(head, asio::redirect_error(asio::use_awaitable, ec));
  deadline.clear();
  if (ec) co_return;
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = limits.write_stall;  // our closing handshake, were we to start one
  timeouts.idle_timeout = 2 * limits.stream_ping;   // pinged after half of it
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(kStreamMessageLimit);
  WsSink sink(ws, deadline, limits.write_stall);
  co_await (push_then_close(ws, sink, kind, std::move(state)) && read_peer(ws, sink));
}

asio::awaitable<void> discard_input(tcp::socket& sock) {
  std::vector<char> scratch(64 * 1024);
  std::size_t total = 0;
  beast::error_code ec;
  while (total < 64 * 1024 * 1024) {
    auto n = co_await sock.async_read_some(asio::buffer(scratch),
                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    total += n;
  }
}

// Lets the client finish sending what was not read (bounded in bytes and time) so it reads the
// answer instead of losing it to a reset.
asio::awaitable<void> drain(tcp::socket& sock) {
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(sock.get_executor(), std::chrono::seconds(2));
  co_await (discard_input(sock) || limit.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  sock.close(ec);
}

// Reads and parses until the parser has the head (or, with `whole`, the whole message).
asio::awaitable<beast::error_code> read_request(tcp::socket& sock, beast::flat_buffer& buffer,
                                                RequestParser& parser, bool whole) {
  beast::error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      std::string_view buffered(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (!parser.line_read() && request_line_overlong(buffered)) {
        parser.refuse(414);
        co_return http::error::bad_target;
      }
      auto used = parser.put(buffer.data(), ec);
      if (ec == http::error::bad_version && request_line_names_other_version(buffered))
        parser.refuse(505);
      buffer.consume(used);
      if (ec && ec != http::error::need_more) co_return ec;
      ec = {};
      if (whole ? parser.is_done() : parser.is_header_done()) co_return ec;
      if (used > 0 && buffer.size() > 0) continue;
    }
    auto size = beast::read_size(buffer, 65'536);
    if (size == 0) co_return http::error::buffer_overflow;
    auto n = co_await sock.async_read_some(buffer.prepare(size),
                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof)
      co_return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

void log_thrown(std::string_view what, const std::exception& e) {
  base::log::error(kTarget, std::string(what) + e.what());
}

// read_request with what the parser throws logged; nothing when it threw.
asio::awaitable<std::optional<beast::error_code>> read_guarded(tcp::socket& sock,
                                                               beast::flat_buffer& buffer,
                                                               RequestParser& parser, bool whole) {
  try {
    co_return co_await read_request(sock, buffer, parser, whole);
  } catch (const std::exception& e) {
    log_thrown(
        whole ? "api request body could not be read: " : "api request head could not be read: ", e);
  }
  co_return std::nullopt;
}

// Writes one answer, moving the deadline with each part that leaves. `sent` tells whether any
// byte of it went out; false once the connection cannot go on.
asio::awaitable<bool> write_answer(tcp::socket& sock, const Response& resp, int version, bool keep,
                                   Deadline& deadline, Clock::duration stall, bool& sent) {
  // The body is sent from where it lies (the answer's own text or a shared cached one).
  auto held = resp.shared_body;
  std::string_view body = resp.body_view();
  http::response<http::span_body<const char>> out;
  out.version(version);
  out.result(resp.status);
  for (const auto& [k, v] : resp.headers) out.insert(k, v);
  out.body() = boost::span<const char>(body.data(), body.size());
  out.keep_alive(keep);
  out.prepare_payload();
  http::serializer<false, http::span_body<const char>> sr(out);
  beast::error_code ec;
  while (!sr.is_done()) {
    deadline.after(stall);
    auto n =
        co_await http::async_write_some(sock, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) sent = true;
    if (ec) co_return false;
  }
  deadline.clear();
  co_return true;
}

// An answer of the frame itself: written when nothing else was, then the connection ends.
asio::awaitable<void> refuse(tcp::socket& sock, const Response& resp, Deadline& deadline,
                             Clock::duration stall) {
  bool sent = false;
  if (co_await write_answer(sock, resp, 11, false, deadline, stall, sent)) co_await drain(sock);
}

bool hosts_allowed(const Request& req, const HostNames& hosts) {
  for (const auto& [k, v] : req.headers)
    if (k == "host" && !v.empty() && !host_allowed(v, hosts)) return false;
  return true;
}

asio::awaitable<void> run_connection(tcp::socket sock, asio::ip::address peer,
                                     std::shared_ptr<Listener> listener) {
  struct Finish {
    Listener& l;
    asio::ip::address peer;
    std::shared_ptr<Deadline> deadline;
    bool stream = false;
    ~Finish() {
      deadline->stop();
      (stream ? l.streams : l.peers).give_back(peer);
      open_connections().give_back();
    }
  } finish{*listener, peer, std::make_shared<Deadline>(sock.get_executor())};
  Deadline& deadline = *finish.deadline;
  deadline.watch_socket(&sock);
  asio::co_spawn(sock.get_executor(), Deadline::watch(finish.deadline), asio::detached);
  const ConnectionLimits& limits = listener->limits;

  beast::flat_buffer buffer(kBufferLimit);
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  deadline.after(limits.head);
  for (bool first = true;; first = false) {
    if (!first) {
      if (buffer.size() == 0) {
        deadline.after(limits.idle);
        auto n = co_await sock.async_read_some(buffer.prepare(beast::read_size(buffer, 65'536)),
                                               asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        buffer.commit(n);
      }
      deadline.after(limits.head);
    }
    RequestParser parser;
    auto head = co_await read_guarded(sock, buffer, parser, false);
    if (!head) {
      co_await refuse(sock, frame_error(400, "malformed request"), deadline, limits.write_stall);
      co_return;
    }
    ec = *head;
    if (ec) {
      if (auto refusal = read_refusal(ec, parser))
        co_await refuse(sock, *refusal, deadline, limits.write_stall);
      break;
    }
    Request& req = parser.request();
    if (!hosts_allowed(req, listener->hosts)) {
      co_await refuse(sock, frame_error(421, "the Host header names no address of this studio"),
                      deadline, limits.write_stall);
      co_return;
    }
    auto length = parser.content_length();
    bool too_large = length && *length > kBodyLimit;
    if (!too_large && !parser.is_done()) {
      parser.body_limit(kBodyLimit);
      deadline.after(limits.body);
      auto body = co_await read_guarded(sock, buffer, parser, true);
      if (!body) {
        co_await refuse(sock, frame_error(400, "malformed request"), deadline, limits.write_stall);
        co_return;
      }
      ec = *body;
      if (ec == http::error::body_limit) {
        too_large = true;
      } else if (ec) {
        if (auto refusal = read_refusal(ec, parser))
          co_await refuse(sock, *refusal, deadline, limits.write_stall);
        break;
      }
    }
    if (too_large) {
      req.body.clear();
      req.body_size = BodySize::too_large;
    } else {
      req.body_size = parser.chunked() ? BodySize::unbounded : BodySize::known;
    }

    // The handler runs to its end whatever the client does meanwhile; nothing reads the
    // socket until it has answered, so a disconnect can only lose the answer.
    deadline.clear();
    Response resp;
    bool threw = false;
    try {
      resp = co_await listener->router.handle(req);
    } catch (const std::exception& e) {
      log_thrown("api handler failed: ", e);
      threw = true;
    }
    if (threw) {
      co_await refuse(sock, frame_error(500, "internal error"), deadline, limits.write_stall);
      co_return;
    }

    if (resp.upgrade != UpgradeTo::none && !too_large) {
      // A stream counts among its address's streams, not its requests: streams that stay open
      // never lock the address out of requests.
      if (!listener->streams.take(peer, limits.streams_per_peer)) {
        co_await refuse(sock, frame_error(503, "too many open streams from this address"), deadline,
                        limits.write_stall);
        co_return;
      }
      listener->peers.give_back(peer);
      finish.stream = true;
      // The request's buffer (64 KiB once read into) is not the stream's: a stream costs no more
      // than its connection while it lives.
      buffer.consume(buffer.size());
      buffer.shrink_to_fit();
      co_await run_upgraded(std::move(sock), req, resp.upgrade, listener->router.state(), deadline,
                            limits);
      co_return;
    }
    bool keep = parser.keep_alive() && !resp.close && !too_large;
    bool sent = false, written = false;
    try {
      written = co_await write_answer(sock, resp, req.http_version, keep, deadline,
                                      limits.write_stall, sent);
    } catch (const std::exception& e) {
      log_thrown("api answer could not be written: ", e);
      threw = true;
    }
    // A started answer cannot be replaced by another: the connection only ends.
    if (threw) {
      if (!sent)
        co_await refuse(sock, frame_error(500, "internal error"), deadline, limits.write_stall);
      break;
    }
    if (written && too_large) {
      co_await drain(sock);
      co_return;
    }
    if (!written || !keep) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

// More clients from one address than the cap: told so, and let go.
asio::awaitable<void> refuse_peer(tcp::socket sock, ConnectionLimits limits) {
  struct Finish {
    ~Finish() { open_connections().give_back(); }
  } finish;
  auto deadline = std::make_shared<Deadline>(sock.get_executor());
  deadline->watch_socket(&sock);
  asio::co_spawn(sock.get_executor(), Deadline::watch(deadline), asio::detached);
  co_await refuse(sock, frame_error(503, "too many open connections from this address"), *deadline,
                  limits.write_stall);
  deadline->stop();
}

// Past the process's cap: the answer is left in the socket's buffer and the descriptor closed
// at once, so a flood of clients never holds more than the cap.
void refuse_over_cap(int fd) {
  static const std::string answer = [] {
    Response r = frame_error(503, "too many open connections");
    std::string out = "HTTP/1.1 503 Service Unavailable\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    out += "connection: close\r\ncontent-length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    return out + r.body;
  }();
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// An accepted descriptor (close-on-exec and non-blocking from the start) with its peer.
struct Accepted {
  int fd = -1;
  tcp::endpoint peer;
};

// Takes one waiting client off the queue with accept4, so its descriptor is never open without
// close-on-exec (Asio's accept sets no flags): a program the studio starts meanwhile must not
// inherit it.
std::expected<Accepted, beast::error_code> accept_one(tcp::acceptor& acceptor) {
  Accepted a;
  socklen_t len = static_cast<socklen_t>(a.peer.capacity());
  a.fd = ::accept4(acceptor.native_handle(), a.peer.data(), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (a.fd < 0)
    return std::unexpected(beast::error_code(errno, asio::error::get_system_category()));
  a.peer.resize(len);
  return a;
}

// One descriptor held back, so that a listener out of descriptors can still take a waiting
// client off the queue and close it rather than leave it hanging.
class SpareDescriptor {
 public:
  SpareDescriptor() { take(); }
  ~SpareDescriptor() { release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;
  void take() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

void log_task_exception(std::string_view task, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    base::log::error(kTarget, std::string(task) + " failed: " + x.what());
  } catch (...) {
    base::log::error(kTarget, std::string(task) + " failed: unknown exception");
  }
}

asio::awaitable<std::expected<void, ServeError>> serve_api(AppState state, std::string bind,
                                                           ServeOptions options) {
  auto store_path = state.store_path;
  std::optional<std::string> configured_host;
  {
    auto g = co_await state.runtime->async_read();
    configured_host = g->config.api_hostname;
  }
  auto listener = std::make_shared<Listener>(std::move(state), options.limits,
                                             local_host_names(configured_host));
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, recording_idempotency_cleanup_loop(store_path), asio::detached);

  auto ep = parse_socket_address(bind);
  if (!ep)
    co_return std::unexpected(
        ServeError{ServeErrc::address_parse, "invalid socket address syntax"});

  tcp::acceptor acceptor(ex);
  auto try_bind = [&](const tcp::endpoint& at) -> beast::error_code {
    beast::error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    // Opened close-on-exec: a program the studio starts must not hold the API's port.
    const int fd = ::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return beast::error_code(errno, asio::error::get_system_category());
    acceptor.assign(at.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return ec;
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (at.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    acceptor.bind(at, ec);
    if (ec) return ec;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.native_non_blocking(true, ec);  // accept4 below must never wait
    return ec;
  };
  beast::error_code ec = try_bind(*ep);
  if (ec) {
    bool fallback = is_loopback(ep->address()) &&
                    (ec == asio::error::address_in_use || ec == asio::error::access_denied);
    if (!fallback) co_return std::unexpected(ServeError{ServeErrc::bind, ec.message()});
    base::log::warn(kTarget, "api server bind " + endpoint_text(*ep) + " failed (" + ec.message() +
                                 "); falling back to an OS-assigned loopback port");
    ec = try_bind(tcp::endpoint(ep->address(), 0));
    if (ec) co_return std::unexpected(ServeError{ServeErrc::bind, ec.message()});
  }
  auto local = acceptor.local_endpoint(ec);
  if (ec) co_return std::unexpected(ServeError{ServeErrc::local_address, ec.message()});
  if (base::log::enabled(base::log::Level::Info, kTarget))
    base::log::info(kTarget, "api server listening on " + endpoint_text(local));
  // What the snapshot, discovery and the desktop report from now on, in place of the
  // configured bind (a fallback, or port 0, listens elsewhere).
  if (const auto& runtime = listener->router.state().runtime) {
    auto g = co_await runtime->async_write();
    (listener->router.state().external ? g->external_api_listening : g->api_listening) =
        endpoint_text(local);
  }
  listener->origins->listening_on(local.port());
  if (options.on_listening) options.on_listening(endpoint_text(local), local.port());

  const std::size_t cap = connection_cap(options.limits);
  SpareDescriptor spare;
  bool out_of_descriptors = false;
  std::optional<Clock::time_point> cap_logged;
  std::size_t next_executor = 0;
  for (;;) {
    co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ServeError{ServeErrc::serve, ec.message()});
    auto accepted = accept_one(acceptor);
    if (!accepted) {
      ec = accepted.error();
      if (ec == asio::error::would_block || ec == asio::error::try_again ||
          ec == asio::error::interrupted || ec == asio::error::connection_aborted ||
          ec.value() == EPROTO)
        continue;
      // Running out of descriptors or memory is passing; anything else ends the listener.
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
          if (!out_of_descriptors)
            base::log::warn(kTarget, "api accept failed: too many open files");
          out_of_descriptors = true;
          spare.release();
          if (int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
            ::close(fd);
          spare.take();
        }
        asio::steady_timer t(ex, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      co_return std::unexpected(ServeError{ServeErrc::serve, ec.message()});
    }
    out_of_descriptors = false;
    const auto peer = accepted->peer.address();
    if (!open_connections().take(own_loopback(peer), cap)) {
      // Once a minute at most: a flood at the cap would otherwise log each client it turns away.
      if (!cap_logged || Clock::now() - *cap_logged >= std::chrono::minutes(1)) {
        base::log::warn(kTarget, "api connections at their cap of " + std::to_string(cap) +
                                     "; refusing new ones");
        cap_logged = Clock::now();
      }
      refuse_over_cap(accepted->fd);
      continue;
    }
    // One strand per connection: its coroutine, stream pump and timers never run concurrently.
    auto conn_ex =
        options.connection_executors.empty()
            ? ex
            : options.connection_executors[next_executor++ % options.connection_executors.size()];
    auto strand = asio::make_strand(conn_ex);
    tcp::socket sock(strand);
    sock.assign(accepted->peer.protocol(), accepted->fd, ec);
    if (ec) {
      ::close(accepted->fd);
      open_connections().give_back();
      continue;
    }
    if (!listener->peers.take(peer, options.limits.per_peer)) {
      asio::co_spawn(strand, refuse_peer(std::move(sock), options.limits),
                     log_exception("api connection"));
      continue;
    }
    asio::co_spawn(strand, run_connection(std::move(sock), peer, listener),
                   log_exception("api connection"));
  }
}

void recording_idempotency_cleanup_pass(const std::filesystem::path& store_path,
                                        std::int64_t now_ms) {
  std::int64_t cutoff = now_ms - 86'400'000;
  auto pruned = expire_recording_idempotency_at(store_path, cutoff);
  if (!pruned) {
    // A store that cannot be opened is skipped without a word; the next pass tries again.
    if (pruned.error().code == StoreStep::delete_rows)
      base::log::warn(kTarget, "recording_idempotency cleanup failed: " + pruned.error().message);
    return;
  }
  if (*pruned > 0)
    base::log::debug(kTarget, "pruned " + std::to_string(*pruned) +
                                  " expired recording_idempotency entries older than " +
                                  std::to_string(cutoff) + " ms");
}

asio::awaitable<void> recording_idempotency_cleanup_loop(std::filesystem::path store_path) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    asio::steady_timer t(ex, std::chrono::seconds(3600));
    beast::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    recording_idempotency_cleanup_pass(store_path, base::now_ms());
  }
}

}  // namespace tzor::ops_runtime::api
