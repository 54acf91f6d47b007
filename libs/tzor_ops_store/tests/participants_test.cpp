/*
 * Drives the participant store through an SQLite connection from the shared fixture and compares
 * both the returned results and the stored rows with expected text. Two kinds of revision rule run
 * through the cases: a patch or reset carries its own updated_ms, and one older than the stored
 * row is skipped quietly, while a persisted list also names the revision it expects to find, and a
 * mismatch there is an error. The first cases write single rows or plant raw SQL and read them
 * back; the later ones send lists and check that a failure leaves no part of the list behind.
 */
#include "tzor/ops_store/participants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_db.hpp"
#include "tzor/json/write.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using Participants = testing::StoreFixture;

// The column order here fixes the order of the pipe-separated values in the expected strings.
// There is no ORDER BY, so it is used while the table holds one row or with a WHERE clause
// appended for one device.
constexpr const char* kRowColumns =
    "SELECT device_id, stage, main_confirmed_ms, updated_ms, wearer_id, wearer_name, "
    "profile_image_data_url, profile_image_url, metadata_json, queue_position, assigned_ms, "
    "notes_json, questionnaire_json, questionnaire_progress_json, participant_uid, study_id, "
    "electrode_distance_cm FROM participant";

// Sets just the key and the revision. Every other field stays unset, which the store reads as
// "leave the column alone", so a test adds only the fields it is about.
ParticipantRowPatch patch(std::uint16_t device, std::int64_t updated) {
  ParticipantRowPatch p;
  p.device_id = device;
  p.updated_ms = updated;
  return p;
}

// The expected value is the updated_ms the caller believes is stored; nullopt means the caller
// believes the device has no row yet.
ParticipantRowWrite write(ParticipantRowPatch p, std::optional<std::int64_t> expected) {
  return ParticipantRowWrite{std::move(p), expected};
}

// The defaults differ by column: notes start as an empty array and progress as an empty object,
// while metadata and questionnaire start as NULL.
TEST_F(Participants, PatchOnAnEmptyDeviceStartsFromAFreshPreparationRow) {
  auto r = upsert_participant_row(conn, patch(3, 10));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_EQ(query_rows(conn, kRowColumns),
            "3|preparation|NULL|10|NULL|NULL|NULL|NULL|NULL|NULL|NULL|[]|NULL|{}|NULL|NULL|NULL");
}

TEST_F(Participants, PatchFieldsSetButNeverClearWhatThePatchCannotClear) {
  ParticipantRowPatch full = patch(3, 10);
  full.stage = "active";
  // The field is an optional inside an optional. An unset outer one leaves the column alone, a set
  // outer one with an empty inner one clears it, so the inner type is spelled out here.
  full.main_confirmed_ms = std::optional<std::int64_t>{99};
  full.wearer_id = "P1";
  full.wearer_name = "Ann";
  full.profile_image_data_url = "data:x";
  full.profile_image_url = "http://127.0.0.1/p.png";
  full.queue_position = 2;
  full.assigned_ms = 5;
  // An empty participant_uid is kept as empty text, seen as the bare || before S1 in the expected
  // row. An empty study_id, further down, becomes NULL instead.
  full.participant_uid = "";
  full.study_id = "S1";
  full.electrode_distance_cm = 12.5f;
  // The keys are given as b, a but stored as a, b, so the text does not depend on the order in
  // which the object was built.
  full.metadata = json::Value::object({{"b", 1}, {"a", 2}});
  full.questionnaire = json::Value::array();
  full.questionnaire_progress = json::Value::object({{"step", 1}});
  full.notes = std::vector<json::Value>{json::Value::object({{"note_id", 1}})};
  ASSERT_TRUE(upsert_participant_row(conn, full));
  const std::string stored =
      "3|active|99|10|P1|Ann|data:x|http://127.0.0.1/p.png|{\"a\":2,\"b\":1}|2|5|"
      "[{\"note_id\":1}]|[]|{\"step\":1}||S1|12.5";
  EXPECT_EQ(query_rows(conn, kRowColumns), stored);

  // Absent fields leave everything; only the revision moves.
  ASSERT_TRUE(upsert_participant_row(conn, patch(3, 10)));
  EXPECT_EQ(query_rows(conn, kRowColumns), stored);

  ParticipantRowPatch clear = patch(3, 11);
  // Outer optional set, inner one empty: this is the explicit request to clear the confirmation
  // time.
  clear.main_confirmed_ms = std::optional<std::int64_t>{};
  clear.study_id = "";
  clear.metadata = json::Value();  // JSON null is stored as the text null
  ASSERT_TRUE(upsert_participant_row(conn, clear));
  EXPECT_EQ(query_rows(conn, kRowColumns),
            "3|active|NULL|11|P1|Ann|data:x|http://127.0.0.1/p.png|null|2|5|"
            "[{\"note_id\":1}]|[]|{\"step\":1}||NULL|12.5");
  auto loaded = load_participants(conn);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  // The stored text null counts as no metadata on load, so a column that is NULL and one that
  // holds null look alike to the reader.
  EXPECT_FALSE((*loaded)[0].metadata.has_value());
}

