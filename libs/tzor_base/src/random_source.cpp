/*
 * Draws random bytes from one process-wide source that a scoped object can swap out and its
 * destructor puts back, so nested scopes must end in reverse order. While none is installed, the
 * system generator serves.
 */
#include "tzor/base/random_source.hpp"

#include <array>
#include <atomic>

#include "tzor/base/hash.hpp"

namespace tzor::base {
namespace {
std::atomic<const RandomSource*> g_source{nullptr};
}

void SystemRandomSource::fill(std::span<std::uint8_t> out) const {
  fill_random(out);
}

const RandomSource& current_random_source() noexcept {
  static const SystemRandomSource system;
  const RandomSource* s = g_source.load(std::memory_order_acquire);
  return s ? *s : system;
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> b{};
  current_random_source().fill(b);
  std::uint64_t v = 0;
  // The first byte ends up highest: bytes 0,0,0,0,0,0,1,2 give 258.
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

ScopedRandomSource::ScopedRandomSource(const RandomSource& source) noexcept
    : previous_(g_source.exchange(&source, std::memory_order_acq_rel)) {}

ScopedRandomSource::~ScopedRandomSource() {
  g_source.store(previous_, std::memory_order_release);
}

}  // namespace tzor::base
