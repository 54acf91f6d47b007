// The control command endpoint, the stage routes and the notes routes against the real server,
// with recording participant operations: which operation ran with which fields, the idempotency
// guard, the request options and every refusal body.
#include <gtest/gtest.h>

#include "api_test_support.hpp"
#include "operations_fake.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;

const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

class ControlCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    server.state.participant_operations = ops.table();
    ASSERT_NE(server.start(), 0);
  }
  Reply post(const std::string& path, const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    return server.request("POST", path, body, headers);
  }
  Reply command(const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return post("/v1/control/command", body, std::move(headers));
  }
  RecordingOperations ops;
  ServerFixture server;
};

constexpr const char* kOk = R"({"ok":true,"warnings":["w"]})";

std::string error_body(const std::string& command, const std::string& device,
                       const std::string& entry_tail, const std::string& source = "external",
                       const std::string& code_message = "") {
  std::string entry = "{" + code_message + entry_tail + "}";
  return R"({"client":null,"command":")" + command + R"(","debug":[],"device_id":)" + device +
         R"(,"errors":[)" + entry + R"(],"ok":false,"source":")" + source +
         R"(","state":null,"warnings":[)" + entry + "]}";
}

TEST_F(ControlCommand, EachRowHandsItsOperationExactlyTheTableFields) {
  struct Case {
    const char* body;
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
    EXPECT_EQ(calls.back(), c.call) << c.body;
  }
  EXPECT_EQ(ops.calls().size(), std::size(cases));
}

TEST_F(ControlCommand, WearerRowRunsInsideItsSpanWithEmptyFields) {
  base::log::CaptureSink cap(base::log::Level::Debug);
  command(R"({"command":"clear_wearer","device_id":3,"participant_id":"p"})");
  const base::log::Record* rec = nullptr;
  auto recs = cap.records();
  for (const auto& r : recs)
    if (r.message == "fake wearer operation") rec = &r;
  ASSERT_NE(rec, nullptr);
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
    EXPECT_TRUE(ops.calls().back().ends_with(std::string(" ") + c.request_id))
        << ops.calls().back();
  }
}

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
  EXPECT_TRUE(ops.calls().empty());
}

TEST_F(ControlCommand, OperationRefusalKeepsItsStatusAndCode) {
  ops.answer = std::unexpected(ApiError{409, "busy now", "stage_busy"});
  auto r = command(R"({"command":"clear_stage","device_id":8,"client":{"client_id":"x"}})");
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(
      r.body,
      R"({"client":{"client_id":"x","client_name":null,"client_platform":null,"client_role":null},"command":"clear_stage","debug":[],"device_id":8,"errors":[{"code":"stage_busy","device_id":8,"message":"busy now"}],"ok":false,"source":"client:x","state":null,"warnings":[{"code":"stage_busy","device_id":8,"message":"busy now"}]})");
}

TEST_F(ControlCommand, GuardReplaysSuccessesOnlyAndOptionsApplyToSuccesses) {
  base::FakeClock clock(1'700'000'000'000);
  base::ScopedClock scoped(clock);
  const std::string body = R"({"command":"move_active","device_id":12,"idempotency_key":" k1 "})";
  const std::vector<std::pair<std::string, std::string>> opts = {
      {"x-studio-opts", "foo, No_Cascade_Warnings"}};

  // A failure is not remembered: the same key runs again.
  ops.answer = std::unexpected(ApiError{400, "nope", "x"});
  auto failed = command(body, opts);
  EXPECT_EQ(failed.status, 400u);
  EXPECT_NE(failed.body.find(R"("warnings":[{"code":"x")"), std::string::npos);
  ops.answer = json::Value::object(
      {{"ok", json::Value(true)}, {"warnings", json::Value(json::Array{json::Value("w")})}});
  auto first = command(body, {{"x-request-id", "r1"}});
  EXPECT_EQ(first.body, kOk);
  EXPECT_EQ(ops.calls().size(), 2u);

  // Same guard key (the key is trimmed): the first answer plus the replay flag, then options.
  auto replay = command(R"({"command":"Move-Active","device_id":12,"idempotency_key":"k1"})");
  EXPECT_EQ(replay.body, R"({"idempotent_replay":true,"ok":true,"warnings":["w"]})");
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
  EXPECT_EQ(ops.calls().size(), 7u);

  // Blank keys and unguarded commands never touch the cache.
  std::size_t cached = server.state.idempotency->size();
  command(R"({"command":"move_active","device_id":12,"idempotency_key":"   "})");
  command(R"({"command":"move_active","device_id":12,"idempotency_key":"   "})");
  command(R"({"command":"note","device_id":12,"idempotency_key":"k1"})");
  command(R"({"command":"note","device_id":12,"idempotency_key":"k1"})");
  EXPECT_EQ(ops.calls().size(), 11u);
  EXPECT_EQ(server.state.idempotency->size(), cached);

  // 128 bytes are accepted; the window is 30 s.
  std::string k128(128, 'k');
  auto at_limit =
      command(R"({"command":"clear_stage","device_id":1,"idempotency_key":")" + k128 + "\"}");
  EXPECT_EQ(at_limit.status, 200u);
  clock.advance(30'000);
  EXPECT_EQ(command(body).body, kOk);
  EXPECT_EQ(ops.calls().size(), 13u);
}

