#include "tzor/base/fifo_mutex.hpp"

namespace tzor::base {

boost::asio::awaitable<FifoMutex::Guard> FifoMutex::async_lock() {
  co_await async_suspend([this](Wakeup w) {
    {
      std::lock_guard lk(m_);
      if (locked_) {
        waiters_.push_back(Waiter{std::move(w), nullptr, nullptr, {}});
        return;
      }
      locked_ = true;
    }
    w();
  });
  // Ownership was handed to this waiter before it was woken.
  co_return Guard(this);
}

FifoMutex::Guard FifoMutex::lock() {
  std::unique_lock lk(m_);
  if (!locked_) {
    locked_ = true;
    return Guard(this);
  }
  std::condition_variable cv;
  bool granted = false;
  waiters_.push_back(Waiter{nullptr, &cv, &granted, {}});
  cv.wait(lk, [&] { return granted; });
  return Guard(this);
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
  std::lock_guard lk(m_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void FifoMutex::lock_then(std::move_only_function<void(Guard) noexcept> granted) {
  {
    std::lock_guard lk(m_);
    if (locked_) {
      waiters_.push_back(Waiter{nullptr, nullptr, nullptr, std::move(granted)});
      return;
    }
    locked_ = true;
  }
  granted(Guard(this));
}

bool FifoMutex::is_locked() const {
  std::lock_guard lk(m_);
  return locked_;
}

std::size_t FifoMutex::waiter_count() const {
  std::lock_guard lk(m_);
  return waiters_.size();
}

void FifoMutex::release() noexcept {
  // A coroutine's wake-up runs after m_ is released: running it can destroy its frame, whose
  // guards would take m_ again. So does a lock_then waiter, which may release at once.
  Wakeup wake;
  std::move_only_function<void(Guard) noexcept> grant;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next.wake) {
      wake = std::move(next.wake);
    } else if (next.grant) {
      grant = std::move(next.grant);
    } else {
      *next.granted = true;
      next.cv->notify_one();
    }
  }
  if (wake) wake();
  if (grant) grant(Guard(this));
}

}  // namespace tzor::base
