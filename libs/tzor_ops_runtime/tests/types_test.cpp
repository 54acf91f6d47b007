/*
 * Pins the exact JSON text and enum texts of the runtime's records, so a renamed key, a changed
 * order or a new default shows up as a failed comparison. Records are checked through two writers:
 * to_json, which emits keys in a fixed order per record, and to_value followed by json::to_string,
 * which emits them sorted. Small builder functions return a fresh record by value, and each test
 * edits its own copy, so no state passes between tests. The enum tests cover both directions,
 * including how unknown text is treated, which differs from one reader to the next.
 */
#include "tzor/ops_runtime/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tzor/json/read.hpp"
#include "tzor/json/write.hpp"
#include "tzor/ops_runtime/state.hpp"
#include "tzor/ops_runtime/study.hpp"

namespace tzor::ops_runtime {
namespace {

// Goes through the json::Value tree, so keys come out in text order, while to_json keeps the
// record's own order. Both outputs have to be updated when a field is added.
std::string tree_text(const auto& v) {
  return json::to_string(to_value(v));
}

// Stage names match by exact bytes, with no trimming or case folding. Anything unrecognised falls
// back to Starting with rank 6, which sorts after offboarding at 5. "main" is the mixed case: it
// is Busy, yet has the same rank 6 as unknown names.
TEST(PhaseStatusForStage, ExactCaseSensitive) {
  struct Case {
    const char* stage;
    PhaseStatus status;
    std::uint8_t rank;
  };
  const Case cases[] = {
      {"preparation", PhaseStatus::Starting, 0}, {"anticipation", PhaseStatus::Starting, 1},
      {"active", PhaseStatus::Busy, 2},          {"recovery", PhaseStatus::Busy, 3},
      {"cooldown", PhaseStatus::Busy, 4},        {"offboarding", PhaseStatus::Done, 5},
      {"acclimation", PhaseStatus::Starting, 6}, {"main", PhaseStatus::Busy, 6},
      {"Active", PhaseStatus::Starting, 6},      {" active", PhaseStatus::Starting, 6},
      {"activ", PhaseStatus::Starting, 6},       {"", PhaseStatus::Starting, 6},
      {"OFFBOARDING", PhaseStatus::Starting, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phase_status_for_stage(c.stage), c.status) << c.stage;
    EXPECT_EQ(stage_rank(c.stage), c.rank) << c.stage;
  }
}

TEST(StatusTexts, ReadAndWrite) {
  // "upcoming" is accepted on reading only: it becomes Registered and is written back as
  // "registered", so a read and write cycle changes the stored text.
  EXPECT_EQ(parse_participant_status("upcoming"), ParticipantStatus::Registered);
  EXPECT_EQ(to_text(*parse_participant_status("upcoming")), "registered");
  EXPECT_EQ(parse_participant_status("active"), ParticipantStatus::Active);
  // Unknown status text gives nullopt here instead of a fallback value, unlike
  // phase_status_for_stage, so the caller has to handle the empty result.
  EXPECT_EQ(parse_participant_status("Done"), std::nullopt);
  EXPECT_EQ(parse_participant_status("started"), std::nullopt);
  EXPECT_EQ(parse_phase_status("busy"), PhaseStatus::Busy);
  EXPECT_EQ(parse_phase_status("Busy"), std::nullopt);
  EXPECT_EQ(json::to_string(to_value(PhaseStatus::Done)), R"("done")");
  EXPECT_EQ(json::to_string(to_value(ParticipantStatus::Active)), R"("active")");
}

// Leaves status, phase_status and the optional fields untouched, so the expected texts below also
// pin their defaults: "registered", "starting" and null or no key.
Participant ann() {
  Participant p;
  p.participant_id = "P-17";
  p.participant_uid = "0b3f9c1e-2a4d-4c8e-9f00-123456789abc";
  p.display_name = "Ann";
  p.created_ms = 10;
  p.updated_ms = 20;
  return p;
}

// Absent fields come in two kinds. The assigned device and the start and finish times keep their
// key with null, while assignment_revision and study_info lose the key altogether.
TEST(ParticipantJson, AbsentRevisionLeftOutAbsentTimesNull) {
  const Participant p = ann();
  EXPECT_EQ(to_json(p),
            R"({"participant_id":"P-17","participant_uid":"0b3f9c1e-2a4d-4c8e-9f00-123456789abc",)"
            R"("display_name":"Ann","status":"registered","assigned_device_id":null,)"
            R"("phase_status":"starting","created_ms":10,"updated_ms":20,"started_ms":null,)"
            R"("finished_ms":null})");
  EXPECT_EQ(tree_text(p),
            R"({"assigned_device_id":null,"created_ms":10,"display_name":"Ann",)"
            R"("finished_ms":null,"participant_id":"P-17",)"
            R"("participant_uid":"0b3f9c1e-2a4d-4c8e-9f00-123456789abc","phase_status":"starting",)"
            R"("started_ms":null,"status":"registered","updated_ms":20})");

  Participant q = ann();
  q.status = ParticipantStatus::Done;
  q.assigned_device_id = 7;
  q.assignment_revision = -3;
  // An engaged but empty study_info is written as {}: the key depends on whether the optional is
  // set, not on whether it holds anything. Setting status to Done likewise leaves phase_status at
  // "starting".
  q.study_info = ParticipantStudyInfo{};
  EXPECT_EQ(to_json(q),
            R"({"participant_id":"P-17","participant_uid":"0b3f9c1e-2a4d-4c8e-9f00-123456789abc",)"
            R"("display_name":"Ann","status":"done","assigned_device_id":7,)"
            R"("phase_status":"starting","created_ms":10,"updated_ms":20,"started_ms":null,)"
            R"("finished_ms":null,"assignment_revision":-3,"study_info":{}})");
}

TEST(IngressParticipantStateJson, WithoutWearerInBothRegimes) {
  IngressParticipantState s;
  s.device_id = 7;
  s.stage = "preparation";
  s.updated_ms = 5;
  EXPECT_EQ(to_json(s),
            R"({"device_id":7,"stage":"preparation","main_confirmed_ms":null,"wearer":null,)"
            R"("questionnaire":null,"questionnaire_progress":null,"notes":[],"updated_ms":5,)"
            R"("phase_status":"starting"})");
  EXPECT_EQ(tree_text(s),
            R"({"device_id":7,"main_confirmed_ms":null,"notes":[],"phase_status":"starting",)"
            R"("questionnaire":null,"questionnaire_progress":null,"stage":"preparation",)"
            R"("updated_ms":5,"wearer":null})");
}

IngressWearerAssignment wearer() {
  IngressWearerAssignment w;
  // The string holds real quote and newline characters, so both writers must escape them; in the
  // raw expected strings, \n is a backslash and an n.
  w.wearer_name = "Bo \"B\"\n";
  // The keys are given as z, a but expected as a, z even from to_json, because metadata is itself
  // a json::Value and prints sorted inside the fixed-order record. The é must come through
  // unescaped.
  w.metadata = *json::parse(R"({"z":1,"a":"é"})");
  w.assigned_ms = 99;
  return w;
}

// wearer_id, profile_image_data_url and queue_position stay as null when unset, while study_id and
// electrode_distance_cm are left out.
TEST(IngressWearerAssignmentJson, NullAndLeftOutKeys) {
  struct Case {
    const char* name;
    std::function<void(IngressWearerAssignment&)> edit;
    std::string text;
    std::string tree;
  };
  const Case cases[] = {
      {"only required", [](IngressWearerAssignment&) {},
       R"({"wearer_id":null,"wearer_name":"Bo \"B\"\n","profile_image_data_url":null,)"
       R"("queue_position":null,"metadata":{"a":"é","z":1},"assigned_ms":99})",
       R"({"assigned_ms":99,"metadata":{"a":"é","z":1},"profile_image_data_url":null,)"
       R"("queue_position":null,"wearer_id":null,"wearer_name":"Bo \"B\"\n"})"},
      {"electrode distance as f32",
       [](IngressWearerAssignment& w) {
         // to_json prints the shortest digits that identify the float, 1.1. The tree stores a
         // double, and 1.1f widened to double prints as 1.100000023841858, so the two texts differ
         // for the same field.
         w.wearer_id = "P-1", w.queue_position = 2, w.electrode_distance_cm = 1.1f;
         w.study_id = "S";
       },
       R"({"wearer_id":"P-1","wearer_name":"Bo \"B\"\n","profile_image_data_url":null,)"
       R"("queue_position":2,"metadata":{"a":"é","z":1},"assigned_ms":99,"study_id":"S",)"
       R"("electrode_distance_cm":1.1})",
       R"({"assigned_ms":99,"electrode_distance_cm":1.100000023841858,"metadata":{"a":"é","z":1},)"
       R"("profile_image_data_url":null,"queue_position":2,"study_id":"S","wearer_id":"P-1",)"
       R"("wearer_name":"Bo \"B\"\n"})"},
      {"NaN distance is null",
       [](IngressWearerAssignment& w) {
         // JSON has no NaN, so a set distance of NaN keeps its key with null, whereas an unset
         // distance has no key.
         w.electrode_distance_cm = std::numeric_limits<float>::quiet_NaN();
       },
       R"({"wearer_id":null,"wearer_name":"Bo \"B\"\n","profile_image_data_url":null,)"
       R"("queue_position":null,"metadata":{"a":"é","z":1},"assigned_ms":99,)"
       R"("electrode_distance_cm":null})",
       R"({"assigned_ms":99,"electrode_distance_cm":null,"metadata":{"a":"é","z":1},)"
       R"("profile_image_data_url":null,"queue_position":null,"wearer_id":null,)"
       R"("wearer_name":"Bo \"B\"\n"})"},
  };
  for (const auto& c : cases) {
    // Starts from a new record for each case, so one case's edits cannot leak into the next.
    IngressWearerAssignment w = wearer();
    c.edit(w);
    EXPECT_EQ(to_json(w), c.text) << c.name;
    EXPECT_EQ(tree_text(w), c.tree) << c.name;
  }
}