// Accepted distances lie above 0 and go up to 300 inclusive. Anything else, NaN and infinity
// included, is no error but clears the column.
TEST_F(Participants, ElectrodeDistanceOnlyInRangeSetsIt) {
  struct Case {
    float value;
    const char* stored;
  };
  const Case cases[] = {{300.0f, "300"},
                        {12.25f, "12.25"},
                        {300.5f, "NULL"},
                        {0.0f, "NULL"},
                        {-1.0f, "NULL"},
                        {std::numeric_limits<float>::quiet_NaN(), "NULL"},
                        {std::numeric_limits<float>::infinity(), "NULL"}};
  std::int64_t rev = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    ParticipantRowPatch set = patch(4, ++rev);
    // A valid 50 goes in first so that NULL afterwards proves the bad value erased the old
    // distance; had it merely been ignored, 50 would remain.
    set.electrode_distance_cm = 50.0f;
    ASSERT_TRUE(upsert_participant_row(conn, set));
    ParticipantRowPatch p = patch(4, ++rev);
    p.electrode_distance_cm = tc.value;
    ASSERT_TRUE(upsert_participant_row(conn, p));
    EXPECT_EQ(query_rows(conn, "SELECT electrode_distance_cm FROM participant"), tc.stored);
  }
}

// Only a strictly older patch is dropped: 99 against a stored 100 returns false without an error,
// while a second patch at 100 overwrites the stage.
TEST_F(Participants, StalePatchIsSkippedAndEqualRevisionApplies) {
  ParticipantRowPatch first = patch(5, 100);
  first.stage = "active";
  ASSERT_TRUE(upsert_participant_row(conn, first));
  ParticipantRowPatch stale = patch(5, 99);
  stale.stage = "recovery";
  auto r = upsert_participant_row(conn, stale);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  ParticipantRowPatch same = patch(5, 100);
  same.stage = "cooldown";
  ASSERT_TRUE(upsert_participant_row(conn, same));
  EXPECT_EQ(query_rows(conn, "SELECT stage, updated_ms FROM participant"), "cooldown|100");
}

// Broken JSON in one column must not make the whole load fail. Raw SQL plants the texts, since the
// typed patch could not produce malformed ones.
TEST_F(Participants, StoredJsonColumnsReadBackLeniently) {
  struct Case {
    const char* metadata;           // SQL literal
    const char* notes;              // SQL literal
    const char* progress;           // SQL literal
    const char* expected_metadata;  // "absent" or compact JSON
    std::size_t expected_notes;
    const char* expected_progress;  // "absent" or compact JSON
  };
  // Text that does not parse reads as absent, or as no notes. The columns differ on a stored null:
  // metadata and questionnaire turn it into absent, while progress keeps it as a JSON null value.
  // Notes need an array, so an object gives 0 entries, but the elements may be of any kind:
  // [1,{"b":2}] gives 2.
  const Case cases[] = {
      {"NULL", "'[]'", "'{}'", "absent", 0, "{}"},
      {"''", "'oops'", "''", "absent", 0, "absent"},
      {"'null'", "'{\"a\":1}'", "'null'", "absent", 0, "null"},
      {"'not json'", "''", "'oops'", "absent", 0, "absent"},
      {"' {\"a\":[1]} '", "'[1,{\"b\":2}]'", "'[3]'", "{\"a\":[1]}", 2, "[3]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.metadata);
    exec(conn, "DELETE FROM participant");
    // The metadata literal is used for the questionnaire column as well, which is why both are
    // later compared with the same expected text.
    exec(conn, std::string("INSERT INTO participant(device_id, stage, updated_ms, metadata_json, "
                           "notes_json, questionnaire_json, questionnaire_progress_json) VALUES "
                           "(1, 'main', 1, ") +
                   tc.metadata + ", " + tc.notes + ", " + tc.metadata + ", " + tc.progress + ")");
    auto rows = load_participants(conn);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    const ParticipantRow& row = (*rows)[0];
    auto show = [](const std::optional<json::Value>& v) {
      return v ? json::to_string(*v) : std::string("absent");
    };
    EXPECT_EQ(show(row.metadata), tc.expected_metadata);
    EXPECT_EQ(show(row.questionnaire), tc.expected_metadata);
    EXPECT_EQ(row.notes.size(), tc.expected_notes);
    EXPECT_EQ(show(row.questionnaire_progress), tc.expected_progress);
  }
}

TEST_F(Participants, LoadNarrowsDeviceIdsAndIsStrictAboutTypes) {
  exec(conn,
       "INSERT INTO participant(device_id, stage, updated_ms, electrode_distance_cm) VALUES "
       "(70000, 'main', 1, 40), (2, 'main', 1, 1.5)");
  auto rows = load_participants(conn);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].device_id, 2);
  EXPECT_EQ((*rows)[0].electrode_distance_cm, 1.5f);
  // The id is cut to 16 bits: 70000 - 65536 = 4464. The rows also come back with device 2 first
  // although it was inserted second.
  EXPECT_EQ((*rows)[1].device_id, 70000 & 0xffff);
  EXPECT_EQ((*rows)[1].electrode_distance_cm, 40.0f);

  // SQLite's text affinity on this column turns the number 5 into the text 5, so the load still
  // succeeds.
  exec(conn, "UPDATE participant SET wearer_id = 5 WHERE device_id = 2");  // stays text
  EXPECT_TRUE(load_participants(conn).has_value());
  // This word cannot be turned into an integer, so SQLite keeps it as text in the numeric column.
  // That one cell makes the whole load fail with a conversion error, unlike the malformed JSON
  // above.
  exec(conn, "UPDATE participant SET queue_position = 'front' WHERE device_id = 2");
  auto bad = load_participants(conn);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, StoreErrc::Conversion);
}

