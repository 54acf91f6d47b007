/*
 * Checks the study tables by writing records through the typed functions and reading them back
 * both as structs and as raw rows. Saving replaces a whole row, so a field absent from the new
 * record does not keep its old value. Loads return two layers, an outer result for the query and
 * an inner optional for the row. The tests also separate damage that is absorbed, such as broken
 * JSON or unknown status texts, from damage that fails the read, such as a fractional revision.
 */
#include "tzor/ops_store/study.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using Study = testing::StoreFixture;

// An empty table is not an error: the single loads succeed with an empty optional and the list
// succeeds with no entries.
TEST_F(Study, EmptyStoreHasNothing) {
  auto d = load_study_defaults(conn);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->has_value());
  auto list = list_participant_study_info(conn);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
  auto info = load_participant_study_info(conn, "p1");
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->has_value());
  auto prov = load_study_device_provisioning(conn, 1, "p1");
  ASSERT_TRUE(prov.has_value());
  EXPECT_FALSE(prov->has_value());
}

// The row is stored under the fixed key 'default', so a second save overwrites the first. The
// absent updated_by becomes NULL and does not keep "studio".
TEST_F(Study, DefaultsAreOneRowReplacedWhole) {
  ASSERT_TRUE(save_study_defaults(conn, StudyDefaults{"S", "A", 1, 10, "studio", true}));
  const StudyDefaults second{"S2", "B", 2, 20, std::nullopt, false};
  ASSERT_TRUE(save_study_defaults(conn, second));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM study_defaults"), "default|S2|B|2|20|NULL|0");
  auto loaded = load_study_defaults(conn);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, second);

  // An absent updated_by is left out of the JSON altogether and is not written as null.
  EXPECT_EQ(to_json(second),
            R"({"default_study":"S2","default_session":"B","revision":2,"updated_ms":20,)"
            R"("automatic_when_ready":false})");
  EXPECT_EQ(to_json(StudyDefaults{"S", "A", 1, 10, "studio", true}),
            R"({"default_study":"S","default_session":"A","revision":1,"updated_ms":10,)"
            R"("updated_by":"studio","automatic_when_ready":true})");

  // The column is an integer, and a nonzero value other than 1 still reads as true.
  exec(conn, "UPDATE study_defaults SET automatic_when_ready = 7");
  loaded = load_study_defaults(conn);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_TRUE((*loaded)->automatic_when_ready);
}

// The table is created without automatic_when_ready, so the open has to add it. The old row must
// then read as true, which means the added column needs a default that counts as on.
TEST(StudyDefaultsMigration, RowFromBeforeTheSwitchReadsAsAutomatic) {
  testing::TempDir dir;
  {
    auto raw = Connection::open(dir.file());
    ASSERT_TRUE(raw.has_value());
    exec(*raw,
         "CREATE TABLE study_defaults (scope_key TEXT NOT NULL PRIMARY KEY, default_study TEXT "
         "NOT NULL, default_session TEXT NOT NULL, revision INTEGER NOT NULL, updated_ms INTEGER "
         "NOT NULL, updated_by TEXT);"
         "INSERT INTO study_defaults VALUES ('default', 'S', 'A', 1, 2, NULL);");
  }
  auto conn = open_store(dir.file());
  ASSERT_TRUE(conn.has_value()) << conn.error().message;
  auto d = load_study_defaults(*conn);
  ASSERT_TRUE(d.has_value() && d->has_value());
  EXPECT_TRUE((*d)->automatic_when_ready);
}

// An absent revision is written as 0 while the absent texts become NULL. The round trip is
// therefore not exact: a nullopt revision comes back as 0.
TEST_F(Study, StudyInfoUpsertWritesAbsentAsClearedOrZero) {
  ASSERT_TRUE(
      upsert_participant_study_info(conn, "p1", ParticipantStudyInfoRow{"c", "42", 5, "api", 1}));
  ASSERT_TRUE(upsert_participant_study_info(
      conn, "p1",
      ParticipantStudyInfoRow{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3}));
  EXPECT_EQ(query_rows(conn, "SELECT * FROM participant_study_info"), "p1|NULL|NULL|0|NULL|3");
  auto info = load_participant_study_info(conn, "p1");
  ASSERT_TRUE(info.has_value() && info->has_value());
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(**info, (ParticipantStudyInfoRow{std::nullopt, std::nullopt, 0, std::nullopt, 3}));

  ASSERT_TRUE(
      upsert_participant_study_info(conn, "p2", ParticipantStudyInfoRow{"x", "7", 1, "s", 1}));
  auto all = list_participant_study_info(conn);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at("p2").comment, "x");

  // SQLite cannot store 1.5 as an integer without loss and keeps it as a float, so the typed read
  // fails. The readable row of p1 does not save the list.
  exec(conn, "UPDATE participant_study_info SET revision = 1.5 WHERE participant_id='p2'");
  EXPECT_FALSE(list_participant_study_info(conn).has_value());
}

