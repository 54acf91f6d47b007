#include "tzor/ops_store/checkpointer.hpp"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "tzor/base/atomic_peak.hpp"
#include "tzor/base/log.hpp"

namespace tzor::ops_store {
using base::raise_peak;

std::expected<std::unique_ptr<WalCheckpointer>, StoreError> WalCheckpointer::start(
    const Connection& writer, std::shared_ptr<CheckpointStats> stats, Opener open) {
  if (!writer.is_open())
    return std::unexpected(StoreError{StoreErrc::Database, "the connection is not open"});
  if (!stats) stats = std::make_shared<CheckpointStats>();
  // Read before anything is changed: the pragma reports the threshold of SQLite's own hook only.
  auto threshold = auto_checkpoint_pages(writer);
  if (!threshold) return std::unexpected(threshold.error());
  if (*threshold <= 0) {
    return std::unique_ptr<WalCheckpointer>(
        new WalCheckpointer(writer, 0, std::move(stats), Connection{}));
  }
  const char* file = sqlite3_db_filename(writer.handle(), "main");
  if (file == nullptr || *file == '\0') {
    return std::unexpected(
        StoreError{StoreErrc::Database, "the database has no file a second connection can open"});
  }
  auto own = open(file);
  if (!own) return std::unexpected(own.error());
  std::unique_ptr<WalCheckpointer> self(
      new WalCheckpointer(writer, *threshold, std::move(stats), std::move(*own)));
  try {
    self->thread_ = std::thread([p = self.get()] { p->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(StoreError{
        StoreErrc::Database, std::string("cannot start the checkpoint thread: ") + e.what()});
  }
  // From here on the writer's commits only report the WAL's size; sqlite3_wal_hook alone would
  // replace SQLite's hook as well, the explicit 0 says what is meant.
  sqlite3_wal_autocheckpoint(writer.handle(), 0);
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::on_commit, self.get());
  self->installed_ = true;
  return self;
}

WalCheckpointer::WalCheckpointer(const Connection& writer, int threshold,
                                 std::shared_ptr<CheckpointStats> stats, Connection own)
    : writer_(writer),
      threshold_(threshold),
      stats_(std::move(stats)),
      own_(std::move(own)),
      next_catch_up_(2 * threshold) {}

WalCheckpointer::~WalCheckpointer() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Closed first, so that the writer's close is the last one on the file and checkpoints and
  // removes the WAL as it always did.
  own_ = Connection{};
  if (installed_ && writer_.is_open()) sqlite3_wal_autocheckpoint(writer_.handle(), threshold_);
}

// Runs on the writer's thread after each of its commits (no lock of the file held any more),
// with the frames now in the WAL.
int WalCheckpointer::on_commit(void* self, ::sqlite3* db, const char* name, int pages) noexcept {
  auto* c = static_cast<WalCheckpointer*>(self);
  CheckpointStats& stats = *c->stats_;
  raise_peak(stats.peak_wal_pages, pages);
  if (pages < c->last_pages_) {
    stats.restarts.fetch_add(1, std::memory_order_relaxed);
    c->next_catch_up_ = 2 * c->threshold_;
  }
  c->last_pages_ = pages;
  const auto since = [start = std::chrono::steady_clock::now()] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  if (pages >= c->threshold_ * kCheckpointBehindFactor) {
    // This one commit does what SQLite's own hook does, after the thread's checkpoint under way
    // (SQLite refuses two at once). With no writer beside it, it copies the whole WAL.
    std::lock_guard pass(c->pass_);
    if (sqlite3_wal_checkpoint(db, name) == SQLITE_OK)
      stats.inline_runs.fetch_add(1, std::memory_order_relaxed);
    raise_peak(stats.longest_hold_us, since());
    return SQLITE_OK;
  }
  if (pages < c->threshold_) return SQLITE_OK;
  std::unique_lock lock(c->mutex_);
  c->pending_ = true;
  if (pages < c->next_catch_up_) {
    lock.unlock();
    c->wake_.notify_one();
    return SQLITE_OK;
  }
  c->next_catch_up_ = pages + c->threshold_;
  const std::uint64_t ticket = ++c->asked_;
  c->wake_.notify_one();
  stats.catch_up_waits.fetch_add(1, std::memory_order_relaxed);
  if (!c->passed_.wait_for(lock, kCheckpointCatchUpWait, [&] { return c->served_ >= ticket; }))
    stats.catch_up_missed.fetch_add(1, std::memory_order_relaxed);
  raise_peak(stats.longest_hold_us, since());
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  for (;;) {
    std::uint64_t ticket = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (stopping_) return;
      pending_ = false;
      ticket = asked_;  // this checkpoint begins after every commit that asked so far
    }
    int rc = SQLITE_OK;
    {
      std::lock_guard pass(pass_);
      rc = sqlite3_wal_checkpoint_v2(own_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                     nullptr);
    }
    stats_->passes.fetch_add(1, std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      served_ = ticket;
    }
    passed_.notify_all();
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) {
      // Busy only means another checkpoint of the file was under way; the next commit wakes
      // this one again. Anything else is worth a line, but not one per commit.
      stats_->failures.fetch_add(1, std::memory_order_relaxed);
      note_failure(sqlite3_errmsg(own_.handle()));
    }
  }
}

void WalCheckpointer::note_failure(const std::string& message) {
  if (!logged_.insert(message).second) return;
  base::log::warn(kCheckpointLogTarget, "wal checkpoint failed: " + message);
}

}  // namespace tzor::ops_store
