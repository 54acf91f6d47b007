// The OpenAPI document of the route table. Each route and method of `Router::route_table()` has
// an entry below (what it does, its body's members, its answers); the paths, methods and path
// parameter names come from the table itself, so the document cannot name a route the router
// does not serve, and a route without an entry is reported (`openapi_mismatches`, tested).
#include "tzor/ops_runtime/api_openapi.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "api_server/router.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/state.hpp"

namespace tzor::ops_runtime::api {
namespace {

// Member kinds of the request documents, as their decoding takes them.
enum class Kind { text, u8, u16, i32, i64, u64, number, boolean, any, texts, client, study_info };

// One property of a JSON object schema: `key` becomes the property name, `kind` selects its
// schema, `text` describes it and `required` puts the key on the schema's required list. The views
// point at string literals, which lets the tables below be constexpr.
struct Member {
  std::string_view key;
  Kind kind;
  bool required;
  std::string_view text;
};

// One response of an operation. The status is text because OpenAPI keys its responses object by
// string, so "200" serves as the key without conversion.
struct Answer {
  std::string_view status;
  std::string_view text;
};

// Range and description of a path parameter. `name` has to equal the route's segment without its
// colon, "gw_id" for ":gw_id", because operation() joins the two by that text.
struct Param {
  std::string_view name;
  Kind kind;
  std::string_view text;
};

// The hand-written half of an operation, joined to the route table by the exact pair of method and
// path. The spans own nothing: they must refer to arrays that outlive the entry, which is why the
// tables below stand at namespace scope. An empty description, body or parameter list is a normal
// value.
struct Entry {
  std::string_view method;
  std::string_view path;  // the router's form, ":name" for a parameter
  std::string_view tag;
  std::string_view summary;
  std::string_view description;
  std::span<const Member> body;
  std::span<const Answer> answers;
  std::span<const Param> params;
};

// Stands in for the server URL while the document is built and serialised. The control characters
// keep it apart from ordinary description text. The second letter group starts with "s", which is
// no hex digit, so the escape before it ends at "01"; a marker word starting with a digit or a to
// f would be swallowed by the escape.
constexpr std::string_view kServerMarker = "\x01server\x01";

// Emitted in this order. The names have to be spelled as in the entries' `tag`, because an OpenAPI
// document links operations to tag descriptions by that text alone.
constexpr std::pair<std::string_view, std::string_view> kTags[] = {
    {"Health", "Whether the API answers."},
    {"Session and events", "The recording session and the events stored in it."},
    {"Markers", "Event markers sent to the devices."},
    {"Live state", "The live devices, gateways and score."},
    {"Control", "Stages, wearers, questionnaires, notes and recording of each device."},
    {"Participants", "The participant roster."},
    {"Time", "Setting device and gateway clocks."},
    {"Timer", "The shared countdown of the anticipation stage."},
    {"Streams", "WebSocket streams of the live state."},
    {"Export", "Exports of stored sessions."},
    {"Documentation", "This document."},
};

// The caller identity most bodies carry under `client`, and the study information.
constexpr Member kClient{"client", Kind::client, false, "the identity of the calling client"};
// Members that recur in several bodies are defined once, so their type and wording stay the same
// in each. This one is optional; a body that demands the key declares its own member.
constexpr Member kKey{"idempotency_key", Kind::text, false,
                      "a repeated request with the same key gets the first answer again"};
constexpr Member kSource{"source", Kind::text, false, "a free label of the requesting side"};
constexpr Member kValue{"value", Kind::any, false, "free data passed along"};
// Optional because one body table can serve two routes: kWearerBody describes both
// /v1/control/wearers, where the body names the device, and /v1/control/devices/:id/wearer, where
// the path does.
constexpr Member kDevice{"device_id", Kind::u16, false,
                         "the device (the path's device where the path names one)"};

// Used by both POST /v1/events and POST /v1/session/events, so a change here shows in two
// operations. Its `device_id` is a 64-bit integer and not the shared kDevice, so the schema states
// no 0 to 65535 range for it.
constexpr std::array kEventBody = {
    Member{"kind", Kind::text, true, "the event's kind, any text the caller chooses"},
    Member{"label", Kind::text, false, "the event's label"},
    kSource,
    kClient,
    Member{"device_id", Kind::i64, false, "the device the event concerns"},
    kValue};
// Only the label is required: {"label": "start"} alone satisfies the schema, and the numeric code
// may be left out.
constexpr std::array kMarkerBody = {
    Member{"marker_code", Kind::i64, false, "the marker's numeric code"},
    Member{"label", Kind::text, true, "the marker's label"},
    kSource,
    kClient,
    Member{"device_id", Kind::i64, false, "the device the marker concerns"},
    Member{"phase", Kind::text, false, "a phase name attached to the marker"},
    Member{"participant", Kind::text, false, "a participant reference attached to the marker"},
    kValue,
    Member{"rule_id", Kind::text, false, "the caller's rule behind the marker"},
    Member{"marker_id", Kind::i64, false, "the caller's identifier of the marker"}};
constexpr std::array kAudienceBody = {
    Member{"count", Kind::i64, true, "the number of people counted"},
    Member{"confidence", Kind::number, false, "the counter's confidence"}, kSource, kClient};
constexpr std::array kSpeechBody = {
    Member{"speaking", Kind::boolean, true, "true while the detector hears speech"},
    Member{"confidence", Kind::number, false, "the detector's confidence"},
    kSource,
    kClient,
    Member{"device_id", Kind::i64, false, "the device the speech concerns"},
    Member{"start_ms", Kind::i64, false, "start of the speech segment, ms"},
    Member{"end_ms", Kind::i64, false, "end of the speech segment, ms"}};
// Only `command` is required, since the other members serve different commands and the schema does
// not tie them together. Aliases such as questionnaireId are mentioned in the texts and are not
// properties of their own.
constexpr std::array kCommandBody = {
    Member{"command", Kind::text, true,
           "clear_stage, start_anticipation, move_active, move_cooldown, move_offboarding, "
           "confirm_main, assign_wearer, questionnaire, note and the other control commands"},
    kDevice,
    kSource,
    kClient,
    Member{"participant_id", Kind::text, false, "the participant"},
    Member{"wearer_id", Kind::text, false, "older key for the participant's id"},
    Member{"wearer_name", Kind::text, false, "the wearer's name"},
    Member{"profile_image_data_url", Kind::text, false, "the wearer's picture as a data URL"},
    Member{"profile_image_url", Kind::text, false, "the wearer's picture as a URL"},
    Member{"picture_data_url", Kind::text, false, "the wearer's picture under a further key"},
    Member{"queue_position", Kind::i64, false, "the wearer's queue position"},
    Member{"stage", Kind::text, false, "a stage"},
    Member{"questionnaire", Kind::any, false, "questionnaire content"},
    Member{"questionnaire_id", Kind::text, false, "the questionnaire (alias questionnaireId)"},
    Member{"status", Kind::text, false, "the questionnaire's status (alias questionnaire_status)"},
    Member{"note", Kind::text, false, "a note"},
    kValue,
    Member{"metadata", Kind::any, false, "free data of the caller"},
    Member{"electrode_distance_cm", Kind::number, false, "the electrode distance, cm"},
    kKey,
    Member{"study_id", Kind::text, false, "a study identifier"},
    Member{"study_info", Kind::study_info, false, "study information of the participant"},
    Member{"answer_fields", Kind::any, false, "the answers given"}};
// No member is required, neither the participant nor the name, so operation() marks the whole
// request body as optional on both routes that use this table.
constexpr std::array kWearerBody = {
    kDevice,
    Member{"participant_id", Kind::text, false, "the participant who wears the device"},
    Member{"wearer_id", Kind::text, false, "older key for the participant's id"},
    Member{"wearer_name", Kind::text, false,
           "the wearer's name; empty sends the device back to preparation"},
    Member{"profile_image_data_url", Kind::text, false, "the wearer's picture as a data URL"},
    Member{"profile_image_url", Kind::text, false, "the wearer's picture as a URL"},
    Member{"picture_data_url", Kind::text, false, "the wearer's picture under a further key"},
    Member{"queue_position", Kind::i64, false, "the wearer's position in the queue, from 1"},
    Member{"electrode_distance_cm", Kind::number, false, "the electrode distance, cm"},
    kSource,
    kClient,
    Member{"metadata", Kind::any, false, "free data of the caller"},
    kKey,
    Member{"study_id", Kind::text, false, "a study identifier"},
    Member{"study_info", Kind::study_info, false, "study information of the participant"}};
constexpr std::array kStageBody = {
    kDevice, Member{"stage", Kind::text, true, "the stage or stage command to apply"},
    kSource, kClient,
    kValue,  kKey};
// The slot and the status matter on submit only, as their texts say, so nothing here is required
// and the request body is documented as optional.
constexpr std::array kQuestionnaireBody = {
    kDevice,
    Member{"questionnaire", Kind::any, false, "the answers by slot (q0 to q3)"},
    kValue,
    kSource,
    kClient,
    Member{"questionnaire_id", Kind::text, false, "the slot, on submit (alias questionnaireId)"},
    Member{"status", Kind::text, false, "\"completed\" on submit (alias questionnaire_status)"},
    kKey,
    Member{"answer_fields", Kind::any, false, "question id to option text to field key"}};
// Declares `idempotency_key` itself instead of using kKey, because a status report must carry one.
constexpr std::array kQuestionnaireStatusBody = {
    kDevice,
    Member{"slot", Kind::text, true, "the questionnaire slot"},
    Member{"state", Kind::text, true, "in_progress, submitted or failed"},
    Member{"answered_question_ids", Kind::texts, true, "the questions answered so far"},
    Member{"last_question_id", Kind::text, false, "the last question reached"},
    Member{"error_code", Kind::text, false, "an error code of the questionnaire side"},
    Member{"error_message", Kind::text, false, "the text of that error"},
    Member{"idempotency_key", Kind::text, true, "the key of this status report"},
    kSource,
    kClient};
constexpr std::array kNoteBody = {kDevice, Member{"text", Kind::text, true, "the note"}, kSource,
                                  kClient, kValue};
constexpr std::array kRecordingBody = {
    Member{"recording", Kind::boolean, true, "true starts recording, false stops it"}, kClient,
    kKey,
    Member{"ack_timeout_ms", Kind::u64, false, "how long to wait for the device's answer, ms"}};
// `epoch` and `epoch_ms` are two ways to give one instant, 1700000000 seconds being 1700000000000
// milliseconds, so neither is marked as required.
constexpr std::array kDeviceTimeBody = {
    Member{"epoch", Kind::i64, false, "the time to set, Unix seconds"},
    Member{"epoch_ms", Kind::i64, false, "the same time in Unix milliseconds (alias epochMs)"},
    Member{"tz_offset_minutes", Kind::i32, false, "local time's offset from UTC, minutes"},
    Member{"confirm", Kind::boolean, false, "the operator's explicit confirmation"}, kKey};
// Stricter than the device form: seconds and offset are both required and there is no millisecond
// variant. That also makes the request body itself required in the document.
constexpr std::array kGatewayTimeBody = {
    Member{"epoch", Kind::i64, true, "the time to set, Unix seconds"},
    Member{"tz_offset_minutes", Kind::i32, true, "local time's offset from UTC, minutes"},
    Member{"confirm", Kind::boolean, false,
           "the operator's explicit confirmation; false when "
           "missing"}};
// `op` picks the action and is the only required member. Which of the others an action uses is
// told in their texts, for example `prev_participant_id` for reassign.
constexpr std::array kParticipantBody = {
    Member{"op", Kind::text, true,
           "create, update, delete, assign, unassign, reassign or set_status"},
    Member{"participant_id", Kind::text, false, "the participant the action concerns"},
    Member{"display_name", Kind::text, false, "the participant's display name"},
    Member{"assigned_device_id", Kind::u16, false, "the target device of an assignment"},
    Member{"prev_participant_id", Kind::text, false, "the previous participant of reassign"},
    Member{"status", Kind::text, false, "registered, active or done"},
    Member{"phase_status", Kind::text, false, "starting, busy or done"},
    kSource,
    kClient,
    Member{"study_info", Kind::study_info, false, "study information of the participant"},
    Member{"now_ms", Kind::i64, false, "a time in Unix milliseconds given by the caller"},
    Member{"archive", Kind::boolean, false, "with delete: keep an archived copy"}};
// Its single member is optional, so a start request may come without a body. The default of 120000
// ms is two minutes.
constexpr std::array kTimerBody = {
    Member{"duration_ms", Kind::u64, false, "whole milliseconds above 0; 120000 when missing"}};

constexpr std::array kHealthAnswers = {Answer{"200", "{\"ok\": true}"}};
// Shared by the read routes of several tags, the session export included, so the wording has to
// stay general.
constexpr std::array kReadAnswers = {Answer{"200", "the document"},
                                     Answer{"500", "the state or the store could not be read"}};
constexpr std::array kEventAnswers = {
    Answer{"200", "{ok, event_id}: the event is stored and published on /v1/stream"},
    Answer{"400", "the body is not JSON"},
    Answer{"422", "the body lacks a required member or has one of the wrong type"}};
constexpr std::array kMarkerAnswers = {
    Answer{"200", "the marker as stored, with its delivery per target device"},
    Answer{"400", "the body is not JSON"}, Answer{"422", "the body lacks its label"}};
// Shared by the control POST routes except recording, which has its own table because it must
// reach a gateway and can therefore answer 502.
constexpr std::array kControlAnswers = {
    Answer{"200",
           "the control acknowledgement {ok, command, device_id, source, client, state, "
           "warnings, errors, request_id}"},
    Answer{"400", "{ok: false, errors: [{code, message, device_id}]}: the request is refused"},
    Answer{"404", "the device or participant is not known"},
    Answer{"409", "the change conflicts with the device's state"},
    Answer{"422", "the body lacks a required member or has one of the wrong type"}};
constexpr std::array kRecordingAnswers = {
    Answer{"200",
           "{ok, command, device_id, source, state {accepted, recording, status, "
           "device_state, ...}}"},
    Answer{"400", "the request is refused"}, Answer{"404", "the device is not known"},
    Answer{"502", "the gateway cannot be reached"}};
constexpr std::array kTimeAnswers = {Answer{"200", "the time-set answer"},
                                     Answer{"400", "the request is refused"},
                                     Answer{"409", "the device is recording or not confirmed"},
                                     Answer{"422", "the body lacks a required member"},
                                     Answer{"502", "the gateway cannot be reached"}};
constexpr std::array kParticipantAnswers = {
    Answer{"200", "the roster after the action"}, Answer{"400", "the action is refused"},
    Answer{"404", "the participant is not known"},
    Answer{"409", "the device is wearing another participant or is in an active stage"}};
// Used by start, stop and state alike, so the 400 text also appears on the two operations that
// take no body.
constexpr std::array kTimerAnswers = {
    Answer{"200", "the timer state {started_at_ms, duration_ms, remaining_ms, is_running}"},
    Answer{"400", "{ok: false, error, message}: invalid_json or invalid_duration_ms"}};
// A successful upgrade answers 101 and not 200. OpenAPI has no form for the messages that follow
// on the socket, so the text describes them.
constexpr std::array kStreamAnswers = {
    Answer{"101", "the WebSocket: JSON texts, first a snapshot, then every change"},
    Answer{"400", "not a WebSocket upgrade"}};
constexpr std::array kDocAnswers = {Answer{"200", "this document"}};

// An array of one, because Entry takes a span of parameters. Devices and sessions both appear as
// ":id" in their routes, so the choice between this table and kSessionParam decides whether the
// document states the 0 to 65535 range or a 64-bit integer.
constexpr std::array kDeviceParam = {Param{"id", Kind::u16, "the device id"}};
constexpr std::array kGatewayParam = {Param{"gw_id", Kind::u8, "the gateway id"}};
constexpr std::array kSessionParam = {Param{"id", Kind::i64, "the session id"}};

// The order here does not affect the document, since build_document() walks the route table and
// looks entries up. A new route needs an entry with the same method and the router's exact path,
// including the ":name" form. An empty {} in the body's place leaves the request body out, and an
// empty summary text in the description's place leaves the description out.
constexpr std::array kEntries = {
    Entry{"GET", "/health", "Health", "Health check", "", {}, kHealthAnswers, {}},
    Entry{"GET",
          "/v1/session/current",
          "Session and events",
          "Current session and settings",
          "The running session (or null), the runtime's settings and its binds.",
          {},
          kReadAnswers,
          {}},
    Entry{"GET",
          "/v1/session/events",
          "Session and events",
          "Session events",
          "The stored events of the current session, newest first.",
          {},
          kReadAnswers,
          {}},
    Entry{"POST",
          "/v1/session/events",
          "Session and events",
          "Store an event",
          "The same as POST /v1/events.",
          kEventBody,
          kEventAnswers,
          {}},
    Entry{"POST",
          "/v1/markers",
          "Markers",
          "Send a marker",
          "Sends an event marker to the devices and stores it with its deliveries.",
          kMarkerBody,
          kMarkerAnswers,
          {}},
    Entry{"POST",
          "/v1/events",
          "Session and events",
          "Store an event",
          "Stores the event as a session event and publishes it on /v1/stream.",
          kEventBody,
          kEventAnswers,
          {}},
    Entry{"POST",
          "/v1/events/audience_count",
          "Session and events",
          "Report an audience count",
          "",
          kAudienceBody,
          kEventAnswers,
          {}},
    Entry{"POST",
          "/v1/events/speech",
          "Session and events",
          "Report speech activity",
          "",
          kSpeechBody,
          kEventAnswers,
          {}},
    Entry{"GET",
          "/v1/devices",
          "Live state",
          "Live devices",
          "The live device records of the active transport that are not offline, by device id.",
          {},
          kReadAnswers,
          {}},
    Entry{"GET", "/v1/gateways", "Live state", "Gateways", "", {}, kReadAnswers, {}},
    Entry{"GET", "/v1/score/current", "Live state", "Current score", "", {}, kReadAnswers, {}},
    Entry{
        "GET",
        "/v1/control/status",
        "Control",
        "Control status snapshot",
        "The \"ingress.status\" snapshot: session, score, devices, gateways and the participants' "
        "control state.",
        {},
        kReadAnswers,
        {}},
    Entry{"GET",
          "/v1/control/discover",
          "Control",
          "Discover document",
          "The API's version, binds, endpoints and commands.",
          {},
          kReadAnswers,
          {}},
    Entry{"POST",
          "/v1/control/command",
          "Control",
          "Control command",
          "One control command for a device's participant.",
          kCommandBody,
          kControlAnswers,
          {}},
    Entry{"POST",
          "/v1/control/wearers",
          "Control",
          "Assign a wearer",
          "Puts a participant on the device of the body.",
          kWearerBody,
          kControlAnswers,
          {}},
    Entry{"POST",
          "/v1/control/stages",
          "Control",
          "Switch a stage",
          "",
          kStageBody,
          kControlAnswers,
          {}},
    Entry{"POST",
          "/v1/control/questionnaires",
          "Control",
          "Questionnaire answers",
          "",
          kQuestionnaireBody,
          kControlAnswers,
          {}},
    Entry{"POST", "/v1/control/notes", "Control", "Add a note", "", kNoteBody, kControlAnswers, {}},
    Entry{"POST", "/v1/control/devices/:id/wearer", "Control", "Assign a wearer to a device",
          "Puts a participant on the device of the path.", kWearerBody, kControlAnswers,
          kDeviceParam},
    Entry{"POST", "/v1/control/devices/:id/stage", "Control", "Switch a device's stage", "",
          kStageBody, kControlAnswers, kDeviceParam},
    Entry{"POST", "/v1/control/devices/:id/questionnaire", "Control",
          "A device's questionnaire answers", "", kQuestionnaireBody, kControlAnswers,
          kDeviceParam},
    Entry{"POST", "/v1/control/devices/:id/questionnaire_status", "Control",
          "A device's questionnaire status", "", kQuestionnaireStatusBody, kControlAnswers,
          kDeviceParam},
    Entry{"POST", "/v1/control/devices/:id/notes", "Control", "Add a note to a device", "",
          kNoteBody, kControlAnswers, kDeviceParam},
    Entry{"POST", "/v1/control/devices/:id/recording", "Control", "Start or stop recording",
          "Records the intent, sends the command through the gateway and waits for the device.",
          kRecordingBody, kRecordingAnswers, kDeviceParam},
    Entry{"POST", "/v1/devices/:id/time", "Time", "Set a device's clock", "", kDeviceTimeBody,
          kTimeAnswers, kDeviceParam},
    Entry{"POST", "/v1/gateways/:gw_id/time", "Time", "Set the clocks behind a gateway",
          "Fans the time out to the live devices of the gateway.", kGatewayTimeBody, kTimeAnswers,
          kGatewayParam},
    Entry{"GET",
          "/v1/export/session/:id",
          "Export",
          "Export a session",
          "",
          {},
          kReadAnswers,
          kSessionParam},
    Entry{"GET",
          "/v1/stream",
          "Streams",
          "Status stream",
          "WebSocket: an \"ingress.status\" snapshot, then every event published and a fresh "
          "snapshot when the live state changes.",
          {},
          kStreamAnswers,
          {}},
    Entry{"GET",
          "/v1/recording/stream",
          "Streams",
          "Recording stream",
          "WebSocket: \"recording.status\" documents on connect and after every recording change.",
          {},
          kStreamAnswers,
          {}},
    Entry{"GET", "/v1/participants", "Participants", "The roster", "", {}, kReadAnswers, {}},
    Entry{"POST",
          "/v1/participants",
          "Participants",
          "A roster action",
          "",
          kParticipantBody,
          kParticipantAnswers,
          {}},
    Entry{"POST",
          "/v1/timer/start",
          "Timer",
          "Start the timer",
          "Starts the shared countdown now (a running one is replaced).",
          kTimerBody,
          kTimerAnswers,
          {}},
    Entry{"POST", "/v1/timer/stop", "Timer", "Stop the timer", "", {}, kTimerAnswers, {}},
    Entry{"GET", "/v1/timer/state", "Timer", "Timer state", "", {}, kTimerAnswers, {}},
    Entry{"GET",
          "/openapi.json",
          "Documentation",
          "This document",
          "With this listener's address as its server.",
          {},
          kDocAnswers,
          {}},
    Entry{"GET",
          "/openapi.local.json",
          "Documentation",
          "This document for the internal listener",
          "With the internal listener's address as its server.",
          {},
          kDocAnswers,
          {}},
};

// Compares the router's spelling, so a path must be given as "/v1/devices/:id/time" and not with
// "{id}". The result points into the static table and never needs freeing. A null result means the
// route is undocumented: build_document() then uses a substitute and openapi_mismatches() reports
// it.
const Entry* entry_of(std::string_view method, std::string_view path) {
  for (const auto& e : kEntries)
    if (e.method == method && e.path == path) return &e;
  return nullptr;
}

// Gives a fresh value on each call, so object_schema() can add a description to it without
// touching the schema of another member of the same kind.
json::Value schema_of(Kind kind) {
  // Both bounds are inclusive, as `minimum` and `maximum` are in JSON Schema: a u8 of 255 is valid
  // and 256 is not.
  auto integer = [](long long lo, unsigned long long hi) {
    return json::Value::object({{"type", json::Value("integer")},
                                {"minimum", json::Value(lo)},
                                {"maximum", json::Value(hi)}});
  };
  switch (kind) {
    case Kind::text:
      return json::Value::object({{"type", json::Value("string")}});
    case Kind::u8:
      return integer(0, 255);
    case Kind::u16:
      return integer(0, 65535);
    case Kind::i32:
      // The width is given as a format instead of bounds. JSON Schema treats formats as
      // annotations by default, so a validator may let a larger number through.
      return json::Value::object(
          {{"type", json::Value("integer")}, {"format", json::Value("int32")}});
    case Kind::i64:
      return json::Value::object(
          {{"type", json::Value("integer")}, {"format", json::Value("int64")}});
    case Kind::u64:
      // States the lower bound only. The largest 64-bit value, 18446744073709551615, would be
      // rounded by JSON readers that keep numbers as doubles.
      return json::Value::object({{"type", json::Value("integer")}, {"minimum", json::Value(0)}});
    case Kind::number:
      return json::Value::object({{"type", json::Value("number")}});
    case Kind::boolean:
      return json::Value::object({{"type", json::Value("boolean")}});
    case Kind::any:
      // An empty schema accepts every JSON value, null included.
      return json::Value::object();
    case Kind::texts:
      return json::Value::object(
          {{"type", json::Value("array")},
           {"items", json::Value::object({{"type", json::Value("string")}})}});
    case Kind::client:
      // The name after the last slash must match a key under `schemas` in build_document(), or the
      // reference leads nowhere. The same holds for StudyInfoInput.
      return json::Value::object(
          {{"$ref", json::Value("#/components/schemas/ClientIdentityInput")}});
    case Kind::study_info:
      return json::Value::object({{"$ref", json::Value("#/components/schemas/StudyInfoInput")}});
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case. A value
  // outside the enumeration ends here and is described as "anything".
  return json::Value::object();
}

// Turns a member table into an object schema, for request bodies as well as for the two shared
// components. It sets no `additionalProperties`, so members that are not listed stay permitted;
// aliases like questionnaire_status therefore do not violate the schema.
json::Value object_schema(std::span<const Member> members) {
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const auto& m : members) {
    json::Value s = schema_of(m.kind);
    // A member given by reference carries the reference alone, so the texts of `client` and
    // `study_info` do not reach the document; readers see the component's own properties instead.
    if (!m.text.empty() && !s.find("$ref")) s["description"] = json::Value(m.text);
    // The description has to be in place before this move. A key listed twice in a table would
    // keep only its later schema here.
    properties[m.key] = std::move(s);
    if (m.required) required.push_back(json::Value(m.key));
  }
  json::Value out =
      json::Value::object({{"type", json::Value("object")}, {"properties", std::move(properties)}});
  // Older JSON Schema drafts reject an empty `required` list, and leaving it out means the same.
  if (!required.as_array().empty()) out["required"] = std::move(required);
  return out;
}

// "/v1/control/devices/:id/wearer" -> "/v1/control/devices/{id}/wearer", with the names.
std::string openapi_path(const Router::Route& route, std::vector<std::string>& names) {
  std::string out;
  for (const auto& seg : route.segments) {
    out += '/';
    if (!seg.empty() && seg.front() == ':') {
      // The bare name goes both into the list and between the braces, because OpenAPI pairs a path
      // parameter with its placeholder by name. Names are appended in path order and the list is
      // not cleared, so the caller passes an empty one.
      names.push_back(seg.substr(1));
      out += '{' + seg.substr(1) + '}';
    } else {
      out += seg;
    }
  }
  // A route without segments is the root, which OpenAPI still writes as a slash.
  return out.empty() ? "/" : out;
}

// Forms the identifier that client generators commonly turn into a function name. "GET" with
// "/v1/export/session/:id" gives "get_v1_export_session__id", the double underscore coming from
// the slash and the colon. The method in front keeps GET and POST of one path, as on
// /v1/participants, apart; OpenAPI requires these identifiers to be unique.
std::string operation_id(std::string_view method, std::string_view path) {
  std::string id;
  // The shift by the distance between "A" and "a" is right for capital ASCII letters only, which
  // "GET" and "POST" consist of.
  for (char c : method) id += static_cast<char>(c - 'A' + 'a');
  for (char c : path) id += (c == '/' || c == ':' || c == '.') ? '_' : c;
  return id;
}

// Joins both sources into one operation: the parameter names come from the route, while the texts,
// body and answers come from the entry. Optional parts are added only when they have content, so
// the document holds no empty descriptions or bodies.
json::Value operation(const Entry& e, std::string_view method,
                      const std::vector<std::string>& names) {
  json::Value op =
      json::Value::object({{"tags", json::Value(json::Array{json::Value(e.tag)})},
                           {"summary", json::Value(e.summary)},
                           {"operationId", json::Value(operation_id(method, e.path))}});
  if (!e.description.empty()) op["description"] = json::Value(e.description);
  if (!names.empty()) {
    json::Value params = json::Value::array();
    // The route's names drive the loop. A parameter described in the entry but absent from the
    // path is therefore not emitted here; openapi_mismatches() reports it.
    for (const auto& name : names) {
      const auto it = std::find_if(e.params.begin(), e.params.end(),
                                   [&](const Param& p) { return p.name == name; });
      // OpenAPI demands `required: true` on path parameters, since a path cannot match without
      // them.
      json::Value p = json::Value::object({{"name", json::Value(name)},
                                           {"in", json::Value("path")},
                                           {"required", json::Value(true)}});
      if (it != e.params.end()) {
        p["description"] = json::Value(it->text);
        p["schema"] = schema_of(it->kind);
      } else {
        // A path segment arrives as text, so a string schema holds for a parameter the entry does
        // not describe.
        p["schema"] = schema_of(Kind::text);
      }
      params.push_back(std::move(p));
    }
    op["parameters"] = std::move(params);
  }
  if (!e.body.empty()) {
    // The body as a whole is required as soon as one member is. kStageBody needs `stage`, so its
    // body is required; kTimerBody needs nothing, so a request may omit it.
    const bool required =
        std::any_of(e.body.begin(), e.body.end(), [](const Member& m) { return m.required; });
    op["requestBody"] = json::Value::object(
        {{"required", json::Value(required)},
         {"content",
          json::Value::object(
              {{"application/json", json::Value::object({{"schema", object_schema(e.body)}})}})}});
  }
  // Keyed by status, so two answers with the same status in one table would leave only the later
  // text.
  json::Value responses = json::Value::object();
  for (const auto& a : e.answers)
    responses[a.status] = json::Value::object({{"description", json::Value(a.text)}});
  op["responses"] = std::move(responses);
  return op;
}

// Builds the whole document with the marker as its server URL. Walking the route table and not
// kEntries is what keeps unserved paths out: an entry without a route is simply never looked up.
json::Value build_document() {
  json::Value paths = json::Value::object();
  for (const auto& route : Router::route_table()) {
    // Fresh for each route, because openapi_path() appends to it and names left from the previous
    // route would become parameters of this one.
    std::vector<std::string> names;
    const std::string path = openapi_path(route, names);
    json::Value& item = paths[path];
    // A path seen for the first time has no object yet. If two routes give the same path, the
    // second adds its methods to the existing item instead of wiping the first one's.
    if (!item.is_object()) item = json::Value::object();
    // Pointers to the handlers avoid copying the function objects. An empty handler means the
    // router does not serve that method on this path.
    for (auto [method, handler] : {std::pair{"GET", &route.get}, std::pair{"POST", &route.post}}) {
      if (!*handler) continue;
      const Entry* e = entry_of(method, route.path);
      // A route without an entry still appears, with its method and parameters; the test fails.
      const Entry missing{method, route.path, "Other", "Undocumented route", "", {}, {}, {}};
      // OpenAPI wants the method in lower case as the item's key, while entry_of() and operation()
      // work with the capital form; hence a separate copy.
      std::string key(method);
      for (auto& c : key) c = static_cast<char>(c - 'A' + 'a');
      item[key] = operation(e ? *e : missing, method, names);
    }
  }
  json::Value tags = json::Value::array();
  for (const auto& [name, text] : kTags)
    tags.push_back(
        json::Value::object({{"name", json::Value(name)}, {"description", json::Value(text)}}));
  // Local arrays suffice because object_schema() reads its span only during the call. The keys
  // given to these schemas below are the ones schema_of() refers to.
  constexpr std::array kClientIdentity = {
      Member{"client_id", Kind::text, false, "a unique id per client (per iPad)"},
      Member{"client_name", Kind::text, false, "a name people read"},
      Member{"client_role", Kind::text, false, "the client's role"},
      Member{"client_platform", Kind::text, false, "the client's platform"}};
  // The distance is text here, unlike the numeric `electrode_distance_cm` of the command and
  // wearer bodies.
  constexpr std::array kStudyInfo = {
      Member{"comment", Kind::text, false, "a comment"},
      Member{"electrode_distance", Kind::text, false, "the electrode distance"}};
  // `tags` and `paths` are moved into the result, so both must be complete by now and are not to
  // be read afterwards.
  return json::Value::object(
      {{"openapi", json::Value("3.1.0")},
       {"info",
        json::Value::object(
            {{"title", json::Value("TZOR Studio API")},
             {"version", json::Value("1.0.0")},
             {"description",
              json::Value(
                  "The studio's local HTTP and WebSocket API, generated from its route table.")}})},
       {"servers",
        json::Value(json::Array{json::Value::object({{"url", json::Value(kServerMarker)}})})},
       {"tags", std::move(tags)},
       {"paths", std::move(paths)},
       {"components", json::Value::object(
                          {{"schemas", json::Value::object(
                                           {{"ClientIdentityInput", object_schema(kClientIdentity)},
                                            {"StudyInfoInput", object_schema(kStudyInfo)}})}})}});
}

// The document's text around its server URL, so a request only places its own.
struct Halves {
  // Ends directly before the URL's opening quote; the other half starts directly after its closing
  // quote.
  std::string before;
  std::string after;
};

// Cuts the text at the first marker and drops the marker. For {"url":MARK} the halves are {"url":
// and }, with MARK standing for the marker including its quotes.
Halves split_at_marker(std::string text) {
  // Serialising the marker the same way as the document yields the same escapes and quotes, so the
  // search finds it; the raw control characters do not occur in JSON text.
  const std::string marker = json::to_string(json::Value(kServerMarker));
  const auto at = text.find(marker);
  // Without a marker the whole text becomes the first half and the second stays empty.
  if (at == std::string::npos) return {std::move(text), {}};
  return {text.substr(0, at), text.substr(at + marker.size())};
}

const Halves& document_halves() {
  // Built on first use and kept until the process ends, so later requests only join strings.
  // Initialisation of a local static is thread-safe: simultaneous first callers wait for one
  // build, and if it throws, the next call tries again. The route table is thus read once for
  // serving, and later changes to it would not show.
  static const Halves halves = split_at_marker(generate_openapi_document());
  return halves;
}

std::string http_base(std::string_view host_and_port) {
  return "http://" + std::string(host_and_port);
}

Response document_answer(std::string_view server_url) {
  // The text is finished JSON, so it goes out as it is instead of being parsed and written again.
  return raw_json_response(200, openapi_document(server_url));
}

}  // namespace

// Builds anew on each call and leaves the marker in place of the server URL. Its text is the input
// of document_halves(); for a document with a real address, openapi_document() is the one to call.
std::string generate_openapi_document() {
  return json::to_string(build_document());
}

std::string openapi_document(std::string_view server_url) {
  const auto& h = document_halves();
  // Writing the URL through the JSON writer adds the quotes that were cut away with the marker and
  // escapes quotes or backslashes in it. Both matter because the URL may come from a request's
  // Host header.
  return h.before + json::to_string(json::Value(server_url)) + h.after;
}

// Compares table and entries in both directions and returns one line per difference, so an empty
// result means they agree. A served method without an entry reads "POST /v1/x", an entry without a
// served method reads "entry POST /v1/x", and a parameter the path lacks is named at the end of
// its line.
std::vector<std::string> openapi_mismatches() {
  std::vector<std::string> out;
  // Held in a local because the iterators found below point into it and both loops use it.
  const auto table = Router::route_table();
  for (const auto& route : table)
    for (auto [method, handler] : {std::pair{"GET", &route.get}, std::pair{"POST", &route.post}})
      if (*handler && !entry_of(method, route.path))
        out.push_back(std::string(method) + " " + route.path);
  for (const auto& e : kEntries) {
    // Matches on the path alone; the method is judged in the next step. An entry with the right
    // path and the wrong method is therefore still reported.
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const Router::Route& r) { return r.path == e.path; });
    // The handler is looked at only when a route was found, since the end iterator must not be
    // dereferenced. Any method other than GET is checked against the POST handler.
    const bool served = it != table.end() && (e.method == "GET" ? bool(it->get) : bool(it->post));
    if (!served) out.push_back("entry " + std::string(e.method) + " " + std::string(e.path));
    std::vector<std::string> names;
    // Called for the names it collects; the converted path is not needed. For an entry without a
    // route the list stays empty, so each of its parameters is reported in addition to the entry
    // itself.
    if (it != table.end()) openapi_path(*it, names);
    for (const auto& p : e.params)
      if (std::find(names.begin(), names.end(), p.name) == names.end())
        out.push_back("entry " + std::string(e.method) + " " + std::string(e.path) +
                      " names no parameter " + std::string(p.name));
  }
  return out;
}

