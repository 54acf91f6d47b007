/*
 * Runs the roster functions against a real SQLite file and checks their effect twice, through the
 * returned value and through raw SQL on the tables behind them. Rows enter through the typed
 * upsert, or through raw statements where a test needs stored values that the typed record cannot
 * hold, such as an unknown status text. Expected rows are whole strings in the format of
 * query_rows, so `SELECT *` comparisons also depend on the column order of the tables. Each
 * fixture test starts from its own newly created store, while the two plain tests need no
 * database.
 */
#include "tzor/ops_store/roster.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using Roster = testing::StoreFixture;

using Errc = ParticipantRecordErrc;

// The uid and the name are derived from the id, so distinct ids give distinct uids and pass the
// unique constraint: "p1" becomes "uid-p1" and "Name p1". Both times start out equal.
ParticipantRecord person(std::string id, std::int64_t created_ms,
                         ParticipantStatus status = ParticipantStatus::Registered) {
  ParticipantRecord p;
  p.participant_id = id;
  p.participant_uid = "uid-" + id;
  p.display_name = "Name " + id;
  p.status = status;
  p.created_ms = created_ms;
  p.updated_ms = created_ms;
  return p;
}

// A failed ASSERT returns only from this helper, so the calling test carries on after it with the
// failure recorded.
void add(const Connection& conn, const ParticipantRecord& p) {
  auto r = upsert_participant_record(conn, p);
  ASSERT_TRUE(r.has_value()) << r.error().text();
}

TEST(DisplayName, IsTrimmedAndChecked) {
  struct Case {
    std::string input;
    std::optional<std::string> accepted;
    std::string error;
  };
  // The literal with \x01 is split in two because a hex escape takes in every hex digit after it;
  // written as one piece, "\x01b" would be the single character 0x1b.
  const Case cases[] = {
      {"  Ann Lee \t", "Ann Lee", ""},
      {"\u00a0\u2003Bo\u3000", "Bo", ""},
      {std::string(128, 'a'), std::string(128, 'a'), ""},
      {std::string(129, 'a'), std::nullopt, "display_name exceeds 128 chars (got 129)"},
      {"   ", std::nullopt, "display_name must be 1..=128 chars after trimming whitespace"},
      {"", std::nullopt, "display_name must be 1..=128 chars after trimming whitespace"},
      {"J\u00fcrgen", std::nullopt, "display_name contains non-printable characters"},
      {"a\x01"
       "b",
       std::nullopt, "display_name contains non-printable characters"},
      {std::string(200, 'a') + "\x7f", std::nullopt,
       "display_name contains non-printable characters"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.input);
    auto r = validate_display_name(tc.input);
    if (tc.accepted) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, *tc.accepted);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), tc.error);
    }
  }
}

// The text prints the factory's argument as given. The assignment tests below rely on this: they
// expect a uid in the terminal-state text but a participant id in the not-found text.
TEST(ParticipantRecordErrorText, EveryKindHasItsText) {
  struct Case {
    ParticipantRecordError error;
    const char* text;
  };
  const Case cases[] = {
      {ParticipantRecordError::storage("disk I/O error"),
       "participant_record storage error: disk I/O error"},
      {ParticipantRecordError::not_found("p1"), "participant p1 not found"},
      {ParticipantRecordError::terminal_state("uid-1"),
       "participant uid-1 is in terminal state \u2014 unassign before reassign"},
      {ParticipantRecordError::device_occupied(7, "p2"),
       "device 7 is already wearing another participant (p2)"},
      {ParticipantRecordError::status_not_allowed("p3", "done"),
       "participant p3 status 'done' does not allow this op"},
  };
  for (const Case& tc : cases) EXPECT_EQ(tc.error.text(), tc.text);
}

