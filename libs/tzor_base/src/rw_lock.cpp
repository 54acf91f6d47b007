/*
 * A reader-writer lock for threads, which block on a condition variable, and for coroutines, which
 * leave a wake-up in a list. One mutex, m_, guards the writer flag, the counts and that list. A
 * release does not hand the lock over: it wakes both kinds of waiter, and each tests the state
 * again under m_ and may have to wait once more.
 */
#include "tzor/base/rw_lock.hpp"

#include <utility>

namespace tzor::base {

// Coroutine wake-ups are handed back to run after m_ is released: running one can destroy a
// coroutine frame (posting to a stopped context does) whose lock guards re-enter this lock.
std::vector<Wakeup> RwLock::take_waiters_locked() {
  cv_.notify_all();
  return std::exchange(waiters_, {});
}

void RwLock::lock() {
  std::unique_lock lk(m_);
  if (can_write_locked()) {
    writer_ = true;
    return;
  }
  ++writers_waiting_;
  cv_.wait(lk, [&] { return can_write_locked(); });
  --writers_waiting_;
  writer_ = true;
}

bool RwLock::try_lock() {
  std::lock_guard lk(m_);
  if (!can_write_locked()) return false;
  writer_ = true;
  return true;
}

void RwLock::unlock() {
  std::vector<Wakeup> run;
  {
    std::lock_guard lk(m_);
    writer_ = false;
    run = take_waiters_locked();
  }
  for (auto& w : run) w();
}

void RwLock::lock_shared() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return can_read_locked(); });
  ++readers_;
}

bool RwLock::try_lock_shared() {
  std::lock_guard lk(m_);
  if (!can_read_locked()) return false;
  ++readers_;
  return true;
}

void RwLock::unlock_shared() {
  std::vector<Wakeup> run;
  {
    std::lock_guard lk(m_);
    // With three readers, the first two releases only lower the count to 2 and 1; the third wakes
    // the waiters.
    if (--readers_ == 0) run = take_waiters_locked();
  }
  for (auto& w : run) w();
}

boost::asio::awaitable<std::unique_lock<RwLock>> RwLock::async_write() {
  bool counted = false;
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (can_write_locked()) {
        if (counted) --writers_waiting_;
        writer_ = true;
        break;
      }
      // Counted once however often the loop comes round, so the single decrement on success
      // balances it.
      if (!counted) {
        ++writers_waiting_;
        counted = true;
      }
    }
    co_await async_suspend([&](Wakeup w) {
      {
        std::lock_guard lk(m_);
        // Tested again under m_, because a release since the check above found no wake-up of ours
        // in the list; parking now could leave this coroutine asleep on a free lock.
        if (!can_write_locked()) {
          waiters_.push_back(std::move(w));
          return;
        }
      }
      w();
    });
  }
  co_return std::unique_lock<RwLock>(*this, std::adopt_lock);
}

boost::asio::awaitable<std::shared_lock<RwLock>> RwLock::async_read() {
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (can_read_locked()) {
        ++readers_;
        break;
      }
    }
    co_await async_suspend([&](Wakeup w) {
      {
        std::lock_guard lk(m_);
        if (!can_read_locked()) {
          waiters_.push_back(std::move(w));
          return;
        }
      }
      w();
    });
  }
  co_return std::shared_lock<RwLock>(*this, std::adopt_lock);
}

}  // namespace tzor::base
