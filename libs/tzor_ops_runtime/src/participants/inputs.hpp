/*
 * Plain value types that carry a request from its JSON body to an operation. An optional member
 * keeps "not sent" apart from a sent zero or empty string, and the operation that takes the input
 * decides what absence means: a refusal, a default or another path. Each type names its JSON field
 * table through json_doc() and compares member by member.
 */
#pragma once
// The inputs of the participant operations, as the control routes and the command endpoint
// read them from request bodies (their field tables are in api_server/documents.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tzor/json/typed.hpp"
#include "tzor/json/value.hpp"
#include "tzor/ops_runtime/api_participants.hpp"
#include "tzor/ops_runtime/api_server_ack.hpp"

namespace tzor::ops_runtime::api::documents {

// What resolve_client_identity takes.
std::optional<ClientIdentityFields> identity_fields(const std::optional<ClientIdentityInput>& c);

// Device 0 is a valid id, which is why absence needs the optional. Equality covers
// electrode_distance_cm too, so an input whose distance is NaN does not even equal itself.
struct AssignWearerInput {
  std::optional<std::uint16_t> device_id;
  std::optional<std::string> participant_id;
  std::optional<std::string> wearer_id;
  std::optional<std::string> wearer_name;
  std::optional<std::string> profile_image_data_url;
  std::optional<std::string> profile_image_url;
  std::optional<std::string> picture_data_url;
  std::optional<std::int64_t> queue_position;
  std::optional<float> electrode_distance_cm;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<json::Value> metadata;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> study_id;
  std::optional<StudyInfoInput> study_info;
  static const json::Doc<AssignWearerInput>& json_doc();
  friend bool operator==(const AssignWearerInput&, const AssignWearerInput&) = default;
};

// `stage` is a plain string: unlike the optional members, it cannot tell a missing stage from an
// empty one.
struct SwitchStageInput {
  std::optional<std::uint16_t> device_id;
  std::string stage;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<json::Value> value;
  std::optional<std::string> idempotency_key;
  static const json::Doc<SwitchStageInput>& json_doc();
  friend bool operator==(const SwitchStageInput&, const SwitchStageInput&) = default;
};

// apply_questionnaire takes its payload from `questionnaire`, else from `value`, else starts with
// an empty object, and then merges `answer_fields` into it; without a device_id it refuses.
struct QuestionnaireInput {
  std::optional<std::uint16_t> device_id;
  std::optional<json::Value> questionnaire;
  std::optional<json::Value> value;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<std::string> questionnaire_id;
  std::optional<std::string> status;
  std::optional<std::string> idempotency_key;
  std::optional<json::Value> answer_fields;
  static const json::Doc<QuestionnaireInput>& json_doc();
  friend bool operator==(const QuestionnaireInput&, const QuestionnaireInput&) = default;
};

// slot, state and idempotency_key are plain strings, so absent and empty look the same here;
// last_question_id and the error members keep the difference.
struct QuestionnaireStatusInput {
  std::optional<std::uint16_t> device_id;
  std::string slot;
  std::string state;
  std::vector<std::string> answered_question_ids;
  std::optional<std::string> last_question_id;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::string idempotency_key;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  static const json::Doc<QuestionnaireStatusInput>& json_doc();
  friend bool operator==(const QuestionnaireStatusInput&,
                         const QuestionnaireStatusInput&) = default;
};

// Without a device_id the note goes to the presenter instead of a participant.
struct ParticipantNoteInput {
  std::optional<std::uint16_t> device_id;
  std::string text;
  std::optional<std::string> source;
  std::optional<ClientIdentityInput> client;
  std::optional<json::Value> value;
  static const json::Doc<ParticipantNoteInput>& json_doc();
  friend bool operator==(const ParticipantNoteInput&, const ParticipantNoteInput&) = default;
};

}  // namespace tzor::ops_runtime::api::documents