// The second upsert hits the same participant_id and passes a creation time of 999, but the stored
// row keeps 100 while the other columns take the new values.
TEST_F(Roster, UpsertKeepsCreationTimeAndReplacesTheRest) {
  ParticipantRecord p = person("p1", 100);
  p.display_name = "  Ann  ";
  add(conn, p);
  p.created_ms = 999;
  p.updated_ms = 200;
  p.display_name = "Ann B";
  p.status = ParticipantStatus::Active;
  p.phase_status = PhaseStatus::Busy;
  // Device 0 is a real assignment and must be stored as 0, not as NULL; it is the fifth column of
  // the expected row.
  p.assigned_device_id = 0;
  p.assignment_revision = 4;
  p.started_ms = 150;
  add(conn, p);
  EXPECT_EQ(query_rows(conn, "SELECT * FROM participant_record"),
            "p1|uid-p1|Ann B|active|0|4|busy|100|200|150|NULL");

  ParticipantRecord bad = person("p2", 1);
  bad.display_name = "\t";
  auto r = upsert_participant_record(conn, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, Errc::EmptyDisplayName);

  // The upsert merges on participant_id only. A new id with a uid that is already taken is
  // therefore a constraint failure, reported as a storage error, and not an update of p1.
  ParticipantRecord dup_uid = person("p3", 1);
  dup_uid.participant_uid = "uid-p1";
  r = upsert_participant_record(conn, dup_uid);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "participant_record storage error: UNIQUE constraint failed: "
            "participant_record.participant_uid");
}

// Unknown texts fall back instead of failing: 'upcoming' reads as Registered and 'weird' as
// Starting. Device ids that do not fit 0..65535 read as no device, so 70000 and -1 vanish while
// 65535 is kept.
TEST_F(Roster, ReadingMapsUnknownTextsAndOutOfRangeDevices) {
  exec(conn,
       "INSERT INTO participant_record VALUES "
       "('a', 'ua', 'A', 'upcoming', 70000, 3, 'weird', 3, 3, NULL, NULL), "
       "('b', 'ub', 'B', 'done', -1, 0, 'done', 1, 1, 5, 6), "
       "('c', 'uc', 'C', 'active', 65535, 0, 'busy', 2, 2, NULL, NULL)");
  auto all = list_participant_records(conn);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  // Rows come back oldest first: b, c, a for the times 1, 2, 3, although they were inserted as a,
  // b, c.
  EXPECT_EQ((*all)[0].participant_id, "b");
  EXPECT_EQ((*all)[0].status, ParticipantStatus::Done);
  EXPECT_FALSE((*all)[0].assigned_device_id.has_value());
  EXPECT_EQ((*all)[1].assigned_device_id, 65535);
  EXPECT_EQ((*all)[2].status, ParticipantStatus::Registered);
  EXPECT_EQ((*all)[2].phase_status, PhaseStatus::Starting);
  EXPECT_FALSE((*all)[2].assigned_device_id.has_value());
  EXPECT_EQ((*all)[2].assignment_revision, 3);

  // The outer result says whether the look-up worked, the inner optional whether a participant
  // holds the device. Callers have to test both.
  auto found = find_participant_record_by_device(conn, 65535);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->participant_id, "c");
  auto none = find_participant_record_by_device(conn, 1);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Archiving writes the normalised texts.
  auto archived = archive_participant_record(conn, "a", 500, "operator");
  ASSERT_TRUE(archived.has_value());
  ASSERT_TRUE(archived->has_value());
  EXPECT_EQ(query_rows(conn, "SELECT * FROM archived_participant"),
            "a|ua|A|registered|NULL|3|starting|3|3|NULL|NULL|500|operator");
  // Archiving is a move: the row must be gone from the live table once it is in the archive.
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM participant_record WHERE participant_id='a'"), 0);

  // SQLite keeps 'x' as text because it cannot be converted to a number, so the typed read fails.
  // One unreadable row fails the whole list instead of being left out.
  exec(conn, "UPDATE participant_record SET created_ms='x' WHERE participant_id='b'");
  auto broken = list_participant_records(conn);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, Errc::Storage);
}

// An unknown id is a success with an empty result and writes nothing. A second archive of the same
// id overwrites the first, so the archive holds one row per participant.
TEST_F(Roster, ArchiveReplacesAnEarlierArchiveAndIgnoresUnknownIds) {
  auto nothing = archive_participant_record(conn, "ghost", 1, "x");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM archived_participant"), 0);

  add(conn, person("p1", 10));
  // This checks only that the call reported no error; the query after the second archive shows
  // that a row was really written.
  ASSERT_TRUE(archive_participant_record(conn, "p1", 100, "first"));
  ParticipantRecord again = person("p1", 20);
  again.display_name = "Renamed";
  add(conn, again);
  ASSERT_TRUE(archive_participant_record(conn, "p1", 200, "second"));
  EXPECT_EQ(query_rows(conn,
                       "SELECT display_name, archived_at_ms, archived_by FROM "
                       "archived_participant"),
            "Renamed|200|second");

  // Deleting a missing row is not an error: the call succeeds and returns false, since archiving
  // has already removed p1.
  auto deleted = delete_participant_record(conn, "p1");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_FALSE(*deleted);
}

