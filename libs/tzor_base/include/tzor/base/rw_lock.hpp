#pragma once

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tzor/base/async_wait.hpp"

namespace tzor::base {

// Writer-preferring read-write lock: once a writer waits, new readers wait behind it, so a
// stream of readers cannot starve writers. Meets SharedMutex (std::shared_lock/unique_lock)
// and can also be awaited from Asio coroutines without blocking the thread.
class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // Suspend until held; the returned lock releases it.
  boost::asio::awaitable<std::unique_lock<RwLock>> async_write();
  boost::asio::awaitable<std::shared_lock<RwLock>> async_read();

  std::unique_lock<RwLock> write() { return std::unique_lock<RwLock>(*this); }
  std::shared_lock<RwLock> read() { return std::shared_lock<RwLock>(*this); }

 private:
  bool can_read_locked() const { return !writer_ && writers_waiting_ == 0; }
  bool can_write_locked() const { return !writer_ && readers_ == 0; }
  std::vector<Wakeup> take_waiters_locked();

  std::mutex m_;
  std::condition_variable cv_;
  std::size_t readers_ = 0;
  std::size_t writers_waiting_ = 0;
  bool writer_ = false;
  std::vector<Wakeup> waiters_;
};

}  // namespace tzor::base
