#pragma once
// Device and gateway clocks set through the studio's own external API: one POST to its time
// route per call, aimed at the address that API actually listens on, and the route's answer
// rewritten as the desktop's answer document.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "devices/device_documents.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

// "http://127.0.0.1:{port}" for a wildcard or loopback IPv4 listener, "http://[::1]:{port}" for
// an IPv6 one, else the bound address itself; none while the external API is not listening.
std::optional<std::string> external_api_base_url(const LiveOpsState& ops);

// Posts on the blocking pool (10 s in all) and resumes on the caller's executor. The answer is
// the document's JSON text in its declared member order.
boost::asio::awaitable<std::expected<std::string, std::string>> device_time_set(
    std::uint16_t device_id, DeviceTimeSetRequest request, LiveOpsState ops);
boost::asio::awaitable<std::expected<std::string, std::string>> gateway_time_set(
    std::uint32_t gateway_id, GatewayTimeSetRequest request, LiveOpsState ops);

// device_time_set and gateway_time_set, on the command pool.
void register_time_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
