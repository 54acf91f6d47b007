#pragma once
// Where ids that must not repeat take their random bytes. The process reads them only through
// the installed source, so tests can fix them, as they fix the clock.

#include <cstdint>
#include <span>

namespace tzor::base {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) const = 0;
};

// The operating system's secure source (fill_random).
class SystemRandomSource final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) const override;
};

// The installed source (the system one unless a ScopedRandomSource is alive).
const RandomSource& current_random_source() noexcept;

// Eight bytes of the installed source, first byte most significant.
std::uint64_t random_u64();

// Installs a source for its lifetime, process-wide, and restores the previous one afterwards.
// The source must outlive the scope. Scopes nest in stack order.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(const RandomSource& source) noexcept;
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  const RandomSource* previous_;
};

}  // namespace tzor::base
