// POST /v1/participants against the real server: each roster action's answer, its stored
// record and live roster copy, its session event, activity entry and participants/updated.
#include <gtest/gtest.h>

#include <mutex>

#include "api_server/control_answers.hpp"
#include "api_test_support.hpp"
#include "participants/change.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/roster.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;
namespace log = base::log;

// Sent with each request that goes through post(), in the malformed cases too.
const std::vector<std::pair<std::string, std::string>> kJsonCt = {
    {"content-type", "application/json"}};

// Replaces all occurrences, left to right. from must not be empty: an empty string matches at each
// position, so the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // matched again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// gtest builds a new fixture for each test, so each one starts its own server and counts events,
// activity entries and broadcasts from zero. Tests send a request through post(), then compare
// four places: the stored rows, the live roster, the recording logger and the server's sink.
class Participants : public ::testing::Test {
 protected:
  // The recording logger goes into the server state before start(), so the first request is
  // already recorded.
  Participants() {
    logger = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = logger;
    server.start();
  }

  Reply post(const std::string& body) {
    return server.request("POST", "/v1/participants", body, kJsonCt);
  }
  // The answer with every stored uid written as {uid:<id>}.
  std::string masked(std::string body) {
    // The uids are read from the store at the time of the call, so only participants that still
    // have a row are masked. A test that deletes someone has to take the uid beforehand and use
    // replace_all itself.
    for (const auto& r : stored())
      body = replace_all(body, r.participant_uid, "{uid:" + r.participant_id + "}");
    return body;
  }
  // Reads over a connection of its own, so it sees what the server has written to the database,
  // not the live copy in memory. If the list fails, the test is marked failed and an empty vector
  // comes back, so the caller can go on.
  std::vector<ops_store::ParticipantRecord> stored() {
    auto conn = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(conn.has_value());
    auto list = ops_store::list_participant_records(*conn);
    EXPECT_TRUE(list.has_value());
    return list ? *list : std::vector<ops_store::ParticipantRecord>{};
  }
  // Gives the events as "label value" strings, oldest first. The store lists the newest first,
  // hence the reverse walk; the tests rely on this order when they use fixed indexes or back().
  std::vector<std::string> session_event_values() {
    auto conn = ops_store::open_store(server.store_path().string());
    auto list = ops_store::list_session_events(*conn, 1);
    std::vector<std::string> out;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
      out.push_back(it->label + " " + json::to_string(it->value));
    return out;
  }
  // The live roster equals the stored one.
  void expect_roster_matches_store() {
    // Builds the expected map from the stored rows with participant_from_record and compares whole
    // maps. An entry left in memory after its row is gone therefore fails just as a missing or
    // outdated one does.
    std::map<std::string, Participant> want;
    for (const auto& r : stored()) want[r.participant_id] = participant_from_record(r);
    EXPECT_EQ(server.runtime->read()->roster, want);
  }
  // Puts the stage straight into the live state, without a route or a store write. operator[]
  // creates the device entry if there is none yet, and the write guard is released on return,
  // before the next request needs the state.
  void set_stage(std::uint16_t device, std::string stage) {
    auto g = server.runtime->write();
    g->ingress_control.participants[device].stage = std::move(stage);
  }

  ServerFixture server;
  std::shared_ptr<RecordingActivityLogger> logger;
};