TEST_F(Participants, PersistChecksEveryRevisionBeforeWriting) {
  ParticipantRowPatch seed = patch(7, 120);
  seed.wearer_name = "Kim";
  ASSERT_TRUE(upsert_participant_row(conn, seed));
  const std::string before = query_rows(conn, kRowColumns);

  struct Case {
    const char* name;
    std::vector<ParticipantRowWrite> writes;
    const char* message;
  };
  // In the first case the write for device 7 is valid on its own, 120 expected and 120 stored, yet
  // it must not survive the conflict on device 8. The messages name the device and show both
  // revisions, with None standing for a missing row.
  const Case cases[] = {
      {"second entry conflicts",
       {write(patch(7, 130), 120), write(patch(8, 130), 5)},
       "participant 8 revision conflict: expected Some(5), found None"},
      {"expects no row",
       {write(patch(7, 130), std::nullopt)},
       "participant 7 revision conflict: expected None, found Some(120)"},
      {"expects another revision",
       {write(patch(7, 130), 119)},
       "participant 7 revision conflict: expected Some(119), found Some(120)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = persist_participants(conn, tc.writes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, tc.message);
    EXPECT_EQ(query_rows(conn, kRowColumns), before);
    // A refused list must also leave no transaction open, or the next use of this connection would
    // run inside it.
    EXPECT_FALSE(conn.in_transaction());
  }
}

TEST_F(Participants, PersistWritesPatchesAndResetsInOneTransaction) {
  // An empty list is a success, not an error.
  ASSERT_TRUE(persist_participants(conn, {}));

  ParticipantRowPatch a = patch(1, 50);
  a.stage = "active";
  a.wearer_id = "W";
  a.wearer_name = "Lee";
  a.queue_position = 1;
  ASSERT_TRUE(persist_participants(conn, {write(a, std::nullopt)}));

  ParticipantRowPatch stale = patch(1, 40);  // skipped, not an error
  stale.stage = "recovery";
  ParticipantRowPatch b = patch(2, 60);
  // The stale patch expects 50 and finds 50, so the conflict check passes; its own revision 40 is
  // then older than the row and it is skipped while the rest of the list is written. The reset for
  // device 3 finds no row and creates a default one.
  ASSERT_TRUE(
      persist_participants(conn, {write(stale, 50), write(b, std::nullopt),
                                  ParticipantRowWrite{ParticipantRowReset{3, 10}, std::nullopt}}));
  EXPECT_EQ(query_rows(conn,
                       "SELECT device_id, stage, updated_ms FROM participant ORDER BY "
                       "device_id"),
            "1|active|50\n2|preparation|60\n3|preparation|10");

  // A reset older than the row leaves it; a newer one empties it.
  ASSERT_TRUE(persist_participants(conn, {ParticipantRowWrite{ParticipantRowReset{1, 45}, 50}}));
  EXPECT_EQ(query_rows(conn, "SELECT stage, wearer_name FROM participant WHERE device_id=1"),
            "active|Lee");
  // Revision 70 is newer than 50, so the row returns to the same defaults a first patch starts
  // from, keeping just the device id and the new revision.
  ASSERT_TRUE(persist_participants(conn, {ParticipantRowWrite{ParticipantRowReset{1, 70}, 50}}));
  EXPECT_EQ(query_rows(conn, std::string(kRowColumns) + " WHERE device_id=1"),
            "1|preparation|NULL|70|NULL|NULL|NULL|NULL|NULL|NULL|NULL|[]|NULL|{}|NULL|NULL|NULL");
}

// Active and main count as occupying a wearer, offboarding does not. Device 2 may therefore share
// W1 with device 1, and it is device 3 that breaks the unique index, after which the two rows
// already written are undone too.
TEST_F(Participants, SecondActiveDeviceForAWearerRollsBackTheList) {
  ParticipantRowPatch a = patch(1, 1);
  a.stage = "active";
  a.wearer_id = "W1";
  ParticipantRowPatch b = patch(2, 1);
  b.stage = "offboarding";
  b.wearer_id = "W1";
  ParticipantRowPatch c = patch(3, 1);
  c.stage = "main";
  c.wearer_id = "W1";
  auto r = persist_participants(
      conn, {write(a, std::nullopt), write(b, std::nullopt), write(c, std::nullopt)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "UNIQUE constraint failed: participant.wearer_id");
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM participant"), 0);
}

}  // namespace
}  // namespace tzor::ops_store

