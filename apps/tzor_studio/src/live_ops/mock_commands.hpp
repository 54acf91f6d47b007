#pragma once
// Mock devices and a mock gateway described by the web UI, published into the live state in
// place of hardware, or removed again.
#include <cstddef>
#include <cstdint>

#include <tzor/ops_runtime/state.hpp>

#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "live_ops/live_ops_documents.hpp"

namespace tzor::studio {

// Only this many elements of one publication become devices.
inline constexpr std::size_t kMockDeviceLimit = 128;

// One mock device at `now` behind gateway `g`; numbers above 255 are held at 255.
ops_runtime::DeviceState build_mock_device(const MockRuntimeDeviceInput& in, std::uint8_t g,
                                           std::int64_t now);
// The mock gateway for `built` devices (duplicates counted), at least one packet.
ops_runtime::GatewayState build_mock_gateway(std::uint8_t g, std::int64_t now, std::size_t built);
// The new gateway carrying on from the previous publication's through the same id.
void continue_mock_gateway(ops_runtime::GatewayState& fresh,
                           const ops_runtime::GatewayState& previous);

// Removes what the previous publication placed and, when `in.enabled`, places the new set and
// switches to the mock transport, all within the caller's one write-lock hold.
void apply_mock_snapshot(ops_runtime::RuntimeState& locked, const MockRuntimeSnapshotInput& in,
                         std::int64_t now);

// set_mock_runtime_snapshot.
void register_mock_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
