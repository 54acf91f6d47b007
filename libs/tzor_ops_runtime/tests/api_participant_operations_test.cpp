// The participant operations of the control routes, called through the AppState's table as the
// routes call them: their answers, the stored rows against the live state, and their traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/use_future.hpp>
#include <mutex>

#include "api_test_support.hpp"
#include "control/announce.hpp"
#include "participants/change.hpp"
#include "participants/operations.hpp"
#include "tzor/base/clock.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_runtime/activity_logger.hpp"
#include "tzor/ops_runtime/state_load.hpp"
#include "tzor/ops_store/buckets.hpp"
#include "tzor/ops_store/events.hpp"
#include "tzor/ops_store/participants.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_runtime::api {
namespace {
using namespace testing;
using json::Value;
namespace log = base::log;

// Runs one operation to its end on a context of its own and blocks the test until then. run()
// returns once the task has no work left, so get() finds the result ready, and an exception thrown
// in the task is rethrown here.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return fut.get();
}

// Calls the operations directly, with no request and no started listener, on the fixture's runtime
// and store. Time is the fake clock's: it starts at 1'000'000 and moves only when a test advances
// it, which is why the tests can compare whole records with their ts_ms.
class Operations : public ::testing::Test {
 protected:
  Operations() : clock(1'000'000), scope(clock) {
    logger = std::make_shared<RecordingActivityLogger>();
    server.state.activity_logger = logger;
    // Taken from the state's own table, so the tests run the same objects the routes would.
    ops = server.state.participant_operations;
  }

  // The source "board" and the request id "rid-1" are fixed here and come back in the answers and
  // activity records the tests compare.
  participants::OperationResult stage(std::string command, std::uint16_t device,
                                      std::optional<Value> value = std::nullopt) {
    participants::AutomatedStageCommand c{std::move(command), device,
                                          ClientIdentity{"board", std::nullopt}, std::move(value)};
    return run(
        ops->apply_automated_stage_command(std::move(c), server.state, std::string("rid-1")));
  }
  // With a device the note belongs to that participant; with none it is a presenter note, which
  // takes another path through the operation and isn't kept in the participant rows.
  participants::OperationResult note(std::string text, std::optional<std::uint16_t> device) {
    documents::ParticipantNoteInput in;
    in.text = std::move(text);
    in.device_id = device;
    in.source = "board";
    return run(ops->apply_participant_note(std::move(in), server.state, std::nullopt));
  }