// The listener's own address is the one the request reached it under (its Host passed the
// listener's check); a request without a Host gets the address the runtime reports.
boost::asio::awaitable<Response> handle_openapi(const AppState& st, Request& req,
                                                const PathParams&) {
  if (const std::string* host = req.header("host"); host && !host->empty())
    co_return document_answer(http_base(*host));
  std::string bind;
  {
    // The inner block ends the guard's life before the answer is built, so the runtime is not held
    // while the document is joined or, on first use, generated. Only the bind text is carried out.
    auto g = co_await st.runtime->async_read();
    auto binds = reported_api_binds(*g);
    // Each listener reports its own address, so a client of the external one is not pointed at the
    // internal bind.
    bind = st.external ? binds.external_api_display_bind : binds.api_display_bind;
  }
  co_return document_answer(http_base(bind));
}

boost::asio::awaitable<Response> handle_openapi_local(const AppState& st, Request& req,
                                                      const PathParams& params) {
  // On the internal listener the request's own address is already the wanted one, so this route
  // answers exactly as /openapi.json does.
  if (!st.external) co_return co_await handle_openapi(st, req, params);
  std::string bind;
  {
    // On the external listener the Host header names the external address, so it is ignored here
    // and the internal bind is read from the runtime. The guard is again confined to the block.
    auto g = co_await st.runtime->async_read();
    bind = reported_api_binds(*g).api_display_bind;
  }
  co_return document_answer(http_base(bind));
}

}  // namespace tzor::ops_runtime::api
