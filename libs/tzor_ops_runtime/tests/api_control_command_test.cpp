// The control command endpoint, the stage routes and the notes routes against the real server,
// with recording participant operations: which operation ran with which fields, the idempotency
// guard, the request options and every refusal body.
#include <gtest/gtest.h>

#include <thread>

#include "api_test_support.hpp"
#include "control/announce.hpp"
#include "operations_fake.hpp"
#include "participants/change.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;

// Passed whole by ControlCommandBuilt::post, which sends no other header; ControlCommand::post
// builds its list from the caller's headers and adds the content type itself.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Runs one real server per test with the participant operations swapped for recorders, so a test
// can read back what the endpoint handed over. Confirming main and the questionnaire status ping
// do not go through those recorders, so their tests look at the live state and the store instead.
class ControlCommand : public ::testing::Test {
 protected:
  // The recording table and logger are put into the server's state before start(), so the first
  // request already meets them. A start() result of 0 counts as failure and ends the test before
  // its body runs.
  void SetUp() override {
    server.state.participant_operations = ops.table();
    server.state.activity_logger = activity;
    ASSERT_NE(server.start(), 0);
  }
  // Takes the headers by value because it appends to them; the content type goes after the
  // caller's own, so a case only lists the headers it is about.
  Reply post(const std::string& path, const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    return server.request("POST", path, body, headers);
  }
  Reply command(const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return post("/v1/control/command", body, std::move(headers));
  }
  // Each call opens the server's store file anew, so a test reads what has been committed there,
  // independent of the live state held in memory.
  ops_store::Connection conn() {
    auto c = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // A participant in stage active, live and stored, with empty questionnaire documents.
  void seed_active(std::uint16_t device) {
    // The updated_ms of 10 lies far below the fake clock values, so the first change made under
    // such a clock takes the clock's time as its revision instead of 10 + 1.
    IngressParticipantState p;
    p.device_id = device;
    p.stage = "active";
    p.questionnaire = json::Value::object();
    p.questionnaire_progress = json::Value::object();
    p.updated_ms = 10;
    // The live entry has to be written first, because seed_stored builds the row from it.
    server.runtime->write()->ingress_control.participants[device] = p;
    seed_stored(device);
  }
  // Stores the device's live entry as its row, as a load at start-up would have found it.
  void seed_stored(std::uint16_t device) {
    // Copies the entry out of the live map; at() throws if the device was not put there
    // beforehand.
    auto p = server.runtime->read()->ingress_control.participants.at(device);
    std::vector<ops_store::ParticipantRowWrite> rows{
        {participants::participant_row_from_control_state(p, true), std::nullopt}};
    ASSERT_TRUE(ops_store::persist_participants(conn(), rows).has_value());
  }
  // Reads all rows and picks the device's own. A missing row is reported as a failure and an empty
  // row is returned, so the caller's comparison still has something to work on.
  ops_store::ParticipantRow stored_row(std::uint16_t device) {
    auto rows = ops_store::load_participants(conn());
    EXPECT_TRUE(rows.has_value());
    for (auto& r : *rows)
      if (r.device_id == device) return r;
    ADD_FAILURE() << "no stored row for device " << device;
    return {};
  }
  // Counts the history rows that carry one idempotency key. An unreadable count becomes -1, which
  // can match neither the 0 nor the 1 that tests expect.
  std::int64_t history_rows(std::string_view key) {
    auto c = conn();
    auto stmt =
        c.prepare("SELECT count(*) FROM questionnaire_status_event WHERE idempotency_key = ?1");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind(1, key).has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_i64(0).value_or(-1);
  }
  RecordingOperations ops;
  std::shared_ptr<RecordingActivityLogger> activity = std::make_shared<RecordingActivityLogger>();
  // Declared last and therefore destroyed first, while the recorder and the logger it was given
  // still exist. Keep this order when adding members that the server uses.
  ServerFixture server;
};

// What a recording operation answers unless a test sets ops.answer. Its one warning matters:
// without it, a reply whose warnings were emptied by a request option would look the same as an
// untouched one.
constexpr const char* kOk = R"({"ok":true,"warnings":["w"]})";

// Builds the whole refusal body as text, because tests compare replies byte for byte and the keys
// must stand in sorted order. The device is raw JSON, such as 3 or null. The tail brings its own
// leading comma, since the code member sorts before it and is passed separately as code_message.
std::string error_body(const std::string& command, const std::string& device,
                       const std::string& entry_tail, const std::string& source = "external",
                       const std::string& code_message = "") {
  // The same entry goes into both errors and warnings, so a refusal reads the same to a client
  // that looks at only one of them.
  std::string entry = "{" + code_message + entry_tail + "}";
  return R"({"client":null,"command":")" + command + R"(","debug":[],"device_id":)" + device +
         R"(,"errors":[)" + entry + R"(],"ok":false,"source":")" + source +
         R"(","state":null,"warnings":[)" + entry + "]}";
}

// Command names are trimmed, lowercased and have dashes turned into underscores, so "
// Move-Recovery " becomes move_recovery. Aliases collapse too: activate_stage and start-main both
// arrive as activate_main. Fields that a row does not use are dropped, such as the stage sent
// along with move_recovery.
TEST_F(ControlCommand, EachRowHandsItsOperationExactlyTheTableFields) {
  struct Case {
    const char* body;
    // The recorded form: operation name, its fields as JSON with sorted keys, then the request id,
    // or "-" when there is none. For a wearer, value is used as metadata only if metadata is
    // absent; for a note, a value text that is not a string, such as 7, gives way to the word
    // "note".
    const char* call;
  } cases[] = {
      {R"({"command":"  Move-Recovery ","device_id":4,"value":{"a":1},"stage":"x"})",
       R"(stage_command {"command":"move_recovery","device_id":4,"source":"external","value":{"a":1}} -)"},
      {R"({"command":"START_ACCLIMATION","device_id":0,"source":"ui","client":{"client_id":"t-1"}})",
       R"(stage_command {"client":{"client_id":"t-1","client_name":null,"client_platform":null,"client_role":null},"command":"start_acclimation","device_id":0,"source":"ui"} -)"},
      {R"({"command":"activate_stage","device_id":9})",
       R"(stage_command {"command":"activate_main","device_id":9,"source":"external"} -)"},
      {R"({"command":"start-main","device_id":9})",
       R"(stage_command {"command":"activate_main","device_id":9,"source":"external"} -)"},
      // The stage rows go through the stage switch: the wording picks the command.
      {R"({"command":"switch_stage","device_id":2,"stage":" Cool-Down ","value":5})",
       R"(stage_command {"command":"move_cooldown","device_id":2,"source":"external","value":5} -)"},
      {R"({"command":"clear_wearer","device_id":3,"wearer_name":"Ann","value":{"m":1},"idempotency_key":"k","electrode_distance_cm":2.5,"study_info":{"comment":"c"}})",
       R"(wearer {"device_id":3,"electrode_distance_cm":2.5,"idempotency_key":"k","metadata":{"m":1},"study_info_comment":"c","wearer_name":"Ann"} -)"},
      {R"({"command":"wearer","metadata":{"n":2},"value":{"m":1},"participant_id":"p","queue_position":3})",
       R"(wearer {"metadata":{"n":2},"participant_id":"p","queue_position":3} -)"},
      {R"({"command":"note","device_id":1,"value":{"text":""}})",
       R"(note {"device_id":1,"text":"","value":{"text":""}} -)"},
      {R"({"command":"participant_note","note":"hi","source":"s"})",
       R"(note {"source":"s","text":"hi"} -)"},
      {R"({"command":"note","value":{"text":7}})", R"(note {"text":"note","value":{"text":7}} -)"},
      {R"({"command":"questionnaire_data","device_id":5,"questionnaireId":"q","questionnaire_status":"done","idempotency_key":"k","answer_fields":[1],"questionnaire":{"x":1}})",
       R"(questionnaire {"answer_fields":[1],"device_id":5,"idempotency_key":"k","questionnaire":{"x":1},"questionnaire_id":"q","status":"done"} -)"},
  };
  for (const auto& c : cases) {
    auto r = command(c.body);
    EXPECT_EQ(r.status, 200u) << c.body << " " << r.body;
    EXPECT_EQ(r.body, kOk);
    auto calls = ops.calls();
    ASSERT_FALSE(calls.empty());
    // Compares against the last recorded call, so each case is checked right after its own
    // request.
    EXPECT_EQ(calls.back(), c.call) << c.body;
  }
  // The total proves that each request ran exactly one operation; the check on the last call alone
  // would not notice an extra one before it.
  EXPECT_EQ(ops.calls().size(), std::size(cases));
}

