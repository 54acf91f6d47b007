/*
 * Reads the time through one process-wide atomic pointer: null means the system clock, and a
 * ScopedClock swaps in another. steady_ns bypasses the pointer, so an installed clock does not
 * change it.
 */
#include "tzor/base/clock.hpp"

#include <chrono>

namespace tzor::base {
namespace {
std::atomic<const Clock*> g_clock{nullptr};
}

std::int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Clock& system_clock() noexcept {
  static SystemClock clock;
  return clock;
}

const Clock& current_clock() noexcept {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock();
}

std::int64_t now_ms() {
  return current_clock().now_ms();
}

std::int64_t steady_ns() noexcept {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

ScopedClock::ScopedClock(const Clock& clock) noexcept
    : previous_(g_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
  // Puts back what the constructor found, so scopes must end in reverse order.
  g_clock.store(previous_, std::memory_order_release);
}

}  // namespace tzor::base
