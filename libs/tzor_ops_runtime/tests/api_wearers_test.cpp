// The wearer routes against the real server: refusals, assignment and clear with their stored
// rows, roster mirror, audit and activity entries, replay, and the failures after admission.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "api_test_support.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/buckets.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"
#include "tzor/ops_store/study.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;
namespace log = base::log;

// Sent with every request in these tests, whether it goes through post() or straight to
// server.request, so the server is always told that the body is JSON.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Keeps the order of the answer's warnings. The tests compare the result with a whole vector, so a
// missing, extra or reordered warning fails them.
std::vector<std::string> codes(const Value& answer) {
  std::vector<std::string> out;
  for (const auto& w : at(answer, "warnings").as_array()) out.push_back(at(w, "code").as_string());
  return out;
}

// Each test gets its own server under a fake clock and drives it over HTTP. It then looks at the
// same facts from three sides: the JSON answer, the rows read through a separate store connection,
// and the live state in server.runtime. Time moves for the code under test when a test calls
// clock.advance(), so revisions and timestamps can be checked as exact numbers.
class Wearers : public ::testing::Test {
 protected:
  // The start time of 5'000'000 ms comes back in the tests as ts_ms and as assignment_revision.
  // The recording logger has to be in server.state before start(), so that no request is served
  // with a different one.
  Wearers() : clock(5'000'000), scope(clock) {
    logger = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = logger;
    server.start();
  }

  // The default path takes the device from device_id in the body. Tests that pass
  // /v1/control/devices/N/wearer name the device in the path and leave it out of the body.
  Reply post(const std::string& body, std::string path = "/v1/control/wearers") {
    return server.request("POST", path, body, kJsonCt);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a status
  // other than 200 the failure is recorded and the body is still parsed, and a body that is not
  // JSON gives a default Value.
  Value ok(const std::string& body) {
    auto r = post(body);
    EXPECT_EQ(r.status, 200u) << r.body;
    auto v = json::parse(r.body);
    return v ? *v : Value();
  }
  // Opens a new connection to the server's own store file on each call, so a test reads what the
  // server has committed and not what it merely holds in memory.
  ops_store::Connection conn() {
    auto c = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // Without the schema step, which would bring back a table a test has moved away.
  ops_store::Connection raw_conn() {
    auto c = ops_store::open_store_without_schema(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // A failed ASSERT leaves this helper but not the test that called it. The SQL text is added to
  // the message, which tells the calls apart.
  void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql).has_value()) << sql; }
  void raw_exec(const std::string& sql) { ASSERT_TRUE(raw_conn().exec(sql).has_value()) << sql; }
  void expect_store_matches_live() { testing::expect_store_matches_live(conn(), server.runtime); }
  // Gives nullopt both when the id has no roster record and when the list cannot be read, but the
  // second case also fails the test through the EXPECT. The match is on the exact id.
  std::optional<ops_store::ParticipantRecord> record(std::string_view id) {
    auto records = ops_store::list_participant_records(conn());
    EXPECT_TRUE(records.has_value());
    if (records)
      for (auto& r : *records)
        if (r.participant_id == id) return r;
    return std::nullopt;
  }
  // Used as a before and after pair around a request, so the tests depend on whether the count
  // changed and not on its absolute value.
  std::size_t session_events() { return ops_store::list_session_events(conn(), 1)->size(); }

  // The order of these members matters. The scope takes the clock and must come after it, and
  // since members are destroyed in reverse order, the server goes down while the fake clock is
  // still in place.
  base::FakeClock clock;
  base::ScopedClock scope;
  ServerFixture server;
  std::shared_ptr<RecordingActivityLogger> logger;
};

TEST_F(Wearers, RefusalsAnswerTheControlErrorBody) {
  // The expected error is compared as whole JSON text, so wording, key order and the set of keys
  // all count. The 97-character case sends a blank followed by 97 letters and expects the message
  // to say 97, not 98, which shows that the outer blank is dropped before counting. The first case
  // expects no device_id in its error, since none was sent.
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string error;  // the one error entry
  } cases[] = {
      {"no device", R"({"wearer_name":"A"})", 400,
       R"({"code":"missing_device_id","message":"device_id is required and must be between 0 )"
       R"(and 65535"})"},
      {"key of 129 bytes", R"({"device_id":2,"idempotency_key":")" + std::string(129, 'k') + "\"}",
       400,
       R"({"code":"idempotency_key_too_long","device_id":2,"field":"idempotency_key",)"
       R"("max_length":128,"message":"idempotency_key exceeds 128 characters"})"},
      {"name of 97 characters", R"({"device_id":2,"wearer_name":" )" + std::string(97, 'a') + "\"}",
       400,
       R"({"code":"wearer_name_too_long","device_id":2,"field":"wearer_name","max_length":96,)"
       R"("message":"wearer_name is 97 characters, exceeds the 96-character limit (field )"
       R"x('wearer_name', max 96)"})x"},
      {"name without printable ASCII", R"({"device_id":2,"wearer_name":"\u00e9\u00e9"})", 400,
       R"({"code":"invalid_wearer_name","device_id":2,"field":"wearer_name",)"
       R"("message":"wearer_name has no printable ASCII characters"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status);
    auto v = json::parse(r.body);
    // Must stop the test here, because the checks below dereference v.
    ASSERT_TRUE(v.has_value()) << r.body;
    // at() takes a dotted path in which a number picks an array element, so errors.0 is the first
    // entry of the errors array.
    EXPECT_EQ(json::to_string(at(*v, "errors.0")), c.error);
    EXPECT_EQ(at(*v, "command").as_string(), "assign_wearer");
    EXPECT_FALSE(at(*v, "ok").as_bool());
  }
  // 128 bytes and 96 characters pass.
  auto passed = post(R"({"device_id":2,"wearer_name":")" + std::string(96, 'a') +
                     R"(","idempotency_key":")" + std::string(128, 'k') + "\"}");
  EXPECT_EQ(passed.status, 200u) << passed.body;
  // The accepted assignment must also have reached the live state, not just been answered with
  // 200.
  EXPECT_TRUE(server.runtime->read()->ingress_control.participants.empty() == false);
}

