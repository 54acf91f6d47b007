/*
 * Checks the exact JSON text, action name and log category of activity events. cases() builds a
 * table that pairs an event with its expected results, and the first test runs all of it through
 * serialize, category and action. Two smaller tests cover a number that JSON cannot express and
 * the text of the log categories. Because whole strings are compared, adding, renaming or
 * reordering a key in an event makes its case fail.
 */
#include "tzor/ops_runtime/activity_logger.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tzor/json/write.hpp"

namespace tzor::ops_runtime {
namespace {

using namespace activity;

// One table row; name is used only for the failure trace, and json is the full expected text,
// compared character by character.
struct Case {
  const char* name;
  ActivityEvent event;
  LogCategory category;
  const char* json;
};

// Every kind once, with its category and its exact JSON text: `action` first, the other keys
// sorted, absent optionals null except the two left out.
std::vector<Case> cases() {
  // Sets all the members, so no key is null or left out. The distance is a float: 1.2f widened to
  // double is 1.2000000476837158, and that is the number expected in the text, not 1.2.
  WearerAssigned full{7,
                      "uid-1",
                      "P-1",
                      "Ada",
                      "https://x/p.png",
                      3,
                      1.2f,
                      json::Value::object({{"k", json::Value("v")}}),
                      "api",
                      1'700'000'000'000};
  // Sets only four members, to show how absent optionals appear: the participant uid, the queue
  // position and others become null, while electrode_distance_cm vanishes from the object.
  WearerAssigned bare;
  bare.device_id = 7;
  bare.wearer_name = "Ada";
  bare.source = "api";
  bare.ts_ms = 5;
  // The last member holds the answers, here q1 with the value 1. The expected text contains the
  // list of keys but not the answers, so this case also proves that answers stay out of the
  // activity log.
  Questionnaire q{
      9, 42, {"q1", "q2"}, std::nullopt, "api", 6, json::Value::object({{"q1", json::Value(1)}})};
  // Same event with a uid. The pair shows that participant_uid appears only when it is set, unlike
  // in the wearer events, where an absent uid is written as null.
  Questionnaire q_uid = q;
  q_uid.participant_uid = "uid-2";
  return {
      {"wearer_assigned_full",
       {full},
       LogCategory::Participant,
       R"({"action":"wearer_assigned","device_id":7,"electrode_distance_cm":1.2000000476837158,)"
       R"("metadata":{"k":"v"},"participant_uid":"uid-1","profile_image_url":"https://x/p.png",)"
       R"("queue_position":3,"source":"api","ts_ms":1700000000000,"wearer_id":"P-1",)"
       R"("wearer_name":"Ada"})"},
      {"wearer_assigned_bare",
       {bare},
       LogCategory::Participant,
       R"({"action":"wearer_assigned","device_id":7,"metadata":null,"participant_uid":null,)"
       R"("profile_image_url":null,"queue_position":null,"source":"api","ts_ms":5,)"
       R"("wearer_id":null,"wearer_name":"Ada"})"},
      {"wearer_cleared",
       {WearerCleared{7, std::nullopt, "Ada", "P-1", "ui", 5}},
       LogCategory::Participant,
       R"({"action":"wearer_cleared","device_id":7,"participant_uid":null,"source":"ui",)"
       R"("ts_ms":5,"wearer_id":"P-1","wearer_name":"Ada"})"},
      {"stage_switch",
       {StageSwitch{7, "preparation", "active", "api", 5}},
       LogCategory::Participant,
       R"({"action":"stage_switch","device_id":7,"from":"preparation","source":"api",)"
       R"("to":"active","ts_ms":5})"},
      {"participant_stage_advanced",
       {ParticipantStageAdvanced{7, "uid-1", "active", "recovery", "auto", 5}},
       LogCategory::Participant,
       R"({"action":"participant_stage_advanced","device_id":7,"from":"active",)"
       R"("participant_uid":"uid-1","source":"auto","to":"recovery","ts_ms":5})"},
      {"questionnaire_without_uid",
       {q},
       LogCategory::Questionnaire,
       R"({"action":"questionnaire","device_id":9,"keys":["q1","q2"],"source":"api",)"
       R"("submission_id":42,"ts_ms":6})"},
      {"questionnaire_with_uid",
       {q_uid},
       LogCategory::Questionnaire,
       R"({"action":"questionnaire","device_id":9,"keys":["q1","q2"],"participant_uid":"uid-2",)"
       R"("source":"api","submission_id":42,"ts_ms":6})"},
      {"note_added_without_device",
       {NoteAdded{std::nullopt, 12, "presenter", 5}},
       LogCategory::Activity,
       R"({"action":"note_added","device_id":null,"source":"presenter","text_len":12,"ts_ms":5})"},
      {"questionnaire_status",
       {QuestionnaireStatus{7, "pre", "in_progress", 3, "q3", "api", 5}},
       LogCategory::Activity,
       R"({"action":"questionnaire_status","answered_count":3,"device_id":7,)"
       R"("last_question_id":"q3","slot":"pre","source":"api","state":"in_progress","ts_ms":5})"},
      {"marker_sent",
       {MarkerSent{3, 65535, "42", 5}},
       LogCategory::Api,
       R"({"action":"marker_sent","code":65535,"device_id":3,"marker_id":"42","ts_ms":5})"},
      {"gateway_cmd",
       {GatewayCmd{"broadcast:255.255.255.255", "GWCORE1 X", 5}},
       LogCategory::Command,
       R"({"action":"gateway_cmd","command":"GWCORE1 X","gw_id":"broadcast:255.255.255.255",)"
       R"("ts_ms":5})"},
      {"session_start",
       {SessionStart{"12", 5}},
       LogCategory::Activity,
       R"({"action":"session_start","session_id":"12","ts_ms":5})"},
      {"session_stop",
       {SessionStop{"12", -1}},
       LogCategory::Activity,
       R"({"action":"session_stop","session_id":"12","ts_ms":-1})"},
      {"recording_toggle",
       {RecordingToggle{7, "start", "coordinator", 5}},
       LogCategory::Participant,
       R"({"action":"recording_toggle","command":"start","device_id":7,"source":"coordinator",)"
       R"("ts_ms":5})"},
      {"participant_rostered",
       {ParticipantRostered{"created", "P-1", "uid-1", "Ada", 7, "registered", "api", 5}},
       LogCategory::Participant,
       R"({"action":"participant_rostered","assigned_device_id":7,"display_name":"Ada",)"
       R"("kind":"created","participant_id":"P-1","participant_uid":"uid-1","source":"api",)"
       R"("status":"registered","ts_ms":5})"},
      {"error",
       {Error{"frontend_crash", "boom", 5}},
       LogCategory::Error,
       R"({"action":"error","code":"frontend_crash","message":"boom","ts_ms":5})"},
  };
}

// Runs the whole table. The session_stop row has the timestamp -1, which must come out unchanged,
// so negative times are neither clamped nor dropped.
TEST(ActivityEventJson, EveryKindWithCategory) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::to_string(c.event.serialize()), c.json);
    EXPECT_EQ(c.event.category(), c.category);
    // Ties action() to the text: the object must open with the action key and this name. The
    // closing quote is part of the prefix, since otherwise "questionnaire" would also match
    // "questionnaire_status".
    EXPECT_TRUE(std::string_view(c.json).starts_with(std::string(R"({"action":")") +
                                                     std::string(c.event.action()) + "\""));
  }
}

// JSON has no NaN. A distance that is set but not finite keeps its key with the value null, which
// differs from an unset distance, whose key is left out.
TEST(ActivityEventJson, NonFiniteElectrodeDistanceIsNull) {
  WearerAssigned w;
  w.electrode_distance_cm = std::numeric_limits<float>::quiet_NaN();
  const std::string text = json::to_string(ActivityEvent{w}.serialize());
  EXPECT_NE(text.find(R"("electrode_distance_cm":null)"), std::string::npos) << text;
}

// Pins both the names and the numeric values of the categories, as the loop casts 0 to 6 to the
// enum. Inserting a category in the middle shifts the later ones and fails here.
TEST(LogCategoryText, SevenNamesInIndexOrder) {
  const char* names[] = {"activity",      "command", "error",      "participant",
                         "questionnaire", "api",     "diagnostics"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(to_text(static_cast<LogCategory>(i)), names[i]);
}

}  // namespace
}  // namespace tzor::ops_runtime
