#pragma once
// Gateway power-off by limited broadcast to the power port 14600: the authenticated 25-byte
// datagram alone, or (for old gateways, the operator's explicit choice) the legacy text line
// "GWCTL1 OFF {id} {word}".
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tzor/base/event_sink.hpp>
#include <tzor/ops_protocol/gateway_power.hpp>

#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

// The two secrets the gateways share, read at every call and never logged.
struct GatewayPowerSecrets {
  std::string control_key_hex;  // TZOR_GATEWAY_CONTROL_KEY; unset is ""
  std::string off_word;         // TZOR_GATEWAY_OFF_WORD; unset is ""
};
GatewayPowerSecrets gateway_power_secrets_from_env();

// Even length, each two-byte pair one base-16 u8 (a leading "+" allowed), 16 bytes or more.
std::expected<std::vector<std::uint8_t>, std::string> parse_auth_key_hex(std::string_view text);

using PowerOffDatagram = std::array<std::uint8_t, ops_protocol::kPowerOffDatagramSize>;
// "CG" 01 01 00 id 00 01 01, u64 LE t1 ^ (id << 56), u32 LE low bits of t2, then the tag.
PowerOffDatagram power_off_datagram(std::uint8_t gw_id, std::int64_t t1, std::int64_t t2,
                                    const std::vector<std::uint8_t>& key);

// "GWCTL1 OFF {id} {word}"
std::string power_off_line(std::uint8_t gw_id, std::string_view word);

// What a power-off sends to: the state's broadcast setting, this port (14600).
struct GatewayPowerEnv {
  std::function<GatewayPowerSecrets()> secrets = gateway_power_secrets_from_env;
  std::uint16_t port = ops_protocol::kGatewayPowerPort;
};

// Failures are the system's or the parser's text, nothing written or emitted.
std::expected<void, std::string> power_off_gateway(std::uint8_t gw_id, const LiveOpsState& ops,
                                                   base::EventSink* events,
                                                   const GatewayPowerEnv& env = {});
std::expected<void, std::string> power_off_gateway_legacy(std::uint8_t gw_id,
                                                          const LiveOpsState& ops,
                                                          base::EventSink* events,
                                                          const GatewayPowerEnv& env = {});

}  // namespace tzor::studio
