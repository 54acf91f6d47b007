/*
 * Finds breaths in a decimated signal and ties heartbeat intervals to them. The detector slides a
 * window of about half a second over the samples and asks whether the sample at its centre is the
 * window's minimum or maximum. A minimum starts a pending breath, the next accepted maximum
 * publishes it as a cycle, and a later accepted minimum gives that cycle its end. Each such step
 * is recorded as a transition. Only when the whole signal has been read does post-processing drop
 * badly ordered cycles, judge the breathing rate and search the beats for the shortest and longest
 * intervals.
 */
#include "tzor/api/managed/respiration_cycles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tzor/api/ecg/lead_filter.hpp"

namespace tzor::api::managed {

using ecg::to_u64;
using support::ManagedRespirationCycle;
using support::ManagedRespirationTransitionEntry;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A beat without the flag counts as a continuation of its series.
bool is_first(const ManagedEcgBeat& b) {
  return b.isFirstInSeries.value_or(false);
}

// Equal neighbouring times still count as ascending. A NaN makes the answer false, because a
// binary search needs times that compare consistently.
bool times_ascend(std::span<const ManagedEcgBeat> beats) {
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (std::isnan(beats[i].RPeakTime)) return false;
    if (i > 0 && beats[i].RPeakTime < beats[i - 1].RPeakTime) return false;
  }
  return true;
}

// A stored NaN gives way to the next value, while a NaN argument can only enter a slot that is
// empty or already NaN.
void keep_min(std::optional<double>& slot, double v) {
  if (!slot || std::isnan(*slot) || v < *slot) slot = v;
}
void keep_max(std::optional<double>& slot, double v) {
  if (!slot || std::isnan(*slot) || v > *slot) slot = v;
}

// Beat lookups over times checked once: searches when they ascend, scans otherwise.
class Beats {
 public:
  // The order is checked once here, so reuse one object for many lookups. Only a view is kept, so
  // the beats must outlive it.
  explicit Beats(std::span<const ManagedEcgBeat> b) : b_(b), sorted_(times_ascend(b)) {}
  std::span<const ManagedEcgBeat> all() const { return b_; }

  // The window is half open: with beats at 0, 800 and 1600, the window from 800 to 1600 returns
  // only index 1. In the scan a NaN time fails the comparison and is left out.
  std::vector<std::size_t> in_window(double lo, double hi) const {
    std::vector<std::size_t> idx;
    if (sorted_) {
      std::size_t i = first_at_or_after(lo);
      for (; i < b_.size() && b_[i].RPeakTime < hi; ++i) idx.push_back(i);
      return idx;
    }
    for (std::size_t i = 0; i < b_.size(); ++i)
      if (lo <= b_[i].RPeakTime && b_[i].RPeakTime < hi) idx.push_back(i);
    return idx;
  }

  // The smallest j >= 1 with t[j + 1] >= lo, or the last index when there is none.
  std::size_t entering_beat(double lo) const {
    // At least one beat is required, or n - 1 wraps around. For times 0, 1, 2, 3 and lo 2.5 the
    // search gives k = 3 and the result is 2, the last beat before lo.
    const std::size_t n = b_.size();
    if (sorted_) {
      // t[j + 1] >= lo first holds at j + 1 = first_at_or_after(lo), searched from index 2.
      const std::size_t k = std::max<std::size_t>(first_at_or_after(lo), 2);
      return k < n ? k - 1 : n - 1;
    }
    for (std::size_t j = 1; j + 1 < n; ++j)
      if (b_[j + 1].RPeakTime >= lo) return j;
    return n - 1;
  }

 private:
  std::size_t first_at_or_after(double lo) const {
    return static_cast<std::size_t>(
        std::partition_point(b_.begin(), b_.end(),
                             [&](const ManagedEcgBeat& b) { return b.RPeakTime < lo; }) -
        b_.begin());
  }
  std::span<const ManagedEcgBeat> b_;
  bool sorted_;
};

