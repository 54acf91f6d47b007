#pragma once

#include <atomic>
#include <cstdint>

namespace tzor::base {

// Wall-clock source; the process reads time only through the installed one so tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (UTC).
  virtual std::int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

// Thread-safe settable clock for tests.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t start_ms = 0) noexcept : ms_(start_ms) {}
  std::int64_t now_ms() const override { return ms_.load(std::memory_order_acquire); }
  void set(std::int64_t ms) noexcept { ms_.store(ms, std::memory_order_release); }
  void advance(std::int64_t delta_ms) noexcept {
    ms_.fetch_add(delta_ms, std::memory_order_acq_rel);
  }

 private:
  std::atomic<std::int64_t> ms_;
};

Clock& system_clock() noexcept;

// The installed clock (the system clock unless a ScopedClock is alive).
const Clock& current_clock() noexcept;

// Unix milliseconds from the installed clock.
std::int64_t now_ms();

// Monotonic nanoseconds, for measuring durations; never replaced.
std::int64_t steady_ns() noexcept;

// Installs a clock for its lifetime, process-wide, and restores the previous one afterwards.
// The clock must outlive the scope. Scopes nest in stack order.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock) noexcept;
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace tzor::base
