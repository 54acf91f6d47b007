#pragma once
// The API's side of the gateway link (tzor/ops_runtime/gateway_link.hpp): each listener's state
// names the sender its command datagrams leave through.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/gateway_link.hpp"

namespace tzor::ops_runtime::api {

// The state's sender, or the socket when none is installed.
DatagramSender& datagram_sender_of(const AppState& state);

// Sends one core-family line, trimmed, as one UDP datagram to the gateway at `gateway_ip`, or
// to the broadcast destination when none is given, through the sender.
boost::asio::awaitable<std::expected<void, std::string>> send_gateway_command_line(
    std::string_view line, std::optional<std::string> gateway_ip,
    const GatewaySendSettings& settings, DatagramSender& sender);

}  // namespace tzor::ops_runtime::api
