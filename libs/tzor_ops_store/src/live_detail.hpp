#pragma once
// The live writes with an optional statement to reuse. The store itself always passes none
// (prepare, run, finalize per call); the benchmark passes one to measure SQLite's own limit
// for the same rows.

#include <cstdint>
#include <expected>
#include <string_view>

#include "tzor/ops_store/live.hpp"

namespace tzor::ops_store::detail {

enum class LiveWrite { Packet, DeviceState, GatewayState, LiveEcgFrame };

std::string_view live_sql(LiveWrite w) noexcept;

std::expected<void, StoreError> insert_packet_on(const Connection& conn, Statement* reuse,
                                                 std::int64_t session_id, const PacketRow& p,
                                                 std::int64_t raw_len);
std::expected<void, StoreError> upsert_device_state_on(const Connection& conn, Statement* reuse,
                                                       std::int64_t session_id,
                                                       const DeviceStateRow& d);
std::expected<void, StoreError> upsert_gateway_state_on(const Connection& conn, Statement* reuse,
                                                        std::int64_t session_id,
                                                        const GatewayStateRow& g);
std::expected<void, StoreError> insert_live_ecg_frame_on(const Connection& conn, Statement* reuse,
                                                         std::int64_t session_id,
                                                         const LiveEcgFrameRow& f,
                                                         std::int64_t raw_len,
                                                         std::int64_t host_rx_ms);

}  // namespace tzor::ops_store::detail
