/*
 * Turns recorded ticks and the samples beside them into an even grid with one value per tick, and
 * pairs channels with their tick lists. Gaps are filled in one of two ways: fill_tick_gaps walks
 * ticks and samples together, while TickGapPlan works out the steps from the ticks once and then
 * applies them to sample lists. Both have to treat repeats, steps back and long gaps alike, or the
 * same channel would come out differently. A slot limit bounds how far stray ticks can grow the
 * result. The remaining functions pick decoded samples by tick file and reduce them to integers.
 */
#include "tzor/api/decode/tick_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "../log_bridge.hpp"

namespace tzor::api::decode {

namespace {

// Tick and sample differences are taken modulo 2^32 through this and wrap(), as signed overflow
// would be undefined. A tick counter going from 2147483647 to -2147483648 thus still counts as one
// step forward.
std::uint32_t u32(std::int32_t v) {
  return static_cast<std::uint32_t>(v);
}
std::int32_t wrap(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

}  // namespace

namespace {

std::string past_limit(std::span<const std::int32_t> ticks, std::size_t base, std::size_t j,
                       std::size_t limit) {
  if (limit >= kMaxGridSamples)
    return fmt::format(
        "TicksA gap from tick {} to tick {} at ADS record {} would take the grid past 48 hours "
        "({} samples)",
        ticks[base], ticks[j], j, kMaxGridSamples);
  return fmt::format(
      "TicksA gap from tick {} to tick {} at ADS record {} would take the grid past {} samples, "
      "more than the recording holds",
      ticks[base], ticks[j], j, limit);
}

std::int32_t pair_average(std::int32_t a, std::int32_t b) {
  // The division truncates towards zero: 3 and 4 give 3, -3 and -4 give -3.
  return wrap(u32(a) + u32(b)) / 2;
}

// Appends the d values stepping from `from` towards `to`, the step truncated.
void push_ramp(std::vector<std::int32_t>& out, std::int32_t from, std::int32_t to, std::int32_t d) {
  const std::int32_t diff = wrap(u32(to) - u32(from));
  // From 10 to 20 over 3 ticks the step is 3 and the values are 13, 16 and 19, so the target
  // itself may not be reached. The error does not add up, because the caller starts the next step
  // from the real sample. d must not be zero.
  const auto step = static_cast<std::int32_t>(static_cast<std::int64_t>(diff) / d);
  std::uint32_t v = u32(from);
  for (std::int32_t k = 0; k < d; ++k) {
    v += u32(step);
    out.push_back(wrap(v));
  }
}

}  // namespace

std::size_t grid_slot_limit(std::size_t tick_count, std::optional<std::uint64_t> span_ms) {
  constexpr auto kGap = static_cast<std::size_t>(kMaxGapTicks);
  std::size_t limit = kMaxGridSamples;
  // Comparing against the quotient first keeps the product below from overflowing and its result
  // within kMaxGridSamples. A count too large for that leaves the cap as it is.
  if (tick_count < (kMaxGridSamples - kGap) / kGridSlotsPerTick)
    limit = tick_count * kGridSlotsPerTick + kGap;
  // The span can only tighten the limit, so the smaller of the two estimates wins.
  if (span_ms && *span_ms < (kMaxGridSamples - kGap) / kGridSlotsPerSpanMs)
    limit = std::min(limit, static_cast<std::size_t>(*span_ms) * kGridSlotsPerSpanMs + kGap);
  return limit;
}

std::size_t grid_slot_limit(const DecodedSession& session) {
  return grid_slot_limit(session.channels.TicksA.size(), session.recording_span_ms);
}

std::expected<std::vector<std::int32_t>, WorkerError> fill_tick_gaps(
    std::span<const std::int32_t> samples, std::span<const std::int32_t> ticks,
    bool require_consecutive, TickGapSkips* skips, std::optional<std::size_t> slot_limit) {
  // Samples without a tick, or ticks without a sample, are ignored at the end.
  const std::size_t n = std::min(samples.size(), ticks.size());
  if (n == 0) return std::vector<std::int32_t>{};
  const std::size_t limit = slot_limit.value_or(grid_slot_limit(ticks.size(), std::nullopt));
  // Slot 0 is kept apart: it is dropped at the end once another slot exists, and the others
  // are laid straight into the result, which consecutive ticks fill exactly.
  std::int32_t slot0 = samples[0];
  std::vector<std::int32_t> rest;
  rest.reserve(n - 1);
  auto slot_count = [&] { return rest.size() + 1; };
  auto back = [&]() -> std::int32_t& { return rest.empty() ? slot0 : rest.back(); };
  // The last pair placed or averaged: every step is measured from it, so a tick that goes back
  // neither steps the grid backwards nor makes the next step invent values.
  std::size_t base = 0;
  // The last pair is never placed. Ticks 10, 11, 14, 15 with samples 1, 2, 8, 9 give 2, then the
  // ramp 4, 6, 8; sample 1 is dropped as slot 0 and sample 9 is not reached.
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const std::int32_t d = wrap(u32(ticks[j]) - u32(ticks[base]));
    // base stays where it was: after ticks 10, 11, 5 the next tick 12 is again one step from 11.
    if (d < 0) {
      if (skips) ++skips->back_steps;
      continue;
    }
    if (d > kMaxGapTicks) {
      if (skips) ++skips->long_gaps;
      continue;
    }
    const std::size_t add = d == 0 ? 0 : static_cast<std::size_t>(d);
    // Tested before anything is appended, so a refused gap costs no memory. Slot 0 counts too,
    // although it is usually dropped.
    if (slot_count() + add > limit)
      return std::unexpected(WorkerError::plain(past_limit(ticks, base, j, limit)));
    if (d == 0) {
      // A repeated tick rewrites the newest slot instead of adding one. Since base moves on,
      // samples 4, 8, 12 on one tick give 6 and then 10, the average of the last two.
      back() = pair_average(samples[base], samples[j]);
    } else if (d == 1) {
      rest.push_back(samples[j]);
    } else {
      push_ramp(rest, samples[base], samples[j], d);
    }
    base = j;
    // Used when the ticks themselves are the samples. Only the two newest slots are compared, and
    // the value that failed the test stays as the last one.
    if (require_consecutive && !rest.empty()) {
      const std::int32_t before = rest.size() > 1 ? rest[rest.size() - 2] : slot0;
      if (u32(rest.back()) - u32(before) != 1u) break;
    }
  }
  // With one or two pairs, or when no tick moved the grid forward, slot 0 is the whole answer, so
  // non-empty input never gives an empty result.
  if (rest.empty()) return std::vector<std::int32_t>{slot0};
  return rest;
}

// Takes the same decisions as fill_tick_gaps without its consecutive check, but records them as
// steps instead of values. A change to the rules in one has to be made in the other.
std::expected<TickGapPlan, WorkerError> TickGapPlan::make(std::span<const std::int32_t> ticks,
                                                          std::optional<std::size_t> slot_limit) {
  TickGapPlan plan;
  plan.ticks_ = ticks.size();
  const std::size_t n = ticks.size();
  if (n == 0) return plan;
  const std::size_t limit = slot_limit.value_or(grid_slot_limit(n, std::nullopt));
  plan.slots_ = 1;
  // Most recordings are one consecutive run: one pass that the compiler can widen tells so.
  if (n >= 3 && n - 1 <= limit) {
    std::uint32_t off = 0;
    // A difference of exactly 1 leaves no bits after the xor, so off stays zero only if every step
    // is 1. There is no early exit, which is what lets the loop be widened.
    for (std::size_t j = 1; j + 1 < n; ++j) off |= (u32(ticks[j]) - u32(ticks[j - 1])) ^ 1u;
    if (off == 0) {
      plan.slots_ = n - 1;
      // Copy ranges are half open and leave out the first and last sample: 5 ticks give samples 1
      // to 3, with slots_ 4 and kept_run_ 3.
      plan.steps_.push_back({Kind::Copy, 1, n - 1});
      plan.kept_run_ = n - 2;
      return plan;
    }
  }
  std::size_t base = 0;
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const std::int32_t d = wrap(u32(ticks[j]) - u32(ticks[base]));
    if (d < 0 || d > kMaxGapTicks) continue;
    const std::size_t add = d == 0 ? 0 : static_cast<std::size_t>(d);
    if (plan.slots_ + add > limit)
      return std::unexpected(WorkerError::plain(past_limit(ticks, base, j, limit)));
    if (d == 0) {
      plan.steps_.push_back({Kind::Average, base, j});
    } else if (d == 1) {
      // Consecutive pairs one after another are one copy.
      if (!plan.steps_.empty() && plan.steps_.back().kind == Kind::Copy &&
          plan.steps_.back().to == j)
        plan.steps_.back().to = j + 1;
      else
        plan.steps_.push_back({Kind::Copy, j, j + 1});
    } else {
      plan.steps_.push_back({Kind::Ramp, base, j, d});
    }
    plan.slots_ += add;
    base = j;
  }
  if (plan.steps_.size() == 1 && plan.steps_[0].kind == Kind::Copy && plan.steps_[0].from == 1 &&
      plan.steps_[0].to == n - 1)
    plan.kept_run_ = n - 2;
  return plan;
}