// Follows one assignment through each place it leaves a trace: the answer, the roster record, the
// study information, the activity log and the UI sink. It then repeats the assignment with fewer
// fields to show which values are kept and which are not.
TEST_F(Wearers, AssignMirrorsTheRosterAndAnswersWithTheCanonicalRecord) {
  auto a = ok(R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada","queue_position":2,)"
              R"("electrode_distance_cm":12,"metadata":"abc","source":"board"})");
  EXPECT_TRUE(codes(a).empty());
  // The plain string "abc" sent as metadata is wrapped: it ends up under value, next to a
  // profile_image_url that is null because none was sent.
  EXPECT_EQ(json::to_string(at(a, "state.metadata")),
            R"({"profile_image_url":null,"value":"abc"})");
  // The uid is generated by the server, so the test keeps the one from the answer and expects the
  // same text in the nested wearer, in the roster record and after the second assignment.
  const std::string uid = at(a, "state.participant.participant_uid").as_string();
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_EQ(at(a, "state.participant.wearer.participant_uid").as_string(), uid);
  EXPECT_EQ(at(a, "state.canonical_participant.participant_id").as_string(), "P7");
  // ts_ms is the fake clock's start time, and queue_position is the 2 from the request.
  EXPECT_EQ(json::to_string(at(a, "debug")),
            R"([{"code":"wearer_assignment_processed","queue_position":2,"stage":"preparation",)"
            R"("ts_ms":5000000,"wearer_id":"P7"}])");
  auto r = record("P7");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->participant_uid, uid);
  EXPECT_EQ(r->display_name, "Ada");
  EXPECT_EQ(r->assigned_device_id, 3);
  EXPECT_EQ(r->status, ParticipantStatus::Registered);
  // The revision is the clock time of the assignment, which is what makes the later check for a
  // kept revision possible.
  EXPECT_EQ(r->assignment_revision, 5'000'000);
  // The electrode distance reached the study information as "12".
  auto info = ops_store::load_participant_study_info(conn(), "P7");
  ASSERT_TRUE(info.has_value() && info->has_value()) << json::to_string(at(a, "state.participant"));
  EXPECT_EQ((*info)->electrode_distance, "12");
  auto activity = logger->events();
  // Stops the test unless there are exactly two entries, as both are indexed below. Their order is
  // part of the check: the participant is rostered first, then reported as assigned.
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_NE(activity[0].find(R"("action":"participant_rostered")"), std::string::npos);
  EXPECT_NE(activity[0].find(R"("kind":"created")"), std::string::npos);
  EXPECT_NE(activity[1].find(R"("action":"wearer_assigned")"), std::string::npos);
  EXPECT_NE(activity[1].find(R"("metadata":{"profile_image_url":null,"value":"abc"})"),
            std::string::npos);
  EXPECT_EQ(server.sink->payloads("participants/updated").size(), 1u);
  expect_store_matches_live();

  // Again on the same device: same uid, revision kept, a roster update.
  clock.advance(5);
  // The clock now stands at 5'000'005, so a newly issued revision would differ from the 5'000'000
  // expected below.
  auto again = ok(R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada B"})");
  // The queue position is not carried over: the first request sent 2, this one leaves it out, and
  // the answer warns about it. The electrode distance is left out as well but keeps its 12.
  EXPECT_EQ(codes(again), std::vector<std::string>{"queue_position_not_set"});
  EXPECT_EQ(at(again, "state.participant.participant_uid").as_string(), uid);
  EXPECT_EQ(at(again, "state.participant.wearer.electrode_distance_cm").as_double(), 12.0);
  EXPECT_EQ(record("P7")->assignment_revision, 5'000'000);
  EXPECT_EQ(record("P7")->display_name, "Ada B");
  expect_store_matches_live();
}

