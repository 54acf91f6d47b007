#include "tzor/ops_store/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_db.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_store/exports.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;
using testing::query_text;
using testing::TempDir;

// The list must be sorted and joined by bare commas, because it is compared as one string with the
// output of names(). A new table goes in at its sorted place; the same holds for the index list.
constexpr const char* kTables =
    "archived_participant,device_alias,device_state,gateway_state,live_ecg_frames,live_ecg_gaps,"
    "marker_delivery,marker_event,marker_ledger,packets,participant,"
    "participant_questionnaire_state,participant_record,participant_study_info,"
    "phase_score_bucket,questionnaire_status_event,questionnaire_submission,"
    "recording_idempotency,resp_summary,session_event,sessions,study_defaults,"
    "study_device_provisioning";

constexpr const char* kIndexes =
    "idx_archived_participant_archived_at,idx_participant_active_wearer,"
    "idx_participant_record_device,idx_participant_record_status,idx_participant_record_uid,"
    "idx_questionnaire_status_device,idx_questionnaire_submission_device,"
    "idx_questionnaire_submission_participant,idx_questionnaire_submission_session,"
    "idx_recording_idempotency_created_at,idx_resp_summary_session_device,"
    "idx_study_device_provisioning_participant,uq_questionnaire_status_idem";

// The inner SELECT sorts before group_concat joins. Names starting with sqlite_ are left out,
// which drops SQLite's internal tables and the automatic indexes behind primary keys and unique
// constraints.
std::string names(const Connection& c, const char* type) {
  return query_text(c, std::string("SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                   "sqlite_master WHERE type='") +
                           type + "' AND name NOT LIKE 'sqlite_%' ORDER BY name)")
      .value_or("");
}

// Columns come in table order, so those added by ALTER TABLE stand at the end.
std::string columns(const Connection& c, const std::string& table) {
  return query_text(c, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')")
      .value_or("");
}

std::string schema_dump(const Connection& c) {
  return query_rows(c, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
}

// On failure the check is recorded and an empty Connection is returned, so the calling test goes
// on. The error text is evaluated only if the check fails.
Connection open_ok(const std::string& path) {
  auto c = open_store(path);
  EXPECT_TRUE(c.has_value()) << c.error().message;
  return c ? std::move(*c) : Connection{};
}

TEST(OpenStore, NewFileGetsTheWholeSchemaAndASecondOpenChangesNothing) {
  TempDir dir;
  std::string first_dump;
  {
    Connection c = open_ok(dir.file());
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 6);
    EXPECT_EQ(names(c, "table"), kTables);
    EXPECT_EQ(names(c, "index"), kIndexes);
    // The leading comma makes the first name of the suffix match as a whole name and not as the
    // tail of a longer one.
    EXPECT_TRUE(columns(c, "device_state")
                    .ends_with(",quality_fail_count,acquiring,sd_ok,electrode_detached,status,"
                               "epoch,last_seq_raw,seq_rollbacks,last_restart_ms"));
    EXPECT_TRUE(columns(c, "session_event").ends_with(",value_json,participant_uid"));
    EXPECT_TRUE(columns(c, "participant").ends_with(",electrode_distance_cm,participant_uid"));
    // The rollback journal lost datagrams under live ingest from 20 devices on.
    EXPECT_EQ(query_text(c, "PRAGMA journal_mode"), "wal");
    // 1 is NORMAL. Unlike the WAL mode, which is stored in the file, this setting belongs to the
    // connection, so each open has to apply it.
    EXPECT_EQ(query_int(c, "PRAGMA synchronous"), 1);
    EXPECT_FALSE(c.open_warning().has_value());
    first_dump = schema_dump(c);
  }
  Connection again = open_ok(dir.file());
  EXPECT_EQ(schema_dump(again), first_dump);
  EXPECT_EQ(query_int(again, "PRAGMA user_version"), 6);
}

// Lower versions are raised to 6, while 7 and 42 stay as they are and still open. A file marked
// with a higher version must not be marked down.
TEST(OpenStore, VersionOnlyRises) {
  struct Case {
    std::int64_t start;
    std::int64_t expected;
  };
  for (const Case& tc :
       {Case{0, 6}, Case{2, 6}, Case{4, 6}, Case{6, 6}, Case{7, 7}, Case{42, 42}}) {
    SCOPED_TRACE(tc.start);
    TempDir dir;
    {
      auto raw = Connection::open(dir.file());
      ASSERT_TRUE(raw.has_value());
      exec(*raw, "PRAGMA user_version = " + std::to_string(tc.start));
    }
    Connection c = open_ok(dir.file());
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), tc.expected);
  }
}