// The samples must lie one per tick in the order of the ticks the plan was made from; steps index
// into them directly. Averages add no slot, so slots_ - 1 is the exact size reserved.
std::vector<std::int32_t> TickGapPlan::apply(std::span<const std::int32_t> samples) const {
  if (ticks_ == 0) return {};
  std::int32_t slot0 = samples[0];
  std::vector<std::int32_t> rest;
  rest.reserve(slots_ - 1);
  auto back = [&]() -> std::int32_t& { return rest.empty() ? slot0 : rest.back(); };
  for (const Step& s : steps_) {
    switch (s.kind) {
      case Kind::Copy:
        rest.insert(rest.end(), samples.begin() + static_cast<std::ptrdiff_t>(s.from),
                    samples.begin() + static_cast<std::ptrdiff_t>(s.to));
        break;
      case Kind::Average:
        back() = pair_average(samples[s.from], samples[s.to]);
        break;
      case Kind::Ramp:
        push_ramp(rest, samples[s.from], samples[s.to], s.d);
        break;
    }
  }
  if (rest.empty()) return {slot0};
  return rest;
}

std::expected<std::vector<std::int32_t>, WorkerError> build_ticks_a_grid(
    const DecodedSession& session, TickGapSkips* skips) {
  TickGapSkips local;
  // The ticks serve as their own samples, so a ramp across a gap has step 1 and fills in the
  // missing ticks: 101 to 105 gives 102, 103, 104, 105.
  auto grid = fill_tick_gaps(session.channels.TicksA, session.channels.TicksA, true, &local,
                             grid_slot_limit(session));
  if (!grid) return grid;
  if (local.back_steps != 0)
    api::detail::log_warning(
        fmt::format("TicksA grid: skipped {} samples stepping back", local.back_steps));
  if (local.long_gaps != 0)
    api::detail::log_warning(fmt::format("TicksA grid: skipped {} samples more than {} ms ahead",
                                         local.long_gaps, kMaxGapTicks));
  // Added to the caller's counts, not stored over them, and left alone when the grid fails.
  if (skips) {
    skips->back_steps += local.back_steps;
    skips->long_gaps += local.long_gaps;
  }
  return grid;
}