// One long sequence on device 4 in which each step builds on the roster and live state left by the
// one before, so the steps cannot be reordered or taken out singly.
TEST_F(Wearers, ADeviceDrivenThroughItsLife) {
  ok(R"({"device_id":4,"participant_id":"P1","wearer_name":"Ada","study_id":"S1"})");
  // A name match keeps the participant.
  auto same = ok(R"({"device_id":4,"wearer_name":"ADA "})");
  EXPECT_EQ(at(same, "state.participant.wearer.wearer_id").as_string(), "P1");
  expect_store_matches_live();

  // Another participant: preparation, no notes, inherits the study id.
  clock.advance(1);
  auto other = ok(R"({"device_id":4,"participant_id":"P2","wearer_name":"Bo"})");
  // P1's roster record still holds the device, so P2's mirror is refused.
  EXPECT_EQ(codes(other),
            (std::vector<std::string>{"roster_sync_mirror_failed", "queue_position_not_set"}));
  EXPECT_EQ(at(other, "state.participant.stage").as_string(), "preparation");
  EXPECT_EQ(at(other, "state.participant.wearer.study_id").as_string(), "S1");
  // The uid belongs to the participant and not to the device, so a new wearer on the same device
  // must not take over P1's.
  EXPECT_NE(at(other, "state.participant.participant_uid").as_string(),
            at(same, "state.participant.participant_uid").as_string());
  expect_store_matches_live();

  // Clear, then P2 again, then clear: the record ends done without device, the uid forgotten.
  clock.advance(1);
  // A name made of blanks clears the device, as the empty name does further down. The missing
  // queue position is reported on a clear too, after wearer_cleared.
  auto cleared = ok(R"({"device_id":4,"wearer_name":"  "})");
  EXPECT_EQ(codes(cleared), (std::vector<std::string>{"wearer_cleared", "queue_position_not_set"}));
  EXPECT_FALSE(at(cleared, "state.participant.wearer").is_object());
  // P2 was worn but never rostered on device 4, so clearing P2 left P1's roster record holding the
  // device. Without this unassign the next assignment of P2 would again answer with
  // roster_sync_mirror_failed.
  ASSERT_EQ(server
                .request("POST", "/v1/participants", R"({"op":"unassign","participant_id":"P1"})",
                         kJsonCt)
                .status,
            200u);
  clock.advance(1);
  // The absence of roster_sync_mirror_failed is the point here: with P1 off the device the mirror
  // goes through, and P2's record gets device 4.
  EXPECT_EQ(codes(ok(R"({"device_id":4,"participant_id":"P2","wearer_name":"Bo"})")),
            std::vector<std::string>{"queue_position_not_set"});
  EXPECT_EQ(record("P2")->assigned_device_id, 4);
  clock.advance(1);
  ok(R"({"device_id":4,"wearer_name":""})");
  auto p2 = record("P2");
  ASSERT_TRUE(p2.has_value());
  EXPECT_EQ(p2->status, ParticipantStatus::Done);
  EXPECT_EQ(p2->assigned_device_id, std::nullopt);
  // The live uid map must drop P2 as well, although its roster record stays in the store with
  // status Done.
  EXPECT_EQ(server.runtime->read()->participant_uids.count("P2"), 0u);
  EXPECT_NE(logger->events().back().find(R"("action":"wearer_cleared")"), std::string::npos);
  expect_store_matches_live();
}

