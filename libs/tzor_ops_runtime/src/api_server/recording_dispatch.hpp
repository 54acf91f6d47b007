#pragma once
// The device side of recording control: where a command goes, its line, the dispatch with its
// repeat and status request, and the wait for the device's acknowledgement.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "api_server/datagram_send.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"

namespace tzor::ops_runtime::api {

inline constexpr std::uint64_t kRecordingAckMaxMs = 5000;

struct RecordingTarget {
  std::optional<bool> acquiring;  // absent: the device is not in the live state
  std::int64_t last_seen_ms = 0;
  std::optional<boost::asio::ip::udp::endpoint> destination;
};

// Caller holds the read lock. The destination is the device's gateway (gateway 0 for an unknown
// device) at the command port, from its last source address: IPv4 or unbracketed IPv6.
RecordingTarget snapshot_recording_target(const RuntimeState& state, std::uint16_t device_id,
                                          std::uint16_t command_port);

struct RecordingCommandLine {
  std::string payload;  // "r" or "s"
  std::string line;     // the single-device line carrying the payload
};
RecordingCommandLine recording_command_line(std::uint16_t device_id, bool start);
// The status request that follows a recording command to the same device.
std::string recording_status_request_line(std::uint16_t device_id);

// Sends the line, again 250 ms later, then the status request; only the first send can fail.
// The socket is returned for the wait.
boost::asio::awaitable<std::expected<boost::asio::ip::udp::socket, std::string>>
dispatch_recording_command(std::string line,
                           std::optional<boost::asio::ip::udp::endpoint> destination,
                           const GatewaySendSettings& settings, DatagramSender& sender);

struct RecordingAckOutcome {
  std::string status = "pending";
  std::string device_state = "pending";
  std::optional<std::int64_t> acked_at_ms;
  GatewayCommandStatus gateway;
};

// timeout_ms is capped at kRecordingAckMaxMs here; 0 is treated as 1.
boost::asio::awaitable<RecordingAckOutcome> await_recording_ack(
    const AppState& state, boost::asio::ip::udp::socket& socket, std::uint16_t device_id,
    bool start, std::int64_t baseline_last_seen_ms, std::int64_t intent_ms,
    std::uint64_t timeout_ms);

}  // namespace tzor::ops_runtime::api
