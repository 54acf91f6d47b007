#pragma once
// What every change of participant state shares: the one lock that serialises them, the write
// of changed per-device participant rows, and the gateway a device was last heard through.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/base/fifo_mutex.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_store/participants.hpp"

namespace tzor::ops_runtime::api {

// PARTICIPANT_MUTATION_LOCK: one per process, shared by both listeners and the desktop's
// participant commands. Not re-entrant: a holder never calls an operation that takes it.
// Lock order: idempotency key lock, this lock, the RuntimeState lock.
base::FifoMutex& participant_mutation_lock();

// Writes the changed rows on the blocking pool, each checked against the revision its writer
// expects stored; `context` names the calling operation and starts the error messages.
boost::asio::awaitable<std::expected<void, ApiError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite> rows, const AppState& state,
    std::string_view context);

// The IPv4 address (dotted text) of the gateway the device was last heard through. The caller
// holds at least the shared lock of the runtime state.
std::optional<std::string> resolve_device_gateway_addr(const RuntimeState& state,
                                                       std::uint16_t device_id);

}  // namespace tzor::ops_runtime::api
