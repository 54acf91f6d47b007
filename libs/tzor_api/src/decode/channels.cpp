/*
 * Measures the steps between neighbouring ticks and finds the tick list that belongs to a source
 * family. Both step functions take the same wrapping difference and ignore steps of zero or less,
 * so the median is that of the list positive_tick_deltas would return. A name from
 * tick_file_for_source can be passed to tick_values_for, which looks up the matching list in a
 * session.
 */
#include "tzor/api/decode/channels.hpp"

#include <algorithm>
#include <array>

namespace tzor::api::decode {

std::vector<double> positive_tick_deltas(std::span<const std::int32_t> ticks) {
  std::vector<double> out;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    // Unsigned subtraction avoids signed overflow and carries a step across the wrap: 2147483647
    // to -2147483648 counts as 1.
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks[i]) -
                                             static_cast<std::uint32_t>(ticks[i - 1]));
    if (d > 0) out.push_back(static_cast<double>(d));
  }
  return out;
}

std::optional<double> median_tick_interval(std::span<const std::int32_t> ticks) {
  // The steps are whole milliseconds and nearly all small: a count per small step finds the
  // middle ones without holding every step (the grid of an hour has 3.6 million).
  constexpr std::uint32_t kSmall = 256;
  std::array<std::uint64_t, kSmall> small{};
  std::vector<std::int32_t> large;
  // A run of equal small steps is counted in a register and added when it ends.
  std::int32_t run_step = 0;
  std::uint64_t run = 0;
  const auto step_at = [&](std::size_t i) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks[i]) -
                                     static_cast<std::uint32_t>(ticks[i - 1]));
  };
  constexpr std::size_t kBlock = 64;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    // Whole blocks of the running step at once, tested without a branch per tick.
    while (run_step > 0 && i + kBlock <= ticks.size()) {
      std::uint32_t differs = 0;
      const auto want = static_cast<std::uint32_t>(run_step);
      for (std::size_t j = 0; j < kBlock; ++j)
        differs |= (static_cast<std::uint32_t>(ticks[i + j]) -
                    static_cast<std::uint32_t>(ticks[i + j - 1])) ^
                   want;
      if (differs != 0) break;
      run += kBlock;
      i += kBlock;
    }
    // The block loop may have consumed the list to its end, and step_at must not read past it.
    if (i >= ticks.size()) break;
    const std::int32_t d = step_at(i);
    // A zero step with no run open also lands here; its count is discarded, as only runs of a
    // positive step are added.
    if (d == run_step) {
      ++run;
      continue;
    }
    if (run_step > 0) small[static_cast<std::uint32_t>(run_step)] += run;
    run_step = 0;
    run = 0;
    if (d <= 0) continue;
    if (static_cast<std::uint32_t>(d) < kSmall) {
      run_step = d;
      run = 1;
    } else {
      large.push_back(d);
    }
  }
  // The last run had no differing step after it to add it.
  if (run_step > 0) small[static_cast<std::uint32_t>(run_step)] += run;
  std::uint64_t n = large.size();
  for (const std::uint64_t c : small) n += c;
  if (n == 0) return std::nullopt;
  // Every large step is at least kSmall, so this list continues the order of the counts.
  std::sort(large.begin(), large.end());
  // The k-th smallest step (from 0).
  const auto nth = [&](std::uint64_t k) -> double {
    // With three steps of 4 and two of 5, k = 3 passes the 4s, becomes 0 and returns 5.
    for (std::uint32_t d = 1; d < kSmall; ++d) {
      if (k < small[d]) return d;
      k -= small[d];
    }
    return large[static_cast<std::size_t>(k)];
  };
  // For an even count the two middle steps are averaged: 4, 4, 5, 5 gives 4.5.
  const double upper = nth(n / 2);
  if (n % 2 == 1) return upper;
  return (nth(n / 2 - 1) + upper) / 2.0;
}

std::optional<std::string_view> tick_file_for_source(std::string_view family) {
  if (family == "ads") return "TicksA";
  if (family == "motion") return "TicksM";
  if (family == "battery") return "TicksB";
  if (family == "magneto") return "TicksG";
  if (family == "pressure") return "TicksD";
  return std::nullopt;
}

// The span views the session's own list, so it is valid only while the session lives and that list
// does not reallocate. A known name with no ticks gives an empty span, not nullopt.
std::optional<std::span<const std::int32_t>> tick_values_for(const DecodedSession& session,
                                                             std::string_view tick_file) {
  const auto& c = session.channels;
  if (tick_file == "TicksA") return std::span<const std::int32_t>(c.TicksA);
  if (tick_file == "TicksB") return std::span<const std::int32_t>(c.TicksB);
  if (tick_file == "TicksD") return std::span<const std::int32_t>(c.TicksD);
  if (tick_file == "TicksG") return std::span<const std::int32_t>(c.TicksG);
  if (tick_file == "TicksM") return std::span<const std::int32_t>(c.TicksM);
  return std::nullopt;
}

}  // namespace tzor::api::decode
