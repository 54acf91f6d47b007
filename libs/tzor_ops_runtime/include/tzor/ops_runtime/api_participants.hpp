#pragma once
// The roster action shared by POST /v1/participants and the desktop's participant command.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/types.hpp"

namespace tzor::ops_runtime::api {

namespace documents {
struct ParticipantActionInput;
}

// A typed record, so the route writes its members in this order.
struct ParticipantActionResult {
  std::string op;
  std::string participant_id;
  Participant participant;
  friend bool operator==(const ParticipantActionResult&, const ParticipantActionResult&) = default;
};

// {"op":…,"participant_id":…,"participant":{…}} in declared order.
std::string to_json(const ParticipantActionResult& result);

// One roster action (create, update, delete, assign, unassign, reassign, set_status): the
// store, the live roster, the session event, the activity entry and participants/updated.
boost::asio::awaitable<std::expected<ParticipantActionResult, ApiError>> handle_participant_action(
    const AppState& state, documents::ParticipantActionInput input);

}  // namespace tzor::ops_runtime::api