TEST_F(Participants, CreateAnswersTheRecordInDeclaredOrderAndAnnouncesIt) {
  // The padded name is stored trimmed, as "Ada". now_ms stands in for the time of the action, so
  // 1000 comes back as created_ms, updated_ms and, because a device is given, assignment_revision.
  auto r = post(R"({"op":"create","participant_id":"P1","display_name":"  Ada  ",)"
                R"("assigned_device_id":4,"now_ms":1000,"source":"board"})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(*r.header("content-type"), "application/json");
  // Compared as text, not as parsed JSON, so the order of the members is pinned too. With no study
  // info given, three fields are listed as missing and recording is blocked with defaults_missing.
  EXPECT_EQ(
      masked(r.body),
      R"({"op":"create","participant_id":"P1","participant":{"participant_id":"P1",)"
      R"("participant_uid":"{uid:P1}","display_name":"Ada","status":"registered",)"
      R"("assigned_device_id":4,"phase_status":"starting","created_ms":1000,"updated_ms":1000,)"
      R"("started_ms":null,"finished_ms":null,"assignment_revision":1000,)"
      R"("study_info_readiness":{"data_complete":false,)"
      R"("missing_fields":["default_study","default_session","electrode_distance"],)"
      R"("provisioning_status":"incomplete","can_start_recording":false,)"
      R"("blocking_reason":"defaults_missing","blocking_message":"Study info is incomplete.",)"
      R"("device_id":4}}})");
  ASSERT_EQ(stored().size(), 1u);
  expect_roster_matches_store();
  // The session event carries the id and a null display_name_redacted; the name itself does not
  // appear in it. The activity entry below does carry the name.
  EXPECT_EQ(
      session_event_values(),
      std::vector<std::string>{
          R"(Participant created {"display_name_redacted":null,"kind":"participant.created","participant_id":"P1"})"});
  // Here the members are in alphabetical order, unlike the answer above, and ts_ms is the
  // request's now_ms.
  EXPECT_EQ(masked(logger->events().at(0)),
            R"({"action":"participant_rostered","assigned_device_id":4,"display_name":"Ada",)"
            R"("kind":"created","participant_id":"P1","participant_uid":"{uid:P1}",)"
            R"("source":"board","status":"registered","ts_ms":1000})");
  // One action gives exactly one broadcast. Its participant object is also sorted by key, so it
  // starts with assigned_device_id and not with participant_id as the answer does.
  auto updates = server.sink->payloads("participants/updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(
      masked(updates[0])
          .starts_with(
              R"({"op":"create","participant":{"assigned_device_id":4,"assignment_revision":1000,)"))
      << updates[0];
}

// Fault pinned: a rename with only id and name unassigned the device and reset the status.
TEST_F(Participants, AnUpdateKeepsWhatItIsNotTold) {
  // Status and phase are both set to done, away from the defaults registered and starting, so a
  // field that is reset by mistake shows up in the checks below.
  ASSERT_EQ(post(R"({"op":"create","participant_id":"P1","display_name":"Ada","status":"done",)"
                 R"("phase_status":"done","assigned_device_id":4,"now_ms":1000})")
                .status,
            200u);
  auto r = post(R"({"op":"update","participant_id":"P1","display_name":"Ada L","now_ms":2000})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Kept for the end of the test, where its uid is compared with the one left after a second
  // create.
  auto rec = stored().at(0);
  EXPECT_EQ(rec.display_name, "Ada L");
  EXPECT_EQ(rec.status, ops_store::ParticipantStatus::Done);
  EXPECT_EQ(rec.phase_status, ops_store::PhaseStatus::Done);
  EXPECT_EQ(rec.assigned_device_id, 4);
  // The device did not change, so the revision stays at 1000 while updated_ms moves to 2000.
  EXPECT_EQ(rec.assignment_revision, 1000);
  EXPECT_EQ(rec.created_ms, 1000);
  EXPECT_EQ(rec.updated_ms, 2000);
  expect_roster_matches_store();

  // Given fields still change; an unknown id takes the create defaults.
  ASSERT_EQ(post(R"({"op":"update","participant_id":"P1","display_name":"Ada","status":"active",)"
                 R"("now_ms":3000})")
                .status,
            200u);
  EXPECT_EQ(stored().at(0).status, ops_store::ParticipantStatus::Active);
  EXPECT_EQ(stored().at(0).assigned_device_id, 4);
  ASSERT_EQ(
      post(R"({"op":"update","participant_id":"P2","display_name":"Bo","now_ms":3000})").status,
      200u);
  // An update with an unknown id inserts the participant instead of refusing. Without a device the
  // assignment revision starts at 0.
  auto p2 = stored().at(1);
  EXPECT_EQ(p2.status, ops_store::ParticipantStatus::Registered);
  EXPECT_EQ(p2.assigned_device_id, std::nullopt);
  EXPECT_EQ(p2.assignment_revision, 0);

  // Create keeps its own rule: what it leaves out is reset.
  ASSERT_EQ(
      post(R"({"op":"create","participant_id":"P1","display_name":"Ada","now_ms":4000})").status,
      200u);
  auto again = stored().at(0);
  EXPECT_EQ(again.status, ops_store::ParticipantStatus::Registered);
  EXPECT_EQ(again.assigned_device_id, std::nullopt);
  // Leaving out the device takes device 4 away, which is a change of assignment, so the revision
  // moves from 1000 to the request's 4000. The uid survives: the same id stays the same
  // participant.
  EXPECT_EQ(again.assignment_revision, 4000);
  EXPECT_EQ(again.participant_uid, rec.participant_uid);
}

TEST_F(Participants, RefusalsAnswerTheirStatusAndOnlyAnErrorMember) {
  // The two participants set up the conflicts: P1 wears device 4, so nobody else can take it, and
  // P9 is done and has no device, so it can be neither assigned nor unassigned.
  ASSERT_EQ(post(R"({"op":"create","participant_id":"P1","display_name":"Ada",)"
                 R"("assigned_device_id":4,"now_ms":10})")
                .status,
            200u);
  ASSERT_EQ(post(R"({"op":"create","participant_id":"P9","display_name":"Done",)"
                 R"("status":"done","now_ms":10})")
                .status,
            200u);
  std::string p9_uid = stored().at(1).participant_uid;
  // One refused request with its status and exact error text. An empty error means the text is not
  // checked, only that the answer has the one member.
  struct Case {
    const char* body;
    unsigned status;
    std::string error;
  };
  const std::string tail =
      "; expected one of create|update|delete|assign|unassign|reassign|set_status";
  const Case cases[] = {
      {R"({"op":"Create"})", 400, "unknown op \"Create\"" + tail},
      {R"({"op":" create"})", 400, "unknown op \" create\"" + tail},
      {R"({"op":"a\"\\\t\r\n\u0000\u0001\u001f\u007fé"})", 400,
       "unknown op \"a\\\"\\\\\\t\\r\\n\\0\\u{1}\\u{1f}\\u{7f}é\"" + tail},
      {R"({"op":"create","display_name":"x"})", 400, "create requires participant_id"},
      {R"({"op":"create","participant_id":"P2"})", 400, "create requires display_name"},
      {R"({"op":"update","participant_id":"P2","display_name":null})", 400,
       "update requires display_name"},
      {R"({"op":"create","participant_id":"P2","display_name":" \u3000 "})", 400,
       "create display_name must not be empty"},
      {R"({"op":"update","participant_id":"P2","display_name":"\t"})", 400,
       "update display_name must not be empty"},
      {R"({"op":"create","participant_id":"P2","display_name":"A\u0001B"})", 400,
       "upsert: display_name contains non-printable characters"},
      {R"({"op":"create","participant_id":"P2","display_name":"B","assigned_device_id":4})", 409,
       "device 4 is already wearing participant P1"},
      {R"({"op":"delete"})", 400, "delete requires participant_id"},
      {R"({"op":"delete","participant_id":"nobody"})", 404, "participant nobody not found"},
      {R"({"op":"delete","participant_id":"nobody","archive":true})", 404,
       "participant nobody not found"},
      {R"({"op":"delete","participant_id":"P1","study_info":{"electrode_distance":"abc"}})", 400,
       ""},
      {R"({"op":"assign","participant_id":"P1"})", 400, "assign requires assigned_device_id"},
      {R"({"op":"assign","assigned_device_id":1})", 400, "assign requires participant_id"},
      {R"({"op":"reassign","participant_id":"P1","assigned_device_id":1})", 400,
       "reassign requires prev_participant_id"},
      {R"({"op":"reassign","prev_participant_id":"P1","assigned_device_id":1})", 400,
       "reassign requires new participant_id"},
      {R"({"op":"reassign","prev_participant_id":"P1","participant_id":"P9"})", 400,
       "reassign requires assigned_device_id (target device)"},
      {R"({"op":"assign","participant_id":"ghost","assigned_device_id":5})", 404,
       "assign: participant ghost not found (uid=ghost)"},
      {R"({"op":"assign","participant_id":"P9","assigned_device_id":5})", 409,
       "assign: participant " + p9_uid + " is Done \u2014 unassign first"},
      {R"({"op":"reassign","prev_participant_id":"ghost","participant_id":"P1",)"
       R"("assigned_device_id":5})",
       404, "assign: participant ghost not found (uid=ghost)"},
      {R"({"op":"unassign"})", 400, "unassign requires participant_id"},
      {R"({"op":"unassign","participant_id":"P9"})", 409,
       "participant P9 is not assigned to any device"},
      {R"({"op":"set_status","participant_id":"P1"})", 400, "set_status requires status"},
      {R"({"op":"set_status","participant_id":"ghost","status":"active"})", 404,
       "participant ghost not found"},
  };
  // Taken once for the whole table: the comparison after the loop shows that none of the refused
  // requests wrote a row.
  auto before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(*r.header("content-type"), "application/json");
    auto v = json::parse(r.body);
    ASSERT_TRUE(v.has_value()) << r.body;
    ASSERT_TRUE(v->is_object());
    // Exactly one member, so no op, id or partial record may come with the error.
    EXPECT_EQ(v->as_object().size(), 1u);
    if (!c.error.empty()) {
      EXPECT_EQ(v->find("error")->as_string(), c.error);
    }
  }
  EXPECT_EQ(stored(), before);
  expect_roster_matches_store();
  // The two events belong to the two creates at the top; refusals add none.
  EXPECT_EQ(session_event_values().size(), 2u);

  // Without op the body fails already while it is deserialized, so the answer is 422 with plain
  // text instead of 400 with an error object. Column 23 is the closing brace, the last of the
  // body's 23 characters, where the missing field is noticed.
  auto refused = post(R"({"participant_id":"P1"})");
  EXPECT_EQ(refused.status, 422u);
  EXPECT_EQ(refused.body,
            "Failed to deserialize the JSON body into the target type: missing field `op` at "
            "line 1 column 23");
}

