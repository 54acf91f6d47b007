/*
 * Checks that a scoped source serves random numbers inside its block only, and that the earlier
 * one is back afterwards.
 */
#include "tzor/base/random_source.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tzor::base {
namespace {

class CountingSource final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) const override {
    // Each call starts again at 1, so eight bytes are 01 to 08 and the number drawn is known in
    // advance.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
  }
};

TEST(RandomSource, ScopesReplaceAndRestoreTheSource) {
  CountingSource counting;
  const std::uint64_t before_a = random_u64();
  const std::uint64_t before_b = random_u64();
  EXPECT_NE(before_a, before_b);  // the system source: 2^-64 to collide
  {
    ScopedRandomSource scope(counting);
    // The first byte is the most significant.
    EXPECT_EQ(random_u64(), 0x0102030405060708ull);
    EXPECT_EQ(&current_random_source(), &counting);
  }
  EXPECT_NE(&current_random_source(), &counting);
  EXPECT_NE(random_u64(), 0x0102030405060708ull);
}

}  // namespace
}  // namespace tzor::base