  ops_store::Connection conn() {
    auto c = ops_store::open_store(server.store_path().string());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // The trigger is part of the store's schema, so it also stops the inserts the operations make,
  // and it stays for the rest of the test. Other tables remain writable, which lets a change
  // commit while its audit event fails.
  void fail_inserts_into(std::string_view table) {
    auto c = conn();
    ASSERT_TRUE(c.exec("CREATE TRIGGER refuse_" + std::string(table) + " BEFORE INSERT ON " +
                       std::string(table) + " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
  }
  // Every device's stored row reads back as its live state (the stored phase follows the
  // stage; stage commands leave the live one as it was).
  void expect_store_matches_live() {
    auto rows = ops_store::load_participants(conn());
    ASSERT_TRUE(rows.has_value());
    std::map<std::uint16_t, IngressParticipantState> stored;
    for (auto& r : *rows) {
      auto p = participant_state(r, 0);
      // Keyed by device, like the live map, so a device found on one side only makes the
      // comparison fail.
      stored[p.device_id] = std::move(p);
    }
    // A copy, so the phases overwritten below don't reach the runtime. Taking the stored phase
    // removes that one field from the comparison; a device without a stored row keeps its own.
    auto live = server.runtime->read()->ingress_control.participants;
    for (auto& [d, p] : live)
      p.phase_status = stored.count(d) ? stored[d].phase_status : p.phase_status;
    EXPECT_EQ(stored, live);
  }
  std::vector<std::string> session_labels() {
    auto list = ops_store::list_session_events(conn(), 1);
    std::vector<std::string> out;
    // Walks the list from its end, so the labels come out in the reverse of the order the store
    // returns.
    for (auto it = list->rbegin(); it != list->rend(); ++it) out.push_back(it->label);
    return out;
  }

  // Members are built in this order and destroyed in reverse: the fake clock is in place before
  // the server is constructed and is removed only after the server is gone.
  base::FakeClock clock;
  base::ScopedClock scope;
  ServerFixture server;
  std::shared_ptr<RecordingActivityLogger> logger;
  std::shared_ptr<const participants::ParticipantOperations> ops;
};

struct StageCase {
  const char* name;
  std::optional<std::string> current;  // none: the device has no entry
  // Counts only together with a current stage, since a device without an entry is not seeded at
  // all.
  bool wearer;
  const char* command;
  // "moved <stage>", "stale", or "<status> <code>"
  const char* outcome;
};

// Forward runs from preparation through anticipation, active, recovery and cooldown. Offboarding
// has rules of its own: it needs a wearer and a late enough stage, so recovery passes and
// anticipation doesn't. Once there, move_recovery gets 409, while a second move_offboarding gets
// 400 for its prior stage. A stage text outside the known ones, such as main, doesn't make
// clear_stage stale.
const StageCase kStageCases[] = {
    {"no entry moves straight to cooldown", std::nullopt, false, "move_cooldown", "moved cooldown"},
    {"acclimation runs as anticipation", "preparation", false, "start_acclimation",
     "moved anticipation"},
    {"clear_stage on a device without entry creates it in preparation", std::nullopt, false,
     "clear_stage", "moved preparation"},
    {"clear_stage on active is stale", "active", false, "clear_stage", "stale"},
    {"clear_stage on an unknown stage text moves", "main", false, "clear_stage",
     "moved preparation"},
    {"same stage is stale", "active", false, "move_active", "stale"},
    {"backwards is stale", "cooldown", false, "move_recovery", "stale"},
    {"offboarding is terminal", "offboarding", true, "move_recovery",
     "409 offboarding_is_terminal"},
    {"offboarding without a wearer", "active", false, "move_offboarding",
     "400 no_assigned_wearer_for_offboarding"},
    {"offboarding from anticipation", "anticipation", true, "move_offboarding",
     "400 invalid_stage_prior_for_offboarding"},
    {"offboarding again names offboarding", "offboarding", true, "move_offboarding",
     "400 invalid_stage_prior_for_offboarding"},
    {"offboarding from recovery", "recovery", true, "move_offboarding", "moved offboarding"},
    {"capital letters are not normalised here", "preparation", false, "Move_Active",
     "400 unsupported_automated_stage_command"},
};

// Each case gets a device of its own, 2 to 14, seeded alike in store and memory. A move must
// change both; a stale or refused command must leave the live state exactly as it was.
TEST_F(Operations, StageCommandsMoveOnlyForward) {
  std::uint16_t device = 1;
  for (const auto& c : kStageCases) {
    SCOPED_TRACE(c.name);
    ++device;
    if (c.current) {
      IngressParticipantState p;
      p.device_id = device;
      p.stage = *c.current;
      // Stale and refused cases leave this seed in place, and it must then equal what its stored
      // row reads back as, empty objects included.
      p.questionnaire = Value::object();
      p.questionnaire_progress = Value::object();
      // Far below the clock's 1'000'000, so a move is visible by its new time and an ignored
      // command by the old one.
      p.updated_ms = 5;
      if (c.wearer) {
        p.wearer = IngressWearerAssignment{};
        p.wearer->wearer_name = "Ada";
        p.wearer->metadata = Value::object();
      }
      // Row and live entry come from the same p. If their updated_ms differed, the revision check
      // would refuse the move, as StageFailures shows.
      std::vector<ops_store::ParticipantRowWrite> rows{
          {participants::participant_row_from_control_state(p, true), std::nullopt}};
      ASSERT_TRUE(ops_store::persist_participants(conn(), rows).has_value());
      server.runtime->write()->ingress_control.participants[device] = p;
    }
    auto before = server.runtime->read()->ingress_control;
    auto r = stage(c.command, device);
    std::string outcome(c.outcome);
    // "moved cooldown" is cut after its first six characters, which leaves the expected stage
    // "cooldown".
    if (outcome.starts_with("moved")) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(at((*r), "state.stage").as_string(), outcome.substr(6));
      EXPECT_EQ(at((*r), "warnings").as_array().size(), 0u);
      auto live = server.runtime->read()->ingress_control.participants.at(device);
      EXPECT_EQ(live.stage, outcome.substr(6));
      EXPECT_EQ(live.updated_ms, 1'000'000);
    } else if (outcome == "stale") {
      // A stale command is a success with one warning, not an error, so a repeated or late command
      // does no harm to its sender.
      ASSERT_TRUE(r.has_value()) << r.error().message;
      ASSERT_EQ(at((*r), "warnings").as_array().size(), 1u);
      EXPECT_EQ(at((*r), "warnings.0.code").as_string(), "stale_stage_command_ignored");
      EXPECT_EQ(server.runtime->read()->ingress_control, before);
    } else {
      ASSERT_FALSE(r.has_value());
      // Joins status and reason into the table's form, such as "409 offboarding_is_terminal".
      EXPECT_EQ(std::to_string(participant_error_status(r.error().code)) + " " + r.error().reason,
                outcome);
      EXPECT_EQ(server.runtime->read()->ingress_control, before);
    }
    // Runs after every case and covers all devices so far, so a command that disturbed an earlier
    // device's entry would show here.
    expect_store_matches_live();
  }
}

TEST_F(Operations, StageAnswerAndTransitionRecords) {
  {
    // Readings for the snapshot a stage change takes. The inner scope gives up the write access
    // before the operation needs the state.
    auto g = server.runtime->write();
    g->devices[4].device_id = 4;
    g->devices[4].hr_bpm = 60;
    g->devices[4].motion = 3;
  }
  ASSERT_TRUE(stage("move_active", 4).has_value());
  // Puts the second move at 1'000'010, the ts_ms expected in both the debug entry and the activity
  // record.
  clock.advance(10);
  auto r = stage("move_recovery", 4, Value::object({{"why", Value("timer")}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::to_string(at((*r), "debug")),
            R"([{"cleared_device_id":null,"code":"stage_automation_processed",)"
            R"("shifted_active_device_id":null,"shifted_anticipation_device_id":null,)"
            R"("target_stage":"recovery","ts_ms":1000010}])");
  Value state = at((*r), "state");
  EXPECT_EQ(json::to_string(at(state, "source_value")), R"({"why":"timer"})");
  EXPECT_TRUE(at(state, "stage_activation").is_null());
  EXPECT_EQ(json::to_string(at(state, "shifted_active_device_ids")), "[]");
  EXPECT_EQ(at((*r), "command").as_string(), "move_recovery");
  EXPECT_EQ(at((*r), "request_id").as_string(), "rid-1");
  // The snapshot goes to the stage left: the active row of session 1.
  auto buckets = ops_store::load_phase_score_buckets(conn(), 1, 4);
  ASSERT_TRUE(buckets.has_value());
  ASSERT_EQ(buckets->size(), 2u);
  // Picks the row by its stage, so the order in which the store lists the two buckets doesn't
  // matter.
  const auto& active = (*buckets)[0].stage == "active" ? (*buckets)[0] : (*buckets)[1];
  // One snapshot was added when the device left active: heart rate 60 gives a sum of 60, motion 3
  // gives 3 * 3 = 9 as its square, and rr, which the test never set, adds 0.
  EXPECT_EQ(active.count, 1);
  EXPECT_EQ(active.sum_hr, 60.0);
  EXPECT_EQ(active.sum_sq_motion, 9.0);
  EXPECT_EQ(active.sum_rr, 0.0);
  // Two events of one millisecond list in the order of their ids.
  auto labels = session_labels();
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Phase change", "Phase change", "Stage automation",
                                              "Stage automation"}));
  // One activity record per move, against two session events. The second names the stage left as
  // well as the new one, and its participant_uid is null because nobody wears device 4.
  auto activity = logger->events();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[1],
            R"({"action":"participant_stage_advanced","device_id":4,"from":"active",)"
            R"("participant_uid":null,"source":"board","to":"recovery","ts_ms":1000010})");
  expect_store_matches_live();
}

