// Questionnaire answers: the JSON rules on their own, then both routes against the real server
// with their stored rows, history, replay and failures; and one device driven through its life.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "api_test_support.hpp"
#include "participants/operations.hpp"
#include "participants/questionnaire_json.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/questionnaires.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;
namespace log = base::log;

const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Text that is not JSON marks the test failed and gives a default Value, so the checks that follow
// still run and show what they got.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}
std::string text(const Value& v) {
  return json::to_string(v);
}

// The mapping goes from a question's name to its options, and from each option to a field name.
// The question is replaced by one field per option, 1 if chosen and 0 if not. Options "d" and "e"
// yield no field, since one name is empty and the other is no string. In the first case
// ["a","c;Cough"] is cut to a and c, giving sym_a 1, sym_b 0 and sym_c 1, while "meta", which is
// not an object, stays as it is.
TEST(QuestionnaireJson, MergeJsonMapsExpandsNamedAnswers) {
  const Value mapping =
      parse(R"({"symptoms":{"a":"sym_a","b":"sym_b","c":"sym_c","d":"","e":5},"other":7})");
  struct Case {
    const char* name;
    const char* document;
    const char* want;
  } cases[] = {
      {"array of selections", R"({"meta":5,"page1":{"age":31,"symptoms":["a","c;Cough"]}})",
       R"({"meta":5,"page1":{"age":31,"sym_a":1,"sym_b":0,"sym_c":1}})"},
      {"not an array: all 0", R"({"page1":{"symptoms":"a"}})",
       R"({"page1":{"sym_a":0,"sym_b":0,"sym_c":0}})"},
      {"cut at ; and trimmed", R"({"p":{"symptoms":["  b ;label"]}})",
       R"({"p":{"sym_a":0,"sym_b":1,"sym_c":0}})"},
      {"an array document is untouched", R"([{"symptoms":["a"]}])", R"([{"symptoms":["a"]}])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(participants::merge_json_maps(parse(c.document), mapping)), c.want) << c.name;
  // Option keys are not trimmed; a later option key naming the same field wins.
  EXPECT_EQ(text(participants::merge_json_maps(parse(R"({"p":{"q":["x"]}})"),
                                               parse(R"({"q":{"x ":"f","y":"g"}})"))),
            R"({"p":{"f":0,"g":0}})");
  // Option x is not chosen and sets f to 0; y is chosen and then sets the same f to 1, which
  // stays.
  EXPECT_EQ(text(participants::merge_json_maps(parse(R"({"p":{"q":["y"]}})"),
                                               parse(R"({"q":{"x":"f","y":"f"}})"))),
            R"({"p":{"f":1}})");
  // No usable field name: the answer simply goes.
  EXPECT_EQ(text(participants::merge_json_maps(parse(R"({"p":{"q":["x"],"r":1}})"),
                                               parse(R"({"q":{"x":""}})"))),
            R"({"p":{"r":1}})");
  EXPECT_EQ(text(participants::merge_json_maps(parse(R"({"p":{"q":1}})"), Value::object())),
            R"({"p":{"q":1}})");
}

TEST(QuestionnaireJson, IdStatusAndDistanceHint) {
  const std::string refused =
      "questionnaire_id must be 1..=64 ASCII letters, digits, '.', '_' or '-'";
  // An id that is missing or blank is taken from the document when that has exactly one key. With
  // two keys there is no clear choice, and the result is no id rather than a refusal. An id taken
  // from a key must obey the same rule, so "a b" and the empty key are refused. 64 characters
  // still pass, 65 do not.
  struct IdCase {
    std::optional<std::string> id;
    const char* document;
    std::optional<std::string> want;  // "!" for the refusal
  } ids[] = {
      {"  pss10 ", "{}", "pss10"},
      {"   ", R"({"q-7.b_2":{}})", "q-7.b_2"},
      {std::nullopt, R"({"a":1,"b":2})", std::nullopt},
      {std::nullopt, R"({"a b":1})", "!"},
      {std::nullopt, R"({"":1})", "!"},
      {std::string(64, 'x'), "{}", std::string(64, 'x')},
      {std::string(65, 'x'), "{}", "!"},
      {"q/1", "{}", "!"},
  };
  for (const auto& c : ids) {
    auto r = participants::validate_questionnaire_id(c.id, parse(c.document));
    if (c.want == "!") {
      ASSERT_FALSE(r.has_value()) << c.document;
      EXPECT_EQ(r.error(), refused);
    } else {
      ASSERT_TRUE(r.has_value()) << c.document;
      EXPECT_EQ(*r, c.want) << c.document;
    }
  }
  // A missing or blank status counts as in_progress, so a client may leave it out.
  for (const char* s : {"in_progress", "in-process", "active", "started", "  ", ""})
    EXPECT_EQ(participants::normalize_questionnaire_status(std::string(s)), "in_progress") << s;
  EXPECT_EQ(participants::normalize_questionnaire_status(std::nullopt), "in_progress");
  for (const char* s : {"completed", "complete", " done ", "finished"})
    EXPECT_EQ(participants::normalize_questionnaire_status(std::string(s)), "completed") << s;
  // The status is trimmed but not lower-cased: "completed" is accepted and "Completed" is not. The
  // message quotes the trimmed form.
  EXPECT_EQ(participants::normalize_questionnaire_status(std::string(" Completed ")).error(),
            "invalid questionnaire status 'Completed', expected in_progress or completed");

  // The hint is read only from a string under q3 at the top level, so the number 175 and a nested
  // q3 both give none. The whole trimmed string has to be a finite number above 0 and within the
  // upper limit: "1.5e1" gives 15, while "12cm", "inf" and "301" give none.
  struct Hint {
    const char* payload;
    std::optional<float> want;
  } hints[] = {
      {R"({"q3":" 175 "})", 175.0f},          {R"({"q3":"1.5e1"})", 15.0f},
      {R"({"q3":175})", std::nullopt},        {R"({"q3":"0"})", std::nullopt},
      {R"({"q3":"-3"})", std::nullopt},       {R"({"q3":"301"})", std::nullopt},
      {R"({"q3":"inf"})", std::nullopt},      {R"({"q3":"12cm"})", std::nullopt},
      {R"({"p":{"q3":"12"}})", std::nullopt},
  };
  for (const auto& h : hints)
    EXPECT_EQ(participants::electrode_distance_hint(parse(h.payload)), h.want) << h.payload;
}

TEST(QuestionnaireJson, MergeAndProgress) {
  // Pages are merged question by question: q1 stays, q2 takes the new 3. A null in the newer
  // document is a value like others and overwrites p2.
  EXPECT_EQ(text(participants::merge_json_object(parse(R"({"p1":{"q1":1,"q2":2},"p2":1})"),
                                                 parse(R"({"p1":{"q2":3},"p2":null})"))),
            R"({"p1":{"q1":1,"q2":3},"p2":null})");
  // The merge goes no deeper than the question. Its answer is replaced as a whole, so r1 is lost
  // when only r2 is sent.
  EXPECT_EQ(text(participants::merge_json_object(parse(R"({"p1":{"grid":{"r1":1}}})"),
                                                 parse(R"({"p1":{"grid":{"r2":2}}})"))),
            R"({"p1":{"grid":{"r2":2}}})");
  // A newer document that is not an object cannot be merged and takes the place of the old one.
  EXPECT_EQ(text(participants::merge_json_object(parse(R"({"a":1})"), parse("[1]"))), "[1]");

  // An empty Value is accepted as the starting point, so the first answer needs no prepared
  // object.
  Value p = participants::questionnaire_progress_json(Value(), "q", "in_progress", 10);
  EXPECT_EQ(text(p), R"({"q":{"completed_at_ms":null,"questionnaire_id":"q","started_at_ms":10,)"
                     R"("status":"in_progress","updated_at_ms":10}})");
  // Completing sets completed_at_ms to the present 20 and keeps the start of 10.
  p = participants::questionnaire_progress_json(p, "q", "completed", 20);
  EXPECT_EQ(text(at(p, "q")), R"({"completed_at_ms":20,"questionnaire_id":"q","started_at_ms":10,)"
                              R"("status":"completed","updated_at_ms":20})");
  // Opening it again clears the completion time but still keeps the first start.
  p = participants::questionnaire_progress_json(p, "q", "in_progress", 30);
  EXPECT_TRUE(at(p, "q.completed_at_ms").is_null());
  EXPECT_EQ(at(p, "q.started_at_ms").as_unsigned(), 10u);
  // A stored start is kept if it is a whole number, even a negative one like -4. The 1.5 in the
  // next check is not, so the present time 9 replaces it.
  EXPECT_EQ(at(participants::questionnaire_progress_json(parse(R"({"q":{"started_at_ms":-4}})"),
                                                         "q", "x", 9),
               "q.started_at_ms")
                .as_negative(),
            -4);
  EXPECT_EQ(at(participants::questionnaire_progress_json(parse(R"({"q":{"started_at_ms":1.5}})"),
                                                         "q", "x", 9),
               "q.started_at_ms")
                .as_unsigned(),
            9u);
}

// Runs the real server under a fake clock that starts at 7,000,000 ms and moves only when a test
// advances it, so times in answers and rows can be compared exactly.
class QuestionnaireRoutes : public ::testing::Test {
 protected:
  QuestionnaireRoutes() : clock(7'000'000), scope(clock) {
    logger = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = logger;
    server.start();
  }
  Reply post(const std::string& body, const std::string& path = "/v1/control/questionnaires") {
    return server.request("POST", path, body, kJsonCt);
  }
  // For requests that must succeed: checks for 200, showing the body if not, and gives back the
  // parsed answer.
  Value ok(const std::string& body, const std::string& path = "/v1/control/questionnaires") {
    auto r = post(body, path);
    EXPECT_EQ(r.status, 200u) << r.body;
    return parse(r.body);
  }
  // Opens a new connection on each call, so a check reads what has been written and does not share
  // the server's connection.
  ops_store::Connection conn() {
    auto c = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
  // failed but runs on.
  void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql).has_value()) << sql; }
  // Lists up to 100 rows, newest first, so rows[0] is the latest answer.
  std::vector<ops_store::QuestionnaireSubmission> history() {
    auto list = ops_store::load_questionnaire_submissions(conn(), std::nullopt, 100);
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<ops_store::QuestionnaireSubmission>{};
  }
  // The namespace is needed: the member has the same name as the free function and would hide it.
  void expect_store_matches_live() { testing::expect_store_matches_live(conn(), server.runtime); }

  // The order of these members matters. scope is built from clock, so clock comes first, and
  // server is declared after both, so it is destroyed while the fake clock is still there.
  base::FakeClock clock;
  base::ScopedClock scope;
  ServerFixture server;
  std::shared_ptr<RecordingActivityLogger> logger;
};

