#pragma once
// Event markers: one JSON request per UDP datagram to the direct-link gateway, its admission
// reply, the marker and its delivery in the store, and the history and delivery queries.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tzor/base/event_sink.hpp>

#include "dispatch/command_records.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"
#include "dispatch/live_ops_state.hpp"

namespace tzor::studio {

inline constexpr std::uint16_t kMarkerPort = 14620;

using MarkerSendArgs = cmd::SendMarker;

// Printable ASCII only, at most 32 of it, then trimmed of spaces; may be empty.
std::string normalize_marker_label(std::string_view text);

// Checks, stores as "pending", sends and waits for the admission reply (650 ms), then notes the
// marker in the timeline, the events and the activity log. The answer is the result document's
// JSON text. Only a reply from the destination's own address counts: datagrams from any other
// host are dropped and the wait goes on. A coroutine: the wait suspends, it holds no thread.
boost::asio::awaitable<std::expected<std::string, std::string>> send_tracked_marker_async(
    MarkerSendArgs args, LiveOpsState ops, base::EventSink* events);
// The same on a loop of its own on the calling thread, which it blocks for up to the wait: for
// callers with a thread of their own (the participant-note tasks), never a command pool thread.
std::expected<std::string, std::string> send_tracked_marker(const MarkerSendArgs& args,
                                                            const LiveOpsState& ops,
                                                            base::EventSink* events);
// send_marker, get_marker_history and get_marker_delivery.
void register_marker_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