// Regression: the board re-sends its wearer before every stage move, and a wearer known by name
// only was taken for another participant each time, so every move started from "preparation".
TEST_F(Wearers, ReSendingTheWearerAsItStandsKeepsTheStageAndWritesNothing) {
  // The cases show how a wearer is recognised. With an id in the request the id decides: P7
  // followed by P8 starts again at preparation although both are named Gus. Without an id the name
  // is enough: P6 sent again as plain "Cy" stays in anticipation. A new queue place is written but
  // does not touch the stage.
  struct Case {
    const char* name;
    std::string first;  // the wearer assigned, then moved to anticipation
    std::string again;  // sent before the next move
    std::string stage;  // the stage the device then holds
    bool written;       // a new revision, audit entry and wearer activity entry
  } cases[] = {
      {"name only, the same", R"({"wearer_name":"Ann","queue_position":1})",
       R"({"wearer_name":"Ann","queue_position":1})", "anticipation", false},
      {"with its id, the same", R"({"participant_id":"P5","wearer_name":"Bea"})",
       R"({"participant_id":"P5","wearer_name":"Bea"})", "anticipation", false},
      {"with its id, the name alone", R"({"participant_id":"P6","wearer_name":"Cy"})",
       R"({"wearer_name":"Cy","queue_position":2})", "anticipation", true},
      {"name only, a new queue place", R"({"wearer_name":"Di","queue_position":1})",
       R"({"wearer_name":"Di","queue_position":3})", "anticipation", true},
      {"name only, another name", R"({"wearer_name":"Ed"})", R"({"wearer_name":"Flo"})",
       "preparation", true},
      {"another id", R"({"participant_id":"P7","wearer_name":"Gus"})",
       R"({"participant_id":"P8","wearer_name":"Gus"})", "preparation", true},
  };
  // Raised before use, so the six cases run on devices 21 to 26 and none of them meets a wearer
  // left by another.
  std::uint16_t device = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++device;
    const std::string path = "/v1/control/devices/" + std::to_string(device) + "/wearer";
    ASSERT_EQ(post(c.first, path).status, 200u);
    // Moves the device out of preparation first. Otherwise a stage wrongly reset to preparation
    // would look the same as a stage that was kept.
    ASSERT_EQ(server
                  .request("POST", "/v1/control/command",
                           R"({"command":"start_anticipation","device_id":)" +
                               std::to_string(device) + "}",
                           kJsonCt)
                  .status,
              200u);
    // Without this step a rewritten record could carry the same updated_ms as the old one, and the
    // write would go unnoticed.
    clock.advance(7);
    // A copy, not a reference, so it keeps the old values while the request below changes the live
    // state.
    const auto before = server.runtime->read()->ingress_control.participants.at(device);
    const auto events = session_events();
    // Counts wearer_assigned entries alone, since the log also receives entries for other actions.
    // It reads the logger anew on each call, so it can serve before and after the request.
    auto assigned = [&] {
      std::size_t n = 0;
      for (const auto& e : logger->events())
        if (e.find(R"("action":"wearer_assigned")") != std::string::npos) ++n;
      return n;
    };
    const auto activity = assigned();
    auto r = post(c.again, path);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto after = server.runtime->read()->ingress_control.participants.at(device);
    EXPECT_EQ(after.stage, c.stage);
    // The comparisons with c.written test both directions: an unchanged wearer must leave the
    // revision, the session events and the activity log alone, and a changed one must show up in
    // all three.
    EXPECT_EQ(after.updated_ms != before.updated_ms, c.written);
    EXPECT_EQ(session_events() != events, c.written);
    EXPECT_EQ(assigned() != activity, c.written);
    EXPECT_EQ(at(*json::parse(r.body), "state.participant.stage").as_string(), c.stage);
    expect_store_matches_live();
  }
}