TEST(IngressControlStateJson, ParticipantsKeyedByDecimalId) {
  IngressControlState c;
  for (std::uint16_t id : {12, 3}) {
    IngressParticipantState s;
    s.device_id = id;
    s.stage = "active";
    // Set by hand to the status that phase_status_for_stage gives for "active", as the record
    // carries stage and phase_status as separate fields.
    s.phase_status = PhaseStatus::Busy;
    s.wearer = wearer();
    // A default json::Value is null, and the note must still write its "value" key, since
    // note_from_value rejects a note without it.
    s.notes.push_back(IngressParticipantNote{1, "n", "api", 4, json::Value()});
    c.participants.emplace(id, s);
  }
  c.updated_ms = 8;
  const std::string text = to_json(c);
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  ASSERT_TRUE(parsed->find("participants")->find("3"));
  ASSERT_TRUE(parsed->find("participants")->find("12"));
  EXPECT_EQ(parsed->find("participants")->as_object().size(), 2u);
  // The text is parsed before comparing because the two writers order keys differently; as trees
  // they must be equal.
  EXPECT_EQ(*parsed, to_value(c));
  EXPECT_NE(
      text.find(R"("notes":[{"note_id":1,"text":"n","source":"api","created_ms":4,"value":null}])"),
      std::string::npos);
  // Ids become string keys and sort as text, so "12" comes before "3". The prefix up to the colon
  // after "12" is exactly 22 characters.
  EXPECT_EQ(tree_text(c).substr(0, 22), R"({"participants":{"12":)");
}