// The participant_id "p" is sent on purpose: the span must still show None for it, so the fields
// are declared when the span opens but not filled from the request.
TEST_F(ControlCommand, WearerRowRunsInsideItsSpanWithEmptyFields) {
  base::log::CaptureSink cap(base::log::Level::Debug);
  command(R"({"command":"clear_wearer","device_id":3,"participant_id":"p"})");
  const base::log::Record* rec = nullptr;
  // A named copy, because rec points into it and is read until the end of the test.
  auto recs = cap.records();
  for (const auto& r : recs)
    if (r.message == "fake wearer operation") rec = &r;
  ASSERT_NE(rec, nullptr);
  // Exactly one span means the operation runs directly inside wearer_assign, with no other span
  // around it.
  ASSERT_EQ(rec->spans.size(), 1u);
  const auto& span = rec->spans[0];
  EXPECT_EQ(span.name, "wearer_assign");
  EXPECT_EQ(span.level, base::log::Level::Info);
  EXPECT_EQ(span.target, "tzor_ops_runtime::api_server");
  std::vector<std::string> fields;
  for (const auto& f : span.fields) fields.push_back(f.name + "=" + f.value.display());
  EXPECT_EQ(fields, (std::vector<std::string>{"device_id=None", "participant_id=None",
                                              "participant_uid=None", "phase_status=None"}));
}

// The id is trimmed, so "  abc " arrives as abc. A blank value, or one with bytes outside ASCII,
// counts as no id at all and is recorded as "-".
TEST_F(ControlCommand, RequestIdReachesTheOperation) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    const char* request_id;
  } cases[] = {
      {{{"x-request-id", "  abc "}}, "abc"},
      {{{"x-request-id", "   "}}, "-"},
      {{{"x-request-id", "a\xc3\xa9"}}, "-"},
  };
  for (const auto& c : cases) {
    command(R"({"command":"move_active","device_id":1})", c.headers);
    // The space in front of the expected id makes the match cover the whole last field; without
    // it, a longer id that merely ends in "abc" would pass as well.
    EXPECT_TRUE(ops.calls().back().ends_with(std::string(" ") + c.request_id))
        << ops.calls().back();
  }
}