// Device 7 is held throughout, so the texts also show which check wins. A missing or finished
// participant, in either role, is reported before the occupied device, which appears only when the
// participant itself is acceptable.
TEST_F(Roster, AssignmentRefusalsChangeNothing) {
  add(conn, person("holder", 1));
  add(conn, person("new", 2));
  add(conn, person("finished", 3, ParticipantStatus::Done));
  exec(conn, "UPDATE participant_record SET assigned_device_id=7 WHERE participant_id='holder'");
  const std::string before = query_rows(conn, "SELECT * FROM participant_record ORDER BY 1");

  struct Case {
    const char* name;
    std::optional<std::string> previous;
    std::string participant;
    std::string text;
  };
  const Case cases[] = {
      {"device held by someone else", std::nullopt, "new",
       "device 7 is already wearing another participant (holder)"},
      {"participant done", std::nullopt, "finished",
       "participant uid-finished is in terminal state \u2014 unassign before reassign"},
      {"unknown participant", std::nullopt, "ghost", "participant ghost not found"},
      {"unknown previous", "ghost", "new", "participant ghost not found"},
      {"previous done", "finished", "new",
       "participant uid-finished is in terminal state \u2014 unassign before reassign"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = set_participant_record_assignment(conn, tc.previous, tc.participant, 7, 50);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), tc.text);
    // A refusal must close its transaction, or the next case would run inside it on the shared
    // connection.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(query_rows(conn, "SELECT * FROM participant_record ORDER BY 1"), before);
  }
}

// The last argument ends up in both assignment_revision and updated_ms, for the released holder as
// well as the new wearer. If the holder were not released first, the look-up for device 7 would
// still find it and refuse the change.
TEST_F(Roster, ReassignReleasesTheHolderFirst) {
  add(conn, person("holder", 1));
  add(conn, person("new", 2));
  ASSERT_TRUE(set_participant_record_assignment(conn, std::nullopt, "holder", 7, 10));
  auto r = set_participant_record_assignment(conn, "holder", "new", 7, 20);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(query_rows(conn,
                       "SELECT participant_id, assigned_device_id, assignment_revision, "
                       "updated_ms FROM participant_record ORDER BY 1"),
            "holder|NULL|20|20\nnew|7|20|20");
  // The same entry as previous and participant is released and assigned again.
  ASSERT_TRUE(set_participant_record_assignment(conn, "new", "new", 7, 30));
  EXPECT_EQ(query_rows(conn,
                       "SELECT assigned_device_id, assignment_revision FROM "
                       "participant_record WHERE participant_id='new'"),
            "7|30");
}

// Fault pinned: failed look-ups used to read as "not found" or as "nobody holds the device";
// they are storage failures and roll back.
TEST_F(Roster, FailedLookupsAreStorageErrors) {
  add(conn, person("p1", 1));
  add(conn, person("p2", 2));
  exec(conn, "UPDATE participant_record SET assigned_device_id=7 WHERE participant_id='p2'");

  // A blob cannot be read as status text, so the row exists but cannot be judged.
  exec(conn, "UPDATE participant_record SET status=x'00' WHERE participant_id='p1'");
  auto unreadable = set_participant_record_assignment(conn, std::nullopt, "p1", 7, 5);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, Errc::Storage);
  // Repairing p1 makes sure that the second half can fail only on the holder's row.
  exec(conn, "UPDATE participant_record SET status='registered' WHERE participant_id='p1'");

  // x'70' is the letter p as a blob. The device look-up matches the row but cannot read who holds
  // it, and that must not count as a free device.
  exec(conn, "UPDATE participant_record SET participant_id=x'70' WHERE participant_id='p2'");
  auto holder_unreadable = set_participant_record_assignment(conn, std::nullopt, "p1", 7, 5);
  ASSERT_FALSE(holder_unreadable.has_value());
  EXPECT_EQ(holder_unreadable.error().code, Errc::Storage);
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(query_rows(conn,
                       "SELECT assigned_device_id FROM participant_record WHERE "
                       "participant_id='p1'"),
            "NULL");
}

}  // namespace
}  // namespace tzor::ops_store
