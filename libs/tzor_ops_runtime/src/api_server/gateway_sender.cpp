/*
 * Sends one command line to a gateway as a single UDP datagram, either to a given address or to
 * the configured broadcast address. The line is checked first, then the address is parsed, a
 * socket is opened for this one send, and the sender passes the data on. Failures come back as
 * text naming the step. Success means only that the send completed; no reply is awaited.
 */
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "api_server/datagram_send.hpp"
#include "api_server/http.hpp"
#include "tzor/base/log.hpp"
#include "tzor/base/unicode.hpp"
#include "tzor/ops_protocol/gateway_command.hpp"

namespace tzor::ops_runtime::api {
namespace asio = boost::asio;
using udp = asio::ip::udp;

// A sender set on the state takes precedence over the socket-based default.
DatagramSender& datagram_sender_of(const AppState& state) {
  if (state.datagram_sender) return *state.datagram_sender;
  return *socket_datagram_sender();
}

// line, settings and sender are not copied on entry, so the caller must keep them alive until the
// awaited result arrives.
asio::awaitable<std::expected<void, std::string>> send_gateway_command_line(
    std::string_view line, std::optional<std::string> gateway_ip,
    const GatewaySendSettings& settings, DatagramSender& sender) {
  // The trimmed copy lives in the coroutine frame and so outlasts the asynchronous send that reads
  // it.
  std::string trimmed(base::trim(line));
  if (!ops_protocol::is_core_command_line(trimmed))
    co_return std::unexpected("refusing to send non-" +
                              std::string(ops_protocol::kCoreCommandFamily) +
                              " line to gateway UDP port: " + trimmed);
  boost::system::error_code ec;
  // A missing address selects broadcast, and the same flag tells the socket setup which mode is
  // needed.
  bool broadcast = !gateway_ip.has_value();
  auto dest_addr = asio::ip::make_address(broadcast ? settings.broadcast_address : *gateway_ip, ec);
  if (ec)
    co_return std::unexpected("send UDP to " +
                              (broadcast ? settings.broadcast_address : *gateway_ip) + ": " +
                              ec.message());
  udp::endpoint dest(dest_addr, settings.port);
  auto sock = open_gateway_socket(co_await asio::this_coro::executor, dest, broadcast);
  if (!sock) {
    const bool bind = sock.error().step == GatewaySocketError::Step::bind;
    co_return std::unexpected((bind ? "bind UDP socket: " : "set SO_BROADCAST: ") +
                              sock.error().error.message());
  }
  ec = co_await sender.send_to(*sock, trimmed, dest);
  if (ec) co_return std::unexpected("send UDP to " + endpoint_text(dest) + ": " + ec.message());
  base::log::debug(kTarget, "gateway command dispatched via UDP to " + endpoint_text(dest) + " (" +
                                std::to_string(trimmed.size()) + " bytes)");
  // An error from closing is ignored, since the datagram has already been sent.
  sock->close(ec);
  co_return std::expected<void, std::string>{};
}

}  // namespace tzor::ops_runtime::api
