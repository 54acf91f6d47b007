// The roster from the desktop, past participants, questionnaire submissions, the participant
// report and folder opening, through the dispatcher over a real store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include <tzor/base/log.hpp>
#include <tzor/ops_store/buckets.hpp>
#include <tzor/ops_store/live.hpp>
#include <tzor/ops_store/participants.hpp>
#include <tzor/ops_store/questionnaires.hpp>
#include <tzor/ops_store/roster.hpp>
#include <tzor/ops_store/study.hpp>

#include "study/study_commands_support.hpp"

namespace tzor::studio::testing {
namespace {

namespace api = ops_runtime::api;
using ops_store::ParticipantRecord;

// ---- participants_action ----------------------------------------------------------------

// A roster action that answers as scripted and counts its calls.
struct ScriptedAction {
  // Held by shared pointer, so the copy inside the command's action and the test's own object
  // count in the same place.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::optional<ops_runtime::ParticipantError> error;
  // Copies the error at the time of the call, so a test has to set `error` before it asks for the
  // action.
  RosterAction action() const {
    return [calls = calls, error = error](const api::AppState&,
                                          api::documents::ParticipantActionInput input)
               -> boost::asio::awaitable<
                   std::expected<ops_runtime::participants::ParticipantActionResult,
                                 ops_runtime::ParticipantError>> {
      // Counted before the error is looked at, so a refused call counts as well.
      ++*calls;
      if (error) co_return std::unexpected(*error);
      // Echoes the op and the id, with an empty id when none was sent; nothing is written to the
      // store.
      co_return ops_runtime::participants::ParticipantActionResult{
          input.op, input.participant_id.value_or(""), {}};
    };
  }
};

// Stores two contrasting participants: P-01 keeps most defaults, P-02 has a status, a device,
// times, a revision and study info. A failed ASSERT here leaves just this helper, and the calling
// test carries on.
void seed_roster(const ops_store::Connection& conn) {
  ParticipantRecord a;
  a.participant_id = "P-01";
  a.participant_uid = "u1";
  a.display_name = "Ann";
  // A negative creation time is accepted and puts P-01 ahead of P-02, which was created at 50.
  a.created_ms = -5;
  a.updated_ms = 10;
  ASSERT_TRUE(ops_store::upsert_participant_record(conn, a));
  ParticipantRecord b;
  b.participant_id = "P-02";
  b.participant_uid = "u2";
  b.display_name = "Bea";
  b.status = ops_store::ParticipantStatus::Active;
  b.phase_status = ops_store::PhaseStatus::Busy;
  b.assigned_device_id = 3;
  b.created_ms = 50;
  b.updated_ms = 60;
  b.started_ms = 55;
  b.assignment_revision = 4;
  ASSERT_TRUE(ops_store::upsert_participant_record(conn, b));
  // P-02 alone gets study info, so the expected roster has a `study_info` member for it and none
  // for P-01.
  ASSERT_TRUE(ops_store::upsert_participant_study_info(
      conn, "P-02", ops_store::ParticipantStudyInfoRow{"c", "12", 7, "studio", 9}));
}

// The exact answer for the two seeded rows, including member order. P-01 misses all three study
// fields; the stored distance "12" takes `electrode_distance` off P-02's list, leaving two.
// `device_id` appears inside the readiness object just for P-02, the one with a device.
constexpr std::string_view kSeededRoster =
    R"([{"participant_id":"P-01","participant_uid":"u1","display_name":"Ann","status":"registered",)"
    R"("assigned_device_id":null,"phase_status":"starting","created_ms":-5,"updated_ms":10,)"
    R"("started_ms":null,"finished_ms":null,"assignment_revision":0,"study_info_readiness":)"
    R"({"data_complete":false,"missing_fields":["default_study","default_session",)"
    R"("electrode_distance"],"provisioning_status":"incomplete","can_start_recording":false,)"
    R"("blocking_reason":"defaults_missing","blocking_message":"Study info is incomplete."}},)"
    R"({"participant_id":"P-02","participant_uid":"u2","display_name":"Bea","status":"active",)"
    R"("assigned_device_id":3,"phase_status":"busy","created_ms":50,"updated_ms":60,)"
    R"("started_ms":55,"finished_ms":null,"assignment_revision":4,"study_info":{"comment":"c",)"
    R"("electrode_distance":"12","updated_ms":7,"source":"studio","revision":9},)"
    R"("study_info_readiness":{"data_complete":false,"missing_fields":["default_study",)"
    R"("default_session"],"provisioning_status":"incomplete","can_start_recording":false,)"
    R"("blocking_reason":"defaults_missing","blocking_message":"Study info is incomplete.",)"
    R"("device_id":3}}])";

TEST(ParticipantsAction, ListAnswersTheStoredRosterInDeclaredOrderAndRunsNoAction) {
  // The adjusting lambda runs inside the constructor, before the commands are registered, so
  // capturing local variables by reference is enough.
  ScriptedAction scripted;
  StudyCommands f([&](StudyCommandDeps& d) { d.roster_action = scripted.action(); });
  seed_roster(f.store());
  // Other members are only read for their form.
  auto r = f.call("participants_action",
                  R"({"input":{"op":"list","participant_id":"P-01","status":"upcoming"}})");
  // Both participants come back although the input names P-01 and a status, so neither member
  // filters the list.
  EXPECT_EQ(r, Reply(true, std::string(kSeededRoster)));
  EXPECT_EQ(*scripted.calls, 0);
  EXPECT_TRUE(f.events.events().empty());
}

TEST(ParticipantsAction, AnEmptyRosterIsAnEmptyArray) {
  StudyCommands f;
  EXPECT_EQ(f.call("participants_action", R"({"input":{"op":"list"}})"), Reply(true, "[]"));
}

// The input is read completely before an action is chosen, so a malformed member fails even for
// `list`, and the scripted action's count stays at zero.
TEST(ParticipantsAction, ArgumentErrorsRunNoAction) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // Status and phase words are case-sensitive. A status may be a string or a map with exactly one
  // key, so the empty map and the map of two fail with the same text. 65536 is one above the
  // largest u16, 65535.
  const Case cases[] = {
      {"missing", "{}",
       "invalid args `input` for command `participants_action`: command participants_action "
       "missing required key input"},
      {"wrong case status", R"({"input":{"op":"list","status":"Active"}})",
       "invalid args `input` for command `participants_action`: unknown variant `Active`, "
       "expected one of `registered`, `upcoming`, `active`, `done`"},
      {"empty map", R"({"input":{"op":"create","status":{}}})",
       "invalid args `input` for command `participants_action`: invalid value: map, expected map "
       "with a single key"},
      {"two members", R"({"input":{"op":"create","status":{"done":null,"active":null}}})",
       "invalid args `input` for command `participants_action`: invalid value: map, expected map "
       "with a single key"},
      {"number", R"({"input":{"op":"create","status":1}})",
       "invalid args `input` for command `participants_action`: invalid type: integer `1`, "
       "expected string or map"},
      {"phase word", R"({"input":{"op":"create","phase_status":"Busy"}})",
       "invalid args `input` for command `participants_action`: unknown variant `Busy`, expected "
       "one of `starting`, `busy`, `done`"},
      {"not an object", R"({"input":"list"})",
       "invalid args `input` for command `participants_action`: invalid type: string \"list\", "
       "expected struct ParticipantActionInput"},
      {"device out of range", R"({"input":{"op":"assign","assigned_device_id":65536}})",
       "invalid args `input` for command `participants_action`: invalid value: integer `65536`, "
       "expected u16"},
  };
  for (const auto& c : cases) {
    // A fresh action and fixture per case, so a count of zero speaks for that case alone.
    ScriptedAction scripted;
    StudyCommands f([&](StudyCommandDeps& d) { d.roster_action = scripted.action(); });
    EXPECT_EQ(f.call("participants_action", c.args), Reply(false, c.error)) << c.name;
    EXPECT_EQ(*scripted.calls, 0) << c.name;
  }
}

// Reads the input directly, without the dispatcher, to see the parsed value. "upcoming" is a
// second word for Registered, and {"done":null} is the map form of "done".
TEST(ParticipantsAction, StatusWordsReadAsTheActionExpects) {
  struct Case {
    const char* name;
    const char* status;
    ops_store::ParticipantStatus expected;
  };
  const Case cases[] = {
      {"upcoming", R"("upcoming")", ops_store::ParticipantStatus::Registered},
      {"one-member map", R"({"done":null})", ops_store::ParticipantStatus::Done},
      {"active", R"("active")", ops_store::ParticipantStatus::Active},
  };
  for (const auto& c : cases) {
    // `status` is already JSON text, quotes or braces included, so it is pasted in unquoted.
    auto v = json::parse(std::string(R"({"op":"set_status","status":)") + c.status + "}");
    ASSERT_TRUE(v) << c.name;
    auto input = api::documents::read_participant_action_input(*v);
    ASSERT_TRUE(input) << c.name << ": " << input.error();
    EXPECT_EQ(input->status, c.expected) << c.name;
  }
}

// Each error kind turns into a status code, its phrase and the message: not_found gives 404,
// conflict 409 and failed 500. After a refused action the roster must not be read.
TEST(ParticipantsAction, ActionErrorsAnswerStatusPhraseAndMessageWithoutReading) {
  using C = ops_runtime::ParticipantErrc;
  struct Case {
    const char* name;
    ops_runtime::ParticipantError error;
    const char* text;
  };
  const Case cases[] = {
      {"not found",
       {C::not_found, "participant P-9 not found"},
       "404 Not Found: participant P-9 not found"},
      {"conflict", {C::conflict, "device 3 is taken"}, "409 Conflict: device 3 is taken"},
      {"store", {C::failed, "db open failed: x"}, "500 Internal Server Error: db open failed: x"},
  };
  // 599 has no phrase of its own, so the text uses a placeholder and still keeps the number and
  // message.
  EXPECT_EQ(api_error_text(api::ApiError{599, "odd"}), "599 <unknown status code>: odd");
  for (const auto& c : cases) {
    ScriptedAction scripted;
    scripted.error = c.error;
    // Counts roster reads separately from action calls: one action and zero reads show that the
    // command stopped at the error.
    auto reads = std::make_shared<int>(0);
    StudyCommands f([&](StudyCommandDeps& d) {
      d.roster_action = scripted.action();
      d.roster_read = [reads](const api::AppState&)
          -> boost::asio::awaitable<
              std::expected<std::vector<ops_runtime::Participant>, ops_runtime::ParticipantError>> {
        ++*reads;
        co_return std::vector<ops_runtime::Participant>{};
      };
    });
    EXPECT_EQ(f.call("participants_action", R"({"input":{"op":"delete"}})"), Reply(false, c.text))
        << c.name;
    EXPECT_EQ(*scripted.calls, 1) << c.name;
    EXPECT_EQ(*reads, 0) << c.name;
  }
}

// The op is compared without trimming or folding case. Anything other than `list` goes on to the
// roster action, whose refusal names the seven changing ops and leaves `list` out.
TEST(ParticipantsAction, OnlyTheExactFourBytesAreTheReadOnlyCase) {
  for (const char* op : {"List", " list", "list "}) {
    StudyCommands f;  // the real roster action refuses them
    // Quoting through the JSON writer gives one text that serves both as the request's value and
    // as the quoted op in the expected refusal.
    const std::string quoted = json::to_string(json::Value(op));
    EXPECT_EQ(f.call("participants_action", R"({"input":{"op":)" + quoted + "}}"),
              Reply(false, "400 Bad Request: unknown op " + quoted +
                               "; expected one of "
                               "create|update|delete|assign|unassign|reassign|set_status"))
        << op;
  }
}

// The action has already run once when the read fails, so a failed reply does not mean that the
// roster is unchanged. A caller that simply repeats the request would run the action again.
TEST(ParticipantsAction, AFailedReadAfterTheActionAnswersTheErrorAndTheChangeStays) {
  ScriptedAction scripted;
  StudyCommands f([&](StudyCommandDeps& d) {
    d.roster_action = scripted.action();
    d.roster_read = [](const api::AppState&)
        -> boost::asio::awaitable<
            std::expected<std::vector<ops_runtime::Participant>, ops_runtime::ParticipantError>> {
      co_return std::unexpected(ops_runtime::ParticipantError{
          ops_runtime::ParticipantErrc::failed, "participants read failed: disk gone"});
    };
  });
  EXPECT_EQ(f.call("participants_action", R"({"input":{"op":"create"}})"),
            Reply(false, "500 Internal Server Error: participants read failed: disk gone"));
  EXPECT_EQ(*scripted.calls, 1);
}

// Covers two failures under the same 500 prefix: a row that cannot be read and a store that cannot
// be opened.
TEST(ParticipantsAction, TheRosterReadsStoreFailureIsAnsweredWithItsPrefix) {
  StudyCommands f;
  // SQLite keeps text that is no number even in an INTEGER column, so the bad revision is stored
  // without complaint and surfaces when the defaults are read.
  f.exec(
      "CREATE TABLE IF NOT EXISTS study_defaults (scope_key TEXT NOT NULL PRIMARY KEY, "
      "default_study TEXT NOT NULL, default_session TEXT NOT NULL, revision INTEGER NOT NULL, "
      "updated_ms INTEGER NOT NULL, updated_by TEXT, automatic_when_ready INTEGER NOT NULL "
      "DEFAULT 1);"
      "INSERT INTO study_defaults VALUES ('default','S','1','not a number',1,NULL,1);");
  auto r = f.call("participants_action", R"({"input":{"op":"list"}})");
  EXPECT_FALSE(r.first);
  // Compares the prefix alone, since the rest is the store's own wording.
  EXPECT_EQ(r.second.rfind("500 Internal Server Error: study defaults read failed: ", 0), 0u)
      << r.second;

  StudyCommands folder;
  std::filesystem::create_directories(folder.ops.store_path);  // a folder where the file goes
  // Opening the same path directly supplies the expected message, so the test does not spell out
  // the store's text.
  auto opened = ops_store::open_store(folder.ops.store_path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(folder.call("participants_action", R"({"input":{"op":"list"}})"),
            Reply(false, "500 Internal Server Error: db open failed: " + opened.error().message));
}

// Follows one create through its four results: the answered roster, the emitted event, the
// activity entry and the stored row.
TEST(ParticipantsAction, ACreateAnswersTheWholeRosterEmitsTheEventAndLeavesItsEntry) {
  StudyCommands f;
  seed_roster(f.store());
  // `now_ms` becomes the creation time, which makes the new row's place predictable: -5, 50, then
  // 100.
  auto r = f.call("participants_action",
                  R"({"input":{"op":"create","participant_id":"P-03","display_name":"Cy",)"
                  R"("now_ms":100}})");
  ASSERT_TRUE(r.first) << r.second;
  auto roster = json::parse(r.second);
  ASSERT_TRUE(roster && roster->is_array());
  ASSERT_EQ(roster->as_array().size(), 3u);
  // Oldest created first: the new one (created at 100) comes last.
  EXPECT_EQ(roster->as_array()[0].find("participant_id")->as_string(), "P-01");
  EXPECT_EQ(roster->as_array()[2].find("participant_id")->as_string(), "P-03");
  EXPECT_EQ(roster->as_array()[2].find("created_ms")->as_unsigned(), 100u);
  auto updated = f.events.payloads("participants/updated");
  ASSERT_EQ(updated.size(), 1u);
  // The participant in the event opens with `assigned_device_id`, whereas a roster entry opens
  // with `participant_id`; the two are written in different member orders.
  EXPECT_EQ(updated[0].rfind(R"({"op":"create","participant":{"assigned_device_id":null,)", 0), 0u)
      << updated[0];
  auto lines = f.activity->lines();
  // `back()` on an empty list would be undefined, so the test stops here when no entry was logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("participant_rostered"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("P-03"), std::string::npos) << lines.back();
  // Asks the database itself, so the answer cannot pass on a roster that was merely held in
  // memory.
  EXPECT_EQ(f.rows("SELECT display_name FROM participant_record WHERE participant_id='P-03'"),
            std::vector<std::string>{"Cy"});
}

TEST(ParticipantsAction, TheRealActionsRefusalsKeepTheirStatus) {
  StudyCommands f;
  // Occupies device 3 with participant A, which the device conflict case below depends on.
  ASSERT_TRUE(f.call("participants_action",
                     R"({"input":{"op":"create","participant_id":"A","display_name":"A",)"
                     R"("assigned_device_id":3}})")
                  .first);
  struct Case {
    const char* name;
    const char* input;
    const char* error;
  };
  // These run against the real action. The empty id fails the length rule of 1 to 96 bytes, while
  // a space or tab fails the character rule. In the raw string `\t` is a JSON escape, so it
  // becomes a real tab when parsed. The reassign case has a valid `participant_id`, so its refusal
  // names the previous id.
  const Case cases[] = {
      {"missing participant", R"({"op":"delete","participant_id":"P-x"})",
       "404 Not Found: participant P-x not found"},
      {"device taken",
       R"({"op":"create","participant_id":"B","display_name":"B",)"
       R"("assigned_device_id":3})",
       "409 Conflict: device 3 is already wearing participant A"},
      {"blank id", R"({"op":"create","participant_id":"","display_name":"B"})",
       "400 Bad Request: participant_id must be 1..=96 bytes of printable ASCII"},
      {"id with a space", R"({"op":"update","participant_id":"P 1","display_name":"B"})",
       "400 Bad Request: participant_id must be printable ASCII (no whitespace/control)"},
      {"id with a tab",
       R"({"op":"reassign","prev_participant_id":"A\t","participant_id":"A",)"
       R"("assigned_device_id":3})",
       "400 Bad Request: prev_participant_id must be printable ASCII (no whitespace/control)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.call("participants_action", std::string(R"({"input":)") + c.input + "}"),
              Reply(false, c.error))
        << c.name;
  // Only the create changed the roster.
  EXPECT_EQ(f.rows("SELECT participant_id FROM participant_record"), std::vector<std::string>{"A"});
  // The one event belongs to the create at the top; a refused request emits none.
  EXPECT_EQ(f.events.payloads("participants/updated").size(), 1u);
}

// An exception from the action still has to complete the reply, or the caller would wait for an
// answer that does not come. The text is the command name followed by the exception's message.
TEST(ParticipantsAction, AnActionThatThrowsStillAnswers) {
  StudyCommands f([](StudyCommandDeps& d) {
    d.roster_action = [](const api::AppState&, api::documents::ParticipantActionInput)
        -> boost::asio::awaitable<std::expected<ops_runtime::participants::ParticipantActionResult,
                                                ops_runtime::ParticipantError>> {
      throw std::runtime_error("store vanished");
      // Cannot be reached, but its presence makes the lambda a coroutine. Without it the exception
      // would be thrown by the call itself instead of when the result is awaited.
      co_return std::unexpected(ops_runtime::ParticipantError{});
    };
  });
  EXPECT_EQ(f.call("participants_action", R"({"input":{"op":"create"}})"),
            Reply(false, "participants_action failed: store vanished"));
}

// A create with an id that already exists succeeds too, so the second reply alone would not tell a
// repeated action from a cached answer; the number of events does.
TEST(ParticipantsAction, CallsShareNoAnswerCache) {
  StudyCommands f;
  const std::string create =
      R"({"input":{"op":"create","participant_id":"P-05","display_name":"Eve"}})";
  ASSERT_TRUE(f.call("participants_action", create).first);
  // The same request again is a second action, not a remembered answer.
  ASSERT_TRUE(f.call("participants_action", create).first);
  EXPECT_EQ(f.events.payloads("participants/updated").size(), 2u);
}

// Both lacks are answered as failures instead of leaving the caller waiting. Missing state is
// reported as an argument error for `ctx`, a missing pool with a text of its own.
TEST(ParticipantsAction, WithoutStateOrPoolItAnswersAtOnce) {
  StudyCommands no_state([](StudyCommandDeps& d) { d.live.state = [] { return std::nullopt; }; });
  EXPECT_EQ(no_state.call("participants_action", R"({"input":{"op":"list"}})"),
            Reply(false,
                  "invalid args `ctx` for command `participants_action`: state LiveOpsContext is "
                  "not registered"));
  // Assigning {} leaves an empty executor, which stands for having no pool.
  StudyCommands no_pool([](StudyCommandDeps& d) { d.live.pool = {}; });
  EXPECT_EQ(no_pool.call("participants_action", R"({"input":{"op":"list"}})"),
            Reply(false, pool_missing_text("participants_action")));
}

// ---- list_past_participants -------------------------------------------------------------

void seed_device(const ops_store::Connection& conn, std::uint16_t device, std::int64_t updated_ms,
                 std::optional<std::string> wearer = std::nullopt) {
  // Without a wearer the name, uid and assignment time stay unset and are listed as null. With
  // "Ann" they become "Ann", "uid-Ann" and 5.
  ops_store::ParticipantRowPatch p;
  p.device_id = device;
  p.stage = "active";
  p.updated_ms = updated_ms;
  if (wearer) {
    p.wearer_name = wearer;
    p.participant_uid = "uid-" + *wearer;
    p.assigned_ms = 5;
  }
  ASSERT_TRUE(ops_store::upsert_participant_row(conn, p));
}

void seed_session(const ops_store::Connection& conn, std::int64_t id, std::string status,
                  std::optional<std::int64_t> ended) {
  // Start is fixed at 1; a session is told apart by its id, status and end.
  ASSERT_TRUE(ops_store::upsert_session(
      conn, ops_store::SessionRow{id, "s", std::int64_t{1}, ended, std::move(status), ""}));
}

void seed_bucket(const ops_store::Connection& conn, std::int64_t session, std::int64_t device,
                 std::string stage, std::int64_t count, double hr, double rr, double motion) {
  // `hr`, `rr` and `motion` are sums over `count` samples, not averages; the command divides them
  // when it lists a device.
  ASSERT_TRUE(ops_store::upsert_phase_score_bucket(conn, session, device, stage, count, hr, rr,
                                                   motion, 0, 0, 0));
}

// Sessions 10 and 11 are the stopped ones with buckets for device 1, hence a `session_count` of 2.
// The stages come from session 11 alone, so session 10's "active" stage is absent from the answer.
TEST(PastParticipants, AveragesStagesAndTheLatestSessionWithBuckets) {
  StudyCommands f;
  auto conn = f.store();
  seed_device(conn, 1, 100, "Ann");
  seed_session(conn, 10, "stopped", 500);
  seed_session(conn, 11, "stopped", 500);   // same end: the higher id wins
  seed_session(conn, 12, "stopped", 900);   // newest, but no bucket for the device
  seed_session(conn, 13, "running", 1000);  // not stopped
  // Adds to the session count, but its average of 100 / 2 = 50 must not appear.
  seed_bucket(conn, 10, 1, "active", 2, 100, 1000, 4);
  // Averages are 150 / 2 = 75.0, 1600 / 2 = 800.0 and 0 / 2 = 0.0; a motion of zero is a real
  // value and not null.
  seed_bucket(conn, 11, 1, "recovery", 2, 150, 1600, 0);
  // A count of 0 must not divide by zero: the heart rate sum comes out as 150.0. The zero `rr` and
  // the negative motion are answered as null. This stage is stored after recovery but listed
  // before it.
  seed_bucket(conn, 11, 1, "preparation", 0, 150, 0, -1);
  seed_bucket(conn, 11, 1, "Recovery", 1, 1, 1, 1);  // not a stage name: ignored
  // Belongs to another device, so it must not make session 12 the latest one for device 1. Device
  // 2 has no row of its own and is not listed.
  seed_bucket(conn, 12, 2, "active", 1, 1, 1, 1);
  seed_bucket(conn, 13, 1, "active", 1, 1, 1, 1);
  EXPECT_EQ(
      f.call("list_past_participants"),
      Reply(true, R"([{"assigned_ms":5,"device_id":1,"last_session_id":11,"participant_uid":)"
                  R"("uid-Ann","phases":[{"avg_hr":150.0,"avg_motion":null,"avg_rr":null,)"
                  R"("count":0,"stage":"preparation"},{"avg_hr":75.0,"avg_motion":0.0,)"
                  R"("avg_rr":800.0,"count":2,"stage":"recovery"}],"report_session_id":11,)"
                  R"("session_count":2,"stage":"active","updated_ms":100,"wearer_name":"Ann"}])"));
}

// The device is still listed: its session ids are null, the count is 0 and `phases` is an empty
// array rather than null.
TEST(PastParticipants, ADeviceWithoutAFinishedSessionHasNoPhases) {
  StudyCommands f;
  seed_device(f.store(), 4, 7);
  EXPECT_EQ(
      f.call("list_past_participants"),
      Reply(true, R"([{"assigned_ms":null,"device_id":4,"last_session_id":null,)"
                  R"("participant_uid":null,"phases":[],"report_session_id":null,)"
                  R"("session_count":0,"stage":"active","updated_ms":7,"wearer_name":null}])"));
}

std::vector<std::uint64_t> device_ids(const Reply& r) {
  std::vector<std::uint64_t> out;
  auto v = json::parse(r.second);
  // An answer that is no array turns into 99999, which lies above the u16 range and so matches no
  // device; the comparison then fails instead of the parse crashing.
  if (!v || !v->is_array()) return {99999};
  for (const auto& s : v->as_array()) out.push_back(s.find("device_id")->as_unsigned());
  return out;
}

// The limit is applied in device order and the result is then sorted by update time. With a limit
// of 4, devices 1 to 4 are taken, with times 1, 2, 50 and 50, and come out as 3, 4, 2, 1.
TEST(PastParticipants, TheLimitTakesTheLowestDevicesBeforeTheNewestFirstOrder) {
  StudyCommands f;
  {
    // The block closes the seeding connection before the command opens the store.
    auto conn = f.store();
    // Device 600 is the most recently updated, yet lies beyond every limit below 600 rows.
    for (std::uint16_t d = 1; d <= 501; ++d) seed_device(conn, d, d == 3 || d == 4 ? 50 : d % 7);
    seed_device(conn, 600, 1000000);
  }
  struct Case {
    const char* name;
    const char* args;
    std::size_t count;
  };
  // An absent or null limit means 100, and other values are held between 1 and 500: 0 and -5
  // become 1, 10000 becomes 500. With 502 devices stored, even the largest limit ends at device
  // 500.
  const Case cases[] = {
      {"absent", "{}", 100},
      {"null", R"({"limit":null})", 100},
      {"zero", R"({"limit":0})", 1},
      {"negative", R"({"limit":-5})", 1},
      {"huge", R"({"limit":10000})", 500},
  };
  for (const auto& c : cases) {
    auto r = f.call("list_past_participants", c.args);
    ASSERT_TRUE(r.first) << c.name << r.second;
    auto ids = device_ids(r);
    EXPECT_EQ(ids.size(), c.count) << c.name;
    // Device 600 has the newest time, so sorting before limiting would put it first in each of
    // these lists.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 600u), 0) << c.name;
  }
  // Equal times keep device order: 3 and 4 (updated 50) lead the list of four.
  EXPECT_EQ(device_ids(f.call("list_past_participants", R"({"limit":4})")),
            (std::vector<std::uint64_t>{3, 4, 2, 1}));
  // A number written as a string is refused, not converted.
  EXPECT_EQ(f.call("list_past_participants", R"({"limit":"5"})"),
            Reply(false,
                  "invalid args `limit` for command `list_past_participants`: invalid type: "
                  "string \"5\", expected i64"));
}

// Here the store's message is passed on as it is, without the "500 Internal Server Error" prefix
// that participants_action adds.
TEST(PastParticipants, StoreErrorsAreAnsweredUnchanged) {
  StudyCommands f;
  auto conn = f.store();
  seed_device(conn, 1, 1);
  seed_session(conn, 10, "stopped", 5);
  // Puts text in the field after the count, where a number is expected; SQLite stores it and the
  // failure comes when the row is read.
  f.exec("INSERT INTO phase_score_bucket VALUES (10, 1, 'active', 1, 'abc', 0, 0, 0, 0, 0)");
  auto r = f.call("list_past_participants");
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second.empty());
  // The exact wording is left to the store; it just must not look like an argument error.
  EXPECT_EQ(r.second.find("invalid args"), std::string::npos) << r.second;

  StudyCommands folder;
  std::filesystem::create_directories(folder.ops.store_path);  // a folder where the file goes
  auto opened = ops_store::open_store(folder.ops.store_path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(folder.call("list_past_participants"), Reply(false, opened.error().message));
}

// ---- list_questionnaire_submissions -----------------------------------------------------

void seed_submission(const ops_store::Connection& conn, std::uint16_t device, std::int64_t created,
                     json::Value payload = json::Value::object()) {
  // All submissions share session 1 and source "api" and leave the optional members unset, so they
  // differ in device, time and payload.
  ASSERT_TRUE(ops_store::insert_questionnaire_submission(
      conn, 1, device, created, "api", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, payload));
}

// Ids follow insertion order, 1 to 3, while the list follows creation time, so device 0 answers id
// 3 (time 20) before id 1 (time 10). Device 0 is a real filter value and must not be taken for an
// absent one.
TEST(QuestionnaireSubmissions, ListsNewestFirstWithEveryMember) {
  StudyCommands f;
  {
    auto conn = f.store();
    // An array payload shows that stored JSON is answered as JSON and not as quoted text.
    seed_submission(conn, 0, 10, json::Value(json::Array{json::Value(1)}));
    seed_submission(conn, 2, 30);
    seed_submission(conn, 0, 20);
  }
  // Breaks one stored payload. It must come back as a plain string, leaving the rest of the list
  // intact.
  f.exec("UPDATE questionnaire_submission SET payload_json='not json' WHERE created_ms=20");
  EXPECT_EQ(
      f.call("list_questionnaire_submissions", R"({"deviceId":0})"),
      Reply(true,
            R"([{"submission_id":3,"session_id":1,"device_id":0,"created_ms":20,"source":"api",)"
            R"("wearer_name":null,"queue_position":null,"assigned_ms":null,"participant_id":null,)"
            R"("participant_uid":null,"questionnaire_id":null,"status":null,"completed_ms":null,)"
            R"("payload":"not json"},{"submission_id":1,"session_id":1,"device_id":0,)"
            R"("created_ms":10,"source":"api","wearer_name":null,"queue_position":null,)"
            R"("assigned_ms":null,"participant_id":null,"participant_uid":null,)"
            R"("questionnaire_id":null,"status":null,"completed_ms":null,"payload":[1]}])"));
  struct Case {
    const char* name;
    const char* args;
    std::size_t count;
  };
  // Null acts like an absent argument, and limits below 1 are raised to 1. An unknown device gives
  // an empty list, not an error.
  const Case cases[] = {{"all devices", "{}", 3},
                        {"nulls", R"({"deviceId":null,"limit":null})", 3},
                        {"limit zero", R"({"limit":0})", 1},
                        {"limit negative", R"({"limit":-1})", 1},
                        {"a device without any", R"({"deviceId":9})", 0}};
  for (const auto& c : cases) {
    auto r = f.call("list_questionnaire_submissions", c.args);
    ASSERT_TRUE(r.first) << c.name;
    EXPECT_EQ(json::parse(r.second)->as_array().size(), c.count) << c.name;
  }
}

// Both arguments are wrong in the first call, and the answer names `deviceId`, so the order of
// reading decides which error is seen. 70000 exceeds the u16 maximum of 65535, and 1.5 is refused
// rather than rounded.
TEST(QuestionnaireSubmissions, ArgumentsAreReadDeviceFirst) {
  StudyCommands f;
  EXPECT_EQ(f.call("list_questionnaire_submissions", R"({"deviceId":70000,"limit":1.5})"),
            Reply(false,
                  "invalid args `deviceId` for command `list_questionnaire_submissions`: invalid "
                  "value: integer `70000`, expected u16"));
  EXPECT_EQ(f.call("list_questionnaire_submissions", R"({"limit":1.5})"),
            Reply(false,
                  "invalid args `limit` for command `list_questionnaire_submissions`: invalid "
                  "type: floating point `1.5`, expected i64"));
}

TEST(QuestionnaireSubmissions, AFailingQueryIsAnsweredUnchanged) {
  StudyCommands f;
  seed_submission(f.store(), 1, 1);
  f.exec("UPDATE questionnaire_submission SET device_id='x'");
  // Runs the same load directly, without a device filter, to obtain the expected message. The
  // assertion after it makes sure that the damaged row really makes the load fail.
  auto direct = ops_store::load_questionnaire_submissions(f.store(), std::nullopt, 10);
  ASSERT_FALSE(direct);
  EXPECT_EQ(f.call("list_questionnaire_submissions"), Reply(false, direct.error().message));
}

// ---- export_participant_pdf -------------------------------------------------------------

// The command's own success line (the checks and the job write lines of their own).
bool is_export_line(const base::log::Record& r) {
  // The empty check must come first, since a record without fields has no element 0 to look at.
  return !r.fields.empty() && r.fields[0].name == "event" &&
         r.fields[0].value == base::log::FieldValue("phase_report.export");
}

PhaseReportJobs fake_jobs(
    std::function<std::expected<std::vector<std::uint8_t>, std::string>()> job,
    std::shared_ptr<int> runs) {
  // Replaces the blocking export alone. The fake ignores its arguments, so the tests learn from
  // `runs` whether the command reached the job.
  PhaseReportJobs j;
  j.export_blocking = [job, runs](const std::string&, std::string_view, std::string_view) {
    // Counted before the job runs, so a job that throws still counts as one run.
    ++*runs;
    return job();
  };
  return j;
}

// Refused arguments must leave `runs` at 0, while a job that fails or throws has run once. A job's
// own error is answered unchanged; an exception gets the "phase report join error" prefix.
TEST(ExportParticipantPdf, RefusalsAndJobOutcomes) {
  // The refusal ends with at most the first 12 characters of the bad name: 65 letters shrink to
  // 12, while "7/" appears in full and an empty name adds nothing.
  const std::string refusal = "PDF filename failed validation [A-Za-z0-9_-]{1,64}: ";
  struct Case {
    const char* name;
    std::string args;
    std::function<std::expected<std::vector<std::uint8_t>, std::string>()> job;
    Reply reply;
    int runs;
  };
  // The bytes 0 and 255 check both ends of the range: the answer is a JSON array of unsigned
  // numbers, so 255 must not turn into -1 and 0 must not end the data.
  auto pdf = [] { return std::vector<std::uint8_t>{'%', 'P', 'D', 'F', 0, 255}; };
  // One letter more than the 64 that the pattern allows.
  const std::string letters65(65, 'a');
  const Case cases[] = {
      {"empty session", R"({"sessionId":"","deviceId":"7"})", pdf, {false, refusal}, 0},
      {"long session",
       R"({"sessionId":")" + letters65 + R"(","deviceId":"7"})",
       pdf,
       {false, refusal + "aaaaaaaaaaaa"},
       0},
      {"session before device",
       R"({"sessionId":"a b","deviceId":"x y"})",
       pdf,
       {false, refusal + "a b"},
       0},
      {"bad device", R"({"sessionId":"1","deviceId":"7/"})", pdf, {false, refusal + "7/"}, 0},
      {"number",
       R"({"sessionId":12,"deviceId":"7"})",
       pdf,
       {false,
        "invalid args `sessionId` for command `export_participant_pdf`: invalid type: integer "
        "`12`, expected a string"},
       0},
      {"missing device",
       R"({"sessionId":"1"})",
       pdf,
       {false,
        "invalid args `deviceId` for command `export_participant_pdf`: command "
        "export_participant_pdf missing required key deviceId"},
       0},
      {"job error",
       R"({"sessionId":"abc","deviceId":"7"})",
       [] {
         // `std::unexpect` selects the error side; the string alone would not say which side is
         // meant.
         return std::expected<std::vector<std::uint8_t>, std::string>(
             std::unexpect, "session_id abc is not an i64");
       },
       {false, "session_id abc is not an i64"},
       1},
      {"job throws",
       R"({"sessionId":"1","deviceId":"7"})",
       []() -> std::expected<std::vector<std::uint8_t>, std::string> {
         throw std::runtime_error("renderer fell over");
       },
       {false, "phase report join error: renderer fell over"},
       1},
      {"bytes", R"({"sessionId":"1","deviceId":"7"})", pdf, {true, "[37,80,68,70,0,255]"}, 1},
  };
  for (const auto& c : cases) {
    auto runs = std::make_shared<int>(0);
    StudyCommands f([&](StudyCommandDeps& d) { d.report = fake_jobs(c.job, runs); });
    // Created anew for each case, so the records counted below come from this call alone.
    base::log::CaptureSink cap;
    EXPECT_EQ(f.call("export_participant_pdf", c.args), c.reply) << c.name;
    EXPECT_EQ(*runs, c.runs) << c.name;
    std::size_t export_lines = 0;
    for (const auto& rec : cap.records())
      if (is_export_line(rec)) ++export_lines;
    // A refusal or a failed job must leave no success line in the log.
    EXPECT_EQ(export_lines, c.reply.first ? 1u : 0u) << c.name;
  }
}

// Uses the real report job. The bucket is the only seeded row, so a report does not need a stored
// session or device record.
TEST(ExportParticipantPdf, TheRealReportAnswersPdfBytesAndOneExportLine) {
  StudyCommands f;
  {
    auto conn = f.store();
    seed_bucket(conn, 12, 7, "active", 3, 210, 2400, 3);
  }
  base::log::CaptureSink cap;
  auto r = f.call("export_participant_pdf", R"({"sessionId":"12","deviceId":"7"})");
  ASSERT_TRUE(r.first) << r.second;
  // These four numbers are the characters "%PDF", with which a PDF file begins.
  EXPECT_EQ(r.second.rfind("[37,80,68,70,", 0), 0u);
  auto bytes = json::parse(r.second);
  ASSERT_TRUE(bytes);
  std::vector<base::log::Record> lines;
  for (const auto& rec : cap.records())
    if (is_export_line(rec)) lines.push_back(rec);
  // Other parts of the export log too, so the command's own line is picked out first and then has
  // to be unique.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tzor-studio-app::live_ops::commands");
  EXPECT_EQ(lines[0].level, base::log::Level::Info);
  EXPECT_EQ(lines[0].message, "");
  // The fields are checked by position, so their order is part of what the test fixes.
  ASSERT_EQ(lines[0].fields.size(), 4u);
  EXPECT_EQ(lines[0].fields[0].name, "event");
  EXPECT_EQ(lines[0].fields[0].value, base::log::FieldValue("phase_report.export"));
  EXPECT_EQ(lines[0].fields[1].name, "session_id");
  // The ids are logged as the strings that the caller sent, not as numbers.
  EXPECT_EQ(lines[0].fields[1].value, base::log::FieldValue("12"));
  EXPECT_EQ(lines[0].fields[2].name, "device_id");
  EXPECT_EQ(lines[0].fields[2].value, base::log::FieldValue("7"));
  EXPECT_EQ(lines[0].fields[3].name, "bytes");
  // The logged size is an unsigned count and must equal the number of elements in the answered
  // array.
  EXPECT_EQ(lines[0].fields[3].value,
            base::log::FieldValue(static_cast<std::uint64_t>(bytes->as_array().size())));
}

// ---- open_path_in_explorer --------------------------------------------------------------

// PATH holds only a folder whose xdg-open writes its arguments, one per line, to a file.
struct StubOpener {
  // Must be declared before `log`, whose initial value is built from this folder's path.
  TempDir dir;
  std::filesystem::path log = dir.path / "argv.txt";
  // Read before the constructor body replaces PATH, so the destructor can put the old value back.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit StubOpener(bool install = true) {
    if (install) {
      auto script = dir.path / "xdg-open";
      // The script writes to a temporary name and then renames it, so a reader that waits for the
      // file to exist does not find it half written.
      std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                            << log.string() << ".tmp'\nmv '" << log.string() << ".tmp' '"
                            << log.string() << "'\n";
      // Without the execute permission the script could not be started as a program.
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    ::setenv("PATH", (dir.path.string() + ":/usr/bin:/bin").c_str(), 1);
    // The system folders are there for the `mv` inside the script. Without a stub they have to go
    // as well, or a real xdg-open could be found and started.
    if (!install) ::setenv("PATH", dir.path.string().c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would otherwise search a deleted
  // folder.
  ~StubOpener() { ::setenv("PATH", saved_path.c_str(), 1); }
  std::vector<std::string> wait_for_argv() const {
    // The opener is a separate process and may finish after the command has answered. The wait
    // ends after 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_lines(log);
  }
};

// The space in the folder name shows that the path reaches the opener as one argument: the stub
// writes a line per argument, and exactly one line is expected, holding the path's URI form.
TEST(OpenPathInExplorer, StartsTheOpenerWithTheOnePathAndAnswersNull) {
  StubOpener stub;
  std::filesystem::create_directories(stub.dir.path / "a b");
  StudyCommands f;
  const std::string path = (stub.dir.path / "a b").string();
  EXPECT_EQ(f.call("open_path_in_explorer",
                   json::to_string(json::Value::object({{"path", json::Value(path)}}))),
            Reply(true, "null"));
  EXPECT_EQ(stub.wait_for_argv(), std::vector<std::string>{*opener_uri_for_path(path)});
}

// Covers an absolute path that does not exist, a word that looks like an option, a relative path
// and a web address. All four get the same refusal, and the missing stub log shows that no opener
// wrote its arguments.
TEST(OpenPathInExplorer, AnythingButAnExistingAbsolutePathIsRefusedBeforeTheOpener) {
  for (const char* path : {"/no/such/folder here", "-n", "logs/a b", "https://example.org/"}) {
    StubOpener stub;
    StudyCommands f;
    EXPECT_EQ(f.call("open_path_in_explorer",
                     json::to_string(json::Value::object({{"path", json::Value(path)}}))),
              Reply(false, std::string("not an existing absolute path: ") + path))
        << path;
    EXPECT_FALSE(std::filesystem::exists(stub.log)) << path;
  }
}

TEST(OpenPathInExplorer, AFailedStartAnswersTheSystemText) {
  // The folder on PATH is empty, so the opener cannot be found. "/tmp" passes the path check,
  // which leaves the failed start as the source of the error.
  StubOpener empty_path(false);
  StudyCommands f;
  EXPECT_EQ(f.call("open_path_in_explorer", R"({"path":"/tmp"})"),
            Reply(false, "No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace tzor::studio::testing