// n three-byte characters.
std::string euros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xe2\x82\xac";
  return out;
}

TEST_F(QuestionnaireRoutes, RefusalsBeforeAnyChange) {
  // The second case has both a bad id and a bad status, and the id is the one reported. The key of
  // 43 euro signs takes 43 * 3 = 129 bytes, one over the limit of 128, so the limit counts bytes
  // although the message speaks of characters.
  struct Case {
    std::string body;
    std::string path;
    unsigned status;
    std::string error;
  } cases[] = {
      {R"({"questionnaire":{"a":1}})", "/v1/control/questionnaires", 400,
       R"({"code":"missing_device_id","message":"device_id is required and must be between 0 )"
       R"(and 65535"})"},
      {R"({"questionnaire_id":"q 1","status":"bad"})", "/v1/control/devices/4/questionnaire", 400,
       R"({"code":"invalid_questionnaire","device_id":4,"message":"questionnaire_id must be )"
       R"x(1..=64 ASCII letters, digits, '.', '_' or '-'"})x"},
      {R"({"device_id":4,"status":"submitted"})", "/v1/control/questionnaires", 400,
       R"({"code":"invalid_questionnaire","device_id":4,"message":"invalid questionnaire )"
       R"(status 'submitted', expected in_progress or completed"})"},
      {R"({"device_id":4,"idempotency_key":")" + euros(43) + "\"}", "/v1/control/questionnaires",
       400,
       R"({"code":"idempotency_key_too_long","device_id":4,"field":"idempotency_key",)"
       R"("max_length":128,"message":"idempotency_key exceeds 128 characters"})"},
  };
  for (const auto& c : cases) {
    auto r = post(c.body, c.path);
    EXPECT_EQ(r.status, c.status) << c.body;
    auto v = parse(r.body);
    EXPECT_EQ(text(at(v, "errors.0")), c.error);
    EXPECT_EQ(at(v, "command").as_string(), "questionnaire");
  }
  // The refused requests must not even leave an empty entry for device 4, nor a history row.
  EXPECT_TRUE(server.runtime->read()->ingress_control.participants.empty());
  EXPECT_TRUE(history().empty());
}

