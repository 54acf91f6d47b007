/*
 * Measures how much SQL open_store_again runs, to show that a repeated open skips the schema work
 * while the file is unchanged and does it again after a table was dropped or the file replaced. A
 * hook that SQLite calls for new connections attaches a statement counter while the counting flag
 * is set. The schema itself is read through open_store_without_schema, so that looking at the file
 * does not repair it.
 */
#include "tzor/ops_store/store_again.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include "test_db.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_rows;

// Statements that ran on connections opened while counting (failing ones never run).
std::atomic<int> g_ran{0};
std::atomic<bool> g_counting{false};

int count_statement(unsigned, void*, void*, void*) {
  ++g_ran;
  return 0;
}

// SQLite calls this for each connection opened in the process, so the flag keeps the helper
// connections out of the count. A result other than SQLITE_OK would make the open itself fail.
int trace_connection(sqlite3* db, const char**, const void*) {
  if (g_counting) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, count_statement, nullptr);
  return SQLITE_OK;
}

struct StoreAgain : ::testing::Test {
  testing::TempDir dir;
  std::string path = dir.file();

  // The registration is process-wide and has to be cancelled after the suite, or connections of
  // other suites would keep running the hook.
  static void SetUpTestSuite() {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  }
  static void TearDownTestSuite() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  }
  // The statements one open_store_again ran.
  int statements_of_open() {
    g_ran = 0;
    g_counting = true;
    auto conn = open_store_again(path);
    g_counting = false;
    EXPECT_TRUE(conn.has_value()) << conn.error().message;
    return g_ran.load();
  }
  std::string schema() {
    auto conn = open_store_without_schema(path);
    EXPECT_TRUE(conn.has_value());
    return conn ? query_rows(*conn, "SELECT type, name, sql FROM sqlite_master ORDER BY name") : "";
  }
};

TEST_F(StoreAgain, SkipsTheSchemaStepsOnlyWhileTheyWouldChangeNothing) {
  std::string full;
  {
    testing::TempDir other;
    ASSERT_TRUE(open_store(other.file()).has_value());
    auto conn = open_store_without_schema(other.file());
    full = query_rows(*conn, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  }
  const int first = statements_of_open();
  EXPECT_EQ(schema(), full);
  const int again = statements_of_open();
  // Counts are compared by ratio, so the test does not depend on exact numbers: with 100
  // statements at first, a repeated open may run at most 19.
  EXPECT_LT(again * 5, first) << "first " << first << ", again " << again;

  // A table dropped behind the store's back: the next open restores it.
  {
    auto raw = open_store_without_schema(path);
    exec(*raw, "DROP TABLE marker_ledger");
  }
  EXPECT_GT(statements_of_open(), again * 5);
  EXPECT_EQ(schema(), full);
  EXPECT_EQ(statements_of_open(), again);

  // Another file in the same place: migrated whole.
  std::filesystem::remove(path);
  // The log and shared-memory files belong to the removed database and must not be left beside a
  // new file of the same name.
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  {
    auto raw = open_store_without_schema(path);
    exec(*raw, "CREATE TABLE unrelated(n INTEGER)");
  }
  EXPECT_GT(statements_of_open(), again * 5);
  auto conn = open_store_without_schema(path);
  EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='marker_ledger'"), 1);
}

TEST_F(StoreAgain, AnOpenThatFailsIsNotRemembered) {
  // The folder makes the open fail; being empty, it can later be removed with a plain remove,
  // after which the same path has to open and get its schema.
  std::filesystem::create_directories(path);  // a folder where the file should be
  auto failed = open_store_again(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, open_store(path).error().message);
  std::filesystem::remove(path);
  EXPECT_TRUE(open_store_again(path).has_value());
  EXPECT_FALSE(schema().empty());
}

}  // namespace
}  // namespace tzor::ops_store
