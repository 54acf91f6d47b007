#pragma once
// Operator session events: recorded with the current session, listed beside the markers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <tzor/base/event_sink.hpp>
#include <tzor/json/value.hpp>

#include "dispatch/command_records.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/live_command_env.hpp"

namespace tzor::studio {

// Normalised like a marker label, spaces to "_", ASCII lower case; "operator_event" when empty.
std::string normalize_event_kind(std::string_view kind);

// A missing or null value is recorded as {}.
using SessionEventArgs = cmd::RecordSessionEvent;

// Writes the event (a different event of the same millisecond takes the next free id) and
// answers the recorded event's JSON text with the id written.
std::expected<std::string, std::string> record_session_event(const SessionEventArgs& args,
                                                             const LiveOpsState& ops,
                                                             base::EventSink* events);

// record_session_event and get_session_events.
void register_session_event_commands(Dispatcher& dispatcher, const LiveCommandEnv& env);

}  // namespace tzor::studio
