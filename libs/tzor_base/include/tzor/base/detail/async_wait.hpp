#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "tzor/base/async_wait.hpp"

namespace tzor::base::detail {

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