// The board's road: a wearer sent before each move, and each move recorded from the stage it
// left, through to offboarding.
TEST_F(Wearers, MovesBetweenReSentWearersRecordTheStagesGoneThrough) {
  // The same text is sent before every move. It has no participant id, so the wearer can be
  // recognised by name alone.
  const std::string wearer = R"({"wearer_name":"Ann","queue_position":1})";
  const std::string path = "/v1/control/devices/9/wearer";
  ASSERT_EQ(post(wearer, path).status, 200u);
  // The four commands lead from preparation to offboarding one stage at a time. The wearer goes
  // first in each round, so a reset of the stage would show as a wrong "from" in the recorded
  // moves.
  for (std::string command :
       {"start_anticipation", "move_active", "move_cooldown", "move_offboarding"}) {
    SCOPED_TRACE(command);
    clock.advance(1000);
    ASSERT_EQ(post(wearer, path).status, 200u);
    auto r = server.request("POST", "/v1/control/command",
                            R"({"command":")" + command + R"(","device_id":9})", kJsonCt);
    EXPECT_EQ(r.status, 200u) << r.body;
  }
  std::vector<std::string> moves;
  const auto events = ops_store::list_session_events(conn(), 1);
  ASSERT_TRUE(events.has_value());
  for (const auto& e : *events)
    if (e.kind == "phase_change")
      moves.push_back(at(e.value, "from").as_string() + ">" + at(e.value, "to").as_string());
  // Sorted so that the test does not depend on the order in which the store lists its events. The
  // pairs themselves still prove the path, as each "to" is the "from" of the next move.
  std::sort(moves.begin(), moves.end());
  EXPECT_EQ(moves, (std::vector<std::string>{"active>cooldown", "anticipation>active",
                                             "cooldown>offboarding", "preparation>anticipation"}));
  std::vector<std::string> buckets;
  const auto session = server.runtime->read()->session.id;
  // Four buckets with a count of 1 are expected, one for each stage the device has left.
  // Offboarding has none, because the device is still in it.
  const auto stored = ops_store::load_phase_score_buckets(conn(), session, 9);
  ASSERT_TRUE(stored.has_value());
  for (const auto& b : *stored) buckets.push_back(b.stage + ":" + std::to_string(b.count));
  std::sort(buckets.begin(), buckets.end());
  EXPECT_EQ(buckets, (std::vector<std::string>{"active:1", "anticipation:1", "cooldown:1",
                                               "preparation:1"}));
}

// Regression: only a wearer's mirror moved the roster, so a participant whose stages were moved
// without a wearer sent again stayed registered (upcoming) after offboarding.
TEST_F(Wearers, TheRosterFollowsEveryStageMove) {
  // The wearer is sent this one time. From here on stage commands alone must move the roster
  // record.
  ASSERT_EQ(
      post(R"({"participant_id":"P9","wearer_name":"Ann"})", "/v1/control/devices/9/wearer").status,
      200u);
  // The roster has fewer states than the device has stages. Anticipation still counts as
  // Registered and differs only in its phase, Starting, while active and cooldown both read as
  // Active and Busy.
  struct Step {
    const char* command;
    ParticipantStatus status;
    PhaseStatus phase;
  } steps[] = {
      {"start_anticipation", ParticipantStatus::Registered, PhaseStatus::Starting},
      {"move_active", ParticipantStatus::Active, PhaseStatus::Busy},
      {"move_cooldown", ParticipantStatus::Active, PhaseStatus::Busy},
      {"move_offboarding", ParticipantStatus::Done, PhaseStatus::Done},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    clock.advance(1000);
    auto r =
        server.request("POST", "/v1/control/command",
                       std::string(R"({"command":")") + s.command + R"(","device_id":9})", kJsonCt);
    ASSERT_EQ(r.status, 200u) << r.body;
    // Status 200 is not enough here: on the wearer routes a refused roster mirror comes as a
    // warning inside a successful answer, so the body is searched for that code as well.
    EXPECT_EQ(r.body.find("roster_sync_mirror_failed"), std::string::npos) << r.body;
    const auto stored = record("P9");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, s.status);
    EXPECT_EQ(stored->phase_status, s.phase);
    // The device stays on the record even when the status reaches Done. That differs from clearing
    // the wearer, which ends in Done with no device.
    EXPECT_EQ(stored->assigned_device_id, 9);
    // The live roster must follow along with the stored record, not just after a reload.
    EXPECT_EQ(server.runtime->read()->roster.at("P9").status, s.status);
  }
}