// The search for "shortest" over sign × interval; "longest" is the same with every interval
// negated, which reverses each comparison and swaps the infinities.
std::optional<std::vector<double>> qualifying(const Beats& beats, double lo, double hi,
                                              IntervalSearch kind) {
  // The result holds the time of the beat that ends the interval, then the interval's length. An
  // interval qualifies only if it beats both the one just before it and the best so far. Take
  // beats at 0, 1000, 1900, 2700 and 3700 with a window from 1500 to 4000: the intervals 900 and
  // then 800 qualify as shortest, giving {2700, 800}. For longest, only the last interval exceeds
  // its predecessor, giving {3700, 1000}.
  const auto b = beats.all();
  const std::vector<std::size_t> idx = beats.in_window(lo, hi);
  if (idx.empty()) return std::nullopt;
  const double sign = kind == IntervalSearch::shortest ? 1.0 : -1.0;
  auto t = [&](std::size_t i) { return b[i].RPeakTime; };
  std::optional<double> best;
  double best_time = 0;
  // Minus infinity means there is no interval to compare with: nothing is smaller, so the next
  // interval cannot qualify and only becomes the reference for the one after it.
  double previous = -kInf;
  // With a beat before the window, the interval that reaches into the window can be used too. It
  // is compared with the interval before it, provided two beats precede lo and the earlier one
  // does not open a series.
  if (lo > t(0)) {
    std::size_t j = 0;
    double entering = -kInf;
    if (b.size() > 1 && lo > t(1)) {
      j = beats.entering_beat(lo);
      entering = is_first(b[j]) ? -kInf : sign * (t(j) - t(j - 1));
    }
    const std::size_t k = idx[0];
    if (is_first(b[k])) {
      previous = -kInf;
    } else {
      const double c = sign * (t(k) - t(j));
      if (entering > c && c != kInf) {
        best = c;
        best_time = t(k);
      }
      previous = c;
    }
  }
  for (std::size_t w = 1; w < idx.size(); ++w) {
    const std::size_t k = idx[w], p = idx[w - 1];
    double current = -kInf;
    // The gap before a beat that opens a series is not an interval. It is skipped, and the
    // reference is reset so that nothing is compared across the gap.
    if (!is_first(b[k])) {
      const double c = sign * (t(k) - t(p));
      if (previous > c && c < best.value_or(kInf)) {
        best = c;
        best_time = t(k);
      }
      current = c;
    }
    previous = current;
  }
  // Multiplying by the sign again turns a negated length back into a positive one.
  if (!best || !std::isfinite(*best)) return std::nullopt;
  return std::vector<double>{best_time, sign * *best};
}

enum class Phase { expiration, inspiration };

// A minimum that waits for its maximum; it becomes a cycle only when that maximum is accepted.
struct Pending {
  // low is taken from the raw sample and real_low from the decimated one, both converted with
  // slope and constant.
  double start = 0, low = 0, real_low = 0;
  bool first_in_series = false;
};

}  // namespace

void record_respiration_transition(ManagedRespirationDetection& d,
                                   ManagedRespirationTransitionEntry e) {
  // The summary counts every transition, while the stored list stops growing at its limit, so the
  // two can differ in length. The entry is moved into the list last because the lines before that
  // still read it.
  auto& s = d.summary;
  ++s.total_transitions;
  const auto it = std::find_if(s.event_counts.begin(), s.event_counts.end(),
                               [&](const auto& c) { return c.event == e.event; });
  if (it == s.event_counts.end())
    s.event_counts.push_back({e.event, 1});
  else
    ++it->count;
  if (!s.first_reduced_index || e.reduced_index < *s.first_reduced_index)
    s.first_reduced_index = e.reduced_index;
  if (!s.last_reduced_index || e.reduced_index > *s.last_reduced_index)
    s.last_reduced_index = e.reduced_index;
  keep_min(s.first_tick_time_us, e.tick_time_us);
  keep_max(s.last_tick_time_us, e.tick_time_us);
  if (e.event == "replace_pending_inspiration") ++s.pending_replacement_count;
  if (e.event == "publish_cycle_exp_start") ++s.publish_count;
  if (e.event == "close_previous_exp_end") ++s.close_previous_count;
  if (d.transitions.size() < kStoredTransitionLimit) d.transitions.push_back(std::move(e));
}

std::vector<std::size_t> beat_indices_in_window(std::span<const ManagedEcgBeat> beats, double lo,
                                                double hi) {
  // The beat order is checked again on each call, so a loop over many windows should build one
  // Beats object, as the post-processing does.
  return Beats(beats).in_window(lo, hi);
}