// The command member holds the normalised name, while rejected_command and rejected_stage return
// the client's wording untouched: ' Dance-Party ' keeps its blanks there but is dance_party in
// command. The over-long key is refused under the general name control_command, not under
// move_active.
TEST_F(ControlCommand, RefusalsAnswerTheControlErrorBody) {
  std::string supported =
      R"(["assign_wearer","clear_wearer","start_anticipation","start_acclimation","move_active","move_recovery","move_cooldown","move_offboarding","clear_stage","activate_main","start_presenting","start_main","confirm_main","stage","switch_stage","questionnaire","questionnaire_data","note","participant_note"])";
  struct Case {
    std::string body;
    unsigned status;
    std::string answer;
  } cases[] = {
      {R"({"command":" Dance-Party ","device_id":3})", 400,
       error_body(
           "dance_party", "3",
           R"(,"device_id":3,"discover_endpoint":"/v1/control/discover","message":"unsupported control command ' Dance-Party '","rejected_command":" Dance-Party ","supported_commands":)" +
               supported,
           "external", R"("code":"unsupported_control_command")")},
      {R"({"command":"move_recovery"})", 400,
       error_body("move_recovery", "null",
                  R"(,"message":"device_id is required and must be between 0 and 65535")",
                  "external", R"("code":"missing_device_id")")},
      // A stage command without a stage hands "" to the stage switch; the refusal names null.
      {R"({"command":"stage","device_id":6})", 400,
       error_body(
           "stage", "6",
           R"(,"device_id":6,"message":"invalid stage '', expected preparation, anticipation, active, recovery, cooldown, or offboarding","rejected_stage":null)",
           "external", R"("code":"unknown_stage")")},
      {R"({"command":"stage","device_id":6,"stage":"Relax"})", 400,
       error_body(
           "stage", "6",
           R"(,"device_id":6,"message":"invalid stage 'Relax', expected preparation, anticipation, active, recovery, cooldown, or offboarding","rejected_stage":"Relax")",
           "external", R"("code":"unknown_stage")")},
      {R"({"command":"switch_stage","stage":"main"})", 400,
       error_body("switch_stage", "null",
                  R"(,"message":"device_id is required and must be between 0 and 65535")",
                  "external", R"("code":"missing_device_id")")},
      // Byte-counted: 43 three-byte characters are 129 bytes.
      {R"({"command":"move_active","device_id":2,"source":"lab","idempotency_key":")" +
           [] {
             std::string k;
             // In characters this key would be well within 128, so the case fails if the length is
             // ever counted in characters on this endpoint.
             for (int i = 0; i < 43; ++i) k += "\xe2\x82\xac";
             return k;
           }() +
           R"("})",
       400,
       error_body(
           "control_command", "2",
           R"(,"device_id":2,"field":"idempotency_key","max_length":128,"message":"idempotency_key exceeds 128 characters")",
           "lab", R"("code":"idempotency_key_too_long")")},
  };
  for (const auto& c : cases) {
    auto r = command(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // Each refusal must be settled before the hand-over, so not one of them may leave a recorded
  // call.
  EXPECT_TRUE(ops.calls().empty());
}

// An error from the operation itself takes the same body as a refusal by the endpoint: its code
// and message pass through, conflict becomes 409, and the device id is added to the entry. With no
// source given, the client id supplies it, here as "client:x".
TEST_F(ControlCommand, OperationRefusalKeepsItsStatusAndCode) {
  ops.answer =
      std::unexpected(ParticipantError{ParticipantErrc::conflict, "busy now", "stage_busy"});
  auto r = command(R"({"command":"clear_stage","device_id":8,"client":{"client_id":"x"}})");
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(
      r.body,
      R"({"client":{"client_id":"x","client_name":null,"client_platform":null,"client_role":null},"command":"clear_stage","debug":[],"device_id":8,"errors":[{"code":"stage_busy","device_id":8,"message":"busy now"}],"ok":false,"source":"client:x","state":null,"warnings":[{"code":"stage_busy","device_id":8,"message":"busy now"}]})");
}

TEST_F(ControlCommand, GuardReplaysSuccessesOnlyAndOptionsApplyToSuccesses) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  // The blanks around k1 are part of the test: later requests send the key without them and must
  // still hit the same cache entry.
  const std::string body = R"({"command":"move_active","device_id":12,"idempotency_key":" k1 "})";
  const std::vector<std::pair<std::string, std::string>> opts = {
      {"x-studio-opts", "foo, No_Cascade_Warnings"}};

  // A failure is not remembered: the same key runs again.
  ops.answer = std::unexpected(ParticipantError{ParticipantErrc::invalid, "nope", "x"});
  // The options header asks for empty warnings, yet the failure keeps its entry, because options
  // are applied to successful answers only.
  auto failed = command(body, opts);
  EXPECT_EQ(failed.status, 400u);
  EXPECT_NE(failed.body.find(R"("warnings":[{"code":"x")"), std::string::npos);
  // Restores the recorder's normal answer, equal to kOk, so the next run with the same key
  // succeeds and is the first one to be cached.
  ops.answer = json::Value::object(
      {{"ok", json::Value(true)}, {"warnings", json::Value(json::Array{json::Value("w")})}});
  auto first = command(body, {{"x-request-id", "r1"}});
  EXPECT_EQ(first.body, kOk);
  // One failed and one successful run. A remembered failure would have left this at 1.
  EXPECT_EQ(ops.calls().size(), 2u);

  // Same guard key (the key is trimmed): the first answer plus the replay flag, then options.
  auto replay = command(R"({"command":"Move-Active","device_id":12,"idempotency_key":"k1"})");
  EXPECT_EQ(replay.body, R"({"idempotent_replay":true,"ok":true,"warnings":["w"]})");
  // The option list is split at commas, trimmed and matched without regard to case, so "
  // No_Cascade_Warnings" takes effect and the unknown "foo" does no harm. It also works on a
  // replayed answer.
  auto quiet = command(body, opts);
  EXPECT_EQ(quiet.body, R"({"idempotent_replay":true,"ok":true,"warnings":[]})");
  EXPECT_EQ(ops.calls().size(), 2u);

  // A header with a byte outside visible ASCII and tab sets no option.
  EXPECT_EQ(
      command(R"({"command":"note"})", {{"x-studio-opts", "no_cascade_warnings,\xc3\xa9"}}).body,
      kOk);
  EXPECT_EQ(command(R"({"command":"note"})", {{"x-studio-opts", "\tNO_CASCADE_WARNINGS"}}).body,
            R"({"ok":true,"warnings":[]})");
  // Another device, stage or command is another guard key.
  command(R"({"command":"move_active","device_id":13,"idempotency_key":"k1"})");
  command(R"({"command":"move_active","device_id":12,"stage":"x","idempotency_key":"k1"})");
  command(R"({"command":"move_recovery","device_id":12,"idempotency_key":"k1"})");
  // The two calls so far, two notes and three commands that each differ from the first in one part
  // of the guard key: 2 + 2 + 3 = 7.
  EXPECT_EQ(ops.calls().size(), 7u);

  // Blank keys and unguarded commands never touch the cache.
  std::size_t cached = server.state.idempotency->size();
  command(R"({"command":"move_active","device_id":12,"idempotency_key":"   "})");
  command(R"({"command":"move_active","device_id":12,"idempotency_key":"   "})");
  command(R"({"command":"note","device_id":12,"idempotency_key":"k1"})");
  command(R"({"command":"note","device_id":12,"idempotency_key":"k1"})");
  // 7 + 4 = 11, so both pairs ran twice. A note's key is left to the operation and is not used by
  // this guard.
  EXPECT_EQ(ops.calls().size(), 11u);
  EXPECT_EQ(server.state.idempotency->size(), cached);

  // 128 bytes are accepted; the window is 30 s.
  std::string k128(128, 'k');
  auto at_limit =
      command(R"({"command":"clear_stage","device_id":1,"idempotency_key":")" + k128 + "\"}");
  EXPECT_EQ(at_limit.status, 200u);
  // The fake clock has stood still since the entry was stored, so its age is now exactly 30000 ms.
  // The entry must already be expired at that point, not one millisecond later.
  clock.advance(30'000);
  EXPECT_EQ(command(body).body, kOk);
  // 11 calls before, one for the key at the limit and one for the expired key that ran again.
  EXPECT_EQ(ops.calls().size(), 13u);
}

