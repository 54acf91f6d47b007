#include "tzor/api/managed/respiration_cycles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tzor::api::managed {
namespace {

using support::ManagedRespirationCycle;

// A decimated candidate written sample by sample at 100 ms (factor 100 of 1 ms raw values), so
// W = 5, h = 2 and the raw window is 500 samples; ticks 100 ms apart from `first_tick`.
support::ManagedRespirationCandidate candidate(std::vector<std::int32_t> decimated,
                                               std::int32_t first_tick = 0) {
  support::ManagedRespirationCandidate c;
  c.decimated_values = std::move(decimated);
  for (std::size_t i = 0; i < c.decimated_values.size(); ++i)
    c.decimated_ticks.push_back(first_tick + 100 * static_cast<std::int32_t>(i));
  c.raw_values.resize(c.decimated_values.size() * 100);
  for (std::size_t i = 0; i < c.raw_values.size(); ++i)
    c.raw_values[i] = static_cast<std::int32_t>(i);
  c.slope = 1.0;
  c.constant = 0.0;
  c.sample_interval_us = 1000;
  c.decimation_factor = 100;
  return c;
}

// A breath of `period` samples: falling to the minimum at its start, rising to `swing`.
std::vector<std::int32_t> breaths(std::size_t count, std::size_t period, std::int32_t swing) {
  std::vector<std::int32_t> v;
  for (std::size_t b = 0; b < count; ++b)
    for (std::size_t k = 0; k < period; ++k) {
      const double u = static_cast<double>(k) / static_cast<double>(period);
      v.push_back(
          static_cast<std::int32_t>(std::lround(swing * (0.5 - 0.5 * std::cos(2 * M_PI * u)))));
    }
  return v;
}

std::vector<std::string> events(const ManagedRespirationDetection& d) {
  std::vector<std::string> out;
  for (const auto& t : d.transitions) out.push_back(t.event);
  return out;
}

ManagedEcgBeat beat(double t_us, bool first = false) {
  ManagedEcgBeat b;
  b.RPeakTime = t_us;
  if (first) b.isFirstInSeries = true;
  return b;
}

TEST(RespirationCycles, TooLittleInputGivesTheEmptyDetection) {
  auto c = candidate({1, 2, 3, 4, 5, 6});
  struct Case {
    const char* name;
    std::function<void(support::ManagedRespirationCandidate&)> change;
  };
  const Case cases[] = {
      {"two decimated samples",
       [](auto& x) { x.decimated_values.resize(2), x.decimated_ticks.resize(2); }},
      {"two raw values", [](auto& x) { x.raw_values.resize(2); }},
      {"a tick short", [](auto& x) { x.decimated_ticks.pop_back(); }},
      {"fewer decimated samples than the window",
       [](auto& x) { x.decimated_values.resize(4), x.decimated_ticks.resize(4); }},
      {"fewer raw values than the raw window", [](auto& x) { x.raw_values.resize(499); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto x = c;
    k.change(x);
    const auto d = detect_respiration_cycles(x, {});
    EXPECT_TRUE(d.cycles.empty() && d.transitions.empty() && d.first_filtered_values.empty() &&
                d.first_raw_values.empty());
    EXPECT_EQ(d.summary, support::ManagedRespirationTransitionSummary{});
  }
  EXPECT_EQ(detect_respiration_cycles(std::nullopt, {}).summary,
            support::ManagedRespirationTransitionSummary{});
  // Exactly W samples: the first values but no decision.
  const auto w = detect_respiration_cycles(candidate({1, 2, 3, 4, 5}), {});
  EXPECT_EQ(w.first_filtered_values, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(w.first_raw_values.size(), 200u);
  EXPECT_TRUE(w.transitions.empty());
}

// Regression: a flat impedance, whose candidate only steps between neighbouring counts, gave a
// breath for every step (322 cycles in 120 s) and a respiration rate of 161 bpm.
TEST(RespirationCycles, ACandidateWithoutABreathingSwingHasNoCycles) {
  std::vector<std::int32_t> flat(600);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = (i / 3) % 2 == 0 ? 0 : -1;
  struct Case {
    const char* name;
    std::vector<std::int32_t> values;
    bool walked;  // else the empty detection
  };
  const Case cases[] = {
      {"steps between two neighbouring counts", flat, false},
      {"breaths one count short of the floor", breaths(10, 40, kRespirationSwingFloor - 1), false},
      {"breaths of the floor", breaths(10, 40, kRespirationSwingFloor), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = detect_respiration_cycles(candidate(c.values), {});
    EXPECT_EQ(!d.first_filtered_values.empty(), c.walked);
    EXPECT_EQ(!d.cycles.empty(), c.walked);
    if (!c.walked) {
      EXPECT_TRUE(d.transitions.empty());
      EXPECT_EQ(d.summary, support::ManagedRespirationTransitionSummary{});
    }
  }
  // Shallow breathing is thousands of counts: every breath stays.
  EXPECT_EQ(detect_respiration_cycles(candidate(breaths(10, 40, 11'000)), {}).cycles.size(), 9u);
}

TEST(RespirationCycles, MonotonicSignalHasNoTransition) {
  std::vector<std::int32_t> v(100);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int32_t>(i * 7);
  const auto d = detect_respiration_cycles(candidate(v), {});
  EXPECT_TRUE(d.transitions.empty());
  EXPECT_TRUE(d.cycles.empty());
}

TEST(RespirationCycles, CleanBreathsOpenPublishAndClose) {
  // Ten breaths of 4 s (40 samples), swing 1000 counts.
  const auto d = detect_respiration_cycles(candidate(breaths(10, 40, 1000), 5000), {});
  const auto ev = events(d);
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0], "inspiration_minimum");
  EXPECT_EQ(ev[1], "publish_cycle_exp_start");
  EXPECT_EQ(ev[2], "close_previous_exp_end");
  EXPECT_EQ(ev[3], "inspiration_minimum");
  for (std::size_t i = 1; i + 2 < ev.size(); i += 3) {
    EXPECT_EQ(ev[i], "publish_cycle_exp_start") << i;
    EXPECT_EQ(ev[i + 1], "close_previous_exp_end") << i;
    EXPECT_EQ(ev[i + 2], "inspiration_minimum") << i;
  }
  // The minima lie at the breath starts (sample 40k), the maxima half a breath later; ticks are
  // 100 ms apart from 5000 ms. The first minimum at sample 0 is never a centre (h = 2).
  ASSERT_EQ(d.cycles.size(), 9u);
  for (std::size_t i = 0; i < d.cycles.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = d.cycles[i];
    EXPECT_EQ(c.inspStart, (5000 + 100 * 40.0 * static_cast<double>(i + 1)) * 1000);
    EXPECT_EQ(c.expStart, c.inspStart + 2'000'000);
    EXPECT_EQ(c.expEndSet, i + 1 < d.cycles.size());
    if (c.expEndSet) {
      EXPECT_EQ(c.expEnd, c.inspStart + 4'000'000);
    }
    EXPECT_EQ(c.realLowvalue, 0);
    EXPECT_EQ(c.realHighvalue, 1000);
    EXPECT_EQ(c.isFirstInSeries, i == 0);
    EXPECT_EQ(c.RRSuspicion, 0.0);
    EXPECT_FALSE(c.irregularRR);
    EXPECT_EQ(c.shortchangeCount, support::kNoBeatWindows);
    EXPECT_FALSE(c.shortestIbi);  // no beats
  }
  // Raw values: the centre raw slot is the raw window's middle, 250 samples after its oldest.
  const auto& first = d.transitions[0];
  EXPECT_EQ(first.filtered_value, 0);
  EXPECT_EQ(first.ins_found, true);
  EXPECT_EQ(first.pending_cycle_exists, true);
  EXPECT_EQ(first.published_cycle_exists, false);
  EXPECT_FALSE(first.published_cycle_index);
  const auto& publish = d.transitions[1];
  EXPECT_EQ(publish.published_cycle_index, 0u);
  EXPECT_TRUE(publish.published_cycle_exists);
  EXPECT_FALSE(publish.ins_found);
  // close_previous_exp_end carries the extreme before it, the maximum.
  EXPECT_EQ(d.transitions[2].matched_dz, 1000);
  EXPECT_EQ(d.transitions[3].matched_dz, 0);
  EXPECT_EQ(d.summary.publish_count, 9u);
  EXPECT_EQ(d.summary.close_previous_count, 8u);
  EXPECT_EQ(d.summary.total_transitions, ev.size());
  EXPECT_EQ(d.summary.event_counts[0].event, "inspiration_minimum");
  EXPECT_EQ(d.summary.first_reduced_index, d.transitions.front().reduced_index);
  EXPECT_EQ(d.summary.last_tick_time_us, d.transitions.back().tick_time_us);
}

TEST(RespirationCycles, WalkStepByStep) {
  // W = 5, h = 2; the centre of the first decision is sample 2, its window samples 0…4, and
  // reduced_index is 5 before the load. e starts at 1e6, so the first minimum is accepted.
  const std::vector<std::int32_t> v{5, 3, 0, 4, 6, 9, 12, 9, 5, 2, 1, 4, 8, 12, 16};
  const auto d = detect_respiration_cycles(candidate(v), {});
  ASSERT_GE(d.transitions.size(), 2u);
  const auto& a = d.transitions[0];
  EXPECT_EQ(a.event, "inspiration_minimum");
  EXPECT_EQ(a.tick_time_us, 200'000);
  EXPECT_EQ(a.reduced_index, 5u);
  EXPECT_EQ(a.min_value, 0);
  EXPECT_EQ(a.max_value, 6);
  EXPECT_EQ(a.min_pos, 2);
  EXPECT_EQ(a.max_pos, 4);
  EXPECT_EQ(a.raw_value, 250);  // raw slot hA of the first raw window
  // The smoothing: a = 0.01^0.01 and the first two samples fed in the pre-fill.
  const double s = std::pow(0.01, 0.01);
  double m = 0, dev = 0;
  for (double x : {5.0, 3.0, 0.0}) {
    m = (1 - s) * x + s * m;
    dev = (1 - s) * std::fabs(x - m) + s * dev;
  }
  EXPECT_DOUBLE_EQ(a.avg_dz, m);
  EXPECT_DOUBLE_EQ(a.avg_dz_var, dev);
  // The next maximum that is a window maximum at the centre: sample 6 (12).
  const auto& b = d.transitions[1];
  EXPECT_EQ(b.event, "publish_cycle_exp_start");
  EXPECT_EQ(b.tick_time_us, 600'000);
  EXPECT_EQ(b.filtered_value, 12);
  EXPECT_EQ(b.reduced_index, 9u);
}

TEST(RespirationCycles, ReplaceAndUpdateMoveTheCycle) {
  // Cases checked against an independent walk written from the algorithm's text.
  // After a closed cycle, a second lower minimum before any maximum replaces the pending
  // inspiration and moves the closed cycle's end; a higher maximum in expiration moves the
  // open cycle's expiration start.
  const std::vector<std::int32_t> v{30, 30, 0,  10,  50, 40, 45, 60, 100, 70, 50, 30,
                                    10, 20, 15, -20, 0,  20, 60, 90, 40,  30, 30};
  const auto d = detect_respiration_cycles(candidate(v), {});
  EXPECT_EQ(events(d),
            (std::vector<std::string>{"inspiration_minimum", "publish_cycle_exp_start",
                                      "update_pending_exp_start", "close_previous_exp_end",
                                      "inspiration_minimum", "replace_pending_inspiration",
                                      "publish_cycle_exp_start"}));
  ASSERT_EQ(d.cycles.size(), 2u);
  EXPECT_EQ(d.cycles[0].inspStart, 200'000);
  EXPECT_EQ(d.cycles[0].expStart, 800'000);  // moved from 400 ms to the higher maximum
  EXPECT_EQ(d.cycles[0].realHighvalue, 100);
  EXPECT_EQ(d.cycles[0].highValue, 850);     // the raw slot at the new maximum
  EXPECT_EQ(d.cycles[0].expEnd, 1'500'000);  // moved from 1200 ms to the lower minimum
  EXPECT_EQ(d.cycles[1].inspStart, 1'500'000);
  EXPECT_EQ(d.cycles[1].realLowvalue, -20);
  EXPECT_FALSE(d.cycles[1].expEndSet);
  EXPECT_EQ(d.summary.pending_replacement_count, 1u);
  EXPECT_EQ(d.transitions[5].reduced_index, 18u);
}

TEST(RespirationCycles, TheTraceStoresFiveThousand) {
  ManagedRespirationDetection d;
  for (std::uint64_t i = 0; i < 5001; ++i) {
    support::ManagedRespirationTransitionEntry e;
    e.event = i % 2 ? "publish_cycle_exp_start" : "inspiration_minimum";
    e.reduced_index = 10 + i;
    e.tick_time_us = i == 3 ? std::numeric_limits<double>::quiet_NaN() : 1000.0 * i;
    record_respiration_transition(d, e);
  }
  EXPECT_EQ(d.transitions.size(), 5000u);
  EXPECT_EQ(d.summary.total_transitions, 5001u);
  EXPECT_EQ(d.summary.event_counts,
            (std::vector<support::ManagedRespirationTransitionEventCount>{
                {"inspiration_minimum", 2501}, {"publish_cycle_exp_start", 2500}}));
  EXPECT_EQ(d.summary.publish_count, 2500u);
  EXPECT_EQ(d.summary.first_reduced_index, 10u);
  EXPECT_EQ(d.summary.last_reduced_index, 5010u);
  EXPECT_EQ(d.summary.first_tick_time_us, 0.0);
  EXPECT_EQ(d.summary.last_tick_time_us, 5'000'000.0);
}

ManagedRespirationCycle cycle(double insp_s, double exp_s, double end_s, bool closed = true) {
  ManagedRespirationCycle c;
  c.inspStart = insp_s * 1e6;
  c.expStart = exp_s * 1e6;
  c.expEnd = closed ? end_s * 1e6 : 0;
  c.expEndSet = closed;
  return c;
}

TEST(RespirationCycles, PostProcessingKeepsFlagsAndRates) {
  // Twenty-five cycles of 4 s: the rate check starts with the 21st; the 22nd is far too fast.
  std::vector<ManagedRespirationCycle> cs;
  double t = 0;
  for (int i = 0; i < 25; ++i) {
    const double p = i == 21 ? 1.0 : 4.0;
    cs.push_back(cycle(t, t + p / 2, t + p));
    t += p;
  }
  // Dropped: expiration start not after the inspiration start, or not before the end.
  cs.insert(cs.begin() + 3, cycle(12, 12, 14));
  cs.insert(cs.begin() + 5, cycle(16, 17, 17));
  post_process_respiration_cycles(cs, {});
  ASSERT_EQ(cs.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cs[i].irregularRR, i == 21);
    if (i < 20) {
      EXPECT_EQ(cs[i].RRSuspicion, 0.0);
    }
    EXPECT_EQ(cs[i].isFirstInSeries, i == 0);
  }
  EXPECT_DOUBLE_EQ(*cs[20].RRSuspicion, 0.0);  // the 21st equals the running rate
  EXPECT_DOUBLE_EQ(*cs[21].RRSuspicion, 3.0);  // 60 bpm against 15

  // An unclosed cycle restarts the run and makes the next one first of a series.
  std::vector<ManagedRespirationCycle> run;
  t = 0;
  for (int i = 0; i < 30; ++i) {
    run.push_back(cycle(t, t + 2, t + 4, i != 10));
    t += 4;
  }
  run[28] = cycle(run[28].inspStart / 1e6, run[28].expStart / 1e6, run[28].inspStart / 1e6 + 1);
  post_process_respiration_cycles(run, {});
  EXPECT_TRUE(*run[11].isFirstInSeries);
  EXPECT_FALSE(*run[12].isFirstInSeries);
  // Cycles 11…30 are one run of 19 after the break, so even the odd 29th is not yet compared.
  EXPECT_FALSE(run[28].irregularRR);
}

TEST(RespirationCycles, QualifyingIntervalSearch) {
  // Intervals 800, 700, 900, 600, 1000 ms, then a new series at 5.0 s.
  const std::vector<ManagedEcgBeat> beats{
      beat(0),      beat(800e3),  beat(1500e3),       beat(2400e3),
      beat(3000e3), beat(4000e3), beat(5000e3, true), beat(5500e3)};
  using R = std::optional<std::vector<double>>;
  struct Case {
    const char* name;
    double lo, hi;
    IntervalSearch kind;
    R want;
  };
  const Case cases[] = {
      {"no beat in the window", 4100e3, 4900e3, IntervalSearch::shortest, std::nullopt},
      // lo <= t[0]: the first window beat has no interval before it.
      {"from the first beat", 0, 3100e3, IntervalSearch::shortest, R{{3000e3, 600e3}}},
      // Entering interval 800 (beats 0-1), first in-window interval 700 qualifies.
      {"entering interval counts", 1000e3, 2000e3, IntervalSearch::shortest, R{{1500e3, 700e3}}},
      // t[0] < lo <= t[1]: entering −∞, so 800 cannot qualify; 700 then does.
      {"just after the first beat", 100e3, 1600e3, IntervalSearch::shortest, R{{1500e3, 700e3}}},
      {"longest", 1000e3, 4100e3, IntervalSearch::longest, R{{4000e3, 1000e3}}},
      {"longer than the one before", 1000e3, 2500e3, IntervalSearch::longest, R{{2400e3, 900e3}}},
      // The interval ending at a first beat never qualifies; the next compares against −∞.
      {"first in series breaks the chain", 4500e3, 6000e3, IntervalSearch::shortest, std::nullopt},
      {"first in series, longest", 4500e3, 6000e3, IntervalSearch::longest, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qualifying_interval(beats, c.lo, c.hi, c.kind), c.want);
  }
  EXPECT_EQ(beat_indices_in_window(beats, 800e3, 3000e3), (std::vector<std::size_t>{1, 2, 3}));
}

TEST(RespirationCycles, BeatWindowsOfEachCycle) {
  std::vector<ManagedEcgBeat> beats;
  // RR shortening during inspiration (0–2 s) and lengthening in expiration (2–4 s), repeated.
  const double rr[] = {1000, 900, 800, 900, 1000, 1100};
  double t = 0;
  for (int i = 0; i < 30; ++i) {
    beats.push_back(beat(t));
    t += rr[i % 6] * 1e3;
  }
  std::vector<ManagedRespirationCycle> cs{cycle(1.0, 3.0, 6.0), cycle(6.0, 8.0, 0, false)};
  post_process_respiration_cycles(cs, beats);
  ASSERT_TRUE(cs[0].shortestIbi);
  EXPECT_EQ(*cs[0].shortestIbi, (std::vector<double>{2700e3, 800e3}));
  ASSERT_TRUE(cs[0].longestIbi);
  EXPECT_EQ(*cs[0].longestIbi, (std::vector<double>{5700e3, 1100e3}));
  // Never closed: the expiration window ends at 1 s, so there is no longest interval.
  EXPECT_FALSE(cs[1].longestIbi);
  // Fewer than three beats: no windows at all.
  std::vector<ManagedRespirationCycle> few{cycle(1.0, 3.0, 6.0)};
  post_process_respiration_cycles(few, std::span(beats).first(2));
  EXPECT_FALSE(few[0].shortestIbi);
}

}  // namespace
}  // namespace tzor::api::managed