TEST_F(Operations, StageFailures) {
  // A row changed behind the studio's back: the revision check refuses, memory stays.
  ASSERT_TRUE(stage("move_active", 6).has_value());
  // The stored row now says 1'000'007 while memory still holds 1'000'000, so the next write for
  // this device no longer matches the row it started from.
  ASSERT_TRUE(conn().exec("UPDATE participant SET updated_ms = updated_ms + 7").has_value());
  auto before = server.runtime->read()->ingress_control;
  clock.advance(1);
  auto r = stage("move_cooldown", 6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(participant_error_status(r.error().code), 500u);
  EXPECT_EQ(r.error().reason, "internal_error_persist_participants");
  EXPECT_TRUE(r.error().message.starts_with(
      "apply_automated_stage_command participant persistence failed: "))
      << r.error().message;
  EXPECT_EQ(server.runtime->read()->ingress_control, before);

  // Failed audits are warnings of a committed change.
  fail_inserts_into("session_event");
  // Has to exist before the command runs, or the warnings it logs would not be captured.
  log::CaptureSink cap(log::Level::Warn);
  // Device 7 has no row yet, so the altered row of device 6 can't be what affects this move.
  auto moved = stage("move_recovery", 7);
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(at((*moved), "ok").as_bool());
  const Value& warnings = at((*moved), "warnings");
  // Two warnings show that the second audit is still tried after the first one fails.
  ASSERT_EQ(warnings.as_array().size(), 2u);
  EXPECT_TRUE(
      at(warnings, "0.message")
          .as_string()
          .starts_with("stage transition committed, but its audit event could not be persisted: "));
  EXPECT_TRUE(at(warnings, "1.message")
                  .as_string()
                  .starts_with("stage transition committed, but its phase_change audit event could "
                               "not be persisted: "));
  // The move itself holds in memory: a lost audit event doesn't undo it.
  EXPECT_EQ(server.runtime->read()->ingress_control.participants.at(7).stage, "recovery");
  std::size_t warns = 0;
  for (const auto& rec : cap.records())
    if (rec.message.find("audit persistence failed") != std::string::npos) ++warns;
  EXPECT_EQ(warns, 2u);
}

TEST_F(Operations, ParticipantNotesAreStoredAndCapped) {
  // Blank text is stored as "note", whose 4 characters are the text_length below. Device 0 is a
  // device like the others and must not be taken for a presenter note.
  auto r = note("  \t ", 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(at((*r), "state.note.text").as_string(), "note");
  EXPECT_EQ(at((*r), "debug.0.text_length").as_unsigned(), 4u);
  EXPECT_EQ(at((*r), "device_id").as_unsigned(), 0u);
  // One above the clock's 1'000'000, unlike a stage move, which takes the clock's time as it is.
  EXPECT_EQ(at((*r), "state.participant.updated_ms").as_unsigned(), 1'000'001u);
  EXPECT_EQ(at((*r), "state.participant.stage").as_string(), "preparation");
  // Together with the first note this makes 101, one over the cap of 100, so the oldest falls out
  // and n1 becomes the front. The two bytes of the non-ASCII letter are dropped, so the last text
  // is n100 with a text_len of 4, and 100 steps of 1 ms give ts_ms 1000100.
  for (int i = 1; i <= 100; ++i) {
    clock.advance(1);
    ASSERT_TRUE(note("n" + std::to_string(i) + "\xc3\xa9", 0).has_value());
  }
  auto notes = server.runtime->read()->ingress_control.participants.at(0).notes;
  ASSERT_EQ(notes.size(), 100u);
  EXPECT_EQ(notes.front().text, "n1");
  EXPECT_EQ(notes.back().text, "n100");
  EXPECT_TRUE(server.runtime->read()->ingress_control.presenter_notes.empty());
  expect_store_matches_live();
  auto activity = logger->events();
  EXPECT_EQ(
      activity.back(),
      R"({"action":"note_added","device_id":0,"source":"board","text_len":4,"ts_ms":1000100})");
}

// Of 600 characters 500 are kept. The note appears in the live presenter list with a time of its
// own, and no participant entry or row is created for it.
TEST_F(Operations, PresenterNotesStayInMemory) {
  auto r = note(std::string(600, 'x'), std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(at((*r), "device_id").is_null());
  EXPECT_EQ(at((*r), "state.presenter_note.text").as_string().size(), 500u);
  EXPECT_EQ(at((*r), "state.presenter_notes_count").as_unsigned(), 1u);
  EXPECT_EQ(at((*r), "debug.0.code").as_string(), "presenter_note_recorded");
  auto control = server.runtime->read()->ingress_control;
  EXPECT_EQ(control.presenter_notes_updated_ms, 1'000'000);
  EXPECT_TRUE(control.participants.empty());
  EXPECT_TRUE(ops_store::load_participants(conn())->empty());
}

TEST_F(Operations, NoteFailures) {
  ASSERT_TRUE(note("first", 3).has_value());
  // Memory still knows device 3 but its row is gone, so the write for the second note finds
  // nothing to update and must be refused with the live notes unchanged.
  ASSERT_TRUE(conn().exec("DELETE FROM participant").has_value());
  auto before = server.runtime->read()->ingress_control;
  auto refused = note("second", 3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, "internal_error_persist_participants");
  EXPECT_EQ(server.runtime->read()->ingress_control, before);

  fail_inserts_into("session_event");
  log::CaptureSink cap(log::Level::Warn);
  // A new device, as device 3 no longer has a row. The note is kept although its audit event
  // fails, and the answer carries a warning.
  auto kept = note("third", 9);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(at((*kept), "warnings").as_array().size(), 1u);
  EXPECT_EQ(at((*kept), "warnings.0.device_id").as_unsigned(), 9u);
  bool warned = false;
  for (const auto& rec : cap.records())
    warned |= rec.message == "participant note audit failed after snapshot committed";
  EXPECT_TRUE(warned);

  // The same audit failure is an error for a presenter note. The note is already in the live list
  // by then and stays there, so a caller that gets this 500 must not conclude that nothing was
  // recorded.
  auto presenter = note("all", std::nullopt);
  ASSERT_FALSE(presenter.has_value());
  EXPECT_EQ(participant_error_status(presenter.error().code), 500u);
  EXPECT_EQ(presenter.error().reason, "internal_error_audit_write");
  EXPECT_TRUE(presenter.error().message.starts_with("audit trail write failed: "));
  EXPECT_EQ(server.runtime->read()->ingress_control.presenter_notes.size(), 1u);
}

}  // namespace
}  // namespace tzor::ops_runtime::api