// The first request sends its key as " k1 " and the replay sends "k1", so blanks around the key do
// not count.
TEST_F(Wearers, ReplayWithinThirtySecondsOnly) {
  const std::string body =
      R"({"device_id":5,"participant_id":"P3","wearer_name":"Cy","idempotency_key":" k1 "})";
  auto first = ok(body);
  auto events = session_events();
  // The body asks for another participant, yet the state of the first answer comes back and no
  // session event is added. Device and key decide on a replay, not the content.
  auto replay =
      ok(R"({"device_id":5,"participant_id":"P4","wearer_name":"Di","idempotency_key":"k1"})");
  EXPECT_TRUE(at(replay, "idempotent_replay").as_bool());
  EXPECT_EQ(at(replay, "state"), at(first, "state"));
  EXPECT_EQ(session_events(), events);
  // Another device is another key.
  ok(R"({"device_id":6,"participant_id":"P4","wearer_name":"Di","idempotency_key":"k1"})");
  // One millisecond past thirty seconds, so the stored answer no longer applies and the same body
  // is carried out again.
  clock.advance(30'001);
  auto rerun = ok(body);
  EXPECT_TRUE(at(rerun, "idempotent_replay").is_null());
  // Failures are never replayed.
  const std::string dup =
      R"({"device_id":7,"participant_id":"P3","wearer_name":"Cy","idempotency_key":"k2"})";
  // P3 is still worn on device 5, so giving the same id to device 7 is a conflict.
  EXPECT_EQ(post(dup).status, 409u);
  EXPECT_EQ(post(dup).status, 409u);
}

TEST_F(Wearers, DuplicateHoldersAndUidIdentity) {
  ok(R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada"})");
  // The stage is changed in the store and in the live state together, so that the two still agree.
  // It then appears in the text of the refusal, "held by device 3 in stage active".
  exec("UPDATE participant SET stage = 'active' WHERE device_id = 3");
  {
    // The inner block ends this write access before the next request needs the runtime.
    auto g = server.runtime->write();
    g->ingress_control.participants[3].stage = "active";
  }
  auto r = post(R"({"device_id":5,"participant_id":"P7","wearer_name":"Ada"})");
  EXPECT_EQ(r.status, 409u);
  auto v = json::parse(r.body);
  EXPECT_EQ(json::to_string(at(*v, "errors.0")),
            R"x({"code":"wearer_participant_id_duplicate","device_id":5,)x"
            R"x("field":"wearer_id (participant_id)","message":"participant_id P7 is already )x"
            R"x(held by device 3 in stage active"})x");
  // An id that is no valid participant id takes no part in the duplicate test and gets no uid.
  for (int device : {8, 10}) {
    auto spaced = ok(R"({"device_id":)" + std::to_string(device) +
                     R"(,"participant_id":"P 7","wearer_name":"Ada"})");
    // The id is kept on the wearer just as it was sent, blank included, even though it gets no uid
    // and, as checked below, no roster record.
    EXPECT_EQ(at(spaced, "state.participant.wearer.wearer_id").as_string(), "P 7");
    EXPECT_TRUE(at(spaced, "state.participant.participant_uid").is_null());
  }
  EXPECT_FALSE(record("P 7").has_value());

  // A roster participant keeps its uid when first worn.
  ASSERT_EQ(server
                .request("POST", "/v1/participants",
                         R"({"op":"create","participant_id":"P9","display_name":"Ed"})", kJsonCt)
                .status,
            200u);
  // Read before the participant is worn, so the check below compares with the uid given at
  // creation and not with one that the assignment might have replaced.
  const std::string roster_uid = record("P9")->participant_uid;
  auto worn = ok(R"({"device_id":9,"participant_id":"P9","wearer_name":"Ed"})");
  EXPECT_EQ(at(worn, "state.participant.participant_uid").as_string(), roster_uid);
  expect_store_matches_live();
}

