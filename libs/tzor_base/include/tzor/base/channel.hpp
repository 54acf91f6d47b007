#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tzor/base/detail/async_wait.hpp"

namespace tzor::base {

enum class TrySend { Sent, Full, Closed };

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex m;
  std::condition_variable not_full;
  std::condition_variable not_empty;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::vector<Wakeup> send_waiters;
  std::vector<Wakeup> recv_waiters;
  std::vector<Wakeup> deferred;  // run by StateLock once the mutex is released

  void wake_senders() {
    not_full.notify_all();
    for (auto& w : send_waiters) deferred.push_back(std::move(w));
    send_waiters.clear();
  }
  void wake_receiver() {
    not_empty.notify_all();
    for (auto& w : recv_waiters) deferred.push_back(std::move(w));
    recv_waiters.clear();
  }
};
}  // namespace detail

// Sending end of a bounded multi-producer single-consumer channel. Copies share the channel;
// the channel closes for the receiver once the last sender is gone and the queue is drained.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      detail::StateLock lk(*s_);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Waits while the channel is full. False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    detail::StateLock lk(*s_);
    s_->not_full.wait(lk.lock,
                      [&] { return !s_->receiver_alive || s_->queue.size() < s_->capacity; });
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    s_->wake_receiver();
    return true;
  }

  TrySend try_send(T value) const {
    detail::StateLock lk(*s_);
    if (!s_->receiver_alive) return TrySend::Closed;
    if (s_->queue.size() >= s_->capacity) return TrySend::Full;
    s_->queue.push_back(std::move(value));
    s_->wake_receiver();
    return TrySend::Sent;
  }

  // As send(), but suspends the coroutine instead of blocking its thread while full.
  boost::asio::awaitable<bool> async_send(T value) const {
    auto s = s_;
    for (;;) {
      {
        detail::StateLock lk(*s);
        if (!s->receiver_alive) co_return false;
        if (s->queue.size() < s->capacity) {
          s->queue.push_back(std::move(value));
          s->wake_receiver();
          co_return true;
        }
      }
      co_await async_suspend([&](Wakeup w) {
        detail::StateLock lk(*s);
        if (!s->receiver_alive || s->queue.size() < s->capacity)
          s->deferred.push_back(std::move(w));
        else
          s->send_waiters.push_back(std::move(w));
      });
    }
  }

  bool is_closed() const {
    detail::StateLock lk(*s_);
    return !s_->receiver_alive;
  }
  explicit operator bool() const noexcept { return s_ != nullptr; }

  void reset() {
    if (!s_) return;
    {
      detail::StateLock lk(*s_);
      if (--s_->senders == 0) s_->wake_receiver();
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// Receiving end; move-only. Dropping it makes every later send fail.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for a value; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    detail::StateLock lk(*s_);
    s_->not_empty.wait(lk.lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop_locked();
  }

  // nullopt when nothing is queued (use is_closed() to tell an empty from a closed channel).
  std::optional<T> try_recv() {
    detail::StateLock lk(*s_);
    return pop_locked();
  }

  // Moves up to max queued values to the end of out without waiting; returns how many were
  // queued before. One lock and one wake-up of a waiting sender for all of them, where try_recv
  // pays both per value.
  template <class Out>
  std::size_t try_recv_many(Out& out, std::size_t max) {
    detail::StateLock lk(*s_);
    const std::size_t queued = s_->queue.size();
    const std::size_t n = std::min(max, queued);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(std::move(s_->queue.front()));
      s_->queue.pop_front();
    }
    if (n != 0) s_->wake_senders();
    return queued;
  }

  // nullopt on time-out or when closed and empty.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    detail::StateLock lk(*s_);
    s_->not_empty.wait_for(lk.lock, timeout,
                           [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop_locked();
  }

  boost::asio::awaitable<std::optional<T>> async_recv() {
    auto s = s_;
    for (;;) {
      {
        detail::StateLock lk(*s);
        if (!s->queue.empty() || s->senders == 0) co_return pop_locked();
      }
      co_await async_suspend([&](Wakeup w) {
        detail::StateLock lk(*s);
        if (!s->queue.empty() || s->senders == 0)
          s->deferred.push_back(std::move(w));
        else
          s->recv_waiters.push_back(std::move(w));
      });
    }
  }

  // True once every sender is gone (values may still be queued).
  bool is_closed() const {
    detail::StateLock lk(*s_);
    return s_->senders == 0;
  }
  std::size_t size() const {
    detail::StateLock lk(*s_);
    return s_->queue.size();
  }
  explicit operator bool() const noexcept { return s_ != nullptr; }

  // Refuses further sends and drops what is queued.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      detail::StateLock lk(*s_);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
      s_->wake_senders();
    }
    s_.reset();
  }

 private:
  std::optional<T> pop_locked() {
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    s_->wake_senders();
    return v;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// A channel holding at most `capacity` queued values (at least 1).
template <class T>
Channel<T> make_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return Channel<T>{Sender<T>(s), Receiver<T>(s)};
}

}  // namespace tzor::base
