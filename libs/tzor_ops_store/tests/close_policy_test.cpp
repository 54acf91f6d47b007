#include "tzor/ops_store/close_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_db.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_text;

// The last connection to close leaves the log for the next checkpoint: nothing committed is
// lost, the next open reads the log back, and writes go on as before.
TEST(ClosePolicy, TheLastCloseKeepsTheLogAndEveryRowReadsBack) {
  testing::TempDir dir;
  const std::string path = dir.file();
  for (int round = 1; round <= 3; ++round) {
    auto conn = open_store(path);
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    leave_checkpoint_to_others(*conn);
    exec(*conn, "CREATE TABLE IF NOT EXISTS t(n INTEGER)");
    exec(*conn, "INSERT INTO t VALUES(" + std::to_string(round) + ")");
  }
  EXPECT_GT(std::filesystem::file_size(path + "-wal"), 0u);

  auto reader = open_store(path);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(query_int(*reader, "SELECT COUNT(*) FROM t"), 3);
  EXPECT_EQ(query_int(*reader, "SELECT SUM(n) FROM t"), 6);
  EXPECT_EQ(query_text(*reader, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace tzor::ops_store
