#pragma once

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tzor/base/async_wait.hpp"

namespace tzor::base {

// A job that threw: the exception's what(), or "unknown exception"; or the pool was shut down.
struct PoolError {
  std::string message;
  friend bool operator==(const PoolError&, const PoolError&) = default;
};

template <class R>
using PoolResult = std::expected<R, PoolError>;

namespace detail {
template <class F, class R = std::invoke_result_t<F&>>
PoolResult<R> invoke_catching(F& f) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return PoolResult<R>(std::in_place, f());
    }
  } catch (const std::exception& e) {
    return std::unexpected(PoolError{e.what()});
  } catch (...) {
    return std::unexpected(PoolError{"unknown exception"});
  }
}
}  // namespace detail

// Threads for blocking work (database, child processes, files) so that network threads never
// block. A throwing job becomes a PoolError; the pool carries on.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Finishes every queued job, then joins.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  std::future<PoolResult<R>> submit(F&& f) {
    auto promise = std::make_shared<std::promise<PoolResult<R>>>();
    auto fut = promise->get_future();
    bool queued = enqueue([promise, fn = std::forward<F>(f)]() mutable {
      promise->set_value(detail::invoke_catching(fn));
    });
    if (!queued) promise->set_value(std::unexpected(PoolError{kShutDown}));
    return fut;
  }

  // Runs `f` on the pool and resumes the coroutine on its own executor with the result.
  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  boost::asio::awaitable<PoolResult<R>> run(F f) {
    struct Slot {
      std::optional<PoolResult<R>> result;
      Wakeup wake;
    };
    auto slot = std::make_shared<Slot>();
    co_await async_suspend([&](Wakeup w) {
      slot->wake = std::move(w);
      bool queued = enqueue([slot, fn = std::move(f)]() mutable {
        slot->result.emplace(detail::invoke_catching(fn));
        auto wake = std::move(slot->wake);
        wake();
      });
      if (!queued) {
        slot->result.emplace(std::unexpected(PoolError{kShutDown}));
        auto wake = std::move(slot->wake);
        wake();
      }
    });
    co_return std::move(*slot->result);
  }

  // Queues `job` to run on a pool thread; false (and `job` dropped unrun) once the pool is shut
  // down. The job must not throw.
  bool post(std::move_only_function<void()> job) { return enqueue(std::move(job)); }

  std::size_t thread_count() const noexcept { return threads_.size(); }

  static constexpr const char* kShutDown = "blocking pool is shut down";

 private:
  bool enqueue(std::move_only_function<void()> job);
  void worker();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool, started on first use.
BlockingPool& default_blocking_pool();

}  // namespace tzor::base
