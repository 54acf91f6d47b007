#pragma once
// The dense 1 ms TicksA grid and the channels laid onto it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzor/api/decode/channels.hpp"
#include "tzor/api/decode/decode_session.hpp"
#include "tzor/api/worker_error.hpp"

namespace tzor::api::decode {

struct TickGapSkips {
  std::uint64_t back_steps = 0;  // samples skipped because their tick went back
  std::uint64_t long_gaps = 0;   // samples skipped because their tick lay over a minute ahead
};

// 48 hours at 1 ms: no tick value may make the grid larger than this.
inline constexpr std::size_t kMaxGridSamples = 172'800'000;
// One gap fills at most a minute of ticks. A tick further ahead (a damaged record that still
// framed, a clock that jumped) is skipped like one that went back: nothing is placed for it and
// the next step is measured from the last tick placed.
inline constexpr std::int32_t kMaxGapTicks = 60'000;
// The whole grid stays within what the recording can hold: at most this many slots per TicksA
// tick (the ADS runs at 1, 2 or 4 ms) and, when a final sidecar gives the recording's span, at
// most twice that span, each with one longest gap on top.
inline constexpr std::size_t kGridSlotsPerTick = 8;
inline constexpr std::size_t kGridSlotsPerSpanMs = 2;
std::size_t grid_slot_limit(std::size_t tick_count, std::optional<std::uint64_t> recording_span_ms);
// grid_slot_limit of the session's TicksA and its sidecar span.
std::size_t grid_slot_limit(const DecodedSession& session);

// Lays samples onto consecutive ticks from ticks[0] on. Sample k belongs to tick k; the last
// pair is never placed and slot 0 is dropped once a second slot exists, so the grid and every
// channel lose the same first millisecond. A step back or more than kMaxGapTicks ahead places
// nothing. Fails, before allocating, when a step would take the result past `slot_limit` (by
// default grid_slot_limit of the ticks alone).
std::expected<std::vector<std::int32_t>, WorkerError> fill_tick_gaps(
    std::span<const std::int32_t> samples, std::span<const std::int32_t> ticks,
    bool require_consecutive, TickGapSkips* skips = nullptr,
    std::optional<std::size_t> slot_limit = std::nullopt);

// What fill_tick_gaps(samples, ticks, false) does to any channel holding at least as many
// samples as there are ticks, worked out once from the ticks: every TicksA channel of a session
// is laid by the same steps, so the tick walk and the size are not redone per channel.
class TickGapPlan {
 public:
  // Fails where fill_tick_gaps(_, ticks, false, nullptr, slot_limit) would, with the same error.
  static std::expected<TickGapPlan, WorkerError> make(
      std::span<const std::int32_t> ticks, std::optional<std::size_t> slot_limit = std::nullopt);

  // The channels this plan lays: those with at least as many samples as ticks.
  bool fits(std::span<const std::int32_t> samples) const { return samples.size() >= ticks_; }
  // When the ticks are one consecutive run, laying a channel keeps samples [1, 1 + n) of it and
  // nothing else: that n. None when any step averages, interpolates or skips.
  std::optional<std::size_t> kept_run() const { return kept_run_; }
  // fill_tick_gaps(samples, ticks, false) for a channel that fits.
  std::vector<std::int32_t> apply(std::span<const std::int32_t> samples) const;

 private:
  enum class Kind : std::uint8_t { Copy, Average, Ramp };
  struct Step {
    Kind kind;
    std::size_t from;    // Copy: the first sample copied; Average, Ramp: the base pair
    std::size_t to;      // Copy: one past the last; Average, Ramp: the pair stepped to
    std::int32_t d = 0;  // Ramp: the tick step
  };
  std::size_t ticks_ = 0;
  std::size_t slots_ = 0;  // the grid's size with slot 0, before it is dropped
  std::vector<Step> steps_;
  std::optional<std::size_t> kept_run_;
};

// fill_tick_gaps(TicksA, TicksA, on) within the session's grid_slot_limit; logs one warning for
// the samples skipped stepping back and one for those skipped past a long gap.
std::expected<std::vector<std::int32_t>, WorkerError> build_ticks_a_grid(
    const DecodedSession& session, TickGapSkips* skips = nullptr);

// Each TicksA channel with samples resampled onto the grid (an empty result keeps the old
// samples); every other channel copied, borrowed samples staying borrowed.
std::expected<std::vector<BundleChannel>, WorkerError> resample_ticks_a_channels(
    const std::vector<BundleChannel>& channels, const DecodedSession& session);

using TickArrayMap = std::map<std::string, std::vector<std::int32_t>, std::less<>>;

// The tick files the channels name, TicksA as the grid and the others as copies; empty arrays
// are left out. `ticks_a_grid`: the session's grid when the caller has already laid it; it is
// moved into the map, not copied.
std::expected<TickArrayMap, WorkerError> align_channels_to_ticks(
    const std::vector<BundleChannel>& channels, const DecodedSession& session,
    std::vector<std::int32_t>* ticks_a_grid = nullptr);

}  // namespace tzor::api::decode

namespace tzor::api::decode {

// The sample records (Sample of any family) of a record list whose family runs on tick_file;
// nothing for a name that is not six characters.
std::vector<const adapter_core::Sample*> channels_on_tick_file(
    const std::vector<adapter_core::DecodedEvent>& records, std::string_view tick_file);

// A float as a bundle sample: NaN and infinities 0, else rounded half away from zero and
// saturated to 32 bits. Inline, branch-free and without a libm call: the filtered leads convert
// millions.
inline std::int32_t float_to_sample(double v) {
  // Clamped to the 32-bit range first (rounding a bound gives the bound), then truncated;
  // the remainder is exact there, so the half steps away from zero are round()'s to the bit.
  const bool finite = std::fabs(v) <= std::numeric_limits<double>::max();
  double c = v < -2147483648.0 ? -2147483648.0 : v;
  c = c > 2147483647.0 ? 2147483647.0 : c;
  c = finite ? c : 0.0;
  const auto i = static_cast<std::int32_t>(c);
  const double rest = c - static_cast<double>(i);
  return i + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

// The first value name present in each record's map gives its value (records with none are
// skipped): NaN and infinities 0, else rounded half away from zero and saturated to 32 bits.
std::vector<std::int32_t> collect_channel_values(
    std::span<const adapter_core::Sample* const> records,
    std::span<const std::string_view> value_names);

// sqrt(x² + y² + z²) per index, rounded half away and saturated; as long as the shortest input.
std::vector<std::int32_t> accel_vector_magnitude(std::span<const std::int32_t> x,
                                                 std::span<const std::int32_t> y,
                                                 std::span<const std::int32_t> z);

}  // namespace tzor::api::decode
