#pragma once
// Suspending a coroutine until a condition of ours holds: the wake-up that resumes it and the
// suspension that hands the wake-up out. The channels and locks here are built on them, and so
// are waits of other libraries (the participant changes' lock hand-over).

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <utility>

namespace tzor::base {

// Resumes a suspended coroutine by posting to its own executor; never runs it inline, so it may
// be called while holding a lock, and from any thread. An object holding wake-ups must not
// outlive the context of the coroutines waiting on it.
using Wakeup = std::move_only_function<void()>;

// Suspends the calling coroutine and hands `reg` its wake-up. `reg` must either call the wake-up
// at once (the condition already holds) or store it where the condition's change will find it.
template <class Register>
boost::asio::awaitable<void> async_suspend(Register reg) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&reg](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        reg(Wakeup([h = std::move(handler), ex]() mutable {
          // The post counts as the context's work until it has returned: a context whose last
          // coroutine this resumes finishes its run(), and may be destroyed, only after this
          // thread is done with it.
          auto busy = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
          boost::asio::post(ex, std::move(h));
        }));
      },
      boost::asio::use_awaitable);
}

}  // namespace tzor::base
