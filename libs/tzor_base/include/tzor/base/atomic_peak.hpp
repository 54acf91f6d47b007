#pragma once
// A high-water mark several threads raise at once, for statistics read while they run.
#include <atomic>
#include <type_traits>

namespace tzor::base {

template <class T>
void raise_peak(std::atomic<T>& peak, std::type_identity_t<T> value) noexcept {
  T seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace tzor::base
