#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <thread>

namespace tzor::base::testing_util {

// Lets other ready coroutines on the same executor run.
inline boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Runs the context until it has no work, at most `limit`; true when it finished in time.
inline bool run_bounded(boost::asio::io_context& io,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  io.run_for(limit);
  return io.stopped();
}

// Polls `cond` until true or the deadline passes; for states that offer no notification.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tzor::base::testing_util