TEST_F(Participants, AssignmentActionsMoveTheDeviceAndMirrorTheStore) {
  for (const char* body :
       {R"({"op":"create","participant_id":"P1","display_name":"Ada","now_ms":10})",
        R"({"op":"create","participant_id":"P2","display_name":"Bo","now_ms":10})"})
    ASSERT_EQ(post(body).status, 200u);

  // A device in one of these stages cannot be given a wearer. The comparison is case sensitive:
  // "Preparation" is refused, while the lower-case "preparation" set below is accepted. The
  // message repeats the stage as it was written.
  for (const char* stage : {"active", "main", "Preparation"}) {
    set_stage(7, stage);
    auto r = post(R"({"op":"assign","participant_id":"P1","assigned_device_id":7})");
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.body, std::string(R"({"error":"device 7 is in active stage )") + stage +
                          R"(; pause before reassign"})");
  }
  set_stage(7, "preparation");
  auto a = post(R"({"op":"assign","participant_id":"P1","assigned_device_id":7,"now_ms":500})");
  ASSERT_EQ(a.status, 200u) << a.body;
  EXPECT_NE(a.body.find(R"("study_info_readiness":{)"), std::string::npos);
  EXPECT_EQ(stored().at(0).assigned_device_id, 7);
  // The revision is the request's now_ms, 500, because it is ahead of what was stored.
  EXPECT_EQ(stored().at(0).assignment_revision, 500);
  expect_roster_matches_store();

  // Assign does not push out the present wearer; moving a device from one participant to another
  // takes a reassign that names both.
  auto taken = post(R"({"op":"assign","participant_id":"P2","assigned_device_id":7})");
  EXPECT_EQ(taken.status, 409u);
  EXPECT_EQ(taken.body, R"({"error":"assign: device 7 is already wearing P1"})");

  // One request takes device 7 from P1 and gives it to P2. The answer describes P2, the new
  // wearer, so P1's side has to be checked in the store.
  auto re = post(R"({"op":"reassign","prev_participant_id":"P1","participant_id":"P2",)"
                 R"("assigned_device_id":7,"now_ms":600})");
  ASSERT_EQ(re.status, 200u) << re.body;
  EXPECT_TRUE(re.body.starts_with(R"({"op":"reassign","participant_id":"P2","participant":{)"));
  auto rows = stored();
  EXPECT_EQ(rows[0].assigned_device_id, std::nullopt);
  // The participant who loses the device gets a new revision too, not only the one who gains it.
  EXPECT_EQ(rows[0].assignment_revision, 600);
  EXPECT_EQ(rows[1].assigned_device_id, 7);
  expect_roster_matches_store();

  // The stored revision is ahead of now: unassign still moves it forward.
  auto un = post(R"({"op":"unassign","participant_id":"P2","now_ms":100})");
  ASSERT_EQ(un.status, 200u) << un.body;
  EXPECT_NE(un.body.find(R"("assigned_device_id":null)"), std::string::npos);
  // The reassign left P2 at 600. Taking now_ms would move the revision back to 100, so it becomes
  // one more than the stored value: 600 + 1 = 601.
  EXPECT_TRUE(un.body.ends_with(R"("assignment_revision":601}})")) << un.body;
  expect_roster_matches_store();

  auto events = session_event_values();
  // Two creates, one assign, one reassign and one unassign. The four 409 answers in between left
  // no event, which is why the indexes below are fixed.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(
      events[2],
      R"(Participant assigned {"device_id":7,"kind":"participant.assigned","participant_id":"P1"})");
  EXPECT_EQ(
      events[3],
      R"(Participant reassigned {"device_id":7,"kind":"participant.reassigned","new_participant_id":"P2","prev_participant_id":"P1"})");
  // The device is named as released here because the record no longer holds it after the unassign.
  EXPECT_EQ(
      events[4],
      R"(Participant unassigned {"kind":"participant.unassigned","participant_id":"P2","released_device_id":7})");
  // Activity entries and broadcasts follow the same count and order as the session events, so
  // index 3 is the reassign and index 4 the unassign in each list.
  auto activity = logger->events();
  ASSERT_EQ(activity.size(), 5u);
  EXPECT_NE(activity[3].find(R"("kind":"reassigned","participant_id":"P2")"), std::string::npos);
  EXPECT_NE(
      activity[4].find(R"("assigned_device_id":null,"display_name":"Bo","kind":"unassigned")"),
      std::string::npos);
  auto ops = server.sink->payloads("participants/updated");
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_TRUE(ops[3].starts_with(R"({"op":"reassign","participant":{"assigned_device_id":7,)"));
}

