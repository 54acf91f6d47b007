/*
 * Checks that a scoped clock takes over what now_ms reads, that scopes nest and restore the clock
 * before them, and that steady time does not run backwards.
 */
#include "tzor/base/clock.hpp"

#include <gtest/gtest.h>

namespace tzor::base {
namespace {

TEST(Clock, ScopesInstallNestAndRestore) {
  const auto before = now_ms();
  EXPECT_GT(before, 1'600'000'000'000);  // the real clock reads a plausible Unix time
  FakeClock outer(1'700'000'000'000);
  {
    ScopedClock s1(outer);
    EXPECT_EQ(now_ms(), 1'700'000'000'000);
    outer.advance(250);
    EXPECT_EQ(now_ms(), 1'700'000'000'250);
    FakeClock inner(5);
    {
      ScopedClock s2(inner);
      EXPECT_EQ(now_ms(), 5);
      inner.set(-3);
      EXPECT_EQ(now_ms(), -3);
    }
    EXPECT_EQ(now_ms(), 1'700'000'000'250);
  }
  EXPECT_GE(now_ms(), before);
  // Compares addresses: the system clock object itself must be back in place.
  EXPECT_EQ(&current_clock(), &system_clock());
}

TEST(Clock, SteadyNeverGoesBack) {
  auto a = steady_ns();
  auto b = steady_ns();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace tzor::base
