#pragma once
// Suspending a coroutine until a condition of ours holds: the wake-up that resumes it and the
// suspension that hands the wake-up out. The channels and locks here are built on them, and so
// are waits of other libraries (the participant changes' lock hand-over).

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tzor::base {

// Resumes a suspended coroutine by posting to its own executor; never runs it inline, so it may
// be called while holding a lock, and from any thread. Called (or dropped) after the coroutine's
// context was shut down, it does nothing: the context dropped the coroutine with its other
// handlers.
using Wakeup = std::move_only_function<void()>;

namespace detail {

class PendingWakes;

// One suspended coroutine's resumption, taken by whichever comes first: its wake-up or the
// shutdown of its context.
struct PendingWake {
  std::mutex m;
  std::move_only_function<void()> resume;  // posts the coroutine's handler
  PendingWakes* owner = nullptr;           // set while registered with a live context
};

// The resumptions of one context that no wake-up has taken yet. A wake-up posts while holding
// its resumption's lock, and the context's shutdown takes each lock before the context goes:
// a thread that wakes a coroutine is done with the context before the context is destroyed,
// and one that comes later finds nothing to post.
class PendingWakes : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit PendingWakes(boost::asio::execution_context& ctx) : service(ctx) {}

  void add(const std::shared_ptr<PendingWake>& w) {
    std::lock_guard lk(m_);
    if (shut_) return;
    w->owner = this;
    pending_.emplace(w.get(), w);
  }
  // With w->m held.
  void remove(PendingWake& w) {
    std::lock_guard lk(m_);
    pending_.erase(&w);
    w.owner = nullptr;
  }

 private:
  void shutdown() override {
    std::unordered_map<PendingWake*, std::shared_ptr<PendingWake>> left;
    {
      std::lock_guard lk(m_);
      shut_ = true;
      left.swap(pending_);
    }
    for (auto& [p, w] : left) {
      // Destroyed after the lock is let go: the coroutine's frame may hold this very wake-up.
      std::move_only_function<void()> dropped;
      std::lock_guard lk(w->m);
      dropped = std::move(w->resume);
      w->owner = nullptr;
    }
  }

  std::mutex m_;
  bool shut_ = false;
  std::unordered_map<PendingWake*, std::shared_ptr<PendingWake>> pending_;
};

// The wake-up itself; dropped unused, it gives up the resumption (and so the coroutine).
class WakeHandle {
 public:
  explicit WakeHandle(std::shared_ptr<PendingWake> w) : w_(std::move(w)) {}
  WakeHandle(WakeHandle&&) noexcept = default;
  WakeHandle& operator=(WakeHandle&&) = delete;
  ~WakeHandle() {
    if (!w_) return;
    std::move_only_function<void()> dropped;  // destroyed after the lock, as at shutdown
    std::lock_guard lk(w_->m);
    if (w_->owner != nullptr) w_->owner->remove(*w_);
    dropped = std::move(w_->resume);
  }
  void operator()() {
    if (!w_) return;
    std::lock_guard lk(w_->m);
    // The post, and the end of what it leaves, under the lock: the context waits for it.
    if (auto resume = std::move(w_->resume)) {
      resume();
      if (w_->owner != nullptr) w_->owner->remove(*w_);
    }
  }

 private:
  std::shared_ptr<PendingWake> w_;
};

}  // namespace detail

// Suspends the calling coroutine and hands `reg` its wake-up. `reg` must either call the wake-up
// at once (the condition already holds) or store it where the condition's change will find it.
template <class Register>
boost::asio::awaitable<void> async_suspend(Register reg) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&reg](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        auto& pending = boost::asio::use_service<detail::PendingWakes>(
            boost::asio::query(ex, boost::asio::execution::context));
        auto w = std::make_shared<detail::PendingWake>();
        w->resume = [h = std::move(handler), ex]() mutable { boost::asio::post(ex, std::move(h)); };
        pending.add(w);
        reg(Wakeup(detail::WakeHandle(std::move(w))));
      },
      boost::asio::use_awaitable);
}

}  // namespace tzor::base