std::optional<std::vector<double>> qualifying_interval(std::span<const ManagedEcgBeat> beats,
                                                       double lo, double hi, IntervalSearch kind) {
  return qualifying(Beats(beats), lo, hi, kind);
}

void post_process_respiration_cycles(std::vector<ManagedRespirationCycle>& cycles,
                                     std::span<const ManagedEcgBeat> beat_list) {
  // The comparisons are negated so that a NaN time fails them and the cycle is dropped. A cycle
  // without an end is judged on its first two times only.
  std::erase_if(cycles, [](const ManagedRespirationCycle& c) {
    return !(c.expStart > c.inspStart) || (c.expEndSet && !(c.expStart < c.expEnd));
  });
  std::uint64_t n = 0;
  double R = 0;
  for (auto& c : cycles) {
    c.irregularRR = false;
    c.RRSuspicion = 0.0;
    // A cycle without a usable end breaks the run, so the average starts afresh with the next
    // cycle.
    if (!c.expEndSet || c.inspStart >= c.expEnd) {
      n = 0;
      R = 0;
      continue;
    }
    // The times are in microseconds, so a breath of 4,000,000 gives a rate of 15 per minute.
    const double rate = 60'000'000.0 / (c.expEnd - c.inspStart);
    if (n == 0) {
      R = rate;
      n = 1;
    } else if (n == 20) {
      // Twenty cycles build up the average, and from the next one on each rate is judged before it
      // is mixed in. With R at 15 the accepted range is 5.25 to 24.75, so a rate of 25 is
      // irregular with a suspicion of about 0.67, and R then moves to 15.5.
      c.RRSuspicion = std::fabs(rate / R - 1.0);
      c.irregularRR = rate < 0.35 * R || rate > 1.65 * R;
      R = 0.95 * R + 0.05 * rate;
    } else {
      R = 0.95 * R + 0.05 * rate;
      ++n;
    }
  }
  // This replaces the value set at detection. It has to run after the removal above, since it
  // looks at the neighbour that is left in the list.
  for (std::size_t i = 0; i < cycles.size(); ++i)
    cycles[i].isFirstInSeries = i == 0 || !cycles[i - 1].expEndSet;
  // Comparing an interval with its predecessor takes two intervals, hence three beats. With fewer,
  // the interval fields are left as they were.
  if (beat_list.size() < 3 || cycles.empty()) return;
  const Beats beats(beat_list);
  for (auto& c : cycles) {
    // The search runs one second past the start of expiration, so a beat shortly after the turning
    // point still counts.
    c.shortestIbi =
        qualifying(beats, c.inspStart, c.expStart + 1'000'000.0, IntervalSearch::shortest);
    // The longest interval is sought no earlier than the beat that ended the shortest one, which
    // keeps the two in order within the breath.
    const double lo = c.shortestIbi ? std::max(c.expStart, (*c.shortestIbi)[0]) : c.expStart;
    c.longestIbi = qualifying(beats, lo, c.expEnd + 1'000'000.0, IntervalSearch::longest);
  }
}

