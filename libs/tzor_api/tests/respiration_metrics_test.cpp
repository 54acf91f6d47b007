/*
 * Checks how respiration cycles are turned into averaged metrics, a trace that says what each
 * average was taken over, and a debug record that joins both with the detector's and the
 * candidate's data. The tests start from one regular closed cycle and change single fields to move
 * it between the classes accepted, regular and beat-windowed. The same cycle list has to go to the
 * metrics and then to the trace, since the trace counts its members again. The expected numbers
 * are small enough to work out by hand.
 */
#include "tzor/api/managed/respiration_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tzor::api::managed {
namespace {

using support::ManagedRespirationCycle;

constexpr std::string_view kLow = kLowCycleCountWarning;
constexpr std::string_view kRejected = kAllCyclesRejectedWarning;

// A closed, regular cycle of `period_s` starting at `start_s`, half inspiration, with a swing of
// 2000 (raw) and 500 (filtered, 0.5 mOhm).
ManagedRespirationCycle cycle(double start_s, double period_s = 4.0) {
  // Times are stored in microseconds. No beat windows are set, so the cycle is accepted but
  // contributes no RSA of its own until windowed() adds them.
  ManagedRespirationCycle c;
  c.inspStart = start_s * 1e6;
  c.expStart = (start_s + period_s / 2) * 1e6;
  c.expEnd = (start_s + period_s) * 1e6;
  c.expEndSet = true;
  c.lowValue = 1000;
  c.highValue = 3000;
  // These two give the tidal volume: 600 - 100 = 500, reported as 0.5 mOhm, while the raw pair
  // above gives 2000.
  c.realLowvalue = 100;
  c.realHighvalue = 600;
  return c;
}

// Each window is a pair of beat time and interval, both in microseconds. The RSA is the longest
// interval minus the shortest and counts only when the shortest comes first in time: 800 ms at 5 s
// and 900 ms at 7 s give 100 ms.
ManagedRespirationCycle windowed(ManagedRespirationCycle c, double short_t, double short_us,
                                 double long_t, double long_us) {
  c.shortestIbi = std::vector<double>{short_t, short_us};
  c.longestIbi = std::vector<double>{long_t, long_us};
  return c;
}

// A string is not made from a string_view implicitly; the vector's range constructor does the
// explicit conversion for each element.
std::vector<std::string> texts(std::initializer_list<std::string_view> v) {
  return {v.begin(), v.end()};
}

TEST(RespirationMetrics, NoCycles) {
  // A duration of 300 s alone produces no rate. With no cycles the averages and percentages stay
  // unset instead of becoming 0, and only the low-count warning appears, not the one about
  // rejected cycles.
  const auto m = build_managed_respiration_metrics({}, 300);
  support::ManagedRespirationMetrics want;
  want.validation_warnings = texts({kLow});
  EXPECT_EQ(m, want);
  const auto t = support::respiration_metric_trace(m, false, {});
  EXPECT_FALSE(t.ready);
  for (const auto& e : t.entries) EXPECT_FALSE(e.value) << e.metric_name;
}

TEST(RespirationMetrics, CycleClassesAndTheirMeans) {
  struct Case {
    const char* name;
    std::vector<ManagedRespirationCycle> cycles;
    double seconds;
    // Fields that a row does not name keep their defaults, so each row also asserts that those
    // averages are absent and those counts are zero.
    support::ManagedRespirationMetrics want;
  };
  // An irregular cycle is neither accepted nor regular, so it drops out of every average and
  // counts only as a cycle and a rejection.
  auto irregular = [](ManagedRespirationCycle c) {
    c.irregularRR = true;
    return c;
  };
  // Without an expiration end the cycle is rejected but still regular, so it keeps its part in the
  // tidal volume and inspiration averages. Both fields are cleared because the flag is held apart
  // from the time.
  auto open = [](ManagedRespirationCycle c) {
    c.expEndSet = false;
    c.expEnd = 0;
    return c;
  };
  // In the first RSA row the first cycle has its shortest interval after its longest, so only the
  // second counts: RSA 900 - 800 = 100 over one cycle, RSA-0 (0 + 100) / 2 = 50. The added values
  // follow suit, 800 + 900 = 1700 and 1700 / 2 = 850. In the next row the differences are -100 and
  // 200: RSA averages them to 50, RSA-0 takes the negative one as 0 and gets 100, while both added
  // averages are (1700 + 1800) / 2 = 1750.
  const Case cases[] = {
      {"one accepted cycle without beat windows",
       {cycle(0)},
       60,
       {.cycle_count = 1,
        .accepted_cycle_count = 1,
        .average_respiration_rate_bpm = 1.0,
        .cycle_density_respiration_rate_bpm = 1.0,
        .mean_cycle_respiration_rate_bpm = 15.0,
        .average_tidal_volume_mohm = 0.5,
        .average_tidal_volume_raw = 2000,
        .average_rsa0_msec = 0.0,
        .average_rsa0_added_msec = 0.0,
        .percent_rejected = 0.0,
        .percent_artifact_free = 1.0,
        .inspiration_duration_ms = 2000,
        .expiration_duration_ms = 2000,
        .insp_exp_ratio = 1.0,
        .validation_warnings = texts({kLow,
                                      "Cycle-density respiration rate (1.00 bpm) diverges "
                                      "from mean accepted-cycle rate (15.00 bpm)."})}},
      {"three cycles, none accepted",
       {irregular(cycle(0)), irregular(cycle(4)), irregular(cycle(8))},
       0,
       {.cycle_count = 3,
        .rejected_cycle_count = 3,
        .percent_rejected = 1.0,
        .percent_artifact_free = 0.0,
        .validation_warnings = texts({kRejected})}},
      {"RSA: shortest after longest counts 0 in RSA-0 and nothing in RSA",
       {windowed(cycle(0), 3e6, 700e3, 2e6, 1000e3), windowed(cycle(4), 5e6, 800e3, 7e6, 900e3)},
       8,
       {.cycle_count = 2,
        .accepted_cycle_count = 2,
        .average_respiration_rate_bpm = 15.0,
        .cycle_density_respiration_rate_bpm = 15.0,
        .mean_cycle_respiration_rate_bpm = 15.0,
        .average_tidal_volume_mohm = 0.5,
        .average_tidal_volume_raw = 2000,
        .average_rsa_msec = 100.0,
        .average_rsa0_msec = 50.0,
        .average_rsa_added_msec = 1700.0,
        .average_rsa0_added_msec = 850.0,
        .percent_rejected = 0.0,
        .percent_artifact_free = 1.0,
        .inspiration_duration_ms = 2000,
        .expiration_duration_ms = 2000,
        .insp_exp_ratio = 1.0,
        .shortest_ibi_ms = 750,
        .longest_ibi_ms = 950}},
      {"negative RSA enters RSA but RSA-0 as 0",
       {windowed(cycle(0), 1e6, 900e3, 3e6, 800e3), windowed(cycle(4), 5e6, 800e3, 7e6, 1000e3)},
       8,
       {.cycle_count = 2,
        .accepted_cycle_count = 2,
        .average_respiration_rate_bpm = 15.0,
        .cycle_density_respiration_rate_bpm = 15.0,
        .mean_cycle_respiration_rate_bpm = 15.0,
        .average_tidal_volume_mohm = 0.5,
        .average_tidal_volume_raw = 2000,
        .average_rsa_msec = 50.0,
        .average_rsa0_msec = 100.0,
        .average_rsa_added_msec = 1750.0,
        .average_rsa0_added_msec = 1750.0,
        .percent_rejected = 0.0,
        .percent_artifact_free = 1.0,
        .inspiration_duration_ms = 2000,
        .expiration_duration_ms = 2000,
        .insp_exp_ratio = 1.0,
        .shortest_ibi_ms = 850,
        .longest_ibi_ms = 900}},
      {"open regular cycles: tidal volume and inspiration only",
       {open(cycle(0)), open(cycle(4)), open(cycle(8))},
       -1,
       {.cycle_count = 3,
        .rejected_cycle_count = 3,
        .average_tidal_volume_mohm = 0.5,
        .average_tidal_volume_raw = 2000,
        .percent_rejected = 1.0,
        .percent_artifact_free = 0.0,
        .inspiration_duration_ms = 2000,
        .validation_warnings = texts({kRejected})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole records, warnings and their order included, so a field added to the metrics
    // is covered once its equality takes it in.
    EXPECT_EQ(build_managed_respiration_metrics(c.cycles, c.seconds), c.want);
  }
}

TEST(RespirationMetrics, RateDivergenceWarning) {
  struct Case {
    double density, mean;
    std::optional<std::string> warning;
  };
  // The gap is weighed against a fifth of the density rate: 15 - 12 = 3 is above 12 * 0.2 = 2.4
  // and warns. The middle row sits exactly on its limit and stays silent.
  const Case cases[] = {
      {12.0, 15.0,
       "Cycle-density respiration rate (12.00 bpm) diverges from mean accepted-cycle rate (15.00 "
       "bpm)."},
      {10.0, 12.0, std::nullopt},  // 2 is not above 10 × 0.2
      {0.5, 0.8,
       "Cycle-density respiration rate (0.50 bpm) diverges from mean accepted-cycle rate (0.80 "
       "bpm)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    // Two cycles of the mean rate over the duration that gives the density.
    const double period = 60.0 / c.mean;
    // For the first row the period is 60 / 15 = 4 s and the duration 2 * 60 / 12 = 10 s. The two
    // cycles fill only 8 of the 10 seconds, which is what pulls the density below the mean rate.
    const std::vector<ManagedRespirationCycle> cycles{cycle(0, period), cycle(period, period)};
    const auto m = build_managed_respiration_metrics(cycles, 2 * 60.0 / c.density);
    EXPECT_EQ(m.cycle_density_respiration_rate_bpm, c.density);
    ASSERT_TRUE(m.mean_cycle_respiration_rate_bpm);
    // The mean rate has gone from rate to period to microseconds and back, so a few units of
    // rounding are allowed here.
    EXPECT_DOUBLE_EQ(*m.mean_cycle_respiration_rate_bpm, c.mean);
    // Two cycles are enough to avoid the low-count warning, so the divergence text is the only one
    // that can appear.
    EXPECT_EQ(m.validation_warnings,
              c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Durations of zero, below zero or without end give no rate at all, so no division result leaks
  // into the metrics.
  for (double seconds : {0.0, -5.0, inf})
    EXPECT_FALSE(cycle_density_rate_bpm(3, seconds)) << seconds;
  EXPECT_FALSE(cycle_density_rate_bpm(0, 60));
}

// Each averaged entry counts the values that entered its mean over the class it names.
TEST(RespirationMetrics, MetricTraceNamesItsBasis) {
  auto irregular = [](ManagedRespirationCycle c) {
    c.irregularRR = true;
    return c;
  };
  // The four cycles separate the classes: regular with beat windows, regular without, irregular
  // without, irregular with. Two are accepted, and only the first is both regular and windowed.
  // The last one's intervals of 700 and 900 ms would change the RSA and interval totals if it were
  // let in.
  const std::vector<ManagedRespirationCycle> cycles{
      windowed(cycle(0), 1e6, 800e3, 3e6, 1000e3), cycle(4), irregular(cycle(8)),
      windowed(irregular(cycle(12)), 13e6, 700e3, 15e6, 900e3)};
  const auto m = build_managed_respiration_metrics(cycles, 16);
  const auto t = support::respiration_metric_trace(m, false, cycles);
  struct Want {
    std::string_view window;
    std::optional<double> numerator;
    std::uint64_t denominator;
  };
  // The rows follow the order of the trace entries. The density numerator is 4 cycles * 60 = 240,
  // and divided by the 16 seconds it gives 15; it counts rejected cycles too. The added RSA total
  // is 800 + 1000 = 1800, to which the accepted cycle without windows adds 0 while still raising
  // the denominator to 2.
  const Want want[] = {
      {"cycle_density(full_session_seconds)", 240.0, 1},
      {"cycle_density(full_session_seconds)", 240.0, 1},
      {"mean(accepted_cycles)", 30.0, 2},               // 15 + 15
      {"mean(regular_cycles)", 1.0, 2},                 // 0.5 + 0.5
      {"mean(regular_rsa_windowed_cycles)", 200.0, 1},  // the irregular one is out
      {"mean(accepted_cycles)", 200.0, 2},              // 200 + 0
      {"mean(regular_rsa_windowed_cycles)", 1800.0, 1},
      {"mean(accepted_cycles)", 1800.0, 2},
      {"mean(regular_cycles)", 800.0, 1},
      {"mean(regular_cycles)", 1000.0, 1},
  };
  // Fatal because the loop indexes the expected rows by trace entry, and the checks after it read
  // entries 3 and 4 directly.
  ASSERT_EQ(t.entries.size(), std::size(want));
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    SCOPED_TRACE(t.entries[i].metric_name);
    EXPECT_EQ(t.entries[i].aggregation_window, want[i].window);
    EXPECT_EQ(t.entries[i].numerator_total, want[i].numerator);
    EXPECT_EQ(t.entries[i].denominator_count, want[i].denominator);
    // Both counts describe the whole session and are the same on every entry, whatever class its
    // own denominator counts.
    EXPECT_EQ(t.entries[i].cycle_count, 4u);
    EXPECT_EQ(t.entries[i].accepted_cycle_count, 2u);
  }
  EXPECT_EQ(t.entries[3].value, 0.5);
  EXPECT_EQ(t.entries[4].value, 200.0);
}

// Regression: the trace claimed entry 4's mean was over the accepted cycles (0 of them here)
// while it is taken over the regular ones.
TEST(RespirationMetrics, OpenRegularCyclesCountInTheTidalVolumeEntry) {
  // Three copies of the same cycle are enough, since only class and volume matter here and not
  // their times.
  std::vector<ManagedRespirationCycle> cycles(3, cycle(0));
  for (auto& c : cycles) c.expEndSet = false, c.expEnd = 0;
  const auto m = build_managed_respiration_metrics(cycles, 12);
  const auto t = support::respiration_metric_trace(m, false, cycles);
  EXPECT_EQ(t.entries[3].metric_name, "Tidal Volume");
  EXPECT_EQ(t.entries[3].denominator_count, 3u);
  // Three open cycles of 0.5 each make 1.5, even though none of them is accepted.
  EXPECT_EQ(t.entries[3].numerator_total, 1.5);
  EXPECT_EQ(t.entries[3].aggregation_window, "mean(regular_cycles)");
  EXPECT_EQ(t.entries[4].denominator_count, 0u);
  // With nothing in the class the total is absent, which keeps it apart from a real sum of 0.
  EXPECT_FALSE(t.entries[4].numerator_total);
}

TEST(RespirationDebugRecord, CountsSamplesAndSupport) {
  std::vector<ManagedRespirationCycle> cycles;
  // Cycles start every 4 s and fill 480 s without a gap, so the rate is 120 * 60 / 480 = 15. That
  // is well over the 50 cycles the record keeps as samples.
  for (int i = 0; i < 120; ++i) cycles.push_back(cycle(4.0 * i));
  cycles[5] = windowed(cycles[5], 21e6, 800e3, 23e6, 1000e3);
  cycles[7].shortchangeCount = 3;
  cycles[7].longchangeCount = 4;
  // Opens the last cycle, which is why the accepted and closed counts below are 119 and not 120.
  cycles.back().expEndSet = false;
  cycles.back().expEnd = 0;
  cycles[9].expEnd = cycles[9].inspStart + 1e6;  // the shortest closed cycle: 1000 ms
  ManagedRespirationDetection det;
  det.cycles = cycles;
  // The summary says 7 while only three transitions are stored. The record must copy each as it
  // stands and not recount one from the other.
  det.summary.total_transitions = 7;
  det.first_filtered_values = {1, 2};
  det.transitions.resize(3);
  const auto m = build_managed_respiration_metrics(cycles, 480);

  // Without a candidate the fields describing it must stay unset or empty, while everything taken
  // from the metrics and the detection is filled in all the same.
  const auto none = build_respiration_debug_record(m, det, std::nullopt, 100, 90);
  EXPECT_EQ(none.dz_sample_count, 100u);
  EXPECT_EQ(none.tick_count, 90u);
  EXPECT_EQ(none.cycle_count, 120u);
  EXPECT_EQ(none.accepted_cycle_count, 119u);
  EXPECT_EQ(none.exp_end_set_count, 119u);
  EXPECT_EQ(none.managed_beat_windows_count, 1u);
  EXPECT_EQ(none.renderable_rr_count, 119u);
  EXPECT_EQ(none.renderable_rsa_count, 1u);
  EXPECT_EQ(none.min_cycle_duration_ms, 1000.0);
  EXPECT_EQ(none.max_cycle_duration_ms, 4000.0);
  EXPECT_EQ(none.average_respiration_rate_bpm, 15.0);
  EXPECT_EQ(none.first_cycles.size(), 50u);
  EXPECT_EQ(none.first_cycles, support::first_cycle_samples(cycles));
  EXPECT_FALSE(none.support_source_channel || none.support_sample_time_us ||
               none.support_decimation || none.support_candidate_min ||
               none.support_candidate_median);
  EXPECT_TRUE(none.support_candidate_first_values.empty() &&
              none.support_reduced_raw_first_values.empty());
  EXPECT_EQ(none.support_detector_filtered_first_values, det.first_filtered_values);
  EXPECT_EQ(none.detector_transitions.size(), 3u);
  EXPECT_EQ(none.detector_transition_summary, det.summary);
  EXPECT_EQ(none.validation_warnings, m.validation_warnings);

  // Every statistic gets a different value, so two swapped fields in the record would be noticed.
  // The candidate's p25 and p75 arrive there as q1 and q3.
  support::ManagedRespirationCandidate c;
  c.channel_name = "Z0";
  c.sample_interval_us = 1000;
  c.decimation_factor = 100;
  c.candidate_min = -5;
  c.candidate_max = 9;
  c.candidate_p25 = -1;
  c.candidate_p75 = 4;
  c.candidate_median = 2;
  c.candidate_first_values = {3, 4};
  c.decimated_raw_first_values = {8, 9};
  c.warnings = {"candidate warning"};
  const auto with = build_respiration_debug_record(m, det, c, 100, 90);
  EXPECT_EQ(with.support_source_channel, "Z0");
  EXPECT_EQ(with.support_sample_time_us, 1000.0);
  EXPECT_EQ(with.support_decimation, 100u);
  EXPECT_EQ((std::array{*with.support_candidate_min, *with.support_candidate_max,
                        *with.support_candidate_q1, *with.support_candidate_q3,
                        *with.support_candidate_median}),
            (std::array<std::int32_t, 5>{-5, 9, -1, 4, 2}));
  EXPECT_EQ(with.support_candidate_first_values, c.candidate_first_values);
  // The detection has no raw values (it did not run): the candidate's decimated ones stand in.
  EXPECT_EQ(with.support_reduced_raw_first_values, c.decimated_raw_first_values);
  // Once the detection has raw values of its own, they take precedence over the candidate's
  // decimated ones. The sample and tick counts do not influence this choice, hence the zeros.
  det.first_raw_values = {6};
  EXPECT_EQ(build_respiration_debug_record(m, det, c, 0, 0).support_reduced_raw_first_values,
            (std::vector<std::int32_t>{6}));
  // The debug record lists the metrics' warnings first and appends the candidate's after them.
  std::vector<std::string> warnings = m.validation_warnings;
  warnings.push_back("candidate warning");
  EXPECT_EQ(with.validation_warnings, warnings);
  // The metrics record keeps its own warnings.
  EXPECT_EQ(respiration_records({det, c, 0, 0, 480}).metrics.validation_warnings,
            m.validation_warnings);
}

}  // namespace
}  // namespace tzor::api::managed
