/*
 * Carries the UDP traffic with a gateway: reads the send settings from the environment, opens an
 * unconnected socket on a free local port, sends through DatagramSender and receives one datagram
 * at a time. Socket failures come back as values, not exceptions. Both receive functions fill the
 * caller's buffer and leave the socket in non-blocking mode.
 */
#include "tzor/ops_runtime/gateway_link.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "tzor/base/process.hpp"
#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

class SocketSender final : public DatagramSender {
 public:
  // The memory behind bytes must stay alive until the awaitable finishes.
  asio::awaitable<boost::system::error_code> send_to(udp::socket& socket, std::string_view bytes,
                                                     const udp::endpoint& destination) override {
    boost::system::error_code ec;
    co_await socket.async_send_to(asio::buffer(bytes.data(), bytes.size()), destination,
                                  asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }
};

}  // namespace

// An unset or empty address variable keeps the default from GatewaySendSettings.
GatewaySendSettings gateway_send_settings_from_env() {
  GatewaySendSettings settings;
  if (const char* addr = std::getenv("TZOR_GATEWAY_BROADCAST_ADDR"); addr && *addr)
    settings.broadcast_address = addr;
  if (const char* addr = std::getenv("TZOR_GATEWAY_DIRECT_ADDR"); addr && *addr)
    settings.direct_gateway_ipv4 = addr;
  if (const char* port = std::getenv("TZOR_GATEWAY_COMMAND_PORT")) {
    std::string_view t = base::trim(port);
    std::uint32_t v = 0;
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // check.
    bool ok = !t.empty() && t.size() <= 5;
    for (char c : t) {
      if (c < '0' || c > '9') ok = false;
      if (ok) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // "0", "70000" and "80x" all keep the default port.
    if (ok && v >= 1 && v <= 65535) settings.port = static_cast<std::uint16_t>(v);
  }
  return settings;
}

std::shared_ptr<DatagramSender> socket_datagram_sender() {
  static const auto sender = std::make_shared<SocketSender>();
  return sender;
}

// Brackets keep the colons of an IPv6 address apart from the port: ::1 with port 9000 gives
// [::1]:9000.
std::string endpoint_text(const udp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// `toward` only picks the address family. A failed open is reported as Step::bind too.
std::expected<udp::socket, GatewaySocketError> open_gateway_socket(
    const asio::any_io_executor& executor, const udp::endpoint& toward, bool broadcast) {
  boost::system::error_code ec;
  udp::socket socket(executor);
  const udp::endpoint local(toward.address().is_v6() ? udp::v6() : udp::v4(), 0);
  socket.open(local.protocol(), ec);
  if (!ec) base::set_close_on_exec(socket.native_handle());  // never a started program's
  if (!ec) socket.bind(local, ec);
  if (ec) return std::unexpected(GatewaySocketError{GatewaySocketError::Step::bind, ec});
  if (broadcast) {
    // Without this option the kernel refuses to send to a broadcast address.
    socket.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) return std::unexpected(GatewaySocketError{GatewaySocketError::Step::broadcast, ec});
  }
  return socket;
}

// None covers both an empty queue and a socket error.
std::optional<GatewayDatagram> receive_now(udp::socket& socket, std::span<char> buffer) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  GatewayDatagram d;
  d.size = socket.receive_from(asio::buffer(buffer.data(), buffer.size()), d.from, 0, ec);
  if (ec) return std::nullopt;
  return d;
}

// An empty optional means the window ran out or the wait failed; an error means the read itself
// failed.
asio::awaitable<std::expected<std::optional<GatewayDatagram>, boost::system::error_code>>
receive_within(udp::socket& socket, std::span<char> buffer, std::chrono::milliseconds window) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, window);
  boost::system::error_code wait_ec, timer_ec;
  // The first wait to finish cancels the other. Because errors are redirected, a failed socket
  // wait also finishes as index 0, hence the check of wait_ec below.
  auto woke = co_await (socket.async_wait(udp::socket::wait_read,
                                          asio::redirect_error(asio::use_awaitable, wait_ec)) ||
                        timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (woke.index() != 0 || wait_ec) co_return std::optional<GatewayDatagram>{};
  boost::system::error_code ec;
  // A socket reported readable may still have nothing to read, for instance after a checksum
  // failure, so the read must not block.
  socket.non_blocking(true, ec);
  GatewayDatagram d;
  d.size = socket.receive_from(asio::buffer(buffer.data(), buffer.size()), d.from, 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again)
    co_return std::optional<GatewayDatagram>{};
  if (ec) co_return std::unexpected(ec);
  co_return std::optional<GatewayDatagram>{d};
}

}  // namespace tzor::ops_runtime
