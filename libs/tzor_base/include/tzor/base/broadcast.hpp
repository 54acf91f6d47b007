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
  std::uint64_t last_receiver_id = 0;
  std::vector<std::pair<std::uint64_t, Wakeup>> waiters;  // by the waiting receiver's id
  std::vector<Wakeup> deferred;  // run by StateLock once the mutex is released

  std::uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }
  void wake() {
    cv.notify_all();
    for (auto& [id, w] : waiters) deferred.push_back(std::move(w));
    waiters.clear();
  }
  void wake_one(std::uint64_t id) {
    for (auto it = waiters.begin(); it != waiters.end(); ++it)
      if (it->first == id) {
        deferred.push_back(std::move(it->second));
        waiters.erase(it);
        return;
      }
  }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

// Ends the waits of one receiver from outside: its pending async_recv, and every later receive,
// returns Closed at once. For a receiver whose reader has gone away while nothing is sent.
template <class T>
class BroadcastStop {
 public:
  BroadcastStop() = default;
  void request() const {
    if (!s_) return;
    detail::StateLock lk(*s_);
    *stopped_ = true;
    s_->wake_one(id_);
  }

 private:
  friend class BroadcastReceiver<T>;
  BroadcastStop(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t id,
                std::shared_ptr<bool> stopped)
      : s_(std::move(s)), id_(id), stopped_(std::move(stopped)) {}
  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t id_ = 0;
  std::shared_ptr<bool> stopped_;
};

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

  // Values sent so far to at least one receiver (the sequence number the next one gets).
  std::uint64_t sent() const {
    detail::StateLock lk(*s_);
    return s_->tail;
  }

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
    id_ = ++s_->last_receiver_id;
  }
  // A copy reads on from the same place; a stop of the original does not end it.
  BroadcastReceiver(const BroadcastReceiver& o) : s_(o.s_), next_(o.next_) {
    if (s_) {
      detail::StateLock lk(*s_);
      ++s_->receivers;
      id_ = ++s_->last_receiver_id;
    }
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept
      : s_(std::move(o.s_)), next_(o.next_), id_(o.id_), stopped_(std::move(o.stopped_)) {}
  BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
    std::swap(s_, o.s_);
    std::swap(next_, o.next_);
    std::swap(id_, o.id_);
    std::swap(stopped_, o.stopped_);
    return *this;
  }

  // The handle that ends this receiver's waits (see BroadcastStop).
  BroadcastStop<T> stopper() {
    detail::StateLock lk(*s_);
    if (!stopped_) stopped_ = std::make_shared<bool>(false);
    return BroadcastStop<T>(s_, id_, stopped_);
  }

  // The sequence number of the next value this receiver reads: the number of values sent on the
  // channel before it, so a value read last was sent as number position() - 1.
  std::uint64_t position() const { return next_; }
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
  // A stopped receiver gets Closed.
  boost::asio::awaitable<Result> async_recv() {
    auto s = s_;
    for (;;) {
      {
        detail::StateLock lk(*s);
        if (stopped_locked()) co_return std::unexpected(BroadcastError{BroadcastErrc::Closed, 0});
        if (ready_locked()) co_return take_locked();
      }
      co_await async_suspend([&](Wakeup w) {
        detail::StateLock lk(*s);
        if (ready_locked() || stopped_locked())
          s->deferred.push_back(std::move(w));
        else
          s->waiters.emplace_back(id_, std::move(w));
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
  bool stopped_locked() const { return stopped_ && *stopped_; }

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
  std::uint64_t id_ = 0;
  std::shared_ptr<bool> stopped_;  // shared with its stoppers; read under the state's mutex
};

}  // namespace tzor::base
