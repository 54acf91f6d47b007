#pragma once
// Questionnaire submissions, each participant's latest questionnaire state and the history of
// status reports (one row per idempotency key).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

struct QuestionnaireSubmission {
  std::int64_t submission_id = 0;
  std::int64_t session_id = 0;
  std::uint16_t device_id = 0;
  std::int64_t created_ms = 0;
  std::string source;
  std::optional<std::string> wearer_name;
  std::optional<std::int64_t> queue_position;
  std::optional<std::int64_t> assigned_ms;
  std::optional<std::string> participant_id;
  std::optional<std::string> participant_uid;
  std::optional<std::string> questionnaire_id;
  std::optional<std::string> status;
  std::optional<std::int64_t> completed_ms;
  json::Value payload;
  friend bool operator==(const QuestionnaireSubmission&, const QuestionnaireSubmission&) = default;
};

struct ParticipantQuestionnaireState {
  std::string participant_id;
  std::optional<std::string> participant_uid;
  json::Value answers;
  json::Value progress;
  std::int64_t updated_ms = 0;
  friend bool operator==(const ParticipantQuestionnaireState&,
                         const ParticipantQuestionnaireState&) = default;
};

inline constexpr std::int64_t kSubmissionListMax = 5000;

// Returns the new submission_id.
std::expected<std::int64_t, StoreError> insert_questionnaire_submission(
    const Connection& conn, std::int64_t session_id, std::uint16_t device_id,
    std::int64_t created_ms, std::string_view source, const std::optional<std::string>& wearer_name,
    std::optional<std::int64_t> queue_position, std::optional<std::int64_t> assigned_ms,
    const std::optional<std::string>& participant_id,
    const std::optional<std::string>& participant_uid,
    const std::optional<std::string>& questionnaire_id, const std::optional<std::string>& status,
    std::optional<std::int64_t> completed_ms, const json::Value& payload);
// Newest first; the limit is clamped to 1..5000. A payload that does not parse comes back as a
// JSON string of its text.
std::expected<std::vector<QuestionnaireSubmission>, StoreError> load_questionnaire_submissions(
    const Connection& conn, std::optional<std::uint16_t> device_id, std::int64_t limit);
std::expected<std::optional<ParticipantQuestionnaireState>, StoreError>
load_participant_questionnaire_state(const Connection& conn, std::string_view participant_id);
// An older state than the stored one changes nothing (not an error).
std::expected<void, StoreError> upsert_participant_questionnaire_state(
    const Connection& conn, const ParticipantQuestionnaireState& state);
// The new event_id, or none when the idempotency key is already stored (also when another
// connection stores it at the same moment).
std::expected<std::optional<std::int64_t>, StoreError> insert_questionnaire_status_event(
    const Connection& conn, std::int64_t session_id, std::uint16_t device_id, std::string_view slot,
    std::string_view state, const std::vector<std::string>& answered_question_ids,
    const std::optional<std::string>& last_question_id,
    const std::optional<std::string>& error_code, const std::optional<std::string>& error_message,
    std::int64_t ts_ms, std::string_view idempotency_key, std::string_view source,
    const std::optional<std::string>& wearer_name);

// Keys in field order, absent values as null, payload as the value itself.
std::string to_json(const QuestionnaireSubmission& s);

}  // namespace tzor::ops_store