TEST_F(ControlCommand, ConfirmMainRunsEndToEnd) {
  {
    auto g = server.runtime->write();
    IngressParticipantState p;
    p.device_id = 4;
    p.stage = "active";
    p.updated_ms = 77;
    g->ingress_control.participants[4] = p;
    p.device_id = 5;
    p.stage = "Active";
    g->ingress_control.participants[5] = p;
  }
  auto before = server.runtime->read()->ingress_control;
  struct Case {
    const char* body;
    unsigned status;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"command":" Confirm-Main ","device_id":4})", 500, "internal_error_persist_participants",
       "apply_main_confirmation participant persistence is not built yet"},
      {R"({"command":"START-PRESENTING","device_id":4})", 500,
       "internal_error_persist_participants",
       "apply_main_confirmation participant persistence is not built yet"},
      {R"({"command":"confirm_main_phase","device_id":5})", 409, "confirm_main_not_in_active_stage",
       "cannot confirm main for device 5 while stage is Active; expected active"},
      {R"({"command":"confirm_stage","device_id":6})", 409, "confirm_main_unknown_device",
       "cannot confirm main for unknown participant device 6"},
      {R"({"command":"confirm_main"})", 400, "missing_device_id",
       "device_id is required and must be between 0 and 65535"},
  };
  for (const auto& c : cases) {
    auto r = command(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    EXPECT_EQ((*doc)["command"].as_string(), "confirm_main");
    EXPECT_EQ((*doc)["errors"].as_array()[0]["code"].as_string(), c.code);
    EXPECT_EQ((*doc)["errors"].as_array()[0]["message"].as_string(), c.message);
  }
  EXPECT_EQ(server.runtime->read()->ingress_control, before);
  EXPECT_TRUE(ops.calls().empty());
}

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
  for (int i = 0; i < 100; ++i) k100 += "\xc3\xa9";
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
  EXPECT_EQ(ops.calls().size(), calls + 2);
  EXPECT_TRUE(
      server.state.idempotency->lookup("control-stage:3:main:" + k100, clock.now_ms()).has_value());
  clock.advance(30'000);
  post("/v1/control/devices/3/stage", keyed);
  EXPECT_EQ(ops.calls().size(), calls + 3);
}

TEST_F(ControlCommand, NotesRoutes) {
  auto r = post("/v1/control/devices/5/notes", R"({"text":"hello","device_id":1,"value":2})",
                {{"x-request-id", "n1"}});
  EXPECT_EQ(r.body, kOk);
  EXPECT_EQ(ops.calls().back(), R"(note {"device_id":5,"text":"hello","value":2} n1)");
  ops.answer = std::unexpected(ApiError{400, "note text is empty", "empty_note"});
  auto refused = post("/v1/control/notes", R"({"text":"","device_id":2,"source":"desk"})");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body,
            error_body("participant_note", "2", R"(,"device_id":2,"message":"note text is empty")",
                       "desk", R"("code":"empty_note")"));
}

// Until the participant operations are built, each row that needs one answers 501.
TEST(ControlCommandBuilt, RowsAwaitingTheirOperationAnswer501) {
  ServerFixture server;
  ASSERT_NE(server.start(), 0);
  auto r = server.request("POST", "/v1/control/command",
                          R"({"command":"move_active","device_id":1})", kJsonCt);
  EXPECT_EQ(r.status, 501u);
  EXPECT_EQ(
      r.body,
      error_body(
          "move_active", "1",
          R"(,"device_id":1,"message":"automated stage commands is not available in this build of the studio")",
          "external", R"("code":"not_implemented")"));
}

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

TEST_F(ControlCommand, QuestionnaireStatusRefusalsArePlainTextInOrder) {
  std::string k65;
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
    base::log::CaptureSink cap(base::log::Level::Debug);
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

// Until the participant persistence is built, an accepted ping answers its 500 and changes nothing.
TEST_F(ControlCommand, QuestionnaireStatusWithoutPersistenceChangesNothing) {
  auto before = server.runtime->read()->ingress_control;
  auto timeline = server.runtime->read()->timeline.size();
  std::string k128(128, 'k');
  auto r =
      post("/v1/control/devices/4/questionnaire_status",
           R"({"slot":" q3 ","state":"shown","answered_question_ids":["a"],"idempotency_key":")" +
               k128 + "\"}");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "apply_questionnaire_status participant persistence is not built yet");
  EXPECT_EQ(*r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(server.runtime->read()->ingress_control, before);
  EXPECT_EQ(server.runtime->read()->timeline.size(), timeline);
}

}  // namespace
}  // namespace tzor::ops_runtime::api
