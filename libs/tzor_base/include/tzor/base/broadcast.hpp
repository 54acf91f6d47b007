#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tzor/base/detail/async_wait.hpp"

namespace tzor::base {

enum class BroadcastErrc {
  Lagged,  // the receiver fell behind by `skipped` values; it now stands at the oldest retained
  Closed,  // every sender is gone and the receiver has seen everything
  Empty,   // try_recv found nothing new, or a timed recv timed out
};

struct BroadcastError {
  BroadcastErrc code;
  std::uint64_t skipped = 0;
  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : ring(cap == 0 ? 1 : cap) {}

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::optional<T>> ring;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::vector<Wakeup> waiters;
  std::vector<Wakeup> deferred;  // run by StateLock once the mutex is released

  std::uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }
  void wake() {
    cv.notify_all();
    for (auto& w : waiters) deferred.push_back(std::move(w));
    waiters.clear();
  }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

// Sending end of a fixed-capacity broadcast channel (copies share it). send never waits: the
// oldest retained value is overwritten, and a receiver that had not read it learns it lagged.
template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity)
      : s_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  Broadcast(const Broadcast& o) : s_(o.s_) {
    if (s_) {
      detail::StateLock lk(*s_);
      ++s_->senders;
    }
  }
  Broadcast(Broadcast&&) noexcept = default;
  Broadcast& operator=(Broadcast o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Broadcast() { reset(); }

  // Number of receivers the value was offered to; with none, the value is dropped.
  std::size_t send(T value) const {
    detail::StateLock lk(*s_);
    if (s_->receivers == 0) return 0;
    s_->ring[s_->tail % s_->ring.size()] = std::move(value);
    ++s_->tail;
    s_->wake();
    return s_->receivers;
  }

  // A receiver that sees only values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }

  std::size_t receiver_count() const {
    detail::StateLock lk(*s_);
    return s_->receivers;
  }
  std::size_t capacity() const noexcept { return s_->ring.size(); }

  void reset() {
    if (!s_) return;
    {
      detail::StateLock lk(*s_);
      if (--s_->senders == 0) s_->wake();
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

template <class T>
class BroadcastReceiver {
 public:
  using Result = std::expected<T, BroadcastError>;

  BroadcastReceiver() = default;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {
    detail::StateLock lk(*s_);
    ++s_->receivers;
    next_ = s_->tail;
  }
  BroadcastReceiver(const BroadcastReceiver& o) : s_(o.s_), next_(o.next_) {
    if (s_) {
      detail::StateLock lk(*s_);
      ++s_->receivers;
    }
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
    std::swap(s_, o.s_);
    std::swap(next_, o.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!s_) return;
    detail::StateLock lk(*s_);
    --s_->receivers;
  }

  // Waits for the next value; Lagged or Closed as described by BroadcastErrc.
  Result recv() {
    detail::StateLock lk(*s_);
    s_->cv.wait(lk.lock, [&] { return ready_locked(); });
    return take_locked();
  }

  Result try_recv() {
    detail::StateLock lk(*s_);
    return take_locked();
  }

  template <class Rep, class Period>
  Result recv_for(std::chrono::duration<Rep, Period> timeout) {
    detail::StateLock lk(*s_);
    s_->cv.wait_for(lk.lock, timeout, [&] { return ready_locked(); });
    return take_locked();
  }

  // As recv(), suspending the coroutine instead of blocking its thread.
  boost::asio::awaitable<Result> async_recv() {
    auto s = s_;
    for (;;) {
      {
        detail::StateLock lk(*s);
        if (ready_locked()) co_return take_locked();
      }
      co_await async_suspend([&](Wakeup w) {
        detail::StateLock lk(*s);
        if (ready_locked())
          s->deferred.push_back(std::move(w));
        else
          s->waiters.push_back(std::move(w));
      });
    }
  }

  // Values sent but not yet read (retained ones only).
  std::size_t pending() const {
    detail::StateLock lk(*s_);
    auto from = next_ < s_->oldest() ? s_->oldest() : next_;
    return static_cast<std::size_t>(s_->tail - from);
  }

 private:
  bool ready_locked() const { return next_ < s_->tail || s_->senders == 0; }

  Result take_locked() {
    auto oldest = s_->oldest();
    if (next_ < oldest) {
      auto skipped = oldest - next_;
      next_ = oldest;
      return std::unexpected(BroadcastError{BroadcastErrc::Lagged, skipped});
    }
    if (next_ < s_->tail) {
      T v = *s_->ring[next_ % s_->ring.size()];
      ++next_;
      return v;
    }
    if (s_->senders == 0) return std::unexpected(BroadcastError{BroadcastErrc::Closed, 0});
    return std::unexpected(BroadcastError{BroadcastErrc::Empty, 0});
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
};

}  // namespace tzor::base
