#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_db.hpp"
#include "tzor/base/log.hpp"
#include "tzor/ops_store/store.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::TempDir;

// A per-connection setting no open makes: it tells a handed-back connection from a fresh one.
constexpr const char* kMark = "PRAGMA cache_size = -1234";

Connection reuse_ok(const std::string& path) {
  auto c = reuse_store(path);
  EXPECT_TRUE(c.has_value()) << c.error().message;
  return c ? std::move(*c) : Connection{};
}

bool is_marked(const Connection& c) {
  return query_int(c, "PRAGMA cache_size") == -1234;
}

class ReuseStore : public ::testing::Test {
 protected:
  void SetUp() override { close_reused_stores(); }
  void TearDown() override { close_reused_stores(); }
  TempDir dir;
};

TEST_F(ReuseStore, ADroppedConnectionServesTheNextUseAndABusyOneIsNotShared) {
  {
    Connection first = reuse_ok(dir.file());
    EXPECT_EQ(query_int(first, "PRAGMA user_version"), kSchemaVersion);
    exec(first, kMark);
  }
  Connection again = reuse_ok(dir.file());
  EXPECT_TRUE(is_marked(again));
  Connection beside = reuse_ok(dir.file());
  EXPECT_FALSE(is_marked(beside));
  EXPECT_EQ(query_int(beside, "PRAGMA user_version"), kSchemaVersion);
  // Another file name never gets it.
  TempDir other;
  { Connection moved = std::move(again); }
  EXPECT_FALSE(is_marked(reuse_ok(other.file())));
  EXPECT_TRUE(is_marked(reuse_ok(dir.file())));
  // A plain open is never one of them.
  EXPECT_FALSE(is_marked(*open_store(dir.file())));
}

TEST_F(ReuseStore, AConnectionLeftInUseIsClosedNotHandedOut) {
  struct Case {
    const char* name;
    void (*leave)(Connection&, std::optional<Statement>&);
  } cases[] = {
      {"open transaction", [](Connection& c, std::optional<Statement>&) { exec(c, "BEGIN"); }},
      {"unfinalized statement",
       [](Connection& c, std::optional<Statement>& s) {
         s.emplace(*c.prepare("SELECT 1"));
         ASSERT_TRUE(s->step().value_or(false));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_reused_stores();
    std::optional<Statement> stmt;
    {
      Connection conn = reuse_ok(dir.file());
      exec(conn, kMark);
      c.leave(conn, stmt);
    }
    Connection next = reuse_ok(dir.file());
    EXPECT_FALSE(is_marked(next));
    EXPECT_FALSE(next.in_transaction());
    stmt.reset();
  }
}

// The name is what a use asks for: a connection kept on a file that has since been deleted or
// replaced must not answer for whatever is under the name now.
TEST_F(ReuseStore, ADeletedOrReplacedFileIsOpenedAfresh) {
  const std::string path = dir.file();
  auto keep_one = [&](bool with_row) {
    Connection c = reuse_ok(path);
    exec(c, kMark);
    if (with_row) exec(c, "INSERT INTO sessions VALUES (1, 'kept', NULL, NULL, 'idle', '')");
  };
  auto session_names = [](const Connection& c) {
    return testing::query_text(c, "SELECT group_concat(name) FROM sessions").value_or("");
  };

  keep_one(true);
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  {
    Connection c = reuse_ok(path);
    EXPECT_FALSE(is_marked(c));
    EXPECT_EQ(session_names(c), "");
  }

  close_reused_stores();
  keep_one(false);
  const std::string other = dir.file("other.sqlite");
  exec(*open_store(other), "INSERT INTO sessions VALUES (1, 'other', NULL, NULL, 'idle', '')");
  std::filesystem::rename(other, path);
  {
    Connection c = reuse_ok(path);
    EXPECT_FALSE(is_marked(c));
    EXPECT_EQ(session_names(c), "other");
  }

  keep_one(false);
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  auto refused = reuse_store(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, open_store(path).error().message);
}

// While duplicates withhold the unique index every use opens afresh: the guard, its ERROR line
// and last_open_warning() behave as for open_store, and the index comes once they are gone.
TEST_F(ReuseStore, DuplicateWearersAreCheckedOnEveryUse) {
  {
    Connection c = *open_store(dir.file());
    exec(c, "DROP INDEX idx_participant_active_wearer");
    exec(c,
         "INSERT INTO participant(device_id, stage, wearer_id, updated_ms) VALUES "
         "(3, 'active', 'W1', 1), (4, 'active', 'W1', 1)");
  }
  for (int i = 0; i < 2; ++i) {
    base::log::CaptureSink sink(base::log::Level::Error);
    Connection c = reuse_ok(dir.file());
    ASSERT_TRUE(c.open_warning().has_value());
    EXPECT_TRUE(sink.contains(base::log::Level::Error, *c.open_warning()));
    EXPECT_EQ(last_open_warning(), c.open_warning());
    if (i == 1) exec(c, "UPDATE participant SET stage='offboarding' WHERE device_id=4");
  }
  Connection c = reuse_ok(dir.file());
  EXPECT_FALSE(c.open_warning().has_value());
  EXPECT_FALSE(last_open_warning().has_value());
  EXPECT_EQ(query_int(c,
                      "SELECT COUNT(*) FROM sqlite_master WHERE "
                      "name='idx_participant_active_wearer'"),
            1);
}

// Handles move between threads through the list; each is used by one thread at a time.
TEST_F(ReuseStore, ThreadsTakingAndDroppingConnectionsAllWrite) {
  constexpr int kThreads = 8, kWrites = 100;
  std::vector<int> failed(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWrites; ++i) {
          auto c = reuse_store(dir.file());
          if (!c || !c->exec("INSERT INTO sessions(name, status, notes) VALUES ('s', 'idle', '')"))
            ++failed[static_cast<std::size_t>(t)];
        }
      });
  }
  for (int f : failed) EXPECT_EQ(f, 0);
  EXPECT_EQ(query_int(reuse_ok(dir.file()), "SELECT COUNT(*) FROM sessions"), kThreads * kWrites);
}

// The checkpoint a commit would have run comes at finish(), and the automatic one is back after.
TEST_F(ReuseStore, ACheckpointDueDuringTheDeferralRunsAtItsEnd) {
  const std::string path = dir.file();
  Connection c = reuse_ok(path);
  exec(c, "PRAGMA wal_autocheckpoint = 20");
  exec(c, "CREATE TABLE filler (b BLOB)");
  exec(c, "PRAGMA wal_checkpoint(TRUNCATE)");
  // About fifty pages, past the threshold of twenty: the checkpoint copies them into the file.
  auto fill = [&] {
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
         "INSERT INTO filler SELECT randomblob(2000) FROM n");
  };
  auto db_size = [&] { return std::filesystem::file_size(path); };

  const auto before = db_size();
  {
    CheckpointAfter later(c);
    fill();
    EXPECT_EQ(db_size(), before);
    later.finish();
    EXPECT_GT(db_size(), before);
  }
  EXPECT_EQ(query_int(c, "PRAGMA wal_autocheckpoint"), 20);
  const auto after = db_size();
  fill();
  EXPECT_GT(db_size(), after);
}

}  // namespace
}  // namespace tzor::ops_store