// Confirmation writes the participant row first and touches the live state only once that has
// worked. The test covers a success, a repeat under an alias and four refusals, and the refusals
// must leave both sides as they were.
TEST_F(ControlCommand, ConfirmMainRunsEndToEnd) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  // Device 4 is stored and live in stage active; 5 is live as "Active"; 7 is live only, so its
  // write meets no stored row: a revision conflict.
  {
    // The guard sits in its own block so that it is released before seed_stored reads the live
    // state and before the server handles a request.
    auto g = server.runtime->write();
    IngressParticipantState p;
    p.questionnaire = json::Value::object();
    p.questionnaire_progress = json::Value::object();
    p.stage = "active";
    p.updated_ms = 77;
    // Both get the revision 77, but only device 4 is stored afterwards. Device 7 therefore passes
    // the stage check and fails at the write.
    for (std::uint16_t d : {4, 7}) {
      p.device_id = d;
      g->ingress_control.participants[d] = p;
    }
    p.device_id = 5;
    // Differs from the accepted stage only by its capital letter, to show that the comparison is
    // exact and that the refusal quotes the stage as it stands.
    p.stage = "Active";
    g->ingress_control.participants[5] = p;
  }
  seed_stored(4);

  auto ok = command(R"({"command":" Confirm-Main ","device_id":4,"value":{"cue":3}})",
                    {{"x-request-id", "c1"}});
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(
      ok.body,
      R"({"client":null,"command":"confirm_main","debug":[{"code":"main_timing_confirmed","main_confirmed_ms":1700000000000,"stage":"active","stage_activation":"main","stage_confirmation":"main"}],"device_id":4,"errors":[],"ok":true,"request_id":"c1","source":"external","state":{"main_confirmed_ms":1700000000000,"participant":{"device_id":4,"main_confirmed_ms":1700000000000,"notes":[],"phase_status":"starting","questionnaire":{},"questionnaire_progress":{},"stage":"active","updated_ms":1700000000000,"wearer":null},"source_value":{"cue":3},"stage":"active","stage_activation":"main","stage_confirmation":"main"},"warnings":[]})");
  // The row and the answer must carry the same times. The old revision was 77, so the clock's
  // value is the larger one and is taken as it is.
  EXPECT_EQ(stored_row(4).main_confirmed_ms, 1'700'000'000'000);
  EXPECT_EQ(stored_row(4).updated_ms, 1'700'000'000'000);
  EXPECT_EQ(server.runtime->read()->timeline.size(), 2u);  // the entry and the audit's own
  EXPECT_EQ(server.runtime->read()->timeline.front().message,
            "external confirmed main timing for device 4");
  // The audit holds the state document as answered.
  auto audits = ops_store::list_session_events(conn(), std::nullopt);
  ASSERT_TRUE(audits.has_value());
  ASSERT_EQ(audits->size(), 1u);
  EXPECT_EQ((*audits)[0].kind, "control.main_confirmation");
  EXPECT_EQ((*audits)[0].label, "Main confirmed");
  EXPECT_EQ((*audits)[0].source, "external");
  EXPECT_EQ((*audits)[0].device_id, 4);
  // Compares the serialised forms, so a difference in any member of the state shows up, not just
  // in the confirmation time.
  EXPECT_EQ(json::to_string((*audits)[0].value), json::to_string((*json::parse(ok.body))["state"]));

  // An alias confirms again: the time moves; a clock gone back still raises updated_ms by 1.
  clock.set(1'600'000'000'000);
  auto again = command(R"({"command":"START-PRESENTING","device_id":4})");
  EXPECT_EQ(again.status, 200u) << again.body;
  EXPECT_NE(again.body.find(R"("source_value":null)"), std::string::npos);
  EXPECT_EQ(stored_row(4).main_confirmed_ms, 1'600'000'000'000);
  EXPECT_EQ(stored_row(4).updated_ms, 1'700'000'000'001);
  EXPECT_EQ(server.runtime->read()->ingress_control.participants.at(4).updated_ms,
            1'700'000'000'001);

  // A copy of the whole control state, taken after the successful confirmations, against which the
  // refused ones are compared at the end.
  auto before = server.runtime->read()->ingress_control;
  struct Case {
    const char* body;
    unsigned status;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"command":"confirm_main_phase","device_id":5})", 409, "confirm_main_not_in_active_stage",
       "cannot confirm main for device 5 while stage is Active; expected active"},
      {R"({"command":"confirm_stage","device_id":6})", 409, "confirm_main_unknown_device",
       "cannot confirm main for unknown participant device 6"},
      {R"({"command":"confirm_main"})", 400, "missing_device_id",
       "device_id is required and must be between 0 and 65535"},
      {R"({"command":"confirm_main","device_id":7})", 500, "internal_error_persist_participants",
       "apply_main_confirmation participant persistence failed: participant 7 revision conflict: "
       "expected Some(77), found None"},
  };
  for (const auto& c : cases) {
    auto r = command(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    // The answer names the command confirm_main whichever alias was sent, including
    // confirm_main_phase and confirm_stage.
    EXPECT_EQ((*doc)["command"].as_string(), "confirm_main");
    EXPECT_EQ((*doc)["errors"].as_array()[0]["code"].as_string(), c.code);
    EXPECT_EQ((*doc)["errors"].as_array()[0]["message"].as_string(), c.message);
  }
  // Matters most for device 7, whose change was prepared and then refused by the store: nothing of
  // it may have reached the live state.
  EXPECT_EQ(server.runtime->read()->ingress_control, before);
  EXPECT_EQ(stored_row(4).main_confirmed_ms, 1'600'000'000'000);
  // Confirming main has its own code path in the server, so the recording table must not have been
  // called by a success or a refusal.
  EXPECT_TRUE(ops.calls().empty());
}

