#pragma once
// The participant operations: the four behind the ParticipantOperations table, main
// confirmation and questionnaire status. Each stores its change before the live state sees it,
// under the participant mutation lock.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "participants/inputs.hpp"
#include "participants/operations.hpp"

namespace tzor::ops_runtime::participants {

// 1 to 96 bytes, each printable ASCII other than space: the ids that get a participant uid.
bool is_valid_participant_id(std::string_view id) noexcept;

// The refusal of an id a request gives under `field` that is not a valid participant id; none
// for a valid one. Every roster action that takes an id checks it before it reads or stores
// anything; the wearer pipeline cleans its id instead.
std::optional<ParticipantError> participant_id_refusal(std::string_view field, std::string_view id);

// Puts the named participant on the device, or clears the device when the name is blank.
boost::asio::awaitable<OperationResult> apply_wearer_assignment(
    api::documents::AssignWearerInput input, const api::AppState& state,
    std::optional<std::string> request_id);

// Moves the device's participant forward to the stage the command names; a command whose
// stage is not ahead of the current one changes nothing and answers with a warning.
boost::asio::awaitable<OperationResult> apply_automated_stage_command(
    AutomatedStageCommand command, const api::AppState& state,
    std::optional<std::string> request_id);

// Folds questionnaire answers into the device's participant state and keeps their history.
boost::asio::awaitable<OperationResult> apply_questionnaire(
    api::documents::QuestionnaireInput input, const api::AppState& state,
    std::optional<std::string> request_id);

// A note of the device's participant (stored with its row), or of the presenter without a device.
boost::asio::awaitable<OperationResult> apply_participant_note(
    api::documents::ParticipantNoteInput input, const api::AppState& state,
    std::optional<std::string> request_id);

struct MainConfirmationInput {
  std::optional<std::uint16_t> device_id;
  std::optional<std::string> source;
  std::optional<api::documents::ClientIdentityInput> client;
  std::optional<json::Value> value;
};
// Records that the device's participant, in the active stage, reached its main part.
boost::asio::awaitable<OperationResult> apply_main_confirmation(
    MainConfirmationInput input, const api::AppState& state, std::optional<std::string> request_id);

// The device's questionnaire slot as the presenter shows it, and its history row; a listener
// whose runtime has it switched off answers that it is disabled.
boost::asio::awaitable<OperationResult> apply_questionnaire_status(
    const api::AppState& state, api::documents::QuestionnaireStatusInput body,
    std::optional<std::string> request_id);

}  // namespace tzor::ops_runtime::participants
