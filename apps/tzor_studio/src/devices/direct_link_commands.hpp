#pragma once
// The direct-link commands: detect_gateway_direct_link (a fresh probe), ping_gateway_direct_link
// (one `ping -c 1 -W 1` on the blocking pool) and speed_test_gateway_direct_link (a coroutine on
// the command pool).
#include <optional>
#include <string>

#include "devices/device_documents.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"

namespace tzor::studio {

// The ping answer from the program's exit code and outputs (decoded lossily and trimmed here).
GatewayPingResult ping_result(bool success, const std::string& out, const std::string& err,
                              const std::string& target);

// Runs the ping to `target` and records it; "failed to run ping: {e}" logs nothing.
std::expected<GatewayPingResult, std::string> ping_gateway(const std::string& target);

void register_direct_link_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