TEST_F(Participants, DeleteAnswersThePlaceholderOrTheArchivedRecord) {
  for (const char* body :
       {R"({"op":"create","participant_id":"P1","display_name":"Ada","now_ms":10})",
        R"({"op":"create","participant_id":"P2","display_name":"Bo","assigned_device_id":3,)"
        R"("status":"active","now_ms":10})"})
    ASSERT_EQ(post(body).status, 200u);
  // Taken while the row exists, since masked() can no longer find the uid once P2 is deleted.
  std::string p2_uid = stored().at(1).participant_uid;

  auto plain = post(R"({"op":"delete","participant_id":"P1","now_ms":55})");
  ASSERT_EQ(plain.status, 200u);
  // A plain delete does not give back the old record. It answers with a filler of the same shape:
  // empty uid and name, done for both statuses, and zeros for the times and the revision.
  EXPECT_EQ(plain.body,
            R"({"op":"delete","participant_id":"P1","participant":{"participant_id":"P1",)"
            R"("participant_uid":"","display_name":"","status":"done","assigned_device_id":null,)"
            R"("phase_status":"done","created_ms":0,"updated_ms":0,"started_ms":null,)"
            R"("finished_ms":null,"assignment_revision":0}})");

  // Must be in place before the request, as it has to catch the warning logged when the broadcast
  // fails.
  log::CaptureSink cap(log::Level::Warn);
  // A failing broadcast must not fail the action: the delete still answers 200 and the row is
  // gone.
  server.sink->set_failing(true);
  auto archived = post(
      R"({"op":"delete","participant_id":"P2","archive":true,"source":"  board ","now_ms":77})");
  server.sink->set_failing(false);
  ASSERT_EQ(archived.status, 200u);
  // With archive set, the answer is the record as it stood before the delete, still active and
  // with device 3.
  EXPECT_EQ(replace_all(archived.body, p2_uid, "U"),
            R"({"op":"delete","participant_id":"P2","participant":{"participant_id":"P2",)"
            R"("participant_uid":"U","display_name":"Bo","status":"active",)"
            R"("assigned_device_id":3,"phase_status":"starting","created_ms":10,"updated_ms":10,)"
            R"("started_ms":null,"finished_ms":null,"assignment_revision":10}})");
  EXPECT_TRUE(stored().empty());
  expect_roster_matches_store();
  EXPECT_EQ(cap.count(log::Level::Warn, "emit participants/updated failed"), 1u);
  // The test sink records the payload even while it is failing, so it can be checked here. For a
  // delete it holds the op and the id, with no participant member.
  EXPECT_EQ(server.sink->payloads("participants/updated").back(),
            R"({"op":"delete","participant_id":"P1"})");
  auto activity = logger->events();
  // Entries 0 and 1 are the creates. The plain delete knows only the id, so name, uid and status
  // are null, and a request without a source is logged as "external".
  EXPECT_EQ(activity.at(2),
            R"({"action":"participant_rostered","assigned_device_id":null,"display_name":null,)"
            R"("kind":"deleted","participant_id":"P1","participant_uid":null,"source":"external",)"
            R"("status":null,"ts_ms":55})");
  // The archived delete logs the full record, and the source "  board " is trimmed to "board".
  EXPECT_EQ(replace_all(activity.at(3), p2_uid, "U"),
            R"({"action":"participant_rostered","assigned_device_id":3,"display_name":"Bo",)"
            R"("kind":"archived","participant_id":"P2","participant_uid":"U","source":"board",)"
            R"("status":"active","ts_ms":77})");
  EXPECT_EQ(
      session_event_values().back(),
      R"(Participant archived and deleted {"archived":true,"kind":"participant.archived","participant_id":"P2"})");
}

