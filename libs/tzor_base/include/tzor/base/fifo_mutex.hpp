#pragma once

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "tzor/base/async_wait.hpp"

namespace tzor::base {

// Mutual exclusion without data, served strictly in arrival order: on release the lock passes
// straight to the longest waiter. Coroutine waiters suspend instead of blocking their thread,
// so it may be held across co_await.
class FifoMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(FifoMutex* m) noexcept : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() noexcept {
      if (m_) std::exchange(m_, nullptr)->release();
    }
    bool owns_lock() const noexcept { return m_ != nullptr; }

   private:
    FifoMutex* m_ = nullptr;
  };

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Resumes on the coroutine's own executor once the lock is held.
  boost::asio::awaitable<Guard> async_lock();
  // Blocks the calling thread (for plain threads; never call from a coroutine).
  Guard lock();
  std::optional<Guard> try_lock();
  // Queues `granted` in the same arrival order as the other waiters and hands it the ownership:
  // at once on the calling thread when the lock is free, otherwise on the releasing thread,
  // inside that release, so no thread is woken for the hand-over. It must be short and must not
  // block (it hands the guard on to work that runs elsewhere).
  void lock_then(std::move_only_function<void(Guard) noexcept> granted);
  bool is_locked() const;
  std::size_t waiter_count() const;

 private:
  struct Waiter {
    Wakeup wake;                            // coroutine waiter
    std::condition_variable* cv = nullptr;  // thread waiter
    bool* granted = nullptr;
    std::move_only_function<void(Guard) noexcept> grant;  // lock_then waiter
  };
  void release() noexcept;

  mutable std::mutex m_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace tzor::base