TEST_F(QuestionnaireRoutes, AnswersGatherAndProgressIsKeptWithTheWearer) {
  ASSERT_EQ(server
                .request("POST", "/v1/control/wearers",
                         R"({"device_id":2,"participant_id":"P5","wearer_name":"Ann"})", kJsonCt)
                .status,
            200u);
  // The body names device 9 and the path device 2; the path wins. The q3 answer "175" also fills
  // in the wearer's electrode distance.
  auto first = ok(R"({"device_id":9,"questionnaire":{"pss10":{"a":{"x":1}},"q3":"175"},)"
                  R"("questionnaire_id":"pss10","source":"tablet"})",
                  "/v1/control/devices/2/questionnaire");
  EXPECT_EQ(at(first, "device_id").as_unsigned(), 2u);
  EXPECT_EQ(text(at(first, "debug")),
            R"([{"code":"questionnaire_recorded","questionnaire_keys":["pss10","q3"],)"
            R"("ts_ms":7000000}])");
  EXPECT_EQ(at(first, "state.participant.wearer.electrode_distance_cm").as_double(), 175.0);
  clock.advance(10);
  auto second = ok(R"({"device_id":2,"questionnaire":{"pss10":{"a":{"y":2}}},)"
                   R"("questionnaire_id":"pss10","status":" done "})");
  // The answer shows the payload; the state gathers.
  EXPECT_EQ(text(at(second, "state.questionnaire")), R"({"pss10":{"a":{"y":2}}})");
  // The new {"y":2} replaces {"x":1} under "a", since merging stops at the question. q3, absent
  // from the second request, is kept.
  EXPECT_EQ(text(at(second, "state.participant.questionnaire")),
            R"({"pss10":{"a":{"y":2}},"q3":"175"})");
  // The start is still that of the first answer; the completion is 10 ms later, and " done " was
  // stored as completed.
  EXPECT_EQ(text(at(second, "state.questionnaire_progress.pss10")),
            R"({"completed_at_ms":7000010,"questionnaire_id":"pss10","started_at_ms":7000000,)"
            R"("status":"completed","updated_at_ms":7000010})");
  auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].completed_ms, 7'000'010);
  EXPECT_EQ(rows[0].participant_id, "P5");
  EXPECT_EQ(rows[1].source, "tablet");
  EXPECT_EQ(rows[1].completed_ms, std::nullopt);
  // The gathered answers are also kept under the participant's id, which is what lets them come
  // back after the device has had no wearer.
  auto kept = ops_store::load_participant_questionnaire_state(conn(), "P5");
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ(text((*kept)->answers), R"({"pss10":{"a":{"y":2}},"q3":"175"})");
  // The activity entry names the history row, so the row has to be written before the entry.
  EXPECT_NE(logger->events().back().find(R"("action":"questionnaire")"), std::string::npos);
  EXPECT_NE(
      logger->events().back().find(R"("submission_id":)" + std::to_string(rows[0].submission_id)),
      std::string::npos);
  expect_store_matches_live();

  // Another participant on the device brings back nothing of P5; P5 again brings the answers.
  ASSERT_EQ(
      server.request("POST", "/v1/control/wearers", R"({"device_id":2,"wearer_name":""})", kJsonCt)
          .status,
      200u);
  clock.advance(10);
  // P5 puts the device on again without sending any answers; those in this reply were loaded from
  // the store.
  auto back =
      parse(server
                .request("POST", "/v1/control/wearers",
                         R"({"device_id":2,"participant_id":"P5","wearer_name":"Ann"})", kJsonCt)
                .body);
  EXPECT_EQ(text(at(back, "state.participant.questionnaire")),
            R"({"pss10":{"a":{"y":2}},"q3":"175"})");
  expect_store_matches_live();
}

