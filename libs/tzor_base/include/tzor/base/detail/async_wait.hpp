#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tzor::base::detail {

// Resumes a suspended coroutine by posting to its own executor; never runs it inline, so it may
// be called while holding a lock. An object holding wake-ups must not outlive the context of the
// coroutines waiting on it.
using Wakeup = std::move_only_function<void()>;

// Suspends the calling coroutine and hands `reg` its wake-up. `reg` must either call the wake-up
// at once (the condition already holds) or store it where the condition's change will find it.
template <class Register>
boost::asio::awaitable<void> async_suspend(Register reg) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&reg](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        reg(Wakeup(
            [h = std::move(handler), ex]() mutable { boost::asio::post(ex, std::move(h)); }));
      },
      boost::asio::use_awaitable);
}

// Holds a channel state's mutex and, on release, runs the wake-ups queued under it. Running one
// may destroy a coroutine frame (posting to a stopped context does), and that frame's receiver
// or sender takes this same mutex in its destructor: so they must run unlocked.
template <class State>
class StateLock {
 public:
  explicit StateLock(State& s) : lock(s.m), s_(s) {}
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() {
    std::vector<Wakeup> run;
    run.swap(s_.deferred);
    lock.unlock();
    for (auto& w : run) w();
  }

  std::unique_lock<std::mutex> lock;

 private:
  State& s_;
};

}  // namespace tzor::base::detail