// What each publishes, in order; failures after the commit become warnings and WARN lines.
TEST_F(ControlCommand, MainConfirmationAndStatusPingPublishAndWarnAfterTheirCommit) {
  seed_active(4);
  // Both subscriptions are taken before the first request, so what that request publishes is there
  // to be read.
  auto events = server.state.event_tx->subscribe();
  auto recordings = server.state.recording_tx->subscribe();
  // Empties both channels and returns the kinds in the order received, followed by the number of
  // recording messages. Because it drains them, each call reports only what came in since the call
  // before, so it has to follow every request whose messages matter.
  auto published = [&] {
    std::vector<std::string> kinds;
    while (auto m = events.try_recv()) {
      auto doc = json::parse(*m);
      const json::Value* kind = doc ? doc->find("kind") : nullptr;
      // A message without a readable kind is kept as "?", so an unexpected one makes the
      // comparison fail instead of disappearing.
      kinds.push_back(kind && kind->is_string() ? kind->as_string() : "?");
      if (kinds.back() == "ingress.control") {
        EXPECT_NE(m->find(R"("device_id":4)"), std::string::npos) << *m;
      }
    }
    std::size_t statuses = 0;
    while (recordings.try_recv()) ++statuses;
    // Added even for a count of 0, so a missing recording message shows up as "recording x0".
    kinds.push_back("recording x" + std::to_string(statuses));
    return kinds;
  };
  const std::string ping =
      R"({"slot":"q1","state":"submitted","answered_question_ids":[],"idempotency_key":"k"})";
  using V = std::vector<std::string>;

  ASSERT_EQ(command(R"({"command":"confirm_main","device_id":4})").status, 200u);
  EXPECT_EQ(published(), (V{"session.event", "ingress.control", "ingress.status", "recording x1"}));
  // A ping publishes no session.event, as it writes a history row where a confirmation writes an
  // audit event.
  ASSERT_EQ(post("/v1/control/devices/4/questionnaire_status", ping).status, 200u);
  EXPECT_EQ(published(), (V{"ingress.control", "ingress.status", "recording x1"}));

  // The triggers make SQLite abort inserts into just these two tables. Writes to the participant
  // table still succeed, which gives the state under test: the change is committed and only its
  // follow-up record fails.
  for (const char* table : {"session_event", "questionnaire_status_event"})
    ASSERT_TRUE(conn().exec(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " +
                            table + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // Opened only now, so that the list checked at the end holds the warnings of the two requests
  // below and none from earlier ones.
  base::log::CaptureSink cap(base::log::Level::Warn);
  auto confirmed = command(R"({"command":"confirm_main","device_id":4})");
  EXPECT_EQ(confirmed.status, 200u);
  auto doc = *json::parse(confirmed.body);
  ASSERT_EQ(doc["warnings"].as_array().size(), 1u) << confirmed.body;
  const auto& warning = doc["warnings"].as_array()[0];
  EXPECT_EQ(warning.find("code")->as_string(), "audit_persistence_failed");
  EXPECT_EQ(warning.find("device_id")->as_unsigned(), 4u);
  EXPECT_TRUE(warning.find("message")->as_string().starts_with(
      "main confirmation committed, but its audit event could not be persisted: "));
  // The confirmation itself must stand in spite of the failed audit, with the row and the live
  // entry agreeing on its time.
  EXPECT_EQ(stored_row(4).main_confirmed_ms,
            server.runtime->read()->ingress_control.participants.at(4).main_confirmed_ms);
  // Without a stored audit there is no session.event either, but the other messages still go out,
  // because the participant did change.
  EXPECT_EQ(published(), (V{"ingress.control", "ingress.status", "recording x1"}));

  // Sends a key not used before, so the history insert is a new row and must fail at the trigger
  // rather than be skipped as a repeat.
  auto pinged = post(
      "/v1/control/devices/4/questionnaire_status",
      R"({"slot":"q2","state":"failed","error_code":"E1","answered_question_ids":[],"idempotency_key":"k3"})");
  EXPECT_EQ(pinged.status, 200u);
  doc = *json::parse(pinged.body);
  ASSERT_EQ(doc["warnings"].as_array().size(), 1u) << pinged.body;
  const auto& history = doc["warnings"].as_array()[0];
  EXPECT_EQ(history.find("code")->as_string(), "questionnaire_status_persistence_failed");
  EXPECT_EQ(history.find("device_id")->as_unsigned(), 4u);
  EXPECT_TRUE(history.find("message")->as_string().starts_with(
      "projection committed, but its history row failed to persist: "));
  // An error code sent without a message is completed with an empty one, so the error member has
  // both parts.
  EXPECT_NE(pinged.body.find(R"("error":{"code":"E1","message":""})"), std::string::npos);
  auto live = server.runtime->read()->ingress_control.participants.at(4);
  ASSERT_TRUE(live.questionnaire_status.has_value());
  EXPECT_EQ(live.questionnaire_status->slot, "q2");
  EXPECT_EQ(stored_row(4).updated_ms, live.updated_ms);

  std::vector<std::string> warned;
  for (const auto& r : cap.records())
    if (r.level == base::log::Level::Warn) warned.push_back(r.target + ": " + r.message);
  EXPECT_EQ(warned, (V{"tzor_ops_runtime::api_server: main confirmation audit failed after "
                       "participant snapshot committed",
                       "tzor_ops_runtime::api_server: questionnaire_status_event history insert "
                       "failed"}));
}

// The route takes a stage wording and turns it into a command: "Main-Stage" and " PERFORMING "
// both become move_active, "queued" becomes start_anticipation and "none" becomes clear_stage.
// Where the path names a device, it wins over device_id in the body, here 7 over 9.
TEST_F(ControlCommand, StageRoutes) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  struct Case {
    const char* path;
    const char* body;
    const char* call;
  } cases[] = {
      {"/v1/control/devices/7/stage", R"({"stage":"Main-Stage","device_id":9})",
       R"(stage_command {"command":"move_active","device_id":7,"source":"external"} -)"},
      {"/v1/control/stages", R"({"stage":" PERFORMING ","device_id":1,"value":[1]})",
       R"(stage_command {"command":"move_active","device_id":1,"source":"external","value":[1]} -)"},
      {"/v1/control/stages", R"({"stage":"Offboarding_Stage","device_id":1})",
       R"(stage_command {"command":"move_offboarding","device_id":1,"source":"external"} -)"},
      {"/v1/control/stages", R"({"stage":"none","device_id":1})",
       R"(stage_command {"command":"clear_stage","device_id":1,"source":"external"} -)"},
      {"/v1/control/stages", R"({"stage":"queued","device_id":1})",
       R"(stage_command {"command":"start_anticipation","device_id":1,"source":"external"} -)"},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    EXPECT_EQ(r.body, kOk) << c.body;
    EXPECT_EQ(ops.calls().back(), c.call);
  }

  // Refusals, all under "switch_stage", in the order of their checks.
  std::string k129(129, ' ');
  std::string k100;
  // 100 characters but 200 bytes. This route accepts the key, so its limit counts characters,
  // whereas the command endpoint counts bytes.
  for (int i = 0; i < 100; ++i) k100 += "\xc3\xa9";
  // This request is wrong in three ways: key too long, no device, unknown stage. The answer names
  // the key, so that check comes first; the next two requests remove one error at a time to show
  // that the device comes before the stage.
  auto too_long =
      post("/v1/control/stages", R"({"stage":"relax","idempotency_key":")" + k129 + "\"}");
  EXPECT_EQ(
      too_long.body,
      error_body(
          "switch_stage", "null",
          R"(,"field":"idempotency_key","max_length":128,"message":"idempotency_key exceeds 128 characters")",
          "external", R"("code":"idempotency_key_too_long")"));
  auto no_device = post("/v1/control/stages", R"({"stage":"relax"})");
  EXPECT_EQ(no_device.body,
            error_body("switch_stage", "null",
                       R"(,"message":"device_id is required and must be between 0 and 65535")",
                       "external", R"("code":"missing_device_id")"));
  auto unknown = post("/v1/control/devices/3/stage", R"({"stage":" relax","source":"ui"})");
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(
      unknown.body,
      error_body(
          "switch_stage", "3",
          R"(,"device_id":3,"message":"invalid stage ' relax', expected preparation, anticipation, active, recovery, cooldown, or offboarding","rejected_stage":" relax")",
          "ui", R"("code":"unknown_stage")"));

  // The cache key holds the stage as sent; 100 two-byte characters are a valid key.
  std::size_t calls = ops.calls().size();
  const std::string keyed = R"({"stage":"main","idempotency_key":")" + k100 + "\"}";
  EXPECT_EQ(post("/v1/control/devices/3/stage", keyed).body, kOk);
  EXPECT_EQ(post("/v1/control/devices/3/stage", keyed).body,
            R"({"idempotent_replay":true,"ok":true,"warnings":["w"]})");
  EXPECT_EQ(
      post("/v1/control/devices/3/stage", R"({"stage":"Main","idempotency_key":")" + k100 + "\"}")
          .body,
      kOk);
  // "main" and "Main" lead to the same command but are separate cache entries, so both ran; only
  // the exact repeat was replayed.
  EXPECT_EQ(ops.calls().size(), calls + 2);
  EXPECT_TRUE(
      server.state.idempotency->lookup("control-stage:3:main:" + k100, clock.now_ms()).has_value());
  // As on the command endpoint, an entry exactly 30000 ms old is no longer replayed, so the next
  // request reaches the operation.
  clock.advance(30'000);
  post("/v1/control/devices/3/stage", keyed);
  EXPECT_EQ(ops.calls().size(), calls + 3);
}

// The device in the path replaces the one in the body, so 5 arrives and 1 is dropped. A refusal on
// either route is answered under the command name participant_note.
TEST_F(ControlCommand, NotesRoutes) {
  auto r = post("/v1/control/devices/5/notes", R"({"text":"hello","device_id":1,"value":2})",
                {{"x-request-id", "n1"}});
  EXPECT_EQ(r.body, kOk);
  EXPECT_EQ(ops.calls().back(), R"(note {"device_id":5,"text":"hello","value":2} n1)");
  ops.answer = std::unexpected(
      ParticipantError{ParticipantErrc::invalid, "note text is empty", "empty_note"});
  auto refused = post("/v1/control/notes", R"({"text":"","device_id":2,"source":"desk"})");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body,
            error_body("participant_note", "2", R"(,"device_id":2,"message":"note text is empty")",
                       "desk", R"("code":"empty_note")"));
}