TEST_F(QuestionnaireRoutes, ReplayAndHistoryFailures) {
  // The key " k " is trimmed, so it equals the "k" of the next request. That request has other
  // answers and is still treated as a replay: nothing of it is stored, and the history stays at
  // one row.
  const std::string body =
      R"({"device_id":3,"questionnaire":{"b":1,"a":2},"idempotency_key":" k "})";
  auto first = ok(body);
  auto again = ok(R"({"device_id":3,"questionnaire":{"a":9},"idempotency_key":"k"})");
  EXPECT_TRUE(at(again, "idempotent_replay").as_bool());
  EXPECT_EQ(history().size(), 1u);
  // The label (here the smallest key, a) is part of the key: another id makes another one.
  ok(R"({"device_id":3,"questionnaire_id":"b","questionnaire":{"a":9},"idempotency_key":"k"})");
  EXPECT_EQ(history().size(), 2u);
  // After 30,001 ms the key is no longer remembered, so the same body is carried out again and
  // adds a third row.
  clock.advance(30'001);
  EXPECT_TRUE(at(ok(body), "idempotent_replay").is_null());
  EXPECT_EQ(history().size(), 3u);

  // Makes just the history insert fail, while the participant row can still be written.
  exec(
      "CREATE TRIGGER no_history BEFORE INSERT ON questionnaire_submission BEGIN SELECT "
      "RAISE(ABORT, 'history refused'); END");
  log::CaptureSink cap(log::Level::Warn);
  // The answers are saved before the history row, so a failed row gives a 200 with a warning, not
  // an error, and the client need not send them again.
  auto warned = ok(R"({"device_id":3,"questionnaire":{"c":1}})");
  ASSERT_EQ(at(warned, "warnings").as_array().size(), 1u);
  EXPECT_EQ(at(warned, "warnings.0.code").as_string(), "questionnaire_persistence_failed");
  EXPECT_TRUE(at(warned, "warnings.0.message")
                  .as_string()
                  .starts_with("questionnaire snapshot committed, but its history row failed to "
                               "persist: "));
  EXPECT_EQ(text(at(server.runtime->read()->ingress_control.participants.at(3).questionnaire, "c")),
            "1");
  // -1 takes the place of the id of the row that was not written.
  EXPECT_NE(logger->events().back().find(R"("submission_id":-1)"), std::string::npos);
  bool logged = false;
  for (const auto& r : cap.records())
    logged |= r.message.starts_with("failed to persist questionnaire submission for device 3: ");
  EXPECT_TRUE(logged);
  expect_store_matches_live();

  // A row changed behind the studio's back: 500, never cached, nothing changed.
  exec("UPDATE participant SET updated_ms = updated_ms + 3 WHERE device_id = 3");
  // Copied before the two failing requests so that the whole live state can be compared
  // afterwards.
  auto before = server.runtime->read()->ingress_control;
  const std::string keyed = R"({"device_id":3,"questionnaire":{"d":1},"idempotency_key":"z"})";
  // Sent twice with the same key: if the failure were remembered, the second request would come
  // back as a replay instead of being tried again.
  for (int i = 0; i < 2; ++i) {
    auto r = post(keyed);
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(at(parse(r.body), "errors.0.code").as_string(),
              "internal_error_persist_participants");
  }
  EXPECT_EQ(server.runtime->read()->ingress_control, before);
}

TEST_F(QuestionnaireRoutes, OneDeviceThroughItsLife) {
  auto& ops = *server.state.participant_operations;
  // Runs one coroutine to its end on the calling thread. co_spawn only queues it, so io.run() has
  // to come before get(), which would otherwise wait forever.
  auto run = [](auto task) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return fut.get();
  };
  // Each call also compares store and live state, so a step that leaves them apart fails at that
  // step.
  auto wear = [&](const std::string& body) {
    auto r = server.request("POST", "/v1/control/devices/6/wearer", body, kJsonCt);
    EXPECT_EQ(r.status, 200u) << r.body;
    expect_store_matches_live();
  };
  wear(R"({"participant_id":"P1","wearer_name":"Ada"})");
  // The commands take device 6 through its stages in this order, calling the operations object
  // directly instead of a route. The clock moves 1 ms before each, so the changes have different
  // times.
  for (const char* command : {"start_anticipation", "move_active", "move_recovery"}) {
    clock.advance(1);
    auto r = run(ops.apply_automated_stage_command(
        participants::AutomatedStageCommand{command, 6, ClientIdentity{"board", std::nullopt},
                                            std::nullopt},
        server.state, std::nullopt));
    ASSERT_TRUE(r.has_value()) << command;
    expect_store_matches_live();
  }
  // The roster record follows at the next mirror: recovery is registered and busy.
  clock.advance(1);
  // Sends the same wearer once more; nothing about the wearer changes, but the request writes the
  // stage reached so far to the roster.
  wear(R"({"participant_id":"P1","wearer_name":"Ada"})");
  auto p1 = *ops_store::list_participant_records(conn());
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].status, ParticipantStatus::Registered);
  EXPECT_EQ(p1[0].phase_status, PhaseStatus::Busy);

  documents::ParticipantNoteInput note;
  note.text = "calm";
  note.device_id = 6;
  ASSERT_TRUE(run(ops.apply_participant_note(note, server.state, std::nullopt)).has_value());
  expect_store_matches_live();
  ok(R"({"device_id":6,"questionnaire":{"pss10":{"a":1}}})");
  expect_store_matches_live();

  clock.advance(1);
  // An empty name takes the wearer off. The roster keeps P1 as done and without a device, while
  // the live entry for device 6 remains, back in preparation and with its notes gone.
  wear(R"({"wearer_name":""})");
  auto cleared = *ops_store::list_participant_records(conn());
  EXPECT_EQ(cleared[0].status, ParticipantStatus::Done);
  EXPECT_EQ(cleared[0].assigned_device_id, std::nullopt);
  auto live = server.runtime->read()->ingress_control.participants.at(6);
  EXPECT_EQ(live.stage, "preparation");
  EXPECT_TRUE(live.notes.empty());
}

