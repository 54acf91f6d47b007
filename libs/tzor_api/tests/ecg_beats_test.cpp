/*
 * Checks beat detection against synthetic leads whose true peak ticks are known, and the JSON form
 * of a single beat. The detection tests share one path: the raw counts are filtered, then raw
 * counts, filtered values and ticks go to the detector along with the sample interval in
 * milliseconds. Beat times come back as ticks times 1000, so the tests divide by 1000 or compare
 * against limits in the millions. The JSON tests build their beats by hand and need no lead.
 */
#include "tzor/api/ecg/beat_detection.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ecg_synthetic.hpp"
#include "tzor/api/ecg/lead_filter.hpp"

namespace tzor::api::ecg {
namespace {

constexpr double kLeadSlope = 4.7683723096270114e-05;

// Ticks must match the filtered values one for one: NoBeatsCases shows that a single missing tick
// yields no beats at all.
std::vector<ManagedEcgBeat> detect(const testing::SyntheticLead& s, double dt = 1.0) {
  const auto filtered = filter_ecg_lead(s.raw, dt, kLeadSlope, 0.0);
  return detect_ecg_beats(s.raw, filtered, s.ticks, dt);
}

TEST(EcgBeatsTest, FindsEveryPeakOfARegularLead) {
  const auto s = testing::synthetic_lead(1000, 30, {800});
  const auto beats = detect(s);
  ASSERT_EQ(beats.size(), s.peak_ticks.size());
  for (std::size_t i = 0; i < beats.size(); ++i)
    EXPECT_NEAR(beats[i].RPeakTime / 1000, s.peak_ticks[i], 10) << i;
  EXPECT_EQ(beats[0].isFirstInSeries, true);
  // The member is an optional, so EXPECT_FALSE tests for presence: later beats must leave it
  // unset, and a stored false would fail here.
  for (std::size_t i = 1; i < beats.size(); ++i) EXPECT_FALSE(beats[i].isFirstInSeries) << i;
  // The first beat and the last two must have a suspicion of exactly 0. The unsigned subtractions
  // rely on the size assertion above and on a lead with at least two peaks.
  for (std::size_t i : {std::size_t{0}, beats.size() - 2, beats.size() - 1})
    EXPECT_EQ(beats[i].IBISuspicion, 0.0) << i;
  // Stops just before the final pair: with 10 beats, i runs from 1 to 7.
  for (std::size_t i = 1; i + 3 <= beats.size(); ++i) EXPECT_LT(*beats[i].IBISuspicion, 500) << i;
  // Heights are measured on the raw counts within ±100 ms.
  EXPECT_GT(beats[5].RPeakHeight, 15000);
  EXPECT_GT(beats[5].RPeakHeightF, 10000);
}

TEST(EcgBeatsTest, PauseMarksBothBoundingBeats) {
  const auto s = testing::synthetic_lead(0, 40, {800, 800, 800, 800, 800, 800, 800, 800, 2200});
  const auto beats = detect(s);
  ASSERT_EQ(beats.size(), s.peak_ticks.size());
  for (std::size_t i = 1; i + 3 <= beats.size(); ++i) {
    const double before = beats[i].RPeakTime - beats[i - 1].RPeakTime;
    const double after = beats[i + 1].RPeakTime - beats[i].RPeakTime;
    const double third = beats[i + 2].RPeakTime - beats[i + 1].RPeakTime;
    // A 2200 ms pause is 2200000 in beat time, over the 2000000 limit. It is `after` for the beat
    // that precedes it and `before` for the beat that follows it, so both must get exactly 1001.
    if (before > 2000000 || after > 2000000)
      EXPECT_EQ(beats[i].IBISuspicion, 1001.0) << i;
    else if (third < 2000000)
      EXPECT_LT(*beats[i].IBISuspicion, 500) << i;
    else  // the interval after the next beat is never range-checked, only weighed
      EXPECT_GT(*beats[i].IBISuspicion, 500) << i;
  }
}

TEST(EcgBeatsTest, NoBeatsCases) {
  const auto s = testing::synthetic_lead(0, 10, {800});
  const auto filtered = filter_ecg_lead(s.raw, 1.0, kLeadSlope, 0.0);
  std::vector<std::int32_t> short_ticks(s.ticks.begin(), s.ticks.end() - 1);
  const auto two = std::span<const double>(filtered).first(2);
  // The spans own nothing, so the vectors they view are locals that live until the loop below
  // ends.
  struct Case {
    const char* name;
    std::span<const double> filtered;
    std::span<const std::int32_t> ticks;
    double dt;
  };
  const auto short_lead = testing::synthetic_lead(5000, 3.0, {800});
  const auto short_filtered = filter_ecg_lead(short_lead.raw, 1.0, kLeadSlope, 0.0);
  const Case cases[] = {
      {"two values", two, std::span<const std::int32_t>(s.ticks).first(2), 1.0},
      {"tick count differs", filtered, short_ticks, 1.0},
      {"dt above 15 ms gives n = 0", filtered, s.ticks, 16.0},
      {"n = 1 never rises", filtered, s.ticks, 10.0},
      {"shorter than one learning window", short_filtered, short_lead.ticks, 1.0},
  };
  // The raw counts are the same full lead in each case, so the empty result comes from the
  // filtered values, the ticks or dt. Only the detector sees 16 or 10 ms; the filter ran at 1 ms.
  for (const Case& c : cases)
    EXPECT_TRUE(detect_ecg_beats(s.raw, c.filtered, c.ticks, c.dt).empty()) << c.name;
}

TEST(EcgBeatsTest, BeatJsonKeepsDeclaredOrder) {
  // A NaN height and an empty optional must both be written as null, while a whole number such as
  // 1000.0 keeps its decimal point.
  ManagedEcgBeat b{1000.0, 2.5, 1.0, NAN, 0.5, true, std::nullopt};
  std::string out;
  b.append_json(out);
  EXPECT_EQ(out, R"({"RPeakTime":1000.0,"RPeakHeight":2.5,"baseHeight":1.0,"RPeakHeightF":null,)"
                 R"("baseHeightF":0.5,"isFirstInSeries":true,"IBISuspicion":null})");
}

TEST(EcgBeatsTest, BeatJsonReadsBack) {
  struct Case {
    const char* name;
    const char* text;
    // nullopt means that reading must fail. Unknown keys such as "x" are skipped, but a repeated
    // key fails even when both values agree.
    std::optional<ManagedEcgBeat> want;
  };
  const Case cases[] = {
      {"optional members missing",
       R"({"RPeakTime":1.0,"RPeakHeight":2,"baseHeight":3,"RPeakHeightF":4,"baseHeightF":5,"x":[1]})",
       ManagedEcgBeat{1, 2, 3, 4, 5, std::nullopt, std::nullopt}},
      {"null optionals",
       R"({"RPeakTime":1,"RPeakHeight":2,"baseHeight":3,"RPeakHeightF":4,"baseHeightF":5,)"
       R"("isFirstInSeries":null,"IBISuspicion":7.5})",
       ManagedEcgBeat{1, 2, 3, 4, 5, std::nullopt, 7.5}},
      {"required number missing",
       R"({"RPeakTime":1,"RPeakHeight":2,"baseHeight":3,"RPeakHeightF":4})", std::nullopt},
      {"key given twice",
       R"({"RPeakTime":1,"RPeakTime":1,"RPeakHeight":2,"baseHeight":3,"RPeakHeightF":4,)"
       R"("baseHeightF":5})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = json::read<ManagedEcgBeat>(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace tzor::api::ecg