// The built operations behind every row, on the internal and the external listener of one runtime
// state and store, as the studio runs them: one device from its wearer to its clearing.
class ControlCommandBuilt : public ::testing::Test {
 protected:
  // The external server takes over the internal one's runtime, and its state is built again on
  // that runtime and the internal store path, so both listeners act on one set of participants.
  // This has to happen before either starts. The participant operations are left as they are, so
  // requests really change state.
  void SetUp() override {
    external.runtime = internal.runtime;
    external.state = AppState::create(internal.runtime, internal.store_path(), TextBroadcast(1024),
                                      TextBroadcast(64), external.sink, true);
    ASSERT_NE(internal.start(), 0);
    ASSERT_NE(external.start(), 0);
  }
  // Sends one request, checks its status and returns the parsed body. After every request, refused
  // ones included, it also compares the store with the live state, so a step that updates only one
  // of them fails where it happens.
  json::Value post(ServerFixture& server, const std::string& path, const std::string& body,
                   unsigned status = 200) {
    auto r = server.request("POST", path, body, kJsonCt);
    EXPECT_EQ(r.status, status) << path << " " << body << " " << r.body;
    auto doc = json::parse(r.body);
    EXPECT_TRUE(doc.has_value()) << r.body;
    expect_store_matches_live();
    return doc ? std::move(*doc) : json::Value();
  }
  // Every stored row reads back as its device's live state (the stored phase follows the stage).
  void expect_store_matches_live() {
    auto c = ops_store::open_store(internal.store_path().string());
    ASSERT_TRUE(c.has_value());
    auto rows = ops_store::load_participants(*c);
    ASSERT_TRUE(rows.has_value());
    // Keyed by device like the live map, so the two can be compared as a whole; a device present
    // in only one of them is a difference too.
    std::map<std::uint16_t, IngressParticipantState> stored;
    for (auto& r : *rows) {
      auto p = participant_state(r, 0);
      stored[p.device_id] = std::move(p);
    }
    // A copy, so that aligning the phases below changes only the comparison and not the running
    // state.
    auto live = internal.runtime->read()->ingress_control.participants;
    for (auto& [d, p] : live)
      if (stored.contains(d)) p.phase_status = stored[d].phase_status;
    EXPECT_EQ(stored, live);
  }
  // Returns a copy of the entry as it is now; call it again after each request. It throws if the
  // device is not live.
  IngressParticipantState live(std::uint16_t device) {
    return internal.runtime->read()->ingress_control.participants.at(device);
  }
  ServerFixture internal;
  // Declared after internal and so destroyed before it, which keeps the runtime and store path it
  // borrows in place for its whole life.
  ServerFixture external{true};
};

// Walks a path of object keys and array positions, such as warnings, 0, code, and returns what it
// finds as JSON text. Strings therefore keep their quotes, which also sets a real value apart from
// the unquoted <missing>.
std::string member(const json::Value& doc, std::initializer_list<std::string_view> path) {
  const json::Value* v = &doc;
  for (auto k : path) {
    if (v->is_array()) {
      // On an array the step must be a decimal number; std::stoul throws on anything else, while a
      // position past the end counts as missing.
      std::size_t i = std::stoul(std::string(k));
      if (i >= v->as_array().size()) return "<missing>";
      v = &v->as_array()[i];
    } else if (!v->is_object() || !(v = v->find(k))) {
      return "<missing>";
    }
  }
  return json::to_string(*v);
}

// A single story in which each step builds on the one before, so the order of the requests
// matters. They alternate between the listeners, which shows that a change made through one is
// seen by the other.
TEST_F(ControlCommandBuilt, EveryRowRunsItsOperationOnBothListeners) {
  auto& a = internal;
  auto& b = external;
  const std::string cmd = "/v1/control/command";

  auto wear = post(a, cmd,
                   R"({"command":"assign_wearer","device_id":6,"participant_id":"P1",)"
                   R"("wearer_name":"Ada","value":{"seat":2}})");
  EXPECT_EQ(member(wear, {"command"}), R"("assign_wearer")");
  EXPECT_EQ(live(6).wearer->wearer_name, "Ada");
  EXPECT_EQ(live(6).wearer->wearer_id, "P1");
  // The row's value stands in for the metadata it left out.
  EXPECT_EQ(json::to_string(live(6).wearer->metadata), R"({"seat":2})");

  auto acclimation = post(b, cmd, R"({"command":"Start-Acclimation","device_id":6})");
  EXPECT_EQ(member(acclimation, {"state", "stage"}), R"("anticipation")");
  auto main = post(a, cmd, R"({"command":"activate_stage","device_id":6,"value":7})");
  EXPECT_EQ(member(main, {"state", "stage"}), R"("active")");
  EXPECT_EQ(member(main, {"state", "source_value"}), "7");

  // The stage route's wording reaches the same operation; the same stage again is stale.
  auto stale = post(b, "/v1/control/stages", R"({"stage":"Main","device_id":6})");
  EXPECT_EQ(member(stale, {"warnings", "0", "code"}), R"("stale_stage_command_ignored")");
  EXPECT_EQ(live(6).stage, "active");

  auto confirmed = post(a, cmd, R"({"command":"confirm_stage","device_id":6})");
  EXPECT_EQ(member(confirmed, {"command"}), R"("confirm_main")");
  ASSERT_TRUE(live(6).main_confirmed_ms.has_value());
  EXPECT_EQ(member(confirmed, {"state", "main_confirmed_ms"}),
            std::to_string(*live(6).main_confirmed_ms));

  // Moving on clears the confirmation.
  auto cooldown = post(b, cmd, R"({"command":"switch_stage","device_id":6,"stage":" Cool-Down "})");
  EXPECT_EQ(member(cooldown, {"state", "stage"}), R"("cooldown")");
  EXPECT_FALSE(live(6).main_confirmed_ms.has_value());

  // The status word is translated on its way in, so "done" is stored as "completed" in the
  // progress of pss10, the questionnaire named by questionnaireId.
  auto answers = post(a, cmd,
                      R"({"command":"questionnaire_data","device_id":6,"questionnaireId":"pss10",)"
                      R"("questionnaire":{"pss10":{"a":1}},"status":"done"})");
  EXPECT_EQ(member(answers, {"command"}), R"("questionnaire")");
  EXPECT_EQ(json::to_string(live(6).questionnaire), R"({"pss10":{"a":1}})");
  EXPECT_EQ(member(live(6).questionnaire_progress, {"pss10", "status"}), R"("completed")");

  auto note =
      post(b, cmd, R"({"command":"participant_note","device_id":6,"value":{"text":"calm"}})");
  EXPECT_EQ(member(note, {"state", "note", "text"}), R"("calm")");
  // The raw string leaves the escape for the JSON parser, which turns it into one accented letter.
  // That letter is then dropped, so "caf" remains and text_length is 3, counted after the
  // filtering.
  auto second = post(a, "/v1/control/devices/6/notes", R"({"text":"caf\u00e9","device_id":1})");
  // Note texts keep printable ASCII only.
  EXPECT_EQ(member(second, {"debug", "0", "text_length"}), "3");
  ASSERT_EQ(live(6).notes.size(), 2u);
  EXPECT_EQ(live(6).notes[1].text, "caf");
  // The body named device 1, but the path decides, so no entry for it may have come into being.
  EXPECT_FALSE(internal.runtime->read()->ingress_control.participants.contains(1));

  auto off = post(b, "/v1/control/devices/6/stage", R"({"stage":"done"})");
  EXPECT_EQ(member(off, {"state", "stage"}), R"("offboarding")");
  // Offboarding cannot be left by a stage command, hence the 409. Clearing the wearer, the next
  // request, is what brings the device back to preparation.
  auto terminal = post(a, cmd, R"({"command":"move_active","device_id":6})", 409);
  EXPECT_EQ(member(terminal, {"errors", "0", "code"}), R"("offboarding_is_terminal")");
  EXPECT_EQ(member(terminal, {"command"}), R"("move_active")");

  // Answered under assign_wearer, as clearing is the same operation without a wearer. It also
  // resets the stage and removes the notes, so nothing carries over to the next wearer.
  auto cleared = post(b, cmd, R"({"command":"clear_wearer","device_id":6,"wearer_name":""})");
  EXPECT_EQ(member(cleared, {"command"}), R"("assign_wearer")");
  EXPECT_FALSE(live(6).wearer.has_value());
  EXPECT_EQ(live(6).stage, "preparation");
  EXPECT_TRUE(live(6).notes.empty());
}