TEST(OpenStore, OldPacketsTableGainsColumnsWithTheirDefaults) {
  TempDir dir;
  {
    auto raw = Connection::open(dir.file());
    ASSERT_TRUE(raw.has_value());
    // This is a packets table with 13 columns and one row, so the open has to add the newer
    // columns around existing data.
    exec(*raw,
         "CREATE TABLE packets (session_id INTEGER, ts_ms INTEGER, gw_id INTEGER, device_id "
         "INTEGER, seq INTEGER, rssi INTEGER, score INTEGER, quality INTEGER, motion INTEGER, "
         "flags INTEGER, battery INTEGER, tag INTEGER, raw_len INTEGER);"
         "INSERT INTO packets VALUES (1, 1000, 2, 7, 11, -60, 80, 90, 3, 8, 77, 0, 13);"
         "PRAGMA user_version = 4;");
  }
  Connection c = open_ok(dir.file());
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 6);
  EXPECT_EQ(query_rows(c,
                       "SELECT protocol_version, hr_bpm, hr_valid, hr_held, hr_age_ms, hr_source, "
                       "motion_activity, motion_cadence, marker_ack_id FROM packets"),
            "1|NULL|0|0|0|CH4|0|NULL|NULL");
  // The defaults fill every column the export requires, so old rows still export.
  auto csv = export_session_packets_csv(c, 1);
  ASSERT_TRUE(csv.has_value()) << csv.error().message;
  // Old values and defaults meet in one line: 80,90,3 are the row's score, quality and motion, 77
  // is its battery, and CH4 is the default that the migration gave hr_source.
  EXPECT_TRUE(csv->ends_with("\n1000,2,7,,11,1,,,,,0,0,0,CH4,80,90,3,0,,,,,77\n")) << *csv;
}

// SQLite creates a missing file but not a missing folder; the last check makes sure the store does
// not create one either.
TEST(OpenStore, MissingFolderFailsAndIsNotCreated) {
  TempDir dir;
  const auto folder = dir.path() / "absent";
  auto c = open_store((folder / kStoreFileName).string());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Fault pinned: every ALTER error used to be ignored, so an open that could not migrate the
// file (here: read-only) still reported success.
TEST(OpenStore, MigrationErrorOtherThanDuplicateColumnFailsTheOpen) {
  TempDir dir;
  {
    Connection c = open_ok(dir.file());
    exec(c, "ALTER TABLE session_event DROP COLUMN participant_uid");
  }
  // Everything else is in place, so only the ADD COLUMN meets the read-only file.
  auto c = open_store("file:" + dir.file() + "?mode=ro");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message, "attempt to write a readonly database");
}

