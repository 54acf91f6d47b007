#pragma once
// Free gateway command lines: one core- or config-family line as one UDP datagram to the
// gateway's command port, then the gateway's JSON replies gathered for a bounded time, from the
// sending socket and from the two reply lists the live runtime fills from its ingest port.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tzor/base/event_sink.hpp>
#include <tzor/json/value.hpp>

#include "devices/gateway_power.hpp"
#include "dispatch/command_records.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

inline constexpr std::chrono::milliseconds kGatewayReadTimeout{250};
inline constexpr std::size_t kGatewayReplyBuffer = 1024;

using GatewayCommandArgs = cmd::SendGatewayCommand;

// Nothing for no text or a blank one; the address; or the refusal text.
std::expected<std::optional<std::string>, std::string> parse_gateway_controller_ipv4(
    const std::optional<std::string>& text);

// "network:192.168.7.1"
std::string gateway_controller_label(std::string_view ipv4);

// Phase "local", "result" or "timeout"; or status "error" with any phase but "submitted".
bool is_final_gateway_status(const json::Value& value);
// The devices of the final statuses: source_device_id, else target_device_id, integers 1-65535
// only; a present source id that is not one blocks the fallback.
std::set<std::uint16_t> collect_final_status_device_ids(const std::vector<json::Value>& statuses);
bool gateway_command_complete(const std::vector<json::Value>& statuses,
                              const std::set<std::uint16_t>& expected, bool latest_is_final);
// Sets controller_id of an object (replacing one); any other value stays as it is.
void annotate_controller_id(json::Value& value, std::string_view label);
// Appends unless an equal value is already listed.
void push_unique_value(std::vector<json::Value>& list, json::Value value);

// 250..30000 ms, 2500 ms when absent.
std::chrono::milliseconds gateway_command_wait(std::optional<std::uint64_t> wait_timeout_ms);

// The whole exchange on the calling coroutine's executor: every receive races a 250 ms timer,
// no lock is held while waiting. The answer is the result object's JSON text (sorted keys).
// Timeline entry, "alerts/raised" and the gateway_cmd activity entry only on success.
boost::asio::awaitable<std::expected<std::string, std::string>> send_gateway_command(
    GatewayCommandArgs args, LiveOpsState ops, base::EventSink* events);

// send_gateway_command (on the command pool), power_off_gateway and power_off_gateway_legacy.
void register_gateway_commands(Dispatcher& dispatcher, const LiveCommandEnv& env,
                               GatewayPowerEnv power = {});

}  // namespace tzor::studio
