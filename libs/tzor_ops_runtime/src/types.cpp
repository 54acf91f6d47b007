/*
 * Converts participant, wearer and note records to JSON, parses status words and stage names, and
 * reads a note back from a JSON value. Most records list their keys in an emit_fields template
 * that the detail helpers use for all output forms. IngressControlState is built by hand instead,
 * once as a stream and once as a tree, so a change to its keys has to be made in both places. The
 * parsing functions report unusable input through an empty optional rather than an exception of
 * their own.
 */
#include "tzor/ops_runtime/types.hpp"

#include <limits>

#include "record_json.hpp"

namespace tzor::ops_runtime {

json::Value to_value(PhaseStatus s) {
  return json::Value(to_text(s));
}
json::Value to_value(ParticipantStatus s) {
  return json::Value(to_text(s));
}

// Exact, case-sensitive match; other text, the empty string included, gives nullopt.
std::optional<PhaseStatus> parse_phase_status(std::string_view text) noexcept {
  if (text == "starting") return PhaseStatus::Starting;
  if (text == "busy") return PhaseStatus::Busy;
  if (text == "done") return PhaseStatus::Done;
  return std::nullopt;
}

// "upcoming" is a second spelling of Registered, so input that uses either word ends in the same
// status.
std::optional<ParticipantStatus> parse_participant_status(std::string_view text) noexcept {
  if (text == "registered" || text == "upcoming") return ParticipantStatus::Registered;
  if (text == "active") return ParticipantStatus::Active;
  if (text == "done") return ParticipantStatus::Done;
  return std::nullopt;
}

// Total over all input: a stage name that is not listed, even an empty or misspelt one, falls
// through to Starting. A new stage that should count as Busy or Done must be added here, or it is
// reported as Starting.
PhaseStatus phase_status_for_stage(std::string_view stage) noexcept {
  if (stage == "main" || stage == "active" || stage == "recovery" || stage == "cooldown")
    return PhaseStatus::Busy;
  if (stage == "offboarding") return PhaseStatus::Done;
  return PhaseStatus::Starting;
}

// The rank is the position in kStageNames, so the order of that array defines which stage comes
// later. An unknown name gets the array's size, one more than the highest real rank, and thus
// sorts after the known stages. The result fits only while the array has at most 255 names.
std::uint8_t stage_rank(std::string_view stage) noexcept {
  for (std::size_t i = 0; i < kStageNames.size(); ++i)
    if (kStageNames[i] == stage) return static_cast<std::uint8_t>(i);
  return static_cast<std::uint8_t>(kStageNames.size());
}

namespace {
// Reads a JSON integer that fits a signed 64-bit number. Non-negative and negative integers are
// separate kinds, and only the first can exceed the range: 9223372036854775807 is taken,
// 9223372036854775808 gives nullopt. Other kinds, such as strings, give nullopt too.
std::optional<std::int64_t> as_i64(const json::Value* v) {
  // Lets note_from_value pass the result of find directly, with a missing key handled like a wrong
  // type.
  if (!v) return std::nullopt;
  if (v->kind() == json::Kind::Unsigned &&
      v->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_unsigned());
  if (v->kind() == json::Kind::Negative) return v->as_negative();
  return std::nullopt;
}
}  // namespace

// All or nothing: one missing or mistyped member rejects the whole note, with no hint about which
// one it was. Extra keys are not looked at.
std::optional<IngressParticipantNote> note_from_value(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto note_id = as_i64(v.find("note_id"));
  const json::Value* text = v.find("text");
  const json::Value* source = v.find("source");
  const auto created_ms = as_i64(v.find("created_ms"));
  const json::Value* value = v.find("value");
  // The value member is tested for presence only, so it may be of any JSON kind, while text and
  // source must be strings. This check has to come before the return below, which dereferences all
  // five results.
  if (!note_id || !text || !text->is_string() || !source || !source->is_string() || !created_ms ||
      !value)
    return std::nullopt;
  return IngressParticipantNote{*note_id, text->as_string(), source->as_string(), *created_ms,
                                *value};
}

template <class E>
void emit_fields(E& e, const IngressParticipantNote& v) {
  e.field("note_id", v.note_id);
  e.field("text", v.text);
  e.field("source", v.source);
  e.field("created_ms", v.created_ms);
  e.field("value", v.value);
}

template <class E>
void emit_fields(E& e, const IngressWearerAssignment& v) {
  e.field("wearer_id", v.wearer_id);
  e.field("wearer_name", v.wearer_name);
  e.field("profile_image_data_url", v.profile_image_data_url);
  e.field("queue_position", v.queue_position);
  e.field("metadata", v.metadata);
  e.field("assigned_ms", v.assigned_ms);
  e.field_left_out("participant_uid", v.participant_uid);
  e.field_left_out("study_id", v.study_id);
  e.field_left_out("electrode_distance_cm", v.electrode_distance_cm);
  e.field_left_out("study_info", v.study_info);
  e.field_left_out("effective_study_info", v.effective_study_info);
  e.field_left_out("study_info_readiness", v.study_info_readiness);
}

template <class E>
void emit_fields(E& e, const IngressParticipantState& v) {
  e.field("device_id", v.device_id);
  e.field("stage", v.stage);
  e.field("main_confirmed_ms", v.main_confirmed_ms);
  e.field("wearer", v.wearer);
  e.field("questionnaire", v.questionnaire);
  e.field("questionnaire_progress", v.questionnaire_progress);
  e.field("notes", v.notes);
  e.field("updated_ms", v.updated_ms);
  e.field_left_out("participant_uid", v.participant_uid);
  e.field("phase_status", v.phase_status);
  e.field_left_out("questionnaire_status", v.questionnaire_status);
}

template <class E>
void emit_fields(E& e, const Participant& v) {
  e.field("participant_id", v.participant_id);
  e.field("participant_uid", v.participant_uid);
  e.field("display_name", v.display_name);
  e.field("status", v.status);
  e.field("assigned_device_id", v.assigned_device_id);
  e.field("phase_status", v.phase_status);
  e.field("created_ms", v.created_ms);
  e.field("updated_ms", v.updated_ms);
  e.field("started_ms", v.started_ms);
  e.field("finished_ms", v.finished_ms);
  e.field_left_out("assignment_revision", v.assignment_revision);
  e.field_left_out("study_info", v.study_info);
  e.field_left_out("effective_study_info", v.effective_study_info);
  e.field_left_out("study_info_readiness", v.study_info_readiness);
}

void write_json(json::Writer& w, const IngressParticipantNote& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const IngressWearerAssignment& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const IngressParticipantState& v) {
  detail::write_record(w, v);
}
void write_json(json::Writer& w, const Participant& v) {
  detail::write_record(w, v);
}

// Writes keys and values strictly in pairs, and each begin_object needs its end_object. The
// participants are nested one level down, keyed by id.
void write_json(json::Writer& w, const IngressControlState& v) {
  w.begin_object();
  w.key("participants").begin_object();
  for (const auto& [id, p] : v.participants) {
    // JSON object keys are strings, so the numeric id is written in decimal: 7 becomes "7".
    // to_value must use the same conversion to give the same keys.
    w.key(std::to_string(id));
    write_json(w, p);
  }
  w.end_object();
  w.key("updated_ms").i64(v.updated_ms);
  w.key("presenter_notes");
  detail::put(w, v.presenter_notes);
  w.key("presenter_notes_updated_ms").i64(v.presenter_notes_updated_ms);
  w.end_object();
}

json::Value to_value(const IngressParticipantNote& v) {
  return detail::tree_record(v);
}
json::Value to_value(const IngressWearerAssignment& v) {
  return detail::tree_record(v);
}
json::Value to_value(const IngressParticipantState& v) {
  return detail::tree_record(v);
}
json::Value to_value(const Participant& v) {
  return detail::tree_record(v);
}

// Tree counterpart of the write_json overload for this type, with the same four keys. The
// participants object is filled first and then moved into the outer one, so it must not be used
// after that.
json::Value to_value(const IngressControlState& v) {
  json::Object participants;
  for (const auto& [id, p] : v.participants) participants.emplace(std::to_string(id), to_value(p));
  json::Object o;
  o.emplace("participants", std::move(participants));
  o.emplace("updated_ms", v.updated_ms);
  o.emplace("presenter_notes", detail::tree(v.presenter_notes));
  o.emplace("presenter_notes_updated_ms", v.presenter_notes_updated_ms);
  return json::Value(std::move(o));
}

std::string to_json(const IngressParticipantNote& v) {
  return detail::text_record(v);
}
std::string to_json(const IngressWearerAssignment& v) {
  return detail::text_record(v);
}
std::string to_json(const IngressParticipantState& v) {
  return detail::text_record(v);
}
std::string to_json(const IngressControlState& v) {
  return detail::text_record(v);
}
std::string to_json(const Participant& v) {
  return detail::text_record(v);
}

}  // namespace tzor::ops_runtime
