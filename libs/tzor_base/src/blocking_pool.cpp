#include "tzor/base/blocking_pool.hpp"

#include <algorithm>

namespace tzor::base {

BlockingPool::BlockingPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool BlockingPool::enqueue(std::move_only_function<void()> job) {
  {
    std::lock_guard lk(m_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void BlockingPool::worker() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Jobs catch their own exceptions (invoke_catching); this guards the thread regardless.
    try {
      job();
    } catch (...) {
    }
  }
}

BlockingPool& default_blocking_pool() {
  // Worker runs and dialogs can hold a thread for minutes; keep room for store work beside them.
  static BlockingPool* pool =
      new BlockingPool(std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace tzor::base