TEST(NoteFromValue, AllFiveKeysRequired) {
  struct Case {
    const char* json;
    bool reads;
  };
  // A null value is accepted but a missing "value" key is not, and extra keys are ignored. Ids may
  // be negative but must be whole and fit in 64 signed bits: 9223372036854775808 is one past the
  // maximum. A non-object gives an empty result.
  const Case cases[] = {
      {R"({"note_id":1,"text":"t","source":"s","created_ms":2,"value":null})", true},
      {R"({"note_id":-1,"text":"t","source":"s","created_ms":2,"value":{"x":[1]},"extra":0})",
       true},
      {R"({"note_id":1,"text":"t","source":"s","created_ms":2})", false},
      {R"({"note_id":1.5,"text":"t","source":"s","created_ms":2,"value":1})", false},
      {R"({"note_id":9223372036854775808,"text":"t","source":"s","created_ms":2,"value":1})",
       false},
      {R"({"note_id":1,"text":3,"source":"s","created_ms":2,"value":1})", false},
      {R"({"note_id":1,"text":"t","source":null,"created_ms":2,"value":1})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(note_from_value(*json::parse(c.json)).has_value(), c.reads) << c.json;
  const auto note = note_from_value(
      *json::parse(R"({"note_id":-1,"text":"t","source":"s","created_ms":2,"value":{"x":[1]}})"));
  EXPECT_EQ(to_json(*note),
            R"({"note_id":-1,"text":"t","source":"s","created_ms":2,"value":{"x":[1]}})");
}

TEST(StudyJson, RecordsInBothRegimes) {
  ParticipantStudyInfo info;
  EXPECT_EQ(to_json(info), "{}");
  info.revision = 3;
  EXPECT_EQ(to_json(info), R"({"revision":3})");
  // Positional order is comment, electrode_distance, updated_ms, source, revision. The assignment
  // replaces the whole record, so the earlier revision 3 becomes 2. The distance is text here, not
  // a float as in the wearer record.
  info = {"c", "45", 7, "ui", 2};
  EXPECT_EQ(
      to_json(info),
      R"({"comment":"c","electrode_distance":"45","updated_ms":7,"source":"ui","revision":2})");
  EXPECT_EQ(
      tree_text(info),
      R"({"comment":"c","electrode_distance":"45","revision":2,"source":"ui","updated_ms":7})");

  // The empty comment is still written as "", whereas ParticipantStudyInfo drops its unset fields.
  const EffectiveStudyInfo eff{"P-1", "S", "1", "", "45"};
  EXPECT_EQ(
      to_json(eff),
      R"({"subject_id":"P-1","study":"S","session":"1","comment":"","electrode_distance":"45"})");

  // A default readiness reports not ready, and its four basic keys are written even then. The six
  // fields set further down add their keys only once they hold a value.
  ParticipantStudyInfoReadiness r;
  EXPECT_EQ(to_json(r),
            R"({"data_complete":false,"missing_fields":[],"provisioning_status":"incomplete",)"
            R"("can_start_recording":false})");
  EXPECT_EQ(tree_text(r),
            R"({"can_start_recording":false,"data_complete":false,"missing_fields":[],)"
            R"("provisioning_status":"incomplete"})");
  r.missing_fields = {std::string(kMissingDefaultStudy), std::string(kMissingElectrodeDistance)};
  r.blocking_reason = StudyInfoBlockingReason::MissingFields;
  r.blocking_message = "Study info is incomplete.";
  r.device_id = 4;
  r.verified_at_ms = 11;
  r.last_error_code = "E1";
  r.last_error_message = "bad";
  EXPECT_EQ(
      to_json(r),
      R"({"data_complete":false,"missing_fields":["default_study","electrode_distance"],)"
      R"("provisioning_status":"incomplete","can_start_recording":false,)"
      R"("blocking_reason":"missing_fields","blocking_message":"Study info is incomplete.",)"
      R"("device_id":4,"verified_at_ms":11,"last_error_code":"E1","last_error_message":"bad"})");

  QuestionnaireStatusProjection q;
  q.slot = "q0";
  q.ts_ms = 5;
  EXPECT_EQ(to_json(q), R"({"state":"in_progress","slot":"q0","answered_question_ids":[],)"
                        R"("last_question_id":null,"error":null,"ts_ms":5})");
  // last_question_id stays null although answers are listed, so the writer does not derive it from
  // answered_question_ids.
  q.state = QuestionnaireStatusState::Failed;
  q.error = QuestionnaireStatusError{"timeout", "too slow"};
  q.answered_question_ids = {"a", "b"};
  EXPECT_EQ(tree_text(q),
            R"({"answered_question_ids":["a","b"],"error":{"code":"timeout","message":"too slow"},)"
            R"("last_question_id":null,"slot":"q0","state":"failed","ts_ms":5})");
}

TEST(StudyEnums, TextsAndStoredReading) {
  // Each text sits at the index equal to its enumerator's number, because the loop casts i to the
  // enum. Inserting or reordering enumerators shifts the pairs, and the loop bound must match the
  // list.
  const char* blocking[] = {
      "missing_fields",   "defaults_missing",    "device_unassigned",    "not_sent",
      "sending",          "device_not_verified", "fingerprint_mismatch", "assignment_changed",
      "defaults_changed", "session_mismatch",    "participant_changed",  "last_send_failed"};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(to_text(static_cast<StudyInfoBlockingReason>(i)), blocking[i]);
  const char* provisioning[] = {
      "incomplete", "complete_unassigned", "ready_to_send", "sending", "verified", "stale",
      "failed"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(to_text(static_cast<StudyInfoProvisioningStatus>(i)), provisioning[i]);
    EXPECT_EQ(ops_store::provisioning_status_from_text(provisioning[i]),
              static_cast<StudyInfoProvisioningStatus>(i));
  }
  // Unrecognised stored text reads as Incomplete instead of an error, so a misspelt "Verified"
  // does not count as verified.
  for (const char* other : {"Verified", "done", "", " verified"})
    EXPECT_EQ(ops_store::provisioning_status_from_text(other),
              StudyInfoProvisioningStatus::Incomplete);
  // Report words differ from the written state texts: "shown" maps to the state written as
  // "in_progress", and "abandoned" to "failed". An unknown word gives nullopt, with no fallback
  // state.
  EXPECT_EQ(questionnaire_state_from_report("shown"), QuestionnaireStatusState::InProgress);
  EXPECT_EQ(questionnaire_state_from_report("abandoned"), QuestionnaireStatusState::Failed);
  EXPECT_EQ(questionnaire_state_from_report("Submitted"), std::nullopt);
}

}  // namespace
}  // namespace tzor::ops_runtime
