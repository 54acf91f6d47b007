#pragma once
// The one place the API's gateway commands leave as UDP datagrams. Tests install a sender in
// their fixture's state that fails a chosen call; the default is the socket itself.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/ops_runtime/api_server.hpp"

namespace tzor::ops_runtime::api {

class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  virtual boost::asio::awaitable<boost::system::error_code> send_to(
      boost::asio::ip::udp::socket& socket, std::string_view bytes,
      const boost::asio::ip::udp::endpoint& destination) = 0;
};

std::shared_ptr<DatagramSender> socket_datagram_sender();
// The state's sender, or the socket when none is installed.
DatagramSender& datagram_sender_of(const AppState& state);

// "ip:port", IPv6 in brackets.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

// send_gateway_command_line through the given sender.
boost::asio::awaitable<std::expected<void, std::string>> send_gateway_command_line(
    std::string_view line, std::optional<std::string> gateway_ip, DatagramSender& sender);

}  // namespace tzor::ops_runtime::api