// Fault pinned: duplicate active wearers used to fail every open, locking out the very stage
// change that resolves them.
TEST(OpenStore, DuplicateActiveWearersKeepTheOpenWorkingWithoutTheIndex) {
  TempDir dir;
  {
    Connection c = open_ok(dir.file());
    // With the index in place the second active W1 row would be refused, so it has to go before
    // the insert.
    exec(c, "DROP INDEX idx_participant_active_wearer");
    // Only devices 3 and 4 conflict. Device 8 has the same wearer but is offboarding, W2 is shared
    // only in the preparation stage, and rows without a wearer never collide. The warning must
    // therefore name W1 with 3 and 4 alone.
    exec(c,
         "INSERT INTO participant(device_id, stage, wearer_id, updated_ms) VALUES "
         "(3, 'active', 'W1', 1), (4, 'active', 'W1', 1), (5, 'preparation', 'W2', 1), "
         "(6, 'preparation', 'W2', 1), (8, 'offboarding', 'W1', 1), (9, 'main', NULL, 1), "
         "(10, 'main', NULL, 1)");
  }
  const std::string expected =
      "PLAN P0.3 partial unique index blocked by existing duplicate wearer rows. Offboard all "
      "but one device per wearer_id (stage in {offboarding, preparation}) before retrying. "
      "Conflicting wearers: W1(devices=3,4)";
  {
    // The sink has to exist before the open, because the message is logged during it. The same
    // text must also reach the connection and last_open_warning().
    base::log::CaptureSink sink(base::log::Level::Error);
    Connection c = open_ok(dir.file());
    EXPECT_EQ(c.open_warning(), expected);
    EXPECT_EQ(last_open_warning(), expected);
    EXPECT_TRUE(sink.contains(base::log::Level::Error, expected));
    EXPECT_EQ(query_int(c,
                        "SELECT COUNT(*) FROM sqlite_master WHERE "
                        "name='idx_participant_active_wearer'"),
              0);
    // The version rises to 6 even without the index. The next open still builds it, so its
    // creation cannot depend on the version number.
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 6);
    // This leaves device 3 as the only active wearer of W1, which is enough for the next open to
    // create the index and clear the remembered warning.
    exec(c, "UPDATE participant SET stage='offboarding' WHERE device_id=4");
  }
  Connection c = open_ok(dir.file());
  EXPECT_FALSE(c.open_warning().has_value());
  EXPECT_FALSE(last_open_warning().has_value());
  EXPECT_EQ(names(c, "index"), kIndexes);
}

// Stricter migration errors must not turn the duplicate-column race of two openers into a
// failure: the slower one's ALTERs meet existing columns, everything else waits on the lock.
TEST(OpenStore, ConcurrentOpensOfANewFileAllSucceed) {
  TempDir dir;
  constexpr int kOpeners = 6;
  // Each thread writes only to its own element, so no lock is needed. The vector must keep its
  // size while they run.
  std::vector<std::string> errors(kOpeners);
  {
    // The jthreads join when this scope ends, so the errors are read only after all openers have
    // finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kOpeners; ++i) {
      threads.emplace_back([&, i] {
        auto c = open_store(dir.file());
        if (!c) errors[static_cast<std::size_t>(i)] = c.error().message;
      });
    }
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  Connection c = open_ok(dir.file());
  EXPECT_EQ(names(c, "table"), kTables);
  EXPECT_EQ(names(c, "index"), kIndexes);
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 6);
}

TEST(OpenStore, WriterWaitsForTheBusyTimeoutThenReportsBusy) {
  TempDir dir;
  Connection holder = open_ok(dir.file());
  Connection waiter = open_ok(dir.file());
  exec(holder, "BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  auto r = waiter.exec("INSERT INTO sessions VALUES (1, 'a', NULL, NULL, 'idle', '')");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, StoreErrc::Busy);
  EXPECT_EQ(r.error().message, "database is locked");
  // An immediate refusal would also give Busy, so the elapsed time is what proves the wait. A
  // passing run of this test thus takes at least 4.5 seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  exec(holder, "ROLLBACK");
}

TEST(OpenStore, UnusablePathFails) {
  // The explicit length keeps the zero byte in the name. Built from the bare literal, the string
  // would end at "a" and name an ordinary file.
  auto c = open_store(std::string("a\0b", 3));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().code, StoreErrc::Database);
}

}  // namespace
}  // namespace tzor::ops_store
