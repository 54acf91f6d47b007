// Beast is compiled once for the whole library, here.
#include <boost/beast/src.hpp>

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
#include <charconv>
#include <chrono>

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

class WsSink final : public TextFrameSink {
 public:
  explicit WsSink(websocket::stream<tcp::socket>& ws) : ws_(ws) {}
  asio::awaitable<bool> send(std::string text) override {
    beast::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

 private:
  websocket::stream<tcp::socket>& ws_;
};

asio::awaitable<void> run_upgraded(tcp::socket sock, http::request<http::string_body> req,
                                   UpgradeTo kind, AppState state) {
  websocket::stream<tcp::socket> ws(std::move(sock));
  beast::error_code ec;
  co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  WsSink sink(ws);
  if (kind == UpgradeTo::status_stream)
    co_await stream_socket_task(sink, std::move(state));
  else
    co_await recording_stream_socket_task(sink, std::move(state));
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  ws.next_layer().close(ec);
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

// Lets the client finish sending a refused body (bounded in bytes and time) so it reads the answer.
asio::awaitable<void> drain(tcp::socket& sock) {
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(sock.get_executor(), std::chrono::seconds(2));
  co_await (discard_input(sock) || limit.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  sock.close(ec);
}

asio::awaitable<void> run_connection(tcp::socket sock, std::shared_ptr<const Router> router) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    // No limit while the header is read, so an announced oversized body still gets its 413.
    parser.body_limit(boost::none);
    co_await http::async_read_header(sock, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    Request req;
    {
      const auto& h = parser.get();
      req.method = std::string(h.method_string());
      req.target = std::string(h.target());
      req.http_version = h.version();
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      if (req.path.empty()) req.path = "/";
      for (const auto& f : h) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers.emplace_back(std::move(name), std::string(f.value()));
      }
    }
    auto length = parser.content_length();
    bool too_large = length && *length > kBodyLimit;
    if (!too_large) {
      parser.body_limit(kBodyLimit);
      co_await http::async_read(sock, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) {
        too_large = true;
      } else if (ec) {
        break;
      } else {
        req.body = std::move(parser.get().body());
        req.body_size = parser.chunked() ? BodySize::unbounded : BodySize::known;
      }
    }
    if (too_large) req.body_size = BodySize::too_large;

    // The handler runs to its end whatever the client does meanwhile; nothing reads the
    // socket until it has answered, so a disconnect can only lose the answer.
    Response resp = co_await router->handle(req);

    if (resp.upgrade != UpgradeTo::none && !too_large) {
      co_await run_upgraded(std::move(sock), parser.release(), resp.upgrade, router->state());
      co_return;
    }
    // The body is sent from where it lies (the answer's own text or a shared cached one).
    auto held = resp.shared_body;
    std::string_view body = resp.body_view();
    http::response<http::span_body<const char>> out;
    out.version(req.http_version);
    out.result(resp.status);
    for (auto& [k, v] : resp.headers) out.insert(k, v);
    out.body() = boost::span<const char>(body.data(), body.size());
    bool keep = parser.keep_alive() && !resp.close && !too_large;
    out.keep_alive(keep);
    out.prepare_payload();
    co_await http::async_write(sock, out, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && too_large) {
      co_await drain(sock);
      co_return;
    }
    if (ec || !keep) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

}  // namespace

asio::awaitable<std::expected<void, ServeError>> serve_api(AppState state, std::string bind,
                                                           ServeOptions options) {
  auto store_path = state.store_path;
  auto router = std::make_shared<const Router>(std::move(state));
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
    acceptor.open(at.protocol(), ec);
    if (ec) return ec;
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (at.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    acceptor.bind(at, ec);
    if (ec) return ec;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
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
  if (options.on_listening) options.on_listening(endpoint_text(local), local.port());

  std::size_t next_executor = 0;
  for (;;) {
    // One strand per connection: its coroutine, stream pump and timers never run concurrently.
    auto conn_ex =
        options.connection_executors.empty()
            ? ex
            : options.connection_executors[next_executor++ % options.connection_executors.size()];
    auto strand = asio::make_strand(conn_ex);
    tcp::socket sock(strand);
    co_await acceptor.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Running out of descriptors is passing; anything else ends the listener.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
        asio::steady_timer t(ex, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      co_return std::unexpected(ServeError{ServeErrc::serve, ec.message()});
    }
    asio::co_spawn(strand, run_connection(std::move(sock), router), asio::detached);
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
