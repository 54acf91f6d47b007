#include "tzor/ops_store/checkpointer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "test_db.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_store {
namespace {

using testing::exec;
using testing::query_int;
using testing::TempDir;

constexpr int kThreshold = 20;  // pages: small, so a short run passes it many times over

// A writer on its own WAL file whose automatic checkpoint is kThreshold pages.
struct WalFile {
  TempDir dir;
  std::string path = dir.file("wal.sqlite");
  Connection writer;
  std::int64_t rows = 0;  // each its own commit of at least one frame (a row fills a page)

  WalFile() {
    auto c = Connection::open(path);
    EXPECT_TRUE(c.has_value());
    writer = std::move(*c);
    exec(writer, "CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)");
    exec(writer, "PRAGMA wal_autocheckpoint=" + std::to_string(kThreshold));
  }

  // Commits without pausing, one row of most of a page each.
  void write(int commits) {
    auto st = writer.prepare("INSERT INTO t(body) VALUES (zeroblob(3000))");
    ASSERT_TRUE(st.has_value());
    for (int i = 0; i < commits; ++i) {
      ASSERT_TRUE(st->run().has_value());
      st->reset();
      ++rows;
    }
  }

  std::int64_t wal_frames() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + "-wal", ec);
    if (ec || size < 32) return 0;
    return static_cast<std::int64_t>((size - 32) / (4096 + 24));
  }

  std::int64_t rows_seen_elsewhere() const {
    auto other = Connection::open(path);
    EXPECT_TRUE(other.has_value());
    return other ? query_int(*other, "SELECT COUNT(*) FROM t").value_or(-1) : -1;
  }
};

// Waits (without a time limit that means anything but "it never happened") for the thread.
void wait_for(const std::function<bool()>& done, const std::function<void()>& meanwhile) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < give_up) meanwhile();
}

TEST(WalCheckpointer, KeepsTheWalBoundedUnderAWriterThatNeverPauses) {
  struct Case {
    const char* name;
    std::function<std::expected<Connection, StoreError>(const std::string&)> open;
    bool checkpoints_fail;
  };
  // A read-only second connection is refused every checkpoint: the WAL must stay bounded all
  // the same, and the refusal is logged once, not per attempt.
  const Case cases[] = {
      {"thread checkpoints", &Connection::open, false},
      {"thread's checkpoints fail",
       [](const std::string& p) { return Connection::open("file:" + p + "?mode=ro"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::CaptureSink logs(base::log::Level::Warn);
    WalFile f;
    auto stats = std::make_shared<CheckpointStats>();
    {
      auto cp = WalCheckpointer::start(f.writer, stats, c.open);
      ASSERT_TRUE(cp.has_value()) << cp.error().message;
      EXPECT_EQ((*cp)->threshold(), kThreshold);
      EXPECT_EQ(query_int(f.writer, "PRAGMA wal_autocheckpoint"), 0);  // not in the commits
      f.write(400);
      if (c.checkpoints_fail)
        wait_for([&] { return stats->failures >= 2; }, [&] { f.write(1); });
      else
        wait_for([&] { return stats->passes >= 1; }, [&] { f.write(1); });
      f.write(kThreshold * kCheckpointBehindFactor * 2);
      EXPECT_EQ(f.rows_seen_elsewhere(), f.rows);
    }
    // Several times the cap written, yet the WAL never held much more than the cap.
    const std::int64_t cap = kThreshold * kCheckpointBehindFactor;
    EXPECT_GT(f.rows, 3 * cap);
    EXPECT_LT(f.wal_frames(), 2 * cap);
    EXPECT_LT(stats->peak_wal_pages.load(), 2 * cap);
    EXPECT_GE(stats->restarts.load(), 2u);
    if (c.checkpoints_fail) {
      EXPECT_GE(stats->failures.load(), 2u);
      const auto lines = logs.records();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message.rfind("wal checkpoint failed: ", 0), 0u) << lines[0].message;
    } else {
      EXPECT_GE(stats->passes.load(), 1u);
      EXPECT_EQ(stats->failures.load(), 0u);
      EXPECT_TRUE(logs.records().empty());
    }
    // Stopped: the writer checkpoints in its commits again, and its close ends the WAL.
    EXPECT_EQ(query_int(f.writer, "PRAGMA wal_autocheckpoint"), kThreshold);
    f.writer = Connection{};
    EXPECT_FALSE(std::filesystem::exists(f.path + "-wal"));
  }
}

TEST(WalCheckpointer, ThreadThatCannotStartLeavesTheInlineCheckpoint) {
  WalFile f;
  auto cp = WalCheckpointer::start(f.writer, nullptr, [](const std::string&) {
    return std::expected<Connection, StoreError>(
        std::unexpected(StoreError{StoreErrc::Database, "unable to open database file"}));
  });
  ASSERT_FALSE(cp.has_value());
  EXPECT_EQ(cp.error().message, "unable to open database file");
  EXPECT_EQ(query_int(f.writer, "PRAGMA wal_autocheckpoint"), kThreshold);
  f.write(kThreshold * 30);
  EXPECT_GT(f.rows, 10 * kThreshold);
  EXPECT_LT(f.wal_frames(), 3 * kThreshold);  // each commit past the threshold checkpointed
  EXPECT_EQ(f.rows_seen_elsewhere(), f.rows);
}

TEST(WalCheckpointer, WriterWithoutAutomaticCheckpointKeepsItOff) {
  WalFile f;
  exec(f.writer, "PRAGMA wal_autocheckpoint=0");
  auto cp = WalCheckpointer::start(f.writer);
  ASSERT_TRUE(cp.has_value());
  EXPECT_EQ((*cp)->threshold(), 0);
  f.write(kThreshold * 4);
  EXPECT_EQ((*cp)->stats().passes.load(), 0u);
  EXPECT_GT(f.wal_frames(), 3 * kThreshold);
  cp->reset();
  EXPECT_EQ(query_int(f.writer, "PRAGMA wal_autocheckpoint"), 0);
}

}  // namespace
}  // namespace tzor::ops_store
