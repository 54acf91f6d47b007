/*
 * Turns the study information and questionnaire status records into JSON, and maps two enums to
 * text, one of them also from text. The keys of a record are listed once, in its emit_fields
 * template. write_json, to_value and to_json pass the record to shared helpers in detail, which
 * give a stream write, a value tree or a string. A new member therefore needs one new line in
 * emit_fields, and no state is kept between calls.
 */
#include "tzor/ops_runtime/study.hpp"

#include <array>

#include "record_json.hpp"

namespace tzor::ops_runtime {

namespace {
// Indexed by the numeric value of StudyInfoBlockingReason, so the order must follow the
// enumerators: value 3 reads "not_sent". A new enumerator needs its text at the same position and
// a larger array size, because to_text indexes without a bounds check.
constexpr std::array<std::string_view, 12> kBlockingTexts = {
    "missing_fields",   "defaults_missing",    "device_unassigned",    "not_sent",
    "sending",          "device_not_verified", "fingerprint_mismatch", "assignment_changed",
    "defaults_changed", "session_mismatch",    "participant_changed",  "last_send_failed"};
// Indexed by QuestionnaireStatusState in the same way, with value 0 giving "in_progress".
constexpr std::array<std::string_view, 3> kQuestionnaireTexts = {"in_progress", "submitted",
                                                                 "failed"};
}  // namespace

std::string_view to_text(StudyInfoBlockingReason r) noexcept {
  return kBlockingTexts[static_cast<std::size_t>(r)];
}
std::string_view to_text(QuestionnaireStatusState s) noexcept {
  return kQuestionnaireTexts[static_cast<std::size_t>(s)];
}

// Accepts more words than there are states: "shown" counts as InProgress and "abandoned" as
// Failed, so the original word cannot be recovered from the result. The match is exact and
// case-sensitive; an unknown or empty word gives nullopt, which leaves the decision to the caller.
std::optional<QuestionnaireStatusState> questionnaire_state_from_report(
    std::string_view word) noexcept {
  if (word == "shown" || word == "in_progress") return QuestionnaireStatusState::InProgress;
  if (word == "submitted") return QuestionnaireStatusState::Submitted;
  if (word == "failed" || word == "abandoned") return QuestionnaireStatusState::Failed;
  return std::nullopt;
}

// E is any emitter that offers field and field_left_out, so one list serves several output forms.
// The two calls are separate operations, and moving a member from one to the other can change the
// record's output.
template <class E>
void emit_fields(E& e, const ParticipantStudyInfo& v) {
  e.field_left_out("comment", v.comment);
  e.field_left_out("electrode_distance", v.electrode_distance);
  e.field_left_out("updated_ms", v.updated_ms);
  e.field_left_out("source", v.source);
  e.field_left_out("revision", v.revision);
}

template <class E>
void emit_fields(E& e, const EffectiveStudyInfo& v) {
  // The session is part of this output, yet study_info_fingerprint does not hash it.
  e.field("subject_id", v.subject_id);
  e.field("study", v.study);
  e.field("session", v.session);
  e.field("comment", v.comment);
  e.field("electrode_distance", v.electrode_distance);
}

template <class E>
void emit_fields(E& e, const ParticipantStudyInfoReadiness& v) {
  e.field("data_complete", v.data_complete);
  e.field("missing_fields", v.missing_fields);
  e.field("provisioning_status", v.provisioning_status);
  e.field("can_start_recording", v.can_start_recording);
  e.field_left_out("blocking_reason", v.blocking_reason);
  e.field_left_out("blocking_message", v.blocking_message);
  e.field_left_out("device_id", v.device_id);
  e.field_left_out("verified_at_ms", v.verified_at_ms);
  e.field_left_out("last_error_code", v.last_error_code);
  e.field_left_out("last_error_message", v.last_error_message);
}

template <class E>
void emit_fields(E& e, const QuestionnaireStatusError& v) {
  e.field("code", v.code);
  e.field("message", v.message);
}

template <class E>
void emit_fields(E& e, const QuestionnaireStatusProjection& v) {
  e.field("state", v.state);
  e.field("slot", v.slot);
  e.field("answered_question_ids", v.answered_question_ids);
  e.field("last_question_id", v.last_question_id);
  e.field("error", v.error);
  e.field("ts_ms", v.ts_ms);
}

void write_json(json::Writer& w, const ParticipantStudyInfo& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const EffectiveStudyInfo& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const ParticipantStudyInfoReadiness& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const QuestionnaireStatusError& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const QuestionnaireStatusProjection& v) {
  detail::write_record(w, v);
}
json::Value to_value(const ParticipantStudyInfo& v) {
  return detail::tree_record(v);
}
json::Value to_value(const EffectiveStudyInfo& v) {
  return detail::tree_record(v);
}
json::Value to_value(const ParticipantStudyInfoReadiness& v) {
  return detail::tree_record(v);
}
json::Value to_value(const QuestionnaireStatusError& v) {
  return detail::tree_record(v);
}
json::Value to_value(const QuestionnaireStatusProjection& v) {
  return detail::tree_record(v);
}
std::string to_json(const ParticipantStudyInfo& v) {
  return detail::text_record(v);
}
std::string to_json(const EffectiveStudyInfo& v) {
  return detail::text_record(v);
}
std::string to_json(const ParticipantStudyInfoReadiness& v) {
  return detail::text_record(v);
}
std::string to_json(const QuestionnaireStatusProjection& v) {
  return detail::text_record(v);
}

}  // namespace tzor::ops_runtime