TEST_F(Wearers, FailuresBeforeTheCommitLeaveStoreAndLiveStateAsTheyWere) {
  ok(R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada"})");
  // Taken once, before the loop. None of the cases may change the live state, so they are all
  // compared with this one copy.
  auto before = server.runtime->read()->ingress_control;
  // Each setup breaks one step. The first body carries an electrode distance because that is what
  // makes study information get written. The second sets updated_ms to 1 while the live state
  // holds 5'000'000, hence the revision conflict. The third computes abs() of the smallest 64-bit
  // integer, which has no positive counterpart, and uses device 11 and P8 so that a new uid lookup
  // is needed.
  struct Case {
    const char* name;
    std::string setup;
    std::string undo;
    std::string body;
    std::string code;
    std::string message_start;
  } cases[] = {
      {"study information refused",
       "CREATE TRIGGER no_info BEFORE INSERT ON participant_study_info BEGIN SELECT "
       "RAISE(ABORT, 'info refused'); END",
       "DROP TRIGGER no_info",
       R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada","electrode_distance_cm":9})",
       "internal_error_persist_participants", "persist participant study info failed: "},
      {"row changed behind the studio's back", "UPDATE participant SET updated_ms = 1", "",
       R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada","queue_position":4})",
       "internal_error_persist_participants",
       "apply_wearer_assignment participant persistence failed: participant 3 revision "
       "conflict"},
      // A view in the roster table's place whose every read fails (integer overflow).
      {"uid lookup fails",
       "ALTER TABLE participant_record RENAME TO roster_away; CREATE VIEW participant_record AS "
       "SELECT * FROM roster_away WHERE abs(-9223372036854775807 - 1)",
       "DROP VIEW participant_record; ALTER TABLE roster_away RENAME TO participant_record",
       R"({"device_id":11,"participant_id":"P8","wearer_name":"Bo"})",
       "internal_error_participant_uid_alloc", "allocate_or_reuse_participant_uid failed for P8: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw_exec(c.setup);
    // Read after the setup and not before it, because a setup may itself change participant rows,
    // as the updated_ms case does.
    auto stored_before = ops_store::load_participants(raw_conn());
    auto r = post(c.body);
    EXPECT_EQ(r.status, 500u);
    auto v = json::parse(r.body);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(at(*v, "errors.0.code").as_string(), c.code);
    // Just the start of the message is compared, so the detail that follows it can vary.
    EXPECT_TRUE(at(*v, "errors.0.message").as_string().starts_with(c.message_start))
        << at(*v, "errors.0.message").as_string();
    EXPECT_EQ(server.runtime->read()->ingress_control, before);
    auto stored_after = ops_store::load_participants(raw_conn());
    ASSERT_TRUE(stored_before.has_value() && stored_after.has_value());
    EXPECT_EQ(*stored_after, *stored_before);
    // Undone so that the next case meets its own failure and not this one. The updated_ms case has
    // nothing to undo: its changed row stays, and the case after it works on another device.
    if (!c.undo.empty()) raw_exec(c.undo);
  }
}

TEST_F(Wearers, FailuresAfterTheCommitAreWarnings) {
  // The trigger stays for the whole test, so audit_persistence_failed is expected from the
  // assignment and from the clear at the end.
  exec(
      "CREATE TRIGGER no_events BEFORE INSERT ON session_event BEGIN SELECT RAISE(ABORT, "
      "'events refused'); END");
  // Device 5 is rostered to P9, so P7's mirror onto it is refused.
  ASSERT_EQ(server
                .request("POST", "/v1/participants",
                         R"({"op":"create","participant_id":"P9","display_name":"Ed",)"
                         R"("assigned_device_id":5})",
                         kJsonCt)
                .status,
            500u);  // its own session event is refused too; the record is stored
  // Set up after the P9 request, so the counts of 1 below belong to the assignment alone.
  log::CaptureSink cap(log::Level::Warn);
  auto a = ok(R"({"device_id":5,"participant_id":"P7","wearer_name":"Ada","queue_position":1})");
  // The order follows the work done after the commit: the roster mirror is tried first, the audit
  // entry second, and the failure of one does not stop the other.
  EXPECT_EQ(codes(a),
            (std::vector<std::string>{"roster_sync_mirror_failed", "audit_persistence_failed"}));
  EXPECT_EQ(at(a, "warnings.0.message").as_string(),
            "wearer assigned, but the roster mirror failed: device 5 is already rostered to "
            "participant P9");
  EXPECT_EQ(at(a, "warnings.0.participant_id").as_string(), "P7");
  // The assignment itself stands although both later steps failed, which is why the answer is 200
  // with warnings.
  EXPECT_EQ(server.runtime->read()->ingress_control.participants.at(5).wearer->wearer_id, "P7");
  EXPECT_EQ(
      cap.count(log::Level::Warn, "roster sync mirror failed after wearer mutation committed"), 1u);
  EXPECT_EQ(cap.count(log::Level::Warn, "audit write failed after wearer mutation committed"), 1u);
  // The activity entry still goes out.
  EXPECT_NE(logger->events().back().find(R"("action":"wearer_assigned")"), std::string::npos);

  // A previous wearer whose id is not a valid participant id (as an earlier studio could store
  // it) is skipped by the clear mirror.
  ok(R"({"device_id":6,"participant_id":"P6","wearer_name":"Ada"})");
  // The id is replaced in the store and in the live state alike, so the clear finds the same
  // previous wearer in both.
  exec("UPDATE participant SET wearer_id = 'P 7' WHERE device_id = 6");
  server.runtime->write()->ingress_control.participants.at(6).wearer->wearer_id = "P 7";
  // A request without any wearer_name is a clear too, just like one with an empty or blank name.
  auto cleared = ok(R"({"device_id":6})");
  EXPECT_EQ(codes(cleared), (std::vector<std::string>{"roster_clear_mirror_skipped_invalid_id",
                                                      "audit_persistence_failed", "wearer_cleared",
                                                      "queue_position_not_set"}));
}

TEST_F(Wearers, TheStreamSeesTheAuditBeforeTheControlEvent) {
  WsClient ws(server.port(), "/v1/stream");
  ASSERT_TRUE(ws.read().has_value());  // the first snapshot
  // Having the snapshot does not yet prove that the stream is subscribed to events. Posting before
  // a receiver is counted could publish the events with nobody listening.
  ASSERT_TRUE(eventually([&] { return server.state.event_tx->receiver_count() >= 1; }));
  ok(R"({"device_id":3,"participant_id":"P7","wearer_name":"Ada"})");
  std::vector<std::string> kinds;
  // Stops at the control event, or when a read yields nothing more. Messages that are not JSON or
  // have no kind are skipped.
  while (auto m = ws.read()) {
    auto v = json::parse(*m);
    if (!v || !v->find("kind")) continue;
    kinds.push_back(v->find("kind")->as_string());
    if (kinds.back() == "ingress.control") break;
  }
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "ingress.control");
  // The loop ends at ingress.control, which makes it the last entry, so finding session.event
  // anywhere in the list proves that the audit came first.
  auto audit = std::find(kinds.begin(), kinds.end(), "session.event");
  ASSERT_NE(audit, kinds.end());
  // The roster mirror's participants/updated went to the UI before the audit was stored.
  EXPECT_EQ(server.sink->payloads("participants/updated").size(), 1u);
}

}  // namespace
}  // namespace tzor::ops_runtime::api