// Slot, state and key are all invalid here, so a 200 proves that the switch is looked at before
// any of them. The sent source is not used either: the answer says external, and no deprecation
// line is logged.
TEST_F(ControlCommand, QuestionnaireStatusSwitchedOffAnswersDisabledWithoutChecks) {
  server.runtime->write()->config.questionnaire_status_enabled = false;
  base::log::CaptureSink cap(base::log::Level::Debug);
  auto r = post(
      "/v1/control/devices/4/questionnaire_status",
      R"({"slot":"nope","state":"???","answered_question_ids":[],"idempotency_key":"","source":"tablet"})",
      {{"x-request-id", "r7"}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(
      r.body,
      R"({"client":null,"command":"questionnaire_status","debug":[{"code":"questionnaire_status_disabled"}],"device_id":4,"errors":[],"ok":true,"request_id":"r7","source":"external","state":{"disabled":true,"ok":true},"warnings":[]})");
  for (const auto& rec : cap.records())
    EXPECT_FALSE(rec.message.starts_with("deprecation")) << rec.message;
}

// The checks run in the order slot, state, key. The first cases are also wrong in a later field,
// so each answer shows which check came first. The slot is trimmed before it is compared; the
// state is not, and "Submitted" fails over its capital letter.
TEST_F(ControlCommand, QuestionnaireStatusRefusalsArePlainTextInOrder) {
  std::string k65;
  // 65 two-byte characters are 130 bytes. The key is refused although it has fewer than 128
  // characters, so this limit counts bytes in spite of the wording of its message.
  for (int i = 0; i < 65; ++i) k65 += "\xc3\xa9";
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"slot":"Q3","state":"nope","answered_question_ids":[],"idempotency_key":""})",
       "unsupported questionnaire slot: Q3"},
      {R"({"slot":" q3 ","state":" shown","answered_question_ids":[],"idempotency_key":""})",
       "unsupported questionnaire status:  shown"},
      {R"({"slot":"q4","state":"Submitted","answered_question_ids":[],"idempotency_key":"k"})",
       "unsupported questionnaire status: Submitted"},
      {R"({"slot":"q0","state":"abandoned","answered_question_ids":[],"idempotency_key":""})",
       "idempotency_key must be 1..=128 chars"},
      {R"({"slot":"q0","state":"shown","answered_question_ids":[],"idempotency_key":")" + k65 +
           "\"}",
       "idempotency_key must be 1..=128 chars"},
  };
  for (const auto& c : cases) {
    // A new sink for each case, so a warning logged by an earlier case cannot satisfy this one.
    base::log::CaptureSink cap(base::log::Level::Debug);
    // Cuts off the closing brace to add the source member, whose use is what sets off the
    // deprecation warning checked below.
    auto r = post("/v1/control/devices/4/questionnaire_status",
                  c.body.substr(0, c.body.size() - 1) + R"(,"source":"tablet"})");
    EXPECT_EQ(r.status, 400u) << c.body;
    EXPECT_EQ(r.body, c.text);
    ASSERT_NE(r.header("content-type"), nullptr);
    EXPECT_EQ(*r.header("content-type"), "text/plain; charset=utf-8");
    // The identity is resolved before the checks: its deprecation warning comes even so.
    bool warned = false;
    for (const auto& rec : cap.records()) warned |= rec.message.starts_with("deprecation");
    EXPECT_TRUE(warned) << c.body;
  }
}

