#pragma once
// The WAL checkpoint of one busy writing connection, run on a thread of its own instead of inside
// that connection's commits.
//
// SQLite checkpoints a WAL database from the commit that takes the WAL past its threshold (1,000
// pages unless the connection was set otherwise). That commit then copies the pages into the
// database file and waits for two disk syncs; on a disk shared with other work a sync can take
// most of a second, and the writer and everything queued behind it wait as long. Moved here, the
// same PASSIVE checkpoint at the same threshold runs from a second connection on the same file
// while the writer goes on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tzor/ops_store/error.hpp"
#include "tzor/ops_store/sqlite.hpp"

namespace tzor::ops_store {

inline constexpr const char* kCheckpointLogTarget = "tzor_ops_store::checkpoint";

// A PASSIVE checkpoint copies only the frames that were in the WAL when it began, and SQLite
// starts the WAL over only once a checkpoint has copied every frame before the next commit
// begins. Under a writer that seldom pauses the thread may not catch up on its own, so:
// - each time the WAL has grown by another threshold's worth past twice the threshold, the
//   commit that finds it so waits up to kCheckpointCatchUpWait for a checkpoint of the thread
//   that starts after it (with no commit beside it, that one copies the whole WAL); a wait that
//   runs out lets the writer go on;
// - at kCheckpointBehindFactor times the threshold, the commit checkpoints inline, as SQLite's
//   own automatic checkpoint does at the threshold: the WAL stays bounded whatever the disk does.
inline constexpr int kCheckpointBehindFactor = 16;
inline constexpr auto kCheckpointCatchUpWait = std::chrono::milliseconds(10);

// Read by benchmarks and tests.
struct CheckpointStats {
  std::atomic<std::uint64_t> passes{0};    // checkpoints the thread ran
  std::atomic<std::uint64_t> failures{0};  // of them, those that failed (logged once per text)
  std::atomic<std::uint64_t> catch_up_waits{0};   // commits that waited for the thread
  std::atomic<std::uint64_t> catch_up_missed{0};  // of them, those whose wait ran out
  std::atomic<std::uint64_t> inline_runs{0};      // commits that checkpointed inline
  std::atomic<std::uint64_t> restarts{0};         // commits that found the WAL started over
  std::atomic<std::int64_t> peak_wal_pages{0};    // the most frames any commit left in the WAL
  std::atomic<std::int64_t> longest_hold_us{0};   // the longest a commit waited here
};

class WalCheckpointer {
 public:
  using Opener = std::function<std::expected<Connection, StoreError>(const std::string&)>;

  // Takes over the automatic checkpoint of writer (an open WAL connection, used from one thread
  // at a time as every connection is): its commits stop checkpointing, and a commit that leaves
  // the WAL at its threshold or beyond wakes a thread that runs a PASSIVE checkpoint from a
  // connection of its own (open(path of writer's file), Connection::open unless a test says
  // otherwise). Counts go to stats when given. When that connection or the thread cannot be had,
  // writer is left exactly as it was, still checkpointing in its commits, and the error is
  // returned. A writer whose automatic checkpoint is off keeps it off, and no thread is started.
  static std::expected<std::unique_ptr<WalCheckpointer>, StoreError> start(
      const Connection& writer, std::shared_ptr<CheckpointStats> stats = {},
      Opener open = &Connection::open);

  // Stops and joins the thread (a checkpoint under way is finished first), closes its connection
  // and gives writer its automatic checkpoint back, so that closing writer ends the WAL exactly
  // as before. Must run while writer is open and not in use by another thread.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // The writer's automatic-checkpoint threshold in WAL pages (0: it had none).
  int threshold() const noexcept { return threshold_; }
  const CheckpointStats& stats() const noexcept { return *stats_; }

 private:
  WalCheckpointer(const Connection& writer, int threshold, std::shared_ptr<CheckpointStats> stats,
                  Connection own);
  static int on_commit(void* self, ::sqlite3* db, const char* name, int pages) noexcept;
  void run();
  void note_failure(const std::string& message);

  const Connection& writer_;
  const int threshold_;
  const std::shared_ptr<CheckpointStats> stats_;
  Connection own_;
  bool installed_ = false;  // writer's commits call on_commit
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable passed_;
  bool pending_ = false;
  bool stopping_ = false;
  std::uint64_t asked_ = 0;   // catch-up requests made by the writer
  std::uint64_t served_ = 0;  // the latest request a checkpoint of the thread began after
  // Held for each checkpoint of the thread: an inline one waits for it rather than be refused.
  std::mutex pass_;
  // The writer's thread alone:
  int last_pages_ = 0;
  int next_catch_up_ = 0;         // WAL pages at which a commit next waits for the thread
  std::set<std::string> logged_;  // failure texts already logged (the thread's alone)
  std::thread thread_;
};

}  // namespace tzor::ops_store