std::expected<std::vector<BundleChannel>, WorkerError> resample_ticks_a_channels(
    const std::vector<BundleChannel>& channels, const DecodedSession& session) {
  std::vector<BundleChannel> out;
  out.reserve(channels.size());
  // Every channel comes out in its old place, and those on other tick files keep their values. One
  // channel past the limit fails the whole call.
  for (const BundleChannel& c : channels) {
    BundleChannel copy = c;
    if (c.descriptor.tick_file == "TicksA" && !c.samples().empty()) {
      auto resampled = fill_tick_gaps(c.samples(), session.channels.TicksA, false, nullptr,
                                      grid_slot_limit(session));
      if (!resampled) return std::unexpected(std::move(resampled.error()));
      if (!resampled->empty()) copy.values = std::move(*resampled);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::expected<TickArrayMap, WorkerError> align_channels_to_ticks(
    const std::vector<BundleChannel>& channels, const DecodedSession& session,
    std::vector<std::int32_t>* ticks_a_grid) {
  // Each tick file is worked out once, however many channels share it. The views point into
  // channels, which has to stay unchanged meanwhile.
  std::set<std::string_view> names;
  for (const BundleChannel& c : channels) names.insert(c.descriptor.tick_file);
  TickArrayMap map;
  for (std::string_view name : names) {
    std::vector<std::int32_t> ticks;
    if (name == "TicksA" && ticks_a_grid) {
      // The caller's grid is moved from here, and left untouched if no channel uses TicksA.
      ticks = std::move(*ticks_a_grid);
    } else if (name == "TicksA") {
      // Unlogged: the caller that built the grid first has already warned about its skips.
      auto grid = fill_tick_gaps(session.channels.TicksA, session.channels.TicksA, true, nullptr,
                                 grid_slot_limit(session));
      if (!grid) return std::unexpected(std::move(grid.error()));
      ticks = std::move(*grid);
    } else if (auto v = tick_values_for(session, name)) {
      ticks.assign(v->begin(), v->end());
    } else {
      // A name with no ticks gets no entry, so whoever reads the map must expect a missing key.
      continue;
    }
    if (!ticks.empty()) map.emplace(std::string(name), std::move(ticks));
  }
  return map;
}

}  // namespace tzor::api::decode

namespace tzor::api::decode {

// The pointers returned point into records and hold only while that vector is neither changed nor
// destroyed.
std::vector<const adapter_core::Sample*> channels_on_tick_file(
    const std::vector<adapter_core::DecodedEvent>& records, std::string_view tick_file) {
  std::vector<const adapter_core::Sample*> out;
  if (tick_file.size() != 6) return out;
  for (const adapter_core::DecodedEvent& r : records) {
    const auto* s = std::get_if<adapter_core::Sample>(&r);
    if (!s) continue;
    const auto file = tick_file_for_source(s->family);
    if (file && *file == tick_file) out.push_back(s);
  }
  return out;
}

std::vector<std::int32_t> collect_channel_values(
    std::span<const adapter_core::Sample* const> records,
    std::span<const std::string_view> value_names) {
  std::vector<std::int32_t> out;
  out.reserve(records.size());
  for (const adapter_core::Sample* r : records) {
    // The names are in order of preference and the first one present wins. A record with none of
    // them adds nothing, so the result can be shorter than records and positions need not match.
    for (std::string_view name : value_names) {
      const auto it = r->values.find(name);
      if (it == r->values.end()) continue;
      out.push_back(float_to_sample(it->second));
      break;
    }
  }
  return out;
}

std::vector<std::int32_t> accel_vector_magnitude(std::span<const std::int32_t> x,
                                                 std::span<const std::int32_t> y,
                                                 std::span<const std::int32_t> z) {
  const std::size_t n = std::min({x.size(), y.size(), z.size()});
  std::vector<std::int32_t> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double a = x[k], b = y[k], c = z[k];
    // Three full-range axes can reach about 3.7e9, hence the clamp to the largest 32-bit value.
    // Others are rounded: 1, 1, 1 gives 2.
    const double m = std::sqrt(a * a + b * b + c * c);
    out[k] = std::isfinite(m)
                 ? (m >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::round(m)))
                 : 0;
  }
  return out;
}

}  // namespace tzor::api::decode