// Matching is case-sensitive, and a text that is not in the table falls back to Incomplete, as
// "Verified" and "pending" show. A new status needs its own text in the mapping, or stored rows
// would read as Incomplete.
TEST_F(Study, ProvisioningStatusTextsReadExactly) {
  struct Case {
    const char* text;
    StudyInfoProvisioningStatus status;
  };
  const Case cases[] = {
      {"incomplete", StudyInfoProvisioningStatus::Incomplete},
      {"complete_unassigned", StudyInfoProvisioningStatus::CompleteUnassigned},
      {"ready_to_send", StudyInfoProvisioningStatus::ReadyToSend},
      {"sending", StudyInfoProvisioningStatus::Sending},
      {"verified", StudyInfoProvisioningStatus::Verified},
      {"stale", StudyInfoProvisioningStatus::Stale},
      {"failed", StudyInfoProvisioningStatus::Failed},
      {"Verified", StudyInfoProvisioningStatus::Incomplete},
      {"pending", StudyInfoProvisioningStatus::Incomplete},
      {"", StudyInfoProvisioningStatus::Incomplete},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(provisioning_status_from_text(tc.text), tc.status) << tc.text;
  }
}

TEST_F(Study, ProvisioningRowRoundTripsAndIsReplacedWhole) {
  StudyDeviceProvisioning p;
  p.device_id = 9;
  p.participant_id = "p1";
  p.assignment_revision = 3;
  p.defaults_revision = 4;
  p.study_info_revision = 5;
  p.provisioning_status = StudyInfoProvisioningStatus::ReadyToSend;
  p.data_complete = true;
  // The list is stored as a JSON array in a single text column, and the order of its entries is
  // kept.
  p.missing_fields = {"default_session", "electrode_distance"};
  p.expected_fingerprint = "abc";
  p.observed_fingerprint = "abd";
  p.current_session = "A";
  p.protocol = "unknown";
  p.controller_id = "c1";
  p.last_request_id = "r1";
  p.last_error_code = "E";
  p.last_error_message = "boom";
  p.attempted_at_ms = 10;
  p.verified_at_ms = 11;
  p.desired_subject_id = "p1";
  p.desired_study = "S";
  p.desired_session = "A";
  p.desired_comment = "";
  p.desired_electrode_distance = "42";
  ASSERT_TRUE(upsert_study_device_provisioning(conn, p));
  EXPECT_EQ(query_rows(conn,
                       "SELECT provisioning_status, data_complete, missing_fields_json "
                       "FROM study_device_provisioning"),
            "ready_to_send|1|[\"default_session\",\"electrode_distance\"]");
  auto loaded = load_study_device_provisioning(conn, 9, "p1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, p);

  // The key is the pair of device and participant. The same device 9 with p2 is a second row, and
  // p1 must keep its own fingerprint "abd".
  StudyDeviceProvisioning other = p;
  other.participant_id = "p2";
  other.missing_fields.clear();
  other.observed_fingerprint.reset();
  ASSERT_TRUE(upsert_study_device_provisioning(conn, other));
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM study_device_provisioning"), 2);
  loaded = load_study_device_provisioning(conn, 9, "p1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->observed_fingerprint, "abd");

  // Only the key is set here, so every other field must fall back to its default. A merge with the
  // earlier p1 row would leave old values behind and fail the comparison.
  StudyDeviceProvisioning replaced;
  replaced.device_id = 9;
  replaced.participant_id = "p1";
  ASSERT_TRUE(upsert_study_device_provisioning(conn, replaced));
  loaded = load_study_device_provisioning(conn, 9, "p1");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, replaced);
  // A cleared list is stored as an empty array, not as NULL.
  EXPECT_EQ(query_rows(conn,
                       "SELECT missing_fields_json FROM study_device_provisioning WHERE "
                       "participant_id='p2'"),
            "[]");
}

// The list is taken only if the whole text is a JSON array of strings. Spaces around it are
// allowed, but "[1]" has the wrong element type and "[\"a\"] x" has trailing text, so both give an
// empty list while the load still succeeds.
TEST_F(Study, BrokenParsedColumnsAreAbsorbed) {
  struct Case {
    const char* missing_json;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"oops", {}}, {"[1]", {}}, {"{}", {}}, {" [\"a\"] ", {"a"}}, {"[\"a\"] x", {}}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.missing_json);
    // The cases reuse the key (1, 'p'), so the previous row has to go before the next plain
    // INSERT.
    exec(conn, "DELETE FROM study_device_provisioning");
    exec(conn, std::string("INSERT INTO study_device_provisioning(device_id, participant_id, "
                           "assignment_revision, defaults_revision, study_info_revision, "
                           "provisioning_status, missing_fields_json) VALUES (1, 'p', 0, 0, 0, "
                           "'pending', '") +
                   tc.missing_json + "')");
    auto loaded = load_study_device_provisioning(conn, 1, "p");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->missing_fields, tc.expected);
    EXPECT_EQ((*loaded)->provisioning_status, StudyInfoProvisioningStatus::Incomplete);
  }
}

}  // namespace
}  // namespace tzor::ops_store