// An accepted ping is stored with the participant row before the live state sees it; its history
// row is kept once per key; a row changed behind the studio's back refuses it and changes nothing.
TEST_F(ControlCommand, QuestionnaireStatusIsStoredThenAppliedWithOneHistoryRowPerKey) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  const std::string path = "/v1/control/devices/4/questionnaire_status";
  std::string k128(128, 'k');
  // "shown" is recorded as in_progress, and the question id sent twice is kept twice, so
  // answered_count is 2. The device in the body, 9, is ignored in favour of the one in the path.
  auto first = post(
      path,
      R"({"device_id":9,"slot":" q3 ","state":"shown","answered_question_ids":["a","a"],"idempotency_key":")" +
          k128 + R"(","client":{"client_id":"tab-1"}})",
      {{"x-request-id", "p1"}});
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(*first.header("content-type"), "application/json");
  const std::string participant =
      R"("participant":{"device_id":4,"main_confirmed_ms":null,"notes":[],"phase_status":"starting","questionnaire":{},"questionnaire_progress":{},"questionnaire_status":{"answered_question_ids":["a","a"],"error":null,"last_question_id":null,"slot":"q3","state":"in_progress","ts_ms":1700000000000},"stage":"preparation","updated_ms":1700000000001,"wearer":null})";
  const std::string client =
      R"({"client_id":"tab-1","client_name":null,"client_platform":null,"client_role":null})";
  EXPECT_EQ(
      first.body,
      R"({"client":)" + client +
          R"(,"command":"questionnaire_status","debug":[{"code":"questionnaire_status_recorded","slot":"q3","state":"in_progress","ts_ms":1700000000000}],"device_id":4,"errors":[],"ok":true,"request_id":"p1","source":"client:tab-1","state":{"client":)" +
          client + R"(,"idempotency_key":")" + k128 + R"(",)" + participant +
          R"(,"questionnaire_status":{"answered_question_ids":["a","a"],"error":null,"last_question_id":null,"slot":"q3","state":"in_progress","ts_ms":1700000000000}},"warnings":[]})");
  // A fresh entry: stored with no expectation, at T + 1, in memory only after that.
  EXPECT_EQ(stored_row(4).updated_ms, 1'700'000'000'001);
  EXPECT_EQ(stored_row(4).stage, "preparation");
  EXPECT_EQ(server.runtime->read()->ingress_control.participants.at(4).updated_ms,
            1'700'000'000'001);
  EXPECT_FALSE(server.runtime->read()->ingress_control.participants.contains(9));
  EXPECT_EQ(server.runtime->read()->timeline.back().message,
            "external questionnaire status (InProgress) for device 4 slot q3");
  EXPECT_EQ(history_rows(k128), 1);
  EXPECT_EQ(
      activity->events(),
      (std::vector<std::string>{
          R"({"action":"questionnaire_status","answered_count":2,"device_id":4,"last_question_id":null,"slot":"q3","source":"client:tab-1","state":"in_progress","ts_ms":1700000000000})"}));

  // The same key again is applied again; only the history row stays the first one.
  auto again = post(
      path,
      R"({"slot":"q4","state":"failed","error_message":"lost","answered_question_ids":[],"idempotency_key":")" +
          k128 + R"("})");
  EXPECT_EQ(again.status, 200u);
  EXPECT_NE(again.body.find(R"("warnings":[])"), std::string::npos) << again.body;
  EXPECT_NE(again.body.find(R"("error":{"code":"","message":"lost"})"), std::string::npos);
  EXPECT_EQ(history_rows(k128), 1);
  {
    auto c = conn();
    auto stmt = c.prepare("SELECT slot, state FROM questionnaire_status_event");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_text(0).value_or(""), "q3");
    EXPECT_EQ(stmt->column_text(1).value_or(""), "in_progress");
  }
  auto live = server.runtime->read()->ingress_control.participants.at(4);
  // The clock has not moved, so the revision rises by the minimum of 1, from T + 1 to T + 2.
  EXPECT_EQ(live.updated_ms, 1'700'000'000'002);
  EXPECT_EQ(stored_row(4).updated_ms, 1'700'000'000'002);

  // The stored row no longer carries the live revision: 500 as plain text, nothing changed.
  ASSERT_TRUE(conn().exec("UPDATE participant SET updated_ms = 5 WHERE device_id = 4"));
  auto before = server.runtime->read()->ingress_control;
  auto timeline = server.runtime->read()->timeline.size();
  auto refused = post(
      path,
      R"({"slot":"q0","state":"submitted","answered_question_ids":[],"idempotency_key":"k2"})");
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(refused.body,
            "apply_questionnaire_status participant persistence failed: participant 4 revision "
            "conflict: expected Some(1700000000002), found Some(5)");
  EXPECT_EQ(*refused.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(server.runtime->read()->ingress_control, before);
  EXPECT_EQ(server.runtime->read()->timeline.size(), timeline);
  EXPECT_EQ(history_rows("k2"), 0);
  // One activity event for each of the two accepted pings, none for the refused one.
  EXPECT_EQ(activity->events().size(), 2u);
}

// Shows that a request waiting for the lock works on the state left by the one before it, not on
// the state it found on arrival. Working on an older state would lose a slot or a confirmation, or
// end in a revision conflict.
TEST_F(ControlCommand, ChangesQueuedOnTheParticipantLockRunInArrivalOrderEachOnTheOneBefore) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  seed_active(4);
  auto ping = [](const char* slot, const char* key) {
    return std::pair<std::string, std::string>{
        "/v1/control/devices/4/questionnaire_status",
        std::string(R"({"slot":")") + slot +
            R"(","state":"submitted","answered_question_ids":[],"idempotency_key":")" + key +
            "\"}"};
  };
  const std::pair<std::string, std::string> confirm{"/v1/control/command",
                                                    R"({"command":"confirm_main","device_id":4})"};
  const std::vector<std::pair<std::string, std::string>> sent = {
      ping("q1", "a"),
      confirm,
      {"/v1/control/command", R"({"command":"confirm_main","device_id":6})"},
      ping("q2", "b"),
      confirm,
  };
  // Every request queues on the held lock before the next is sent, so the arrival order is known.
  std::vector<Reply> replies(sent.size());
  std::vector<std::thread> clients;
  {
    auto held = participants::participant_mutation_lock().lock();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // The index is captured by value because the loop goes on changing it; the vectors are
      // captured by reference and outlive the threads, which are joined below.
      clients.emplace_back([&, i] { replies[i] = post(sent[i].first, sent[i].second); });
      for (int spin = 0;
           participants::participant_mutation_lock().waiter_count() < i + 1 && spin < 5000; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // After about 5 seconds of waiting the order can no longer be guaranteed, so no more
      // requests are sent. Leaving the block releases the lock, which lets the threads already
      // started finish.
      if (participants::participant_mutation_lock().waiter_count() != i + 1) {
        ADD_FAILURE() << "request " << i << " did not queue on the participant lock";
        break;
      }
    }
  }
  // Must come after the block that holds the lock; joining inside it would wait forever for
  // requests that are themselves waiting for that lock.
  for (auto& c : clients) c.join();

  // Each answer shows its own change made on the one committed before it: the revisions follow
  // the arrival order, a ping after the confirmation carries it and the reverse.
  struct Seen {
    unsigned status;
    std::int64_t updated_ms;
    // The questionnaire slot of a successful answer; for a refusal this field holds the error code
    // instead, and the revision is 0.
    std::string slot;
    bool confirmed;
  };
  std::vector<Seen> seen;
  for (const auto& r : replies) {
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc.has_value()) << r.body;
    if (r.status != 200u) {
      seen.push_back(
          {r.status, 0, (*doc)["errors"].as_array()[0].find("code")->as_string(), false});
      continue;
    }
    const json::Value& participant = *(*doc)["state"].find("participant");
    // Null if the participant has no such member, which is recorded as an empty slot.
    const json::Value* status = participant.find("questionnaire_status");
    seen.push_back({r.status,
                    static_cast<std::int64_t>(participant.find("updated_ms")->as_unsigned()),
                    status && status->is_object() ? status->find("slot")->as_string() : "",
                    !participant.find("main_confirmed_ms")->is_null()});
  }
  const std::int64_t t = 1'700'000'000'000;
  auto expect = [&](std::size_t i, Seen want) {
    EXPECT_EQ(seen[i].status, want.status) << i << ": " << replies[i].body;
    EXPECT_EQ(seen[i].updated_ms, want.updated_ms) << i;
    EXPECT_EQ(seen[i].slot, want.slot) << i;
    EXPECT_EQ(seen[i].confirmed, want.confirmed) << i;
  };
  ASSERT_EQ(seen.size(), 5u);
  // The seeded revision was 10, so the first change takes the clock's t; with the clock standing
  // still, each further success adds 1.
  expect(0, {200u, t, "q1", false});
  expect(1, {200u, t + 1, "q1", true});
  expect(2, {409u, 0, "confirm_main_unknown_device", false});
  // The refusal in between used up no revision, so this is t + 2. The ping replaces q1 by q2 and
  // keeps the confirmation made two requests earlier.
  expect(3, {200u, t + 2, "q2", true});
  expect(4, {200u, t + 3, "q2", true});
  EXPECT_EQ(stored_row(4).updated_ms, t + 3);
  EXPECT_EQ(server.runtime->read()->ingress_control.participants.at(4).updated_ms, t + 3);
  // Each request must have given the lock back, including the refused one.
  EXPECT_FALSE(participants::participant_mutation_lock().is_locked());
}

}  // namespace
}  // namespace tzor::ops_runtime::api
