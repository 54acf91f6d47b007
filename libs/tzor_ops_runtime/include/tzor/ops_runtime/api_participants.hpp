#pragma once
// The roster action shared by POST /v1/participants and the desktop's participant command, the
// roster read both answer with, the action's input document, and the one mapping of a
// participant operation's error to an API answer.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tzor/json/typed.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/participant_error.hpp"
#include "tzor/ops_runtime/types.hpp"

namespace tzor::ops_runtime::api {

namespace documents {

struct ClientIdentityInput {
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_role;
  std::optional<std::string> client_platform;
  static const json::Doc<ClientIdentityInput>& json_doc();
  friend bool operator==(const ClientIdentityInput&, const ClientIdentityInput&) = default;
};

struct StudyInfoInput {
  std::optional<std::string> comment;
  std::optional<std::string> electrode_distance;
  static const json::Doc<StudyInfoInput>& json_doc();
  friend bool operator==(const StudyInfoInput&, const StudyInfoInput&) = default;
};

struct ParticipantActionInput {
  std::string op;
  std::optional<std::string> participant_id;
  std::optional<std::string> display_name;
  std::optional<std::uint16_t> assigned_device_id;
  std::optional<std::string> prev_participant_id;
  std::optional<ParticipantStatus> status;
  std::optional<PhaseStatus> phase_status;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<StudyInfoInput> study_info;
  std::optional<std::int64_t> now_ms;
  std::optional<bool> archive;
  static const json::Doc<ParticipantActionInput>& json_doc();
  friend bool operator==(const ParticipantActionInput&, const ParticipantActionInput&) = default;
};

// The input from an already parsed value (a desktop argument): the record, or the reader's
// reason without a position ("unknown variant `Active`, expected one of …").
std::expected<ParticipantActionInput, std::string> read_participant_action_input(
    const json::Value& value);

}  // namespace documents

// Every roster participant, oldest created first, with its Study Info, effective Study Info and
// readiness. Opens the store on the blocking pool; the reads follow on this task. Failures are
// `failed` with "db task failed: ", "db open failed: ", "study defaults read failed: ",
// "participant study info read failed: ", "participants read failed: " or "study provisioning
// read failed: " before the store's text.
boost::asio::awaitable<std::expected<std::vector<Participant>, ParticipantError>>
read_participant_study_infos(const AppState& state);

// The status a participant error answers with (400 invalid, 404 not found, 409 conflict, 500
// failed, 501 not built), its text and its reason as the answer's code.
std::uint16_t participant_error_status(ParticipantErrc code) noexcept;
ApiError to_api_error(const ParticipantError& error);

}  // namespace tzor::ops_runtime::api

namespace tzor::ops_runtime::participants {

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
boost::asio::awaitable<std::expected<ParticipantActionResult, ParticipantError>>
apply_participant_action(const api::AppState& state, api::documents::ParticipantActionInput input);

}  // namespace tzor::ops_runtime::participants
