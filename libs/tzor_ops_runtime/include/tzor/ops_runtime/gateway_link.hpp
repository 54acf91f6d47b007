#pragma once
// The studio's side of a gateway's command port: where lines go (a setting, so tests stay on
// loopback), the one seam every command datagram leaves through, the socket of one exchange and
// the waits for its replies. The API's recording, time and command routes and the desktop's
// gateway commands all send and listen through these.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tzor::ops_runtime {

// Where gateway command lines go; the broadcast destination is a setting so tests stay on loopback.
struct GatewaySendSettings {
  std::string broadcast_address = "255.255.255.255";
  std::uint16_t port = 14630;
  // Where event markers go when no direct-link adapter is known (TZOR_GATEWAY_DIRECT_ADDR).
  std::string direct_gateway_ipv4 = "192.168.7.1";
};
// TZOR_GATEWAY_BROADCAST_ADDR (default 255.255.255.255), TZOR_GATEWAY_DIRECT_ADDR and
// TZOR_GATEWAY_COMMAND_PORT (default 14630; anything but a port 1 to 65535 keeps it), read once
// by the studio's start-up.
GatewaySendSettings gateway_send_settings_from_env();

// The one place command datagrams leave. Tests install a sender that fails or records chosen
// calls; the default is the socket itself.
class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  virtual boost::asio::awaitable<boost::system::error_code> send_to(
      boost::asio::ip::udp::socket& socket, std::string_view bytes,
      const boost::asio::ip::udp::endpoint& destination) = 0;
};
std::shared_ptr<DatagramSender> socket_datagram_sender();

// "ip:port", IPv6 in brackets.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

// The socket of one exchange: of the destination's family, bound to its wildcard address on a
// free port (an IPv4 socket cannot reach an IPv6 gateway), broadcast allowed when asked.
struct GatewaySocketError {
  enum class Step { bind, broadcast } step;
  boost::system::error_code error;
};
std::expected<boost::asio::ip::udp::socket, GatewaySocketError> open_gateway_socket(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::udp::endpoint& toward,
    bool broadcast);

struct GatewayDatagram {
  std::size_t size = 0;
  boost::asio::ip::udp::endpoint from;
};
// One datagram already queued on the socket, without waiting: none when nothing is queued or
// the read fails.
std::optional<GatewayDatagram> receive_now(boost::asio::ip::udp::socket& socket,
                                           std::span<char> buffer);
// The next datagram to arrive within `window`: none when the window passes first (or the socket
// woke with nothing to read), the read's error when it fails.
boost::asio::awaitable<std::expected<std::optional<GatewayDatagram>, boost::system::error_code>>
receive_within(boost::asio::ip::udp::socket& socket, std::span<char> buffer,
               std::chrono::milliseconds window);

}  // namespace tzor::ops_runtime