ManagedRespirationDetection detect_respiration_cycles(
    const std::optional<support::ManagedRespirationCandidate>& candidate,
    std::span<const ManagedEcgBeat> beats) {
  ManagedRespirationDetection d;
  if (!candidate) return d;
  const std::span<const std::int32_t> rawv = candidate->raw_values;
  const std::span<const std::int32_t> dec = candidate->decimated_values;
  const std::span<const std::int32_t> dtick = candidate->decimated_ticks;
  const std::size_t nA = rawv.size(), nB = dec.size();
  // The window logic needs matching values and ticks, so too little data or unequal lengths give
  // an empty result.
  if (nA < 3 || nB < 3 || dtick.size() != nB) return d;
  const double base = std::max(candidate->sample_interval_us, 1.0);
  const std::uint64_t factor = std::max<std::uint64_t>(candidate->decimation_factor, 1);
  const double reduced = std::max(static_cast<double>(factor) * base, 1.0);
  // With 1000 µs between raw samples and a factor of 10, the raw window holds 500 samples and the
  // decimated one 50. Both cover half a second.
  const std::uint64_t wA = to_u64(std::ceil(500000.0 / base));
  const std::uint64_t wB = to_u64(std::ceil(500000.0 / reduced));
  if (wA > nA || wB > nB) return d;
  // A candidate without a breathing swing has no cycles: its quantisation steps are no breaths.
  const auto [lowest, highest] = std::minmax_element(dec.begin(), dec.end());
  // One operand is widened first so that the difference of two 32-bit values cannot overflow.
  if (static_cast<std::int64_t>(*highest) - *lowest < kRespirationSwingFloor) return d;
  const std::size_t WA = std::max<std::size_t>(wA, 1), W = std::max<std::size_t>(wB, 1);
  const std::size_t h = W / 2, hA = WA / 2;
  d.first_filtered_values.assign(dec.begin(), dec.begin() + std::min<std::size_t>(nB, 200));
  d.first_raw_values.assign(rawv.begin(), rawv.begin() + std::min<std::size_t>(nA, 200));

  const double slope = candidate->slope, constant = candidate->constant;
  const double tt = reduced / 1'000'000.0 / 10.0;
  // The smoothing weight follows the sample spacing. At 10,000 µs tt is 0.001 and a is about
  // 0.993, so a new sample contributes roughly 0.7 percent.
  const double a = std::pow(tt, tt);
  double mean = 0, dev = 0;
  // The mean is updated before the deviation, which is therefore measured from the new mean.
  auto feed = [&](double x) {
    mean = (1 - a) * x + a * mean;
    dev = (1 - a) * std::fabs(x - mean) + a * dev;
  };
  // This feeds the samples that lie before the first window centre; the main loop goes on from the
  // centre. At least one sample is fed even when h is 0.
  for (std::size_t i = 0; i < std::max<std::size_t>(h, 1); ++i) feed(dec[i]);

  std::vector<double> vals(W), ticks(W), raws(WA);
  for (std::size_t i = 0; i < W; ++i) {
    vals[i] = dec[i];
    ticks[i] = dtick[i];
  }
  for (std::size_t i = 0; i < WA; ++i) raws[i] = rawv[i];
  // The buffers are circular: w and wa point at the oldest entry, r and q at the next sample to
  // read from the input.
  std::size_t w = 0, wa = 0, r = W;
  std::uint64_t q = static_cast<std::uint64_t>(W) * factor;
  double mn = vals[W - 1], mx = vals[W - 1];
  std::int64_t min_pos = static_cast<std::int64_t>(W - 1), max_pos = min_pos;
  // The scan runs from the newest sample back with strict comparisons, so the newer of two equal
  // extremes is kept. With a window of one sample the loop does not run.
  for (std::size_t s = W - 1; s-- > 0;) {
    if (vals[s] < mn) mn = vals[s], min_pos = static_cast<std::int64_t>(s);
    if (vals[s] > mx) mx = vals[s], max_pos = static_cast<std::int64_t>(s);
  }

  Phase phase = Phase::expiration;
  // e holds the sample value at the last recorded transition. It starts far from ordinary values,
  // so that the first minimum has a large distance to it.
  double e = 1'000'000.0;
  bool ever_min = false;
  Pending pending;
  std::optional<std::size_t> open, published;
  std::vector<ManagedRespirationCycle>& cycles = d.cycles;

  while (r < nB) {
    // The centre lies h entries after the oldest one, so an extreme is judged with samples on both
    // sides of it, at the price of about half a window of delay.
    const std::size_t centre = (w + h) % W;
    const double x = vals[centre];
    const double T = ticks[centre] * 1000.0;
    const double y = raws[(wa + hA) % WA];
    feed(x);
    const double L = y * slope + constant, F = x * slope + constant;
    // A turning point must differ from the last transition by more than a third of the usual
    // deviation. With dev at 30 the limit is 9.9, so after 100 a value of 92 is ignored and 88 is
    // accepted.
    const bool accepted = std::fabs(e - x) > 0.33 * dev;
    // This does more than record: it ends by moving e to x, which changes how the following
    // extremes are judged. Leaving out a call would therefore change the detection.
    auto trace = [&](std::string_view event, double matched, bool ins_found, bool pending_exists) {
      ManagedRespirationTransitionEntry t;
      t.event = std::string(event);
      t.tick_time_us = T;
      t.filtered_value = x;
      t.raw_value = y;
      t.matched_dz = matched;
      t.avg_dz = mean;
      t.avg_dz_var = dev;
      t.min_value = mn;
      t.max_value = mx;
      t.min_pos = min_pos;
      t.max_pos = max_pos;
      t.ins_found = ins_found;
      t.pending_cycle_exists = pending_exists;
      t.published_cycle_exists = published.has_value();
      if (published) t.published_cycle_index = *published;
      t.reduced_index = r;
      record_respiration_transition(d, std::move(t));
      e = x;
    };
    auto inspiration_minimum = [&] {
      pending = {T, L, F, cycles.empty()};
      open.reset();
      phase = Phase::inspiration;
      ever_min = true;
      trace("inspiration_minimum", x, true, true);
    };
    if (phase == Phase::inspiration) {
      // Exact equality works here because mx is a copy of a value that passed through the same
      // buffer as x.
      if (x == mx) {
        if (accepted) {
          ManagedRespirationCycle c;
          c.inspStart = pending.start;
          c.expStart = T;
          // The end is unknown at this point, so expEndSet is what tells an open cycle from a
          // closed one.
          c.expEnd = 0;
          c.lowValue = pending.low;
          c.highValue = L;
          c.realHighvalue = F;
          c.realLowvalue = pending.real_low;
          c.isFirstInSeries = pending.first_in_series;
          c.RRSuspicion = 0.0;
          cycles.push_back(c);
          open = published = cycles.size() - 1;
          phase = Phase::expiration;
          trace("publish_cycle_exp_start", x, false, ever_min);
        }
      } else if (x == mn && x < e) {
        // A deeper minimum before the maximum replaces the pending one. The end of the closed
        // cycle moves along, so one breath still ends where the next begins.
        if (!cycles.empty() && cycles.back().expEndSet) cycles.back().expEnd = T;
        pending = {T, L, F, false};
        open.reset();
        trace("replace_pending_inspiration", x, true, true);
      }
    } else {
      if (x == mn) {
        if (accepted) {
          // The open cycle must get its end before inspiration_minimum clears open. Before the
          // first minimum there is nothing to close.
          if (ever_min) {
            if (open) {
              cycles[*open].expEnd = T;
              cycles[*open].expEndSet = true;
            }
            trace("close_previous_exp_end", e, true, true);
          }
          inspiration_minimum();
        }
      } else if (x == mx && ever_min && x > e) {
        // A higher peak during expiration moves the turning point of the cycle already published
        // instead of adding another.
        if (open) {
          cycles[*open].expStart = T;
          cycles[*open].highValue = L;
          cycles[*open].realHighvalue = F;
        }
        trace("update_pending_exp_start", x, false, true);
      }
    }

    // Load the next samples.
    const double v = dec[r];
    vals[w] = v;
    ticks[w] = dtick[r];
    ++r;
    w = (w + 1) % W;
    // One decimated step spans factor raw samples, which keeps both windows moving together. When
    // the raw input runs out, its buffer keeps the last values.
    for (std::uint64_t k = 0; k < factor && q < nA; ++k) {
      raws[wa] = rawv[q];
      ++q;
      wa = (wa + 1) % WA;
    }
    --min_pos;
    --max_pos;
    if (v <= mn) min_pos = static_cast<std::int64_t>(W);
    if (v >= mx) max_pos = static_cast<std::int64_t>(W);
    // Once an extreme's position has run out, both extremes are searched again over the whole
    // window; otherwise comparing the new sample is enough.
    if (min_pos < 0 || max_pos < 0) {
      const std::size_t newest = (w + W - 1) % W;
      mn = mx = vals[newest];
      min_pos = max_pos = static_cast<std::int64_t>(W - 1);
      for (std::size_t p = W - 1; p-- > 0;) {
        const double s = vals[(w + p) % W];
        if (s < mn) mn = s, min_pos = static_cast<std::int64_t>(p);
        if (s > mx) mx = s, max_pos = static_cast<std::int64_t>(p);
      }
    } else {
      if (v <= mn) mn = v;
      if (v >= mx) mx = v;
    }
  }

  // The last cycle may still be open here; post-processing can keep it, but gives it no rate
  // check.
  post_process_respiration_cycles(cycles, beats);
  return d;
}

}  // namespace tzor::api::managed
