// The least wall time of `runs` calls: the analysis benchmarks compare steady-state speed, and the
// least run is the one least disturbed by the rest of the machine.
#pragma once

#include <algorithm>
#include <chrono>

namespace tzor::bench_support {

template <class F>
double best_seconds(int runs, F&& f) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace tzor::bench_support
