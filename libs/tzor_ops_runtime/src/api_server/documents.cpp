/*
 * Ties the JSON member names of the API's request documents to the fields of their C++ structs,
 * one table per input type. Each json_doc builds its table on the first call and hands out the
 * same object afterwards; a nested document such as client or study_info has a table of its own.
 * The remaining functions turn JSON into checked values: a participant action from a parsed value,
 * and a timer duration from raw body text. Rules that span several fields, such as epoch against
 * epoch_ms, are left to the handlers.
 */
#include "api_server/documents.hpp"

namespace tzor::ops_runtime::api::documents {

using json::Doc;
using json::field;

// The field pointers are template arguments, so renaming a struct member breaks the build here,
// while the quoted JSON name is plain text that the compiler cannot compare with it. A member
// added to the struct but not to this list stays out of the table.
const Doc<ClientIdentityInput>& ClientIdentityInput::json_doc() {
  using T = ClientIdentityInput;
  // A function-local static is initialised once, even when several threads make the first call,
  // and the returned reference stays valid until static objects are destroyed at exit. It also
  // spares the tables any dependence on initialisation order across source files.
  static const Doc<T> d("ClientIdentityInput", {
                                                   field<&T::client_id>("client_id"),
                                                   field<&T::client_name>("client_name"),
                                                   field<&T::client_role>("client_role"),
                                                   field<&T::client_platform>("client_platform"),
                                               });
  return d;
}

// Keeps a missing client apart from an empty one: no client gives nullopt, while a client with no
// details still gives a value holding four fields.
std::optional<ClientIdentityFields> identity_fields(const std::optional<ClientIdentityInput>& c) {
  if (!c) return std::nullopt;
  // Filled by position, so this order must follow the declaration of ClientIdentityFields; a swap
  // of two members of the same type would compile and mix up the values.
  return ClientIdentityFields{c->client_id, c->client_name, c->client_role, c->client_platform};
}

// The distance is named electrode_distance here, whereas the wearer and control documents use
// electrode_distance_cm beside study_info. The two names are not aliases of each other.
const Doc<StudyInfoInput>& StudyInfoInput::json_doc() {
  using T = StudyInfoInput;
  static const Doc<T> d("StudyInfoInput",
                        {
                            field<&T::comment>("comment").left_off(),
                            field<&T::electrode_distance>("electrode_distance").left_off(),
                        });
  return d;
}

// One document serves the different values of op, so which of the other members an operation needs
// is not decided in this table.
const Doc<ParticipantActionInput>& ParticipantActionInput::json_doc() {
  using T = ParticipantActionInput;
  static const Doc<T> d("ParticipantActionInput",
                        {
                            field<&T::op>("op"),
                            field<&T::participant_id>("participant_id"),
                            field<&T::display_name>("display_name"),
                            field<&T::assigned_device_id>("assigned_device_id"),
                            field<&T::prev_participant_id>("prev_participant_id"),
                            field<&T::status>("status"),
                            field<&T::phase_status>("phase_status"),
                            field<&T::source>("source"),
                            field<&T::client>("client"),
                            field<&T::study_info>("study_info").left_off(),
                            field<&T::now_ms>("now_ms"),
                            field<&T::archive>("archive").left_off(),
                        });
  return d;
}

// Takes JSON that is already parsed, so syntax errors have been dealt with by the caller. The
// structured read error is reduced to its text here, and the caller gets either a whole input or
// that text.
std::expected<ParticipantActionInput, std::string> read_participant_action_input(
    const json::Value& value) {
  auto r = json::read_value<ParticipantActionInput>(value);
  if (!r) return std::unexpected(r.error().text());
  // r is a local that is about to go away, so its strings and nested documents are moved out and
  // not copied.
  return std::move(*r);
}

// The device is named in the body as device_id. Three separate members can carry a picture, and
// this table sets no precedence among them.
const Doc<AssignWearerInput>& AssignWearerInput::json_doc() {
  using T = AssignWearerInput;
  static const Doc<T> d("AssignWearerInput",
                        {
                            field<&T::device_id>("device_id"),
                            field<&T::participant_id>("participant_id").left_off(),
                            field<&T::wearer_id>("wearer_id"),
                            field<&T::wearer_name>("wearer_name"),
                            field<&T::profile_image_data_url>("profile_image_data_url"),
                            field<&T::profile_image_url>("profile_image_url"),
                            field<&T::picture_data_url>("picture_data_url"),
                            field<&T::queue_position>("queue_position"),
                            field<&T::electrode_distance_cm>("electrode_distance_cm"),
                            field<&T::source>("source"),
                            field<&T::client>("client"),
                            field<&T::metadata>("metadata"),
                            field<&T::idempotency_key>("idempotency_key").left_off(),
                            field<&T::study_id>("study_id").left_off(),
                            field<&T::study_info>("study_info").left_off(),
                        });
  return d;
}

// Here idempotency_key carries no left_off mark, unlike in the wearer and control command
// documents; keep that difference when copying a row between tables.
const Doc<SwitchStageInput>& SwitchStageInput::json_doc() {
  using T = SwitchStageInput;
  static const Doc<T> d("SwitchStageInput", {
                                                field<&T::device_id>("device_id"),
                                                field<&T::stage>("stage"),
                                                field<&T::source>("source"),
                                                field<&T::client>("client"),
                                                field<&T::value>("value"),
                                                field<&T::idempotency_key>("idempotency_key"),
                                            });
  return d;
}

// Two members have a second accepted name: questionnaire_id also as questionnaireId, and status
// also as questionnaire_status. ControlCommandInput repeats both aliases, so change them in both
// places.
const Doc<QuestionnaireInput>& QuestionnaireInput::json_doc() {
  using T = QuestionnaireInput;
  static const Doc<T> d(
      "QuestionnaireInput",
      {
          field<&T::device_id>("device_id"),
          field<&T::questionnaire>("questionnaire"),
          field<&T::value>("value"),
          field<&T::source>("source"),
          field<&T::client>("client"),
          field<&T::questionnaire_id>("questionnaire_id").alias("questionnaireId").left_off(),
          field<&T::status>("status").alias("questionnaire_status").left_off(),
          field<&T::idempotency_key>("idempotency_key"),
          field<&T::answer_fields>("answer_fields").left_off(),
      });
  return d;
}

// Progress is reported under slot and state, with no aliases. The status alias of
// QuestionnaireInput does not apply here, so a body written for one document does not fit the
// other.
const Doc<QuestionnaireStatusInput>& QuestionnaireStatusInput::json_doc() {
  using T = QuestionnaireStatusInput;
  static const Doc<T> d("QuestionnaireStatusInput",
                        {
                            field<&T::device_id>("device_id"),
                            field<&T::slot>("slot"),
                            field<&T::state>("state"),
                            field<&T::answered_question_ids>("answered_question_ids"),
                            field<&T::last_question_id>("last_question_id"),
                            field<&T::error_code>("error_code").left_off(),
                            field<&T::error_message>("error_message").left_off(),
                            field<&T::idempotency_key>("idempotency_key"),
                            field<&T::source>("source"),
                            field<&T::client>("client"),
                        });
  return d;
}

// The note itself is called text here but note in ControlCommandInput.
const Doc<ParticipantNoteInput>& ParticipantNoteInput::json_doc() {
  using T = ParticipantNoteInput;
  static const Doc<T> d("ParticipantNoteInput", {
                                                    field<&T::device_id>("device_id"),
                                                    field<&T::text>("text"),
                                                    field<&T::source>("source"),
                                                    field<&T::client>("client"),
                                                    field<&T::value>("value"),
                                                });
  return d;
}

// Holds the members of the wearer, stage, questionnaire and note documents in one table, next to
// command. A member added to one of those has to be added here too if it is to be accepted through
// a control command. The marks are not identical: electrode_distance_cm is left_off here but not
// in AssignWearerInput.
const Doc<ControlCommandInput>& ControlCommandInput::json_doc() {
  using T = ControlCommandInput;
  static const Doc<T> d(
      "ControlCommandInput",
      {
          field<&T::command>("command"),
          field<&T::device_id>("device_id"),
          field<&T::source>("source"),
          field<&T::client>("client"),
          field<&T::participant_id>("participant_id").left_off(),
          field<&T::wearer_id>("wearer_id"),
          field<&T::wearer_name>("wearer_name"),
          field<&T::profile_image_data_url>("profile_image_data_url"),
          field<&T::profile_image_url>("profile_image_url"),
          field<&T::picture_data_url>("picture_data_url"),
          field<&T::queue_position>("queue_position"),
          field<&T::stage>("stage"),
          field<&T::questionnaire>("questionnaire"),
          field<&T::questionnaire_id>("questionnaire_id").alias("questionnaireId").left_off(),
          field<&T::status>("status").alias("questionnaire_status").left_off(),
          field<&T::note>("note"),
          field<&T::value>("value"),
          field<&T::metadata>("metadata"),
          field<&T::electrode_distance_cm>("electrode_distance_cm").left_off(),
          field<&T::idempotency_key>("idempotency_key").left_off(),
          field<&T::study_id>("study_id").left_off(),
          field<&T::study_info>("study_info").left_off(),
          field<&T::answer_fields>("answer_fields").left_off(),
      });
  return d;
}

// Has no device_id, because the recording handler receives the device as a separate argument.
// There is no source member either.
const Doc<RecordingInput>& RecordingInput::json_doc() {
  using T = RecordingInput;
  static const Doc<T> d("RecordingInput",
                        {
                            field<&T::recording>("recording"),
                            field<&T::client>("client"),
                            field<&T::idempotency_key>("idempotency_key"),
                            field<&T::ack_timeout_ms>("ack_timeout_ms").left_off(),
                        });
  return d;
}

// Every member is marked left_off, since the device time handler tests for presence itself and
// answers with its own codes, such as missing_epoch or missing_tz_offset_minutes. The time may
// arrive as epochMs, but the handler's refusals call it epoch_ms in either case.
const Doc<TimeSyncRequestInput>& TimeSyncRequestInput::json_doc() {
  using T = TimeSyncRequestInput;
  static const Doc<T> d("TimeSyncRequestInput",
                        {
                            field<&T::epoch>("epoch").left_off(),
                            field<&T::epoch_ms>("epoch_ms").alias("epochMs").left_off(),
                            field<&T::tz_offset_minutes>("tz_offset_minutes").left_off(),
                            field<&T::confirm>("confirm").left_off(),
                            field<&T::idempotency_key>("idempotency_key").left_off(),
                        });
  return d;
}

// Unlike in the device document, epoch and tz_offset_minutes are unmarked, and the gateway handler
// uses them without a presence test. Only confirm is marked defaulted, and the handler refuses the
// request unless it is true.
const Doc<GatewayTimeSetRequest>& GatewayTimeSetRequest::json_doc() {
  using T = GatewayTimeSetRequest;
  static const Doc<T> d("GatewayTimeSetRequest",
                        {
                            field<&T::epoch>("epoch"),
                            field<&T::tz_offset_minutes>("tz_offset_minutes"),
                            field<&T::confirm>("confirm").defaulted(),
                        });
  return d;
}

// Both rule_id and marker_id are left_off, while the other members carry no mark. The table does
// not tie marker_code to label or to either id.
const Doc<ExternalMarkerInput>& ExternalMarkerInput::json_doc() {
  using T = ExternalMarkerInput;
  static const Doc<T> d("ExternalMarkerInput", {
                                                   field<&T::marker_code>("marker_code"),
                                                   field<&T::label>("label"),
                                                   field<&T::source>("source"),
                                                   field<&T::client>("client"),
                                                   field<&T::device_id>("device_id"),
                                                   field<&T::phase>("phase"),
                                                   field<&T::participant>("participant"),
                                                   field<&T::value>("value"),
                                                   field<&T::rule_id>("rule_id").left_off(),
                                                   field<&T::marker_id>("marker_id").left_off(),
                                               });
  return d;
}

// Shares label, source, client, device_id and value with the marker document, but is told apart by
// kind and has no phase, participant or ids.
const Doc<ExternalSessionEventInput>& ExternalSessionEventInput::json_doc() {
  using T = ExternalSessionEventInput;
  static const Doc<T> d("ExternalSessionEventInput", {
                                                         field<&T::kind>("kind"),
                                                         field<&T::label>("label"),
                                                         field<&T::source>("source"),
                                                         field<&T::client>("client"),
                                                         field<&T::device_id>("device_id"),
                                                         field<&T::value>("value"),
                                                     });
  return d;
}

// Has no device_id, so a count is not tied to a device. No range for confidence is set here.
const Doc<AudienceCountInput>& AudienceCountInput::json_doc() {
  using T = AudienceCountInput;
  static const Doc<T> d("AudienceCountInput", {
                                                  field<&T::count>("count"),
                                                  field<&T::confidence>("confidence"),
                                                  field<&T::source>("source"),
                                                  field<&T::client>("client"),
                                              });
  return d;
}

// The table does not compare start_ms with end_ms, so code that computes a length from them must
// allow for either order.
const Doc<SpeechActivityInput>& SpeechActivityInput::json_doc() {
  using T = SpeechActivityInput;
  static const Doc<T> d("SpeechActivityInput", {
                                                   field<&T::speaking>("speaking"),
                                                   field<&T::confidence>("confidence"),
                                                   field<&T::source>("source"),
                                                   field<&T::client>("client"),
                                                   field<&T::device_id>("device_id"),
                                                   field<&T::start_ms>("start_ms"),
                                                   field<&T::end_ms>("end_ms"),
                                               });
  return d;
}

const Doc<TimerStartInput>& TimerStartInput::json_doc() {
  using T = TimerStartInput;
  static const Doc<T> d("TimerStartInput", {
                                               field<&T::duration_ms>("duration_ms").left_off(),
                                           });
  return d;
}

// Hands back the structured ReadError, so that the caller chooses the wording; decode_timer_start
// puts its own prefix before the text.
std::expected<TimerStartInput, json::ReadError> TimerStartInput::deserialize(
    std::string_view body) {
  return json::read<TimerStartInput>(body);
}

// Gives a duration in milliseconds or a code with a message. An empty body and "{}" both mean the
// default, {"duration_ms": 0} is refused, and {"duration_ms": 1} is returned as 1. No upper limit
// is applied, so a caller that adds the result to a clock value must consider overflow.
std::expected<std::uint64_t, TimerStartRejection> decode_timer_start(std::string_view body) {
  // Has to come before the parser, because empty text is not valid JSON and would be refused as
  // invalid_json. A body of blanks alone is not empty and does go to the parser.
  if (body.empty()) return kDefaultTimerDurationMs;
  auto r = TimerStartInput::deserialize(body);
  if (!r)
    return std::unexpected(
        TimerStartRejection{"invalid_json", "could not parse request body: " + r.error().text()});
  // Tested before the value is read below, as dereferencing an empty optional is undefined
  // behaviour.
  if (!r->duration_ms) return kDefaultTimerDurationMs;
  // An explicit zero is refused and not replaced by the default, so that a client's mistake does
  // not start a timer of a length it never asked for.
  if (*r->duration_ms == 0)
    return std::unexpected(
        TimerStartRejection{"invalid_duration_ms", "duration_ms must be greater than 0"});
  return *r->duration_ms;
}

}  // namespace tzor::ops_runtime::api::documents
