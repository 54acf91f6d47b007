#pragma once
// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The four participant operations that the control command endpoint and the stage and note
// routes dispatch to. They are reached through the listener's AppState rather than called by
// name, so a test can see which operation ran with exactly which fields.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "participants/inputs.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_server.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"
#include "tzor/ops_runtime/participant_error.hpp"

namespace tzor::ops_runtime::participants {

// The JSON answer of an operation (answered 200) or its refusal.
using OperationResult = std::expected<json::Value, ParticipantError>;

struct AutomatedStageCommand {
  std::string command;  // "move_active", "activate_main", "clear_stage", ...
  std::uint16_t device_id = 0;
  api::ClientIdentity identity;
  std::optional<json::Value> value;  // the body's `value`, kept as the transition's source value
};

struct ParticipantOperations {
  using RequestId = std::optional<std::string>;
  std::function<boost::asio::awaitable<OperationResult>(api::documents::AssignWearerInput,
                                                        const api::AppState&, RequestId)>
      apply_wearer_assignment;
  std::function<boost::asio::awaitable<OperationResult>(AutomatedStageCommand, const api::AppState&,
                                                        RequestId)>
      apply_automated_stage_command;
  std::function<boost::asio::awaitable<OperationResult>(api::documents::ParticipantNoteInput,
                                                        const api::AppState&, RequestId)>
      apply_participant_note;
  std::function<boost::asio::awaitable<OperationResult>(api::documents::QuestionnaireInput,
                                                        const api::AppState&, RequestId)>
      apply_questionnaire;
};

// The operations of this build.
std::shared_ptr<const ParticipantOperations> built_participant_operations();

// The 501 refusal of an operation that is not built (stand-ins in tests answer it).
ParticipantError operation_not_built(std::string_view what);

}  // namespace tzor::ops_runtime::participants
