/*
 * Holds plain value records and the functions that turn them into JSON, with no lock and no shared
 * state. Enums become text through to_text. A record goes out in one of two ways: write_json
 * streams it into a caller's writer, while to_value builds a tree that can be put inside a larger
 * document. Questionnaire reports go the other way at one point only, where a reported word is
 * mapped to a state.
 */
#pragma once
// Study information of participants and the questionnaire status of devices. Written as JSON
// only (never read), in both regimes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/json/value.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime {

// An absent member and an empty one are different values here: a comment of nullopt does not equal
// a comment of "".
struct ParticipantStudyInfo {
  std::optional<std::string> comment;
  std::optional<std::string> electrode_distance;
  std::optional<std::int64_t> updated_ms;
  std::optional<std::string> source;
  std::optional<std::int64_t> revision;
  friend bool operator==(const ParticipantStudyInfo&, const ParticipantStudyInfo&) = default;
};

// Has no optional members, so a value that was never set cannot be told from an empty one.
struct EffectiveStudyInfo {
  std::string subject_id;
  std::string study;
  std::string session;
  std::string comment;
  std::string electrode_distance;
  friend bool operator==(const EffectiveStudyInfo&, const EffectiveStudyInfo&) = default;
};

// Stored with the provisioning record: the store's enum and its to_text.
using ops_store::StudyInfoProvisioningStatus;

enum class StudyInfoBlockingReason : std::uint8_t {
  MissingFields,
  DefaultsMissing,
  DeviceUnassigned,
  NotSent,
  Sending,
  DeviceNotVerified,
  FingerprintMismatch,
  AssignmentChanged,
  DefaultsChanged,
  SessionMismatch,
  ParticipantChanged,
  LastSendFailed,
};

// A default record refuses recording but gives no blocking reason, so code that fills it has to
// set the reason as well as the flag.
struct ParticipantStudyInfoReadiness {
  bool data_complete = false;
  // Equality compares these in sequence, so the same names in another order make two records
  // unequal.
  std::vector<std::string> missing_fields;
  StudyInfoProvisioningStatus provisioning_status = StudyInfoProvisioningStatus::Incomplete;
  bool can_start_recording = false;
  std::optional<StudyInfoBlockingReason> blocking_reason;
  std::optional<std::string> blocking_message;
  std::optional<std::uint16_t> device_id;
  std::optional<std::int64_t> verified_at_ms;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  friend bool operator==(const ParticipantStudyInfoReadiness&,
                         const ParticipantStudyInfoReadiness&) = default;
};

// The order missing_fields lists its names in.
inline constexpr std::string_view kMissingDefaultStudy = "default_study";
// A string_view does not convert implicitly to std::string, so adding this to missing_fields takes
// emplace_back or an explicit std::string.
inline constexpr std::string_view kMissingDefaultSession = "default_session";
inline constexpr std::string_view kMissingElectrodeDistance = "electrode_distance";

// Coarser than the reported words: "abandoned" and "failed" both give Failed, so the word cannot
// be recovered from the state.
enum class QuestionnaireStatusState : std::uint8_t { InProgress, Submitted, Failed };

struct QuestionnaireStatusError {
  std::string code;
  std::string message;
  friend bool operator==(const QuestionnaireStatusError&,
                         const QuestionnaireStatusError&) = default;
};

struct QuestionnaireStatusProjection {
  QuestionnaireStatusState state = QuestionnaireStatusState::InProgress;
  std::string slot;
  std::vector<std::string> answered_question_ids;
  std::optional<std::string> last_question_id;
  std::optional<QuestionnaireStatusError> error;
  // Takes part in equality: two projections alike in all but their time compare unequal.
  std::int64_t ts_ms = 0;
  friend bool operator==(const QuestionnaireStatusProjection&,
                         const QuestionnaireStatusProjection&) = default;
};

std::string_view to_text(StudyInfoBlockingReason r) noexcept;
std::string_view to_text(QuestionnaireStatusState s) noexcept;

// "shown"/"in_progress", "submitted", "failed"/"abandoned"; nullopt for any other word.
std::optional<QuestionnaireStatusState> questionnaire_state_from_report(
    std::string_view word) noexcept;

// Direct regime: keys in declared order. Tree regime (to_value): keys sorted, f32 widened.
void write_json(json::Writer& w, const ParticipantStudyInfo& v);
void write_json(json::Writer& w, const EffectiveStudyInfo& v);
void write_json(json::Writer& w, const ParticipantStudyInfoReadiness& v);
void write_json(json::Writer& w, const QuestionnaireStatusError& v);
void write_json(json::Writer& w, const QuestionnaireStatusProjection& v);
json::Value to_value(const ParticipantStudyInfo& v);
// The sorting changes the order: subject_id, study, session, comment, electrode_distance becomes
// comment, electrode_distance, session, study, subject_id.
json::Value to_value(const EffectiveStudyInfo& v);
json::Value to_value(const ParticipantStudyInfoReadiness& v);
json::Value to_value(const QuestionnaireStatusError& v);
json::Value to_value(const QuestionnaireStatusProjection& v);
std::string to_json(const ParticipantStudyInfo& v);
std::string to_json(const EffectiveStudyInfo& v);
std::string to_json(const ParticipantStudyInfoReadiness& v);
std::string to_json(const QuestionnaireStatusProjection& v);

}  // namespace tzor::ops_runtime