// Eight threads each set up one device, then switch between five questionnaires sent through the
// server and five notes made through the second state. A change made from an outdated copy would
// wipe out another one, and the counts at the end would fall short.
TEST_F(QuestionnaireRoutes, ConcurrentChangesLoseNothing) {
  // A second listener on the same runtime state and store, as the studio runs an internal and an
  // external one.
  AppState second = AppState::create(server.runtime, server.store_path(), TextBroadcast(1024),
                                     TextBroadcast(64), nullptr, true);
  auto& ops = *second.participant_operations;
  // Threads add to this counter instead of asserting, and it is checked once after they have
  // joined. A failed comparison adds 1, a good one 0.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // d is captured by value below, because the loop goes on changing it while the threads run.
  for (std::uint16_t d = 1; d <= 8; ++d)
    threads.emplace_back([&, d] {
      const std::string id = "P" + std::to_string(d);
      auto r = server.request("POST", "/v1/control/wearers",
                              R"({"device_id":)" + std::to_string(d) + R"(,"participant_id":")" +
                                  id + R"(","wearer_name":"W"})",
                              kJsonCt);
      failures += r.status != 200;
      for (int i = 0; i < 5; ++i) {
        auto q = server.request("POST", "/v1/control/questionnaires",
                                R"({"device_id":)" + std::to_string(d) + R"(,"questionnaire":{"q)" +
                                    std::to_string(i) + R"(":1}})",
                                kJsonCt);
        failures += q.status != 200;
        // A new context for each note, since one whose run() has returned must be restarted before
        // it can run again.
        boost::asio::io_context io;
        documents::ParticipantNoteInput note;
        note.text = "n" + std::to_string(i);
        note.device_id = d;
        auto fut = boost::asio::co_spawn(io, ops.apply_participant_note(note, second, std::nullopt),
                                         boost::asio::use_future);
        io.run();
        failures += !fut.get().has_value();
      }
    });
  // All threads must have ended before the counter and the live state are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto live = server.runtime->read()->ingress_control.participants;
  ASSERT_EQ(live.size(), 8u);
  for (const auto& [d, p] : live) {
    // Each device must hold notes n0 to n4 and the questions q0 to q4, five of each.
    EXPECT_EQ(p.notes.size(), 5u) << d;
    EXPECT_EQ(p.questionnaire.as_object().size(), 5u) << d;
    EXPECT_EQ(p.wearer->wearer_id, "P" + std::to_string(d));
  }
  // Last, the stored rows must agree with the live state, so no write may have reached only one of
  // them.
  expect_store_matches_live();
}

}  // namespace
}  // namespace tzor::ops_runtime::api