TEST_F(Participants, SetStatusChangesOnlyStatusAndPhase) {
  // The phase starts as busy so that the test can tell a phase set anew from one left alone.
  ASSERT_EQ(post(R"({"op":"create","participant_id":"P1","display_name":"Ada",)"
                 R"("phase_status":"busy","assigned_device_id":2,"now_ms":10})")
                .status,
            200u);
  auto r = post(R"({"op":"set_status","participant_id":"P1","status":"active","now_ms":20})");
  ASSERT_EQ(r.status, 200u);
  auto rec = stored().at(0);
  EXPECT_EQ(rec.status, ops_store::ParticipantStatus::Active);
  // The phase follows the new status: active brings it from busy back to starting. The device and
  // its revision stay, and only updated_ms moves to 20.
  EXPECT_EQ(rec.phase_status, ops_store::PhaseStatus::Starting);
  EXPECT_EQ(rec.assigned_device_id, 2);
  EXPECT_EQ(rec.assignment_revision, 10);
  EXPECT_EQ(rec.updated_ms, 20);
  expect_roster_matches_store();
  // The session event spells the status "Active", while the activity entry checked next uses the
  // lower-case form from the request.
  EXPECT_EQ(
      session_event_values().back(),
      R"(Participant status changed {"kind":"participant.status_changed","participant_id":"P1","status":"Active"})");
  EXPECT_NE(logger->events().back().find(R"("status":"active","ts_ms":20)"), std::string::npos);
}