namespace tzor::ops_store {
namespace {

TEST_F(Participants, RowsAndStudyInfoCommitTogetherOrNotAtAll) {
  ParticipantStudyInfoRow info{std::string("c"), std::string("12"), 5, std::string("s"), 5};
  std::vector<ParticipantRowWrite> rows{write(patch(3, 10), std::nullopt)};
  ASSERT_TRUE(persist_participants_with_study_info(conn, rows, "P1", info).has_value());
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM participant_study_info"), 1);

  // A refused study information write takes the rows back with it.
  exec(conn,
       "CREATE TRIGGER no_info BEFORE INSERT ON participant_study_info BEGIN SELECT "
       "RAISE(ABORT, 'refused'); END");
  // Expects revision 10 and would move the row to 11. Because the failed attempt is rolled back to
  // 10, the same list can be sent again unchanged.
  std::vector<ParticipantRowWrite> next{write(patch(3, 11), 10)};
  auto failed = persist_participants_with_study_info(conn, next, "P1", info);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, ParticipantWriteStep::StudyInfo);
  EXPECT_EQ(query_int(conn, "SELECT updated_ms FROM participant WHERE device_id = 3"), 10);
  // Without study information the same rows go in; sent again they meet a revision conflict,
  // which is the rows' failure.
  auto applied = persist_participants_with_study_info(conn, next, "P2", std::nullopt);
  ASSERT_TRUE(applied.has_value());
  // The row is now at 11 while the list still expects 10. The trigger is still in place, so a
  // failure reported for the rows shows that they are handled before the study information.
  auto stale = persist_participants_with_study_info(conn, next, "P2", info);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().step, ParticipantWriteStep::Rows);
}

TEST_F(Participants, UidTextsComeFromTheDeviceRowsThenTheRoster) {
  exec(conn,
       "INSERT INTO participant(device_id, stage, updated_ms, wearer_id, participant_uid) "
       "VALUES (1, 'preparation', 1, 'P1', NULL), (2, 'preparation', 1, 'P2', 'u-row')");
  exec(conn,
       "INSERT INTO participant_record(participant_id, participant_uid, display_name, "
       "status, phase_status, created_ms, updated_ms) VALUES ('P1', 'u-roster', 'A', "
       "'registered', 'starting', 1, 1)");
  auto p1 = find_participant_uid_texts(conn, "P1");
  ASSERT_TRUE(p1.has_value());
  // A device row without a uid keeps its place as an empty entry instead of being dropped, so the
  // roster's text stays second.
  EXPECT_EQ(*p1, (std::vector<std::optional<std::string>>{std::nullopt, "u-roster"}));
  auto p2 = find_participant_uid_texts(conn, "P2");
  // P2 has no roster record, and the roster's place is still there as an empty entry.
  EXPECT_EQ(*p2, (std::vector<std::optional<std::string>>{"u-row", std::nullopt}));
}

}  // namespace
}  // namespace tzor::ops_store