TEST_F(Participants, AFailedSessionEventAnswers500WithTheChangeKept) {
  {
    // The trigger becomes part of the database schema, so it also stops inserts made over the
    // server's own connection. The inner block closes this connection before the request is sent.
    auto conn = ops_store::open_store(server.store_path().string());
    ASSERT_TRUE(conn->exec("CREATE TRIGGER no_events BEFORE INSERT ON session_event BEGIN "
                           "SELECT RAISE(ABORT, 'events refused'); END")
                    .has_value());
  }
  auto r = post(R"({"op":"create","participant_id":"P1","display_name":"Ada","now_ms":10})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_NE(r.body.find("events refused"), std::string::npos) << r.body;
  // The participant is written before its event and is not rolled back when the event fails, so a
  // 500 here does not mean that nothing changed. The live roster has the participant as well.
  EXPECT_EQ(stored().size(), 1u);
  expect_roster_matches_store();
  // The activity entry and the broadcast are left out once the event has failed.
  EXPECT_TRUE(logger->events().empty());
  EXPECT_TRUE(server.sink->payloads("participants/updated").empty());
}

TEST_F(Participants, TheActionRunsInsideItsSpanAndTheSourceWarningComesEvenOnRefusal) {
  log::CaptureSink cap(log::Level::Warn);
  // Delete without an id is refused, but the body carries a source, which is enough for the
  // deprecation warning.
  auto r = post(R"({"op":"delete","source":"board"})");
  EXPECT_EQ(r.status, 400u);
  // Kept in a local because warning points into it; a pointer into a temporary list would dangle
  // after the loop.
  const auto records = cap.records();
  const log::Record* warning = nullptr;
  for (const auto& rec : records)
    if (rec.message.starts_with("deprecation: body 'source'")) warning = &rec;
  ASSERT_NE(warning, nullptr);
  ASSERT_FALSE(warning->spans.empty());
  const auto& span = warning->spans.back();
  EXPECT_EQ(span.name, "participants_action");
  EXPECT_EQ(span.target, "tzor_ops_runtime::api_server");
  // The span declares three fields, and for this body none of them has been given a value.
  ASSERT_EQ(span.fields.size(), 3u);
  for (const auto& f : span.fields) EXPECT_TRUE(f.value.is_none()) << f.name;
}

// The participant operations refuse in their own terms; the routes answer from one mapping. A
// roster refusal of the store keeps the status and text it has always answered with.
TEST(ParticipantErrorAnswer, EachCodeHasOneStatusAndKeepsTextAndReason) {
  using C = ParticipantErrc;
  using R = ops_store::ParticipantRecordError;
  // A ParticipantError is a code, a text and an optional reason. Where the reason is left out, the
  // answer's third member must be empty. The roster rows go through roster_error first, which puts
  // the operation's name in front and picks the code: a storage failure gives 500, an unknown
  // participant 404 with the uid added, a taken device 409. Where the expected text calls text(),
  // the store's own wording is not pinned here, only what is put around it.
  struct Case {
    const char* name;
    ParticipantError error;
    ApiError answer;
  } cases[] = {
      {"invalid",
       {C::invalid, "device_id is required", "missing_device_id"},
       {400, "device_id is required", "missing_device_id"}},
      {"not found",
       {C::not_found, "participant P1 not found"},
       {404, "participant P1 not found", ""}},
      {"conflict",
       {C::conflict, "device 3 is in offboarding", "offboarding_is_terminal"},
       {409, "device 3 is in offboarding", "offboarding_is_terminal"}},
      {"failed",
       {C::failed, "x participant persistence task failed: boom", "internal_error_x"},
       {500, "x participant persistence task failed: boom", "internal_error_x"}},
      {"not built",
       {C::not_built, "notes is not available", "not_implemented"},
       {501, "notes is not available", "not_implemented"}},
      {"roster: empty name",
       participants::roster_error("upsert", R::empty_display_name()),
       {400, "upsert: " + R::empty_display_name().text(), ""}},
      {"roster: name too long",
       participants::roster_error("upsert", R::display_name_too_long(97)),
       {400, "upsert: " + R::display_name_too_long(97).text(), ""}},
      {"roster: storage",
       participants::roster_error("assign", R::storage("disk I/O error")),
       {500, "assign: storage failure: " + R::storage("disk I/O error").text(), ""}},
      {"roster: not found",
       participants::roster_error("assign", R::not_found("P9")),
       {404, "assign: " + R::not_found("P9").text() + " (uid=P9)", ""}},
      {"roster: done",
       participants::roster_error("assign", R::terminal_state("uid-1")),
       {409, "assign: participant uid-1 is Done \u2014 unassign first", ""}},
      {"roster: device taken",
       participants::roster_error("assign", R::device_occupied(4, "P2")),
       {409, "assign: device 4 is already wearing P2", ""}},
      {"roster: status refused",
       participants::roster_error("set_status", R::status_not_allowed("P3", "Done")),
       {409, "set_status: " + R::status_not_allowed("P3", "Done").text(), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The full mapping and the function that gives only the status are checked against the same
    // row, so the two cannot drift apart.
    EXPECT_EQ(to_api_error(c.error), c.answer);
    EXPECT_EQ(participant_error_status(c.error.code), c.answer.status);
  }
}

}  // namespace
}  // namespace tzor::ops_runtime::api
